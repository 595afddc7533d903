// The singly linked list: edge cases, the walks that must leave the list
// alone when their item is missing, the constant-time operations that must
// not walk, and seeded random runs against a std::vector model.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <random>
#include <vector>

#include "guarded_memory.h"
#include "lumo/list.h"

namespace {

constexpr uint32_t guard_value = 0xA5C3E1F7u;

// An item as a caller lays it out: the link first, its own data after it.
struct item {
  list_link link;
  uint32_t id;
  uint32_t guard;
};

class ListTest : public ::testing::Test {
 public:
  static constexpr size_t pool_size = 48;
  // The pool and the two headers each end where an inaccessible page begins,
  // so a write past the last of them faults.
  lumo_test::guarded_memory item_pages{pool_size * sizeof(item)};
  lumo_test::guarded_memory header_pages{2 * sizeof(list_header)};
  item *items = item_pages.tail_array<item>(pool_size);
  list_header *headers = header_pages.tail_array<list_header>(2);
  list_header &h = headers[0];
  list_header &h2 = headers[1];

  void SetUp() override {
    for (size_t i = 0; i < pool_size; i++) {
      items[i].link.next = nullptr;
      items[i].id = static_cast<uint32_t>(i);
      items[i].guard = guard_value;
    }
    list_init(&h);
    list_init(&h2);
  }

  list_link *L(size_t i) { return &items[i].link; }
  // An item inside the inaccessible page after the pool: following it faults.
  item *poison() { return reinterpret_cast<item *>(item_pages.inaccessible(64)); }

  void build(list_header &header, std::initializer_list<size_t> ids) {
    list_init(&header);
    for (size_t i : ids) list_push_back(&header, L(i));
  }

  // Every header field and every link against the model.
  void expect_list(list_header &header, const std::vector<size_t> &ids) {
    ASSERT_EQ(list_size(&header), ids.size());
    ASSERT_EQ(header.size, ids.size());
    if (ids.empty()) {
      EXPECT_EQ(header.front, nullptr);
      EXPECT_EQ(header.back, nullptr);
      EXPECT_EQ(list_peek_front(&header), nullptr);
      EXPECT_EQ(list_peek_back(&header), nullptr);
    } else {
      EXPECT_EQ(header.front, L(ids.front()));
      EXPECT_EQ(header.back, L(ids.back()));
      EXPECT_EQ(list_peek_front(&header), L(ids.front()));
      EXPECT_EQ(list_peek_back(&header), L(ids.back()));
      for (size_t k = 0; k < ids.size(); k++) {
        list_link *want = k + 1 < ids.size() ? L(ids[k + 1]) : nullptr;
        ASSERT_EQ(L(ids[k])->next, want) << "link " << k;
      }
    }
    for (size_t i = 0; i < pool_size; i++) {
      ASSERT_EQ(items[i].id, i);
      ASSERT_EQ(items[i].guard, guard_value);
    }
  }
  void expect_list(list_header &header, std::initializer_list<size_t> ids) {
    expect_list(header, std::vector<size_t>(ids));
  }

  void expect_header(list_header &header, list_link *front, list_link *back, uint32_t size) {
    EXPECT_EQ(header.front, front);
    EXPECT_EQ(header.back, back);
    EXPECT_EQ(header.size, size);
  }
};

TEST_F(ListTest, InitAndDeinitClearTheHeaderAndLeaveItems) {
  build(h, {0, 1, 2});
  list_deinit(&h);
  expect_header(h, nullptr, nullptr, 0);
  EXPECT_EQ(L(0)->next, L(1));
  EXPECT_EQ(L(1)->next, L(2));
  h.front = L(5);
  h.back = L(6);
  h.size = 77;
  list_init(&h);
  expect_header(h, nullptr, nullptr, 0);
}

// Each row starts from the list {0, 1, 2, 3} (or the one it names), runs one
// operation, and names the list and the result it must leave.
struct edge_row {
  const char *what;
  std::vector<size_t> start;
  std::function<list_link *(ListTest &, list_header &)> op;
  std::vector<size_t> after;
  long result;  // item id, -1 for null, -2 when the operation has no result
};

TEST_F(ListTest, EdgeCases) {
  auto l = [](ListTest &t, size_t i) { return t.L(i); };
  const std::vector<edge_row> rows = {
      {"push_front on empty sets back",
       {},
       [&](ListTest &t, list_header &x) {
         list_push_front(&x, l(t, 9));
         return nullptr;
       },
       {9},
       -2},
      {"push_back on empty sets front",
       {},
       [&](ListTest &t, list_header &x) {
         list_push_back(&x, l(t, 9));
         return nullptr;
       },
       {9},
       -2},
      {"push_front",
       {0, 1},
       [&](ListTest &t, list_header &x) {
         list_push_front(&x, l(t, 9));
         return nullptr;
       },
       {9, 0, 1},
       -2},
      {"push_back",
       {0, 1},
       [&](ListTest &t, list_header &x) {
         list_push_back(&x, l(t, 9));
         return nullptr;
       },
       {0, 1, 9},
       -2},
      {"pop_front one item",
       {4},
       [](ListTest &, list_header &x) { return list_pop_front(&x); },
       {},
       4},
      {"pop_back one item",
       {4},
       [](ListTest &, list_header &x) { return list_pop_back(&x); },
       {},
       4},
      {"pop_front empty",
       {},
       [](ListTest &, list_header &x) { return list_pop_front(&x); },
       {},
       -1},
      {"pop_back empty", {}, [](ListTest &, list_header &x) { return list_pop_back(&x); }, {}, -1},
      {"pop_back makes the second-to-last back",
       {0, 1, 2, 3},
       [](ListTest &, list_header &x) { return list_pop_back(&x); },
       {0, 1, 2},
       3},
      {"pop_front longer",
       {0, 1, 2},
       [](ListTest &, list_header &x) { return list_pop_front(&x); },
       {1, 2},
       0},
      {"push_after back moves back",
       {0, 1, 2},
       [&](ListTest &t, list_header &x) {
         list_push_after(&x, l(t, 9), l(t, 2));
         return nullptr;
       },
       {0, 1, 2, 9},
       -2},
      {"push_after middle",
       {0, 1, 2},
       [&](ListTest &t, list_header &x) {
         list_push_after(&x, l(t, 9), l(t, 0));
         return nullptr;
       },
       {0, 9, 1, 2},
       -2},
      {"push_before front makes it front",
       {0, 1, 2},
       [&](ListTest &t, list_header &x) {
         list_push_before(&x, l(t, 9), l(t, 0));
         return nullptr;
       },
       {9, 0, 1, 2},
       -2},
      {"push_before back keeps back",
       {0, 1, 2},
       [&](ListTest &t, list_header &x) {
         list_push_before(&x, l(t, 9), l(t, 2));
         return nullptr;
       },
       {0, 1, 9, 2},
       -2},
      {"push_before an item not in the list",
       {0, 1, 2},
       [&](ListTest &t, list_header &x) {
         list_push_before(&x, l(t, 9), l(t, 7));
         return nullptr;
       },
       {0, 1, 2},
       -2},
      {"push_before null",
       {0, 1, 2},
       [&](ListTest &t, list_header &x) {
         list_push_before(&x, l(t, 9), nullptr);
         return nullptr;
       },
       {0, 1, 2},
       -2},
      {"push_before null into empty",
       {},
       [&](ListTest &t, list_header &x) {
         list_push_before(&x, l(t, 9), nullptr);
         return nullptr;
       },
       {},
       -2},
      {"pop_item back moves back",
       {0, 1, 2},
       [&](ListTest &t, list_header &x) {
         list_pop_item(&x, l(t, 2));
         return nullptr;
       },
       {0, 1},
       -2},
      {"pop_item front",
       {0, 1, 2},
       [&](ListTest &t, list_header &x) {
         list_pop_item(&x, l(t, 0));
         return nullptr;
       },
       {1, 2},
       -2},
      {"pop_item middle",
       {0, 1, 2},
       [&](ListTest &t, list_header &x) {
         list_pop_item(&x, l(t, 1));
         return nullptr;
       },
       {0, 2},
       -2},
      {"pop_item only item empties",
       {5},
       [&](ListTest &t, list_header &x) {
         list_pop_item(&x, l(t, 5));
         return nullptr;
       },
       {},
       -2},
      {"pop_item not in the list",
       {0, 1, 2},
       [&](ListTest &t, list_header &x) {
         list_pop_item(&x, l(t, 7));
         return nullptr;
       },
       {0, 1, 2},
       -2},
      {"pop_item from empty",
       {},
       [&](ListTest &t, list_header &x) {
         list_pop_item(&x, l(t, 7));
         return nullptr;
       },
       {},
       -2},
      {"pop_item null",
       {0, 1, 2},
       [&](ListTest &, list_header &x) {
         list_pop_item(&x, nullptr);
         return nullptr;
       },
       {0, 1, 2},
       -2},
      {"peek_prev of front",
       {0, 1, 2},
       [&](ListTest &t, list_header &x) { return list_peek_prev(&x, l(t, 0)); },
       {0, 1, 2},
       -1},
      {"peek_prev of back",
       {0, 1, 2},
       [&](ListTest &t, list_header &x) { return list_peek_prev(&x, l(t, 2)); },
       {0, 1, 2},
       1},
      {"peek_prev not in the list",
       {0, 1, 2},
       [&](ListTest &t, list_header &x) { return list_peek_prev(&x, l(t, 7)); },
       {0, 1, 2},
       -1},
      {"peek_prev on empty",
       {},
       [&](ListTest &t, list_header &x) { return list_peek_prev(&x, l(t, 7)); },
       {},
       -1},
      {"peek_next of back",
       {0, 1, 2},
       [&](ListTest &t, list_header &) { return list_peek_next(nullptr, t.L(2)); },
       {0, 1, 2},
       -1},
      {"peek_next reads no header",
       {0, 1, 2},
       [&](ListTest &t, list_header &) { return list_peek_next(nullptr, t.L(0)); },
       {0, 1, 2},
       1},
  };
  for (const edge_row &row : rows) {
    SCOPED_TRACE(row.what);
    list_init(&h);
    for (size_t i : row.start) list_push_back(&h, L(i));
    list_link *got = row.op(*this, h);
    expect_list(h, row.after);
    if (row.result == -1) {
      EXPECT_EQ(got, nullptr);
    }
    if (row.result >= 0) {
      EXPECT_EQ(got, L(static_cast<size_t>(row.result)));
    }
  }
}

TEST_F(ListTest, RemovedItemsKeepTheirNext) {
  build(h, {0, 1, 2, 3});
  EXPECT_EQ(list_pop_front(&h), L(0));
  EXPECT_EQ(L(0)->next, L(1));
  list_pop_item(&h, L(2));
  EXPECT_EQ(L(2)->next, L(3));
  expect_list(h, {1, 3});
}

TEST_F(ListTest, MergeEdges) {
  struct row {
    const char *what;
    std::vector<size_t> first, second, joined;
  };
  const row rows[] = {
      {"into an empty first", {}, {4, 5, 6}, {4, 5, 6}},
      {"empty second", {0, 1}, {}, {0, 1}},
      {"both empty", {}, {}, {}},
      {"both full", {0, 1}, {4, 5, 6}, {0, 1, 4, 5, 6}},
      {"one and one", {0}, {4}, {0, 4}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    list_init(&h);
    list_init(&h2);
    for (size_t i : r.first) list_push_back(&h, L(i));
    for (size_t i : r.second) list_push_back(&h2, L(i));
    EXPECT_EQ(list_merge(&h, &h2), 0);
    expect_list(h, r.joined);
    expect_header(h2, nullptr, nullptr, 0);
  }
}

TEST_F(ListTest, MergeWithItselfChangesNothing) {
  build(h, {0, 1, 2});
  EXPECT_EQ(list_merge(&h, &h), 0);
  expect_list(h, {0, 1, 2});
}

TEST_F(ListTest, MergeDoesNotWalk) {
  // The first list's inner links lead into an inaccessible page.
  h.front = L(0);
  h.back = L(1);
  h.size = 30;
  L(0)->next = &poison()->link;
  L(1)->next = nullptr;
  build(h2, {4, 5});
  EXPECT_EQ(list_merge(&h, &h2), 0);
  expect_header(h, L(0), L(5), 32);
  EXPECT_EQ(L(1)->next, L(4));
  expect_header(h2, nullptr, nullptr, 0);
  // So do the other constant-time operations.
  list_push_back(&h, L(7));
  list_push_front(&h, L(8));
  list_push_after(&h, L(9), L(7));
  expect_header(h, L(8), L(9), 35);
  EXPECT_EQ(list_pop_front(&h), L(8));
  EXPECT_EQ(list_peek_back(&h), L(9));
}

TEST_F(ListTest, SplitEdges) {
  struct row {
    const char *what;
    std::vector<size_t> start;
    long at;  // item id, -1 for null
    std::vector<size_t> kept, moved;
  };
  const row rows[] = {
      {"at front moves everything", {0, 1, 2}, 0, {}, {0, 1, 2}},
      {"at back moves one item", {0, 1, 2}, 2, {0, 1}, {2}},
      {"in the middle", {0, 1, 2, 3}, 2, {0, 1}, {2, 3}},
      {"of the only item", {5}, 5, {}, {5}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    list_init(&h);
    for (size_t i : r.start) list_push_back(&h, L(i));
    // Whatever the second header held is overwritten.
    h2.front = L(40);
    h2.back = L(41);
    h2.size = 99;
    list_split(&h, L(static_cast<size_t>(r.at)), &h2);
    expect_list(h, r.kept);
    expect_list(h2, r.moved);
  }
}

TEST_F(ListTest, SplitAtAMissingItemChangesNothing) {
  build(h, {0, 1, 2});
  build(h2, {4, 5});
  list_split(&h, L(4), &h2);
  expect_list(h, {0, 1, 2});
  expect_list(h2, {4, 5});
  list_split(&h, nullptr, &h2);
  expect_list(h, {0, 1, 2});
  expect_list(h2, {4, 5});
  list_split(&h, L(1), &h);
  expect_list(h, {0, 1, 2});
  list_init(&h);
  list_split(&h, L(9), &h2);
  expect_list(h, {});
  expect_list(h2, {4, 5});
}

struct search_log {
  std::vector<void *> items;
  std::vector<void *> params;
  void *match;
};
search_log *active_log;

int record_and_match(void *candidate, void *param) {
  active_log->items.push_back(candidate);
  active_log->params.push_back(param);
  return candidate == active_log->match ? 7 : 0;
}

TEST_F(ListTest, LinearSearchCallsInOrderAndPassesTheParameter) {
  build(h, {3, 1, 4, 2});
  search_log log{{}, {}, L(4)};
  active_log = &log;
  void *param = reinterpret_cast<void *>(uintptr_t{0xFEEDu});
  EXPECT_EQ(list_linear_search(&h, record_and_match, param), L(4));
  EXPECT_EQ(log.items, (std::vector<void *>{L(3), L(1), L(4)}));
  EXPECT_EQ(log.params, (std::vector<void *>(3, param)));
  log = {{}, {}, L(9)};
  EXPECT_EQ(list_linear_search(&h, record_and_match, nullptr), nullptr);
  EXPECT_EQ(log.items.size(), 4u);
  list_init(&h);
  log = {{}, {}, nullptr};
  EXPECT_EQ(list_linear_search(&h, record_and_match, nullptr), nullptr);
  EXPECT_TRUE(log.items.empty());
}

int match_id(void *candidate, void *param) {
  return static_cast<item *>(candidate)->id == *static_cast<uint32_t *>(param);
}

// Seeded random runs over two lists against two vectors. Every step checks
// both headers and every link; operations given an item that is not in the
// list must leave it unchanged.
TEST_F(ListTest, RandomAgainstModel) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    list_header *hs[2] = {&h, &h2};
    std::vector<size_t> model[2];
    std::vector<int> owner(pool_size, -1);
    list_init(&h);
    list_init(&h2);
    auto free_item = [&]() -> long {
      std::vector<size_t> free;
      for (size_t i = 0; i < pool_size; i++)
        if (owner[i] < 0) free.push_back(i);
      return free.empty() ? -1 : static_cast<long>(free[pick(free.size())]);
    };
    // Any item, or null now and then: in the list or not.
    auto any_item = [&]() -> long {
      return pick(20) == 0 ? -1 : static_cast<long>(pick(pool_size));
    };
    auto link_of = [&](long i) { return i < 0 ? nullptr : L(static_cast<size_t>(i)); };
    auto position = [&](int k, long i) -> long {
      for (size_t p = 0; p < model[k].size(); p++)
        if (static_cast<long>(model[k][p]) == i) return static_cast<long>(p);
      return -1;
    };
    for (int step = 0; step < 3000; step++) {
      const int k = static_cast<int>(pick(2));
      list_header *x = hs[k];
      std::vector<size_t> &m = model[k];
      const size_t op = pick(14);
      long f = free_item();
      switch (op) {
        case 0:
          if (f < 0) break;
          list_push_front(x, link_of(f));
          m.insert(m.begin(), static_cast<size_t>(f));
          owner[f] = k;
          break;
        case 1:
          if (f < 0) break;
          list_push_back(x, link_of(f));
          m.push_back(static_cast<size_t>(f));
          owner[f] = k;
          break;
        case 2: {
          list_link *got = list_pop_front(x);
          if (m.empty()) {
            ASSERT_EQ(got, nullptr);
          } else {
            ASSERT_EQ(got, L(m.front()));
            owner[m.front()] = -1;
            m.erase(m.begin());
          }
          break;
        }
        case 3: {
          list_link *got = list_pop_back(x);
          if (m.empty()) {
            ASSERT_EQ(got, nullptr);
          } else {
            ASSERT_EQ(got, L(m.back()));
            owner[m.back()] = -1;
            m.pop_back();
          }
          break;
        }
        case 4: {
          if (f < 0) break;
          long at =
              pick(3) == 0 ? any_item() : (m.empty() ? -1 : static_cast<long>(m[pick(m.size())]));
          long p = position(k, at);
          list_push_before(x, link_of(f), link_of(at));
          if (p >= 0) {
            m.insert(m.begin() + p, static_cast<size_t>(f));
            owner[f] = k;
          }
          break;
        }
        case 5: {
          if (f < 0 || m.empty()) break;
          size_t p = pick(m.size());
          list_push_after(x, link_of(f), L(m[p]));
          m.insert(m.begin() + static_cast<long>(p) + 1, static_cast<size_t>(f));
          owner[f] = k;
          break;
        }
        case 6: {
          long at =
              pick(3) == 0 ? any_item() : (m.empty() ? -1 : static_cast<long>(m[pick(m.size())]));
          long p = position(k, at);
          list_link *old_next = at >= 0 ? L(static_cast<size_t>(at))->next : nullptr;
          list_pop_item(x, link_of(at));
          if (p >= 0) {
            m.erase(m.begin() + p);
            owner[at] = -1;
            ASSERT_EQ(L(static_cast<size_t>(at))->next, old_next);
          }
          break;
        }
        case 7: {
          long at = any_item();
          long p = position(k, at);
          list_link *got = list_peek_prev(x, link_of(at));
          if (at < 0) break;  // null: the walk ends at the back
          ASSERT_EQ(got, p > 0 ? L(m[static_cast<size_t>(p) - 1]) : nullptr);
          break;
        }
        case 8: {
          if (m.empty()) break;
          size_t p = pick(m.size());
          ASSERT_EQ(list_peek_next(x, L(m[p])), p + 1 < m.size() ? L(m[p + 1]) : nullptr);
          break;
        }
        case 9: {
          uint32_t id = static_cast<uint32_t>(pick(pool_size));
          long p = position(k, id);
          ASSERT_EQ(list_linear_search(x, match_id, &id), p >= 0 ? L(id) : nullptr);
          break;
        }
        case 10: {
          if (pick(10) == 0) {
            ASSERT_EQ(list_merge(x, x), 0);
            break;
          }
          ASSERT_EQ(list_merge(x, hs[1 - k]), 0);
          for (size_t i : model[1 - k]) owner[i] = k;
          m.insert(m.end(), model[1 - k].begin(), model[1 - k].end());
          model[1 - k].clear();
          break;
        }
        case 11: {
          // The second list's items are no longer referenced once it is
          // overwritten: they become free.
          long at =
              pick(4) == 0 ? any_item() : (m.empty() ? -1 : static_cast<long>(m[pick(m.size())]));
          long p = position(k, at);
          list_header *to = pick(10) == 0 ? x : hs[1 - k];
          list_split(x, link_of(at), to);
          if (p < 0 || to == x) break;
          for (size_t i : model[1 - k]) owner[i] = -1;
          model[1 - k].assign(m.begin() + p, m.end());
          m.resize(static_cast<size_t>(p));
          for (size_t i : model[1 - k]) owner[i] = 1 - k;
          break;
        }
        case 12:
          if (pick(4) != 0) break;
          (pick(2) == 0 ? list_init : list_deinit)(x);
          for (size_t i : m) owner[i] = -1;
          m.clear();
          break;
        default: break;
      }
      ASSERT_NO_FATAL_FAILURE(expect_list(h, model[0])) << "step " << step << " op " << op;
      ASSERT_NO_FATAL_FAILURE(expect_list(h2, model[1])) << "step " << step << " op " << op;
    }
  }
}

}  // namespace
