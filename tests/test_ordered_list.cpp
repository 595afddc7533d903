// The ordered list: placement and merge for all four types against models
// of the placement and merge rules, the edge cases, the
// operations that must not walk, the walks that must leave the list alone
// when their item is missing, and seeded random runs of every operation
// against a std::vector model.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "guarded_memory.h"
#include "lumo/list.h"
#include "lumo/ordered_list.h"

namespace {

constexpr uint32_t guard_value = 0x5AC3E1F7u;
constexpr int32_t asc_lifo = 0x1001, asc_fifo = 0x2001, desc_lifo = 0x1002, desc_fifo = 0x2002;
constexpr int32_t known_types[] = {asc_lifo, asc_fifo, desc_lifo, desc_fifo};
constexpr uint32_t top = 0x80000000u;

static_assert(ORDERED_LIST_ASCENDING == 0x0001 && ORDERED_LIST_DESCENDING == 0x0002);
static_assert(ORDERED_LIST_TIE_LIFO == 0x1000 && ORDERED_LIST_TIE_FIFO == 0x2000);

struct item {
  ordered_list_link link;
  uint32_t id;
  uint32_t guard;
};

// --- Models of the placement and merge rules -----------------------------

bool known(int32_t type) {
  return std::find(std::begin(known_types), std::end(known_types), type) != std::end(known_types);
}

// Placement, first test: the item goes after back.
bool goes_after_back(int32_t type, uint32_t back, uint32_t w) {
  switch (type) {
    case asc_lifo: return back < w;
    case asc_fifo: return back <= w;
    case desc_lifo: return back > w;
    default: return back >= w;
  }
}

// Placement otherwise: the item goes before the first such y from the front.
bool stops_walk(int32_t type, uint32_t y, uint32_t w) {
  switch (type) {
    case asc_lifo: return y >= w;
    case asc_fifo: return y > w;
    case desc_lifo: return y <= w;
    default: return y < w;
  }
}

// Merge relation: x of the second list goes before y of the first.
bool merge_before(int32_t type, uint32_t x, uint32_t y) {
  switch (type) {
    case asc_lifo: return x < y;
    case asc_fifo: return x <= y;
    case desc_lifo: return x > y;
    default: return x >= y;
  }
}

class OrderedListTest : public ::testing::Test {
 public:
  static constexpr size_t pool_size = 64;
  lumo_test::guarded_pool<item, ordered_list_header> pool{pool_size};
  item *items = pool.items;
  ordered_list_header &first = pool.headers[0];
  ordered_list_header &second = pool.headers[1];
  std::vector<uint32_t> weight_of = std::vector<uint32_t>(pool_size, 0);  // each item's, by id

  void SetUp() override {
    for (size_t i = 0; i < pool_size; i++) {
      items[i].link = {nullptr, nullptr, 0};
      items[i].id = static_cast<uint32_t>(i);
      items[i].guard = guard_value;
    }
    ordered_list_init(&first, ORDERED_LIST_ASCENDING, ORDERED_LIST_TIE_FIFO);
    ordered_list_init(&second, ORDERED_LIST_ASCENDING, ORDERED_LIST_TIE_FIFO);
  }

  ordered_list_link *link_of(size_t i) { return &items[i].link; }
  // An item inside the inaccessible page after the pool: following it faults.
  item *poison() { return pool.poison(); }

  // Builds a list in the given order, whatever the weights, with ids
  // first_id, first_id + 1, ...; returns the ids.
  std::vector<size_t> build(ordered_list_header &list, int32_t type, std::vector<uint32_t> weights,
                            size_t first_id) {
    ordered_list_init(&list, type & 0xFF, type & ~0xFF);
    std::vector<size_t> ids;
    for (uint32_t w : weights) {
      size_t id = first_id + ids.size();
      items[id].link.weight = w;
      weight_of[id] = w;
      if (list.size == 0) {
        ordered_list_push(&list, link_of(id), w);
      } else {
        ordered_list_push_after(&list, link_of(id), list.back);
      }
      ids.push_back(id);
    }
    return ids;
  }

  void expect_list(ordered_list_header &list, const std::vector<size_t> &ids, int32_t type) {
    ASSERT_EQ(list.type, type);
    ASSERT_EQ(list.size, ids.size());
    ASSERT_EQ(ordered_list_size(&list), ids.size());
    ordered_list_link *front = ids.empty() ? nullptr : link_of(ids.front());
    ordered_list_link *back = ids.empty() ? nullptr : link_of(ids.back());
    ASSERT_EQ(list.front, front);
    ASSERT_EQ(list.back, back);
    ASSERT_EQ(ordered_list_peek_front(&list), front);
    ASSERT_EQ(ordered_list_peek_back(&list), back);
    for (size_t k = 0; k < ids.size(); k++) {
      ordered_list_link *link = link_of(ids[k]);
      ordered_list_link *next = k + 1 < ids.size() ? link_of(ids[k + 1]) : nullptr;
      ordered_list_link *prev = k > 0 ? link_of(ids[k - 1]) : nullptr;
      ASSERT_EQ(link->next, next) << "next of " << k;
      ASSERT_EQ(link->prev, prev) << "prev of " << k;
      ASSERT_EQ(ordered_list_peek_next(nullptr, link), next);
      ASSERT_EQ(ordered_list_peek_prev(nullptr, link), prev);
    }
    for (size_t i = 0; i < pool_size; i++) {
      ASSERT_EQ(items[i].link.weight, weight_of[i]) << "weight of " << i;
      ASSERT_EQ(items[i].id, i);
      ASSERT_EQ(items[i].guard, guard_value);
    }
  }
};

TEST_F(OrderedListTest, InitCombinesTheTwoIntegersAndDeinitTouchesNothing) {
  ordered_list_init(&first, ORDERED_LIST_TIE_LIFO, ORDERED_LIST_DESCENDING);
  EXPECT_EQ(first.type, desc_lifo);
  ordered_list_init(&first, 0x10, 0x3);
  EXPECT_EQ(first.type, 0x13);
  std::vector<size_t> ids = build(first, asc_fifo, {1, 2, 3}, 0);
  const ordered_list_header before = first;
  ordered_list_deinit(&first);
  EXPECT_EQ(memcmp(&before, &first, sizeof first), 0);
  expect_list(first, ids, asc_fifo);
}

// Pushing 5 among equal weights, and at the back, for every type. The list is
// built in the row's order; "at" is the position the new item must take.
TEST_F(OrderedListTest, PlacementOfEqualWeights) {
  struct row {
    int32_t type;
    std::vector<uint32_t> start;
    uint32_t w;
    size_t at;
  };
  const row rows[] = {
      {asc_lifo, {1, 5, 5, 9}, 5, 1},
      {asc_fifo, {1, 5, 5, 9}, 5, 3},
      {desc_lifo, {9, 5, 5, 1}, 5, 1},
      {desc_fifo, {9, 5, 5, 1}, 5, 3},
      {asc_fifo, {1, 5, 5}, 5, 3},
      {desc_fifo, {9, 5, 5}, 5, 3},
      {asc_lifo, {1, 5, 5}, 5, 1},
      {desc_lifo, {9, 5, 5}, 5, 1},
      {asc_lifo, {1, 5, 9}, 10, 3},
      {asc_lifo, {1, 5, 9}, 0, 0},
      {desc_fifo, {9, 5, 1}, 0, 3},
      {desc_fifo, {9, 5, 1}, 10, 0},
      {asc_fifo, {7}, 7, 1},
      {asc_lifo, {7}, 7, 0},
      // Unsigned weights: the top bit makes a weight large.
      {asc_fifo, {2, top}, 0xFFFFFFFFu, 2},
      {asc_fifo, {2, 0xFFFFFFFFu}, top, 1},
      {asc_lifo, {0xFFFFFFFFu}, 2, 0},
      {desc_lifo, {0xFFFFFFFFu, top, 2}, top + 1, 1},
      {desc_fifo, {top, 2}, 0xFFFFFFFFu, 0},
      {asc_fifo, {0xFFFFFFFFu}, 0xFFFFFFFFu, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << r.type << " w " << r.w << " at " << r.at);
    std::vector<size_t> ids = build(first, r.type, r.start, 0);
    weight_of[20] = r.w;
    ordered_list_push(&first, link_of(20), r.w);
    ids.insert(ids.begin() + static_cast<long>(r.at), 20);
    expect_list(first, ids, r.type);
  }
}

TEST_F(OrderedListTest, UnrecognisedTypes) {
  for (int32_t type : {0, 1, 2, 3, 0x1000, 0x2000, 0x3001, 0x1003, 0x2003, 0x3003, 0x11001, -1}) {
    SCOPED_TRACE(type);
    // Into an empty list the item goes in whatever the type.
    ordered_list_init(&first, type, 0);
    items[0].link = {link_of(30), link_of(31), 0};
    weight_of[0] = 44;
    ordered_list_push(&first, link_of(0), 44);
    expect_list(first, {0}, type);
    // Into a non-empty one nothing moves; only the weight is written.
    items[1].link = {link_of(32), link_of(33), 0};
    weight_of[1] = top + 3;
    ordered_list_push(&first, link_of(1), top + 3);
    expect_list(first, {0}, type);
    EXPECT_EQ(items[1].link.next, link_of(32));
    EXPECT_EQ(items[1].link.prev, link_of(33));
  }
}

TEST_F(OrderedListTest, RemovalAndInsertionAtTheEnds) {
  std::vector<size_t> ids = build(first, asc_fifo, {4}, 0);
  EXPECT_EQ(ordered_list_pop_front(&first), link_of(0));
  expect_list(first, {}, asc_fifo);
  EXPECT_EQ(ordered_list_pop_front(&first), nullptr);
  EXPECT_EQ(ordered_list_pop_back(&first), nullptr);
  expect_list(first, {}, asc_fifo);
  build(first, asc_fifo, {4}, 0);
  EXPECT_EQ(ordered_list_pop_back(&first), link_of(0));
  expect_list(first, {}, asc_fifo);

  build(first, asc_fifo, {1, 2, 3, 4}, 0);
  EXPECT_EQ(ordered_list_pop_front(&first), link_of(0));
  EXPECT_EQ(items[0].link.next, link_of(1));  // the removed item's links stay
  EXPECT_EQ(ordered_list_pop_back(&first), link_of(3));
  EXPECT_EQ(items[3].link.prev, link_of(2));
  expect_list(first, {1, 2}, asc_fifo);

  build(first, asc_fifo, {1, 2, 3, 4}, 0);
  ordered_list_pop_item(&first, link_of(0));
  expect_list(first, {1, 2, 3}, asc_fifo);
  ordered_list_pop_item(&first, link_of(3));
  expect_list(first, {1, 2}, asc_fifo);
  ordered_list_pop_item(&first, link_of(1));
  EXPECT_EQ(items[1].link.next, link_of(2));
  EXPECT_EQ(items[1].link.prev, nullptr);
  expect_list(first, {2}, asc_fifo);
  ordered_list_pop_item(&first, link_of(2));
  expect_list(first, {}, asc_fifo);

  build(first, desc_lifo, {1, 2, 3}, 0);
  ordered_list_push_before(&first, link_of(10), link_of(0));
  expect_list(first, {10, 0, 1, 2}, desc_lifo);
  ordered_list_push_after(&first, link_of(11), link_of(2));
  expect_list(first, {10, 0, 1, 2, 11}, desc_lifo);
  ordered_list_push_before(&first, link_of(12), link_of(2));
  ordered_list_push_after(&first, link_of(13), link_of(10));
  ordered_list_push_after_external(&first, link_of(14), link_of(11));
  ordered_list_push_after_external(&first, link_of(15), link_of(0));
  expect_list(first, {10, 13, 0, 15, 1, 12, 2, 11, 14}, desc_lifo);
}

int match_weight(void *candidate, void *param) {
  return static_cast<ordered_list_link *>(candidate)->weight == *static_cast<uint32_t *>(param);
}

TEST_F(OrderedListTest, LinearSearch) {
  build(first, asc_fifo, {3, 1, 4, 1, 5}, 0);
  for (uint32_t w : {3u, 1u, 4u, 5u, 9u}) {
    ordered_list_link *want = nullptr;
    for (size_t i = 0; i < 5 && want == nullptr; i++)
      if (weight_of[i] == w) want = link_of(i);
    EXPECT_EQ(ordered_list_linear_search(&first, match_weight, &w), want) << w;
  }
  ordered_list_init(&first, 1, 0x1000);
  uint32_t w = 0;
  EXPECT_EQ(ordered_list_linear_search(&first, match_weight, &w), nullptr);
}

// The ends of the list are reached without walking: the inner links lead
// into an inaccessible page, so any walk faults.
TEST_F(OrderedListTest, ConstantTimeOperationsDoNotWalk) {
  for (int32_t type : known_types) {
    SCOPED_TRACE(type);
    const bool asc = (type & 0xFF) == ORDERED_LIST_ASCENDING;
    auto poisoned = [&](ordered_list_header &list, size_t a, size_t b, uint32_t wa, uint32_t wb) {
      ordered_list_init(&list, type & 0xFF, type & ~0xFF);
      items[a].link = {&poison()->link, nullptr, wa};
      items[b].link = {nullptr, &poison()->link, wb};
      weight_of[a] = wa;
      weight_of[b] = wb;
      list.front = link_of(a);
      list.back = link_of(b);
      list.size = 1000;
    };
    // A push that belongs at the back.
    poisoned(first, 0, 1, asc ? 10 : 20, asc ? 20 : 10);
    ordered_list_push(&first, link_of(2), asc ? 30 : 5);
    weight_of[2] = items[2].link.weight;
    EXPECT_EQ(first.back, link_of(2));
    EXPECT_EQ(first.size, 1001u);
    EXPECT_EQ(items[1].link.next, link_of(2));
    // Merge short cut: the second list goes wholly after the first.
    std::vector<size_t> b =
        build(second, type, asc ? std::vector<uint32_t>{40, 50} : std::vector<uint32_t>{1, 1}, 10);
    EXPECT_EQ(ordered_list_merge(&first, &second), 0);
    EXPECT_EQ(first.back, link_of(11));
    EXPECT_EQ(first.size, 1003u);
    EXPECT_EQ(items[10].link.prev, link_of(2));
    EXPECT_EQ(second.size, 0u);
    // Merge short cut: the second list goes wholly before the first.
    poisoned(first, 0, 1, asc ? 10 : 20, asc ? 20 : 10);
    build(second, type, asc ? std::vector<uint32_t>{1, 2} : std::vector<uint32_t>{30, 25}, 10);
    EXPECT_EQ(ordered_list_merge(&first, &second), 0);
    EXPECT_EQ(first.front, link_of(10));
    EXPECT_EQ(first.back, link_of(1));
    EXPECT_EQ(first.size, 1002u);
    EXPECT_EQ(first.type, type);
    EXPECT_EQ(items[11].link.next, link_of(0));
    EXPECT_EQ(items[0].link.prev, link_of(11));
    EXPECT_EQ(second.front, nullptr);
    EXPECT_EQ(second.size, 0u);
    EXPECT_EQ(second.type, type);
    // Append, swap, pops and insertion at a known place.
    build(second, type, {1, 2}, 20);
    EXPECT_EQ(ordered_list_append(&first, &second), 0);
    EXPECT_EQ(first.size, 1004u);
    EXPECT_EQ(first.back, link_of(21));
    ordered_list_swap(&first, &second);
    ordered_list_swap(&first, &second);
    EXPECT_EQ(ordered_list_pop_back(&first), link_of(21));
    EXPECT_EQ(ordered_list_pop_front(&first), link_of(10));
    ordered_list_pop_item(&first, link_of(11));
    ordered_list_push_before(&first, link_of(30), link_of(0));
    ordered_list_push_after(&first, link_of(31), link_of(30));
    EXPECT_EQ(first.front, link_of(30));
    EXPECT_EQ(first.size, 1003u);
    (void)b;
  }
}

// The merge cases with their expected order of (list, position) pairs.
TEST_F(OrderedListTest, MergeCases) {
  struct row {
    int32_t type;
    std::vector<uint32_t> a, b;
    std::string expected;  // 'a' or 'b' per item, in the merged order
  };
  const row rows[] = {
      {desc_lifo, {10, 5, 1}, {8, 3}, "ababa"},
      {asc_lifo, {1, 5, 9}, {3, 12}, "abaab"},
      {asc_fifo, {1, 5, 5, 9}, {5, 7}, "abaaba"},
      {asc_lifo, {1, 5, 5, 9}, {5, 7}, "aaabba"},
      {desc_fifo, {9, 5, 5, 1}, {7, 5}, "abbaaa"},
      {asc_lifo, {1, 5}, {5, 7}, "aabb"},  // wholly after
      {asc_fifo, {5, 9}, {1, 5}, "bbaa"},  // wholly before
      {asc_fifo, {5, 9}, {5, 5}, "bbaa"},
      {asc_lifo, {5, 9}, {5, 5}, "abba"},
      {desc_lifo, {top, 2}, {0xFFFFFFFFu, 3}, "baba"},
      {asc_fifo, {2, 0xFFFFFFFFu}, {top, top}, "abba"},
      {asc_lifo, {1, 3, 5, 7}, {0, 2, 4, 6, 8}, "babababab"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << r.type << " " << r.expected);
    std::vector<size_t> a = build(first, r.type, r.a, 0);
    std::vector<size_t> b = build(second, r.type, r.b, 20);
    std::vector<size_t> want;
    size_t ia = 0, ib = 0;
    for (char c : r.expected) want.push_back(c == 'a' ? a[ia++] : b[ib++]);
    EXPECT_EQ(ordered_list_merge(&first, &second), 0);
    expect_list(first, want, r.type);
    expect_list(second, {}, r.type);
  }
}

TEST_F(OrderedListTest, MergeResults) {
  // Different types: the first list's type and nothing changes.
  std::vector<size_t> a = build(first, asc_fifo, {1, 2}, 0);
  std::vector<size_t> b = build(second, asc_lifo, {0, 3}, 10);
  EXPECT_EQ(ordered_list_merge(&first, &second), asc_fifo);
  expect_list(first, a, asc_fifo);
  expect_list(second, b, asc_lifo);
  // An empty second list: 0 whatever the types.
  ordered_list_init(&second, 0x7, 0x70);
  EXPECT_EQ(ordered_list_merge(&first, &second), 0);
  expect_list(first, a, asc_fifo);
  expect_list(second, {}, 0x77);
  // An empty first list takes everything and keeps its own type.
  ordered_list_init(&first, desc_fifo, 0);
  b = build(second, asc_lifo, {5, 1, 9}, 10);
  EXPECT_EQ(ordered_list_merge(&first, &second), 0);
  expect_list(first, b, desc_fifo);
  expect_list(second, {}, asc_lifo);
  // A common type that is none of the four.
  for (int32_t type : {0x1003, 0x3001, 0x5, 0x0}) {
    a = build(first, type, {1, 2}, 0);
    b = build(second, type, {0, 3}, 10);
    EXPECT_EQ(ordered_list_merge(&first, &second), type);
    expect_list(first, a, type);
    expect_list(second, b, type);
  }
  // A list merged into itself is refused; an empty one merges as empty.
  a = build(first, desc_lifo, {9, 4, 4, 1}, 0);
  EXPECT_EQ(ordered_list_merge(&first, &first), desc_lifo);
  expect_list(first, a, desc_lifo);
  ordered_list_init(&first, desc_lifo, 0);
  EXPECT_EQ(ordered_list_merge(&first, &first), 0);
  expect_list(first, {}, desc_lifo);
}

TEST_F(OrderedListTest, Append) {
  struct row {
    std::vector<uint32_t> a, b;
  };
  const row rows[] = {{{}, {3, 1, 2}}, {{1, 2}, {}}, {{}, {}}, {{9, 1}, {5, 7}}, {{1}, {0}}};
  for (const row &r : rows) {
    std::vector<size_t> a = build(first, asc_fifo, r.a, 0);
    std::vector<size_t> b = build(second, desc_lifo, r.b, 20);
    EXPECT_EQ(ordered_list_append(&first, &second), 0);
    a.insert(a.end(), b.begin(), b.end());
    expect_list(first, a, asc_fifo);
    expect_list(second, {}, desc_lifo);
  }
  std::vector<size_t> a = build(first, asc_fifo, {1, 2, 3}, 0);
  EXPECT_EQ(ordered_list_append(&first, &first), 0);
  expect_list(first, a, asc_fifo);
}

TEST_F(OrderedListTest, SplitAndSwap) {
  struct row {
    size_t n, at;  // split a list of n items at position at
  };
  for (row r : {row{3, 0}, row{3, 2}, row{4, 1}, row{1, 0}, row{5, 3}}) {
    SCOPED_TRACE(r.at);
    std::vector<size_t> a = build(first, asc_fifo, std::vector<uint32_t>(r.n, 7), 0);
    ordered_list_init(&second, desc_lifo, 0);
    second.front = link_of(40);  // whatever it held is overwritten, except its type
    second.back = link_of(41);
    second.size = 12;
    ordered_list_split(&first, link_of(a[r.at]), &second);
    expect_list(first, std::vector<size_t>(a.begin(), a.begin() + static_cast<long>(r.at)),
                asc_fifo);
    expect_list(second, std::vector<size_t>(a.begin() + static_cast<long>(r.at), a.end()),
                desc_lifo);
  }
  // An item that is not in the list, a null item, or the same header: no change.
  std::vector<size_t> a = build(first, asc_fifo, {1, 2, 3}, 0);
  std::vector<size_t> b = build(second, asc_lifo, {4, 5}, 10);
  ordered_list_split(&first, link_of(10), &second);
  ordered_list_split(&first, link_of(30), &second);
  ordered_list_split(&first, nullptr, &second);
  ordered_list_split(&first, link_of(1), &first);
  expect_list(first, a, asc_fifo);
  expect_list(second, b, asc_lifo);
  ordered_list_init(&first, 1, 0x2000);
  ordered_list_split(&first, link_of(1), &second);
  expect_list(second, b, asc_lifo);
  // Swap exchanges the type with the items.
  a = build(first, desc_fifo, {3, 2, 1}, 0);
  ordered_list_swap(&first, &second);
  expect_list(first, b, asc_lifo);
  expect_list(second, a, desc_fifo);
  ordered_list_swap(&first, &first);
  expect_list(first, b, asc_lifo);
}

// --- Seeded random runs ------------------------------------------------------

// A weight drawn from a few narrow bands, so ties are common and the top
// bit is set about half the time.
uint32_t draw_weight(std::mt19937 &rng) {
  static const uint32_t bands[] = {0, 100, top - 3, top, 0xFFFFFFF8u};
  uint32_t band = bands[rng() % 5];
  return band + rng() % 8;
}

// Pushes and pops only: the list must always equal a stable sort of its
// items by weight in the type's order, with later pushes first among equal
// weights under LIFO ties and last under FIFO ties.
TEST_F(OrderedListTest, PushKeepsTheOrderOfEveryType) {
  for (int32_t type : known_types) {
    SCOPED_TRACE(type);
    std::mt19937 rng(static_cast<uint32_t>(type));
    const bool asc = (type & 0xFF) == ORDERED_LIST_ASCENDING;
    const bool lifo = (type & 0xF000) == ORDERED_LIST_TIE_LIFO;
    std::vector<uint64_t> seq(pool_size, 0);
    std::vector<size_t> in;  // the items in the list, in no particular order
    uint64_t clock = 0;
    ordered_list_init(&first, type & 0xFF, type & 0xF000);
    for (int step = 0; step < 3000; step++) {
      const uint32_t op = rng() % 8;
      if (op < 5 && in.size() < pool_size) {
        size_t id;
        do id = rng() % pool_size;
        while (std::find(in.begin(), in.end(), id) != in.end());
        weight_of[id] = draw_weight(rng);
        seq[id] = ++clock;
        ordered_list_push(&first, link_of(id), weight_of[id]);
        in.push_back(id);
      } else if (op == 5 && !in.empty()) {
        ordered_list_link *got = ordered_list_pop_front(&first);
        ASSERT_NE(got, nullptr);
        in.erase(
            std::find(in.begin(), in.end(), static_cast<item *>(static_cast<void *>(got))->id));
      } else if (op == 6 && !in.empty()) {
        ordered_list_link *got = ordered_list_pop_back(&first);
        ASSERT_NE(got, nullptr);
        in.erase(
            std::find(in.begin(), in.end(), static_cast<item *>(static_cast<void *>(got))->id));
      } else if (!in.empty()) {
        size_t k = rng() % in.size();
        ordered_list_pop_item(&first, link_of(in[k]));
        in.erase(in.begin() + static_cast<long>(k));
      }
      std::vector<size_t> want = in;
      std::stable_sort(want.begin(), want.end(), [&](size_t x, size_t y) {
        if (weight_of[x] != weight_of[y])
          return asc ? weight_of[x] < weight_of[y] : weight_of[x] > weight_of[y];
        return lifo ? seq[x] > seq[y] : seq[x] < seq[y];
      });
      ASSERT_NO_FATAL_FAILURE(expect_list(first, want, type)) << "step " << step;
    }
  }
}

// Merges of two sorted lists: the result is the classic two-finger merge by
// the merge relation, and also a stable sort in which equal weights keep the
// first list's items ahead under LIFO ties and behind under FIFO ties.
TEST_F(OrderedListTest, MergeOfSortedListsForEveryType) {
  for (int32_t type : known_types) {
    SCOPED_TRACE(type);
    std::mt19937 rng(static_cast<uint32_t>(type) * 7u);
    const bool asc = (type & 0xFF) == ORDERED_LIST_ASCENDING;
    const bool lifo = (type & 0xF000) == ORDERED_LIST_TIE_LIFO;
    for (int round = 0; round < 400; round++) {
      ordered_list_init(&first, type & 0xFF, type & 0xF000);
      ordered_list_init(&second, type & 0xFF, type & 0xF000);
      // Bands per list make the short cuts as likely as the interleaving.
      const uint32_t base_a = rng() % 3 * 6, base_b = rng() % 3 * 6;
      const uint32_t high = rng() % 2 ? top : 0;
      size_t na = rng() % 20, nb = rng() % 20;
      for (size_t i = 0; i < na + nb; i++) {
        weight_of[i] = high + (i < na ? base_a : base_b) + rng() % 8;
        ordered_list_push(i < na ? &first : &second, link_of(i), weight_of[i]);
      }
      std::vector<size_t> a, b;
      for (ordered_list_link *l = first.front; l; l = l->next)
        a.push_back(static_cast<item *>(static_cast<void *>(l))->id);
      for (ordered_list_link *l = second.front; l; l = l->next)
        b.push_back(static_cast<item *>(static_cast<void *>(l))->id);
      std::vector<size_t> want;
      size_t ia = 0, ib = 0;
      while (ia < a.size() && ib < b.size())
        want.push_back(merge_before(type, weight_of[b[ib]], weight_of[a[ia]]) ? b[ib++] : a[ia++]);
      while (ia < a.size()) want.push_back(a[ia++]);
      while (ib < b.size()) want.push_back(b[ib++]);

      std::vector<size_t> by_key = a;
      by_key.insert(by_key.end(), b.begin(), b.end());
      std::stable_sort(by_key.begin(), by_key.end(), [&](size_t x, size_t y) {
        if (weight_of[x] != weight_of[y])
          return asc ? weight_of[x] < weight_of[y] : weight_of[x] > weight_of[y];
        const bool xa = x < na, ya = y < na;
        return lifo ? (xa && !ya) : (!xa && ya);
      });
      ASSERT_EQ(want, by_key);

      ASSERT_EQ(ordered_list_merge(&first, &second), 0);
      ASSERT_NO_FATAL_FAILURE(expect_list(first, want, type)) << "round " << round;
      ASSERT_NO_FATAL_FAILURE(expect_list(second, {}, type));
    }
  }
}

// The merge's steps on two vectors, as the reference for lists in any order.
int32_t model_merge(std::vector<size_t> &a, int32_t ta, std::vector<size_t> &b, int32_t tb,
                    bool same_header, const std::vector<uint32_t> &w) {
  if (a.empty()) {
    a.swap(b);
    if (!same_header) b.clear();
    return 0;
  }
  if (b.empty()) return 0;
  if (same_header || ta != tb || !known(ta)) return ta;
  auto before = [&](size_t x, size_t y) { return merge_before(ta, w[x], w[y]); };
  if (!before(b.front(), a.back())) {
    a.insert(a.end(), b.begin(), b.end());
  } else if (before(b.back(), a.front())) {
    b.insert(b.end(), a.begin(), a.end());
    a.swap(b);
  } else {
    size_t c = 0;
    while (!b.empty() && before(b.front(), a.back())) {
      while (!before(b.front(), a[c])) c++;
      size_t run = b.size();
      if (!before(b.back(), a[c])) {
        run = 1;
        while (before(b[run], a[c])) run++;
      }
      a.insert(a.begin() + static_cast<long>(c), b.begin(), b.begin() + static_cast<long>(run));
      b.erase(b.begin(), b.begin() + static_cast<long>(run));
      c += run;
    }
    a.insert(a.end(), b.begin(), b.end());
  }
  b.clear();
  return 0;
}

// One seeded random run over the fixture's two lists: their models, their
// types, and which list (0 or 1, -1 for none) holds each item. Each
// operation of the table below is one member function, called with the
// side it works on, a free item (-1 when none is free) and an item of that
// side's list (-1 when it is empty).
class random_run {
 public:
  random_run(OrderedListTest &test, uint32_t seed)
      : test_(test), rng_(seed), owner_(OrderedListTest::pool_size, -1) {
    for (int side = 0; side < 2; side++) {
      type_[side] = random_type();
      ordered_list_init(header(side), type_[side] & 0xF000, type_[side] & 0xFFF);
    }
  }

  size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }
  std::mt19937 &rng() { return rng_; }
  ordered_list_header *header(int side) { return &test_.pool.headers[side]; }
  std::vector<size_t> &model(int side) { return model_[side]; }
  int32_t type(int side) const { return type_[side]; }

  long free_item() {
    std::vector<size_t> free;
    for (size_t id = 0; id < owner_.size(); id++)
      if (owner_[id] < 0) free.push_back(id);
    return free.empty() ? -1 : static_cast<long>(free[pick(free.size())]);
  }

  void push(int side, long free_id, long) {
    if (free_id < 0) return;
    std::vector<size_t> &expected = model_[side];
    const uint32_t weight = draw_weight(rng_);
    test_.weight_of[free_id] = weight;
    ordered_list_push(header(side), link_or_null(free_id), weight);
    if (expected.empty()) {
      expected.push_back(free_id);
    } else if (!known(type_[side])) {
      return;  // a non-empty list of an unknown type takes nothing
    } else if (goes_after_back(type_[side], test_.weight_of[expected.back()], weight)) {
      expected.push_back(free_id);
    } else {
      size_t place = 0;
      while (!stops_walk(type_[side], test_.weight_of[expected[place]], weight)) place++;
      expected.insert(expected.begin() + static_cast<long>(place), free_id);
    }
    owner_[free_id] = side;
  }

  void push_beside_a_member(int side, long free_id, long member) {
    if (free_id < 0 || member < 0) return;
    const size_t which = pick(3);
    ordered_list_header *list = header(side);
    if (which == 0) ordered_list_push_before(list, link_or_null(free_id), link_or_null(member));
    if (which == 1) ordered_list_push_after(list, link_or_null(free_id), link_or_null(member));
    if (which == 2)
      ordered_list_push_after_external(list, link_or_null(free_id), link_or_null(member));
    model_[side].insert(model_[side].begin() + position(side, member) + (which == 0 ? 0 : 1),
                        free_id);
    owner_[free_id] = side;
  }

  void pop_front(int side, long, long) { pop_end(side, true); }
  void pop_back(int side, long, long) { pop_end(side, false); }

  void pop_item(int side, long, long member) {
    if (member < 0) return;
    const ordered_list_link before = test_.items[member].link;
    ordered_list_pop_item(header(side), link_or_null(member));
    EXPECT_EQ(test_.items[member].link.next, before.next);
    EXPECT_EQ(test_.items[member].link.prev, before.prev);
    model_[side].erase(model_[side].begin() + position(side, member));
    owner_[member] = -1;
  }

  void search(int side, long, long) {
    const uint32_t weight = draw_weight(rng_);
    long want = -1;
    for (size_t id : model_[side])
      if (test_.weight_of[id] == weight) {
        want = static_cast<long>(id);
        break;
      }
    uint32_t param = weight;
    ASSERT_EQ(ordered_list_linear_search(header(side), match_weight, &param), link_or_null(want));
  }

  void append(int side, long, long) {
    const int other = 1 - side;
    if (pick(8) == 0) {
      ASSERT_EQ(ordered_list_append(header(side), header(side)), 0);
      return;
    }
    ASSERT_EQ(ordered_list_append(header(side), header(other)), 0);
    for (size_t id : model_[other]) owner_[id] = side;
    model_[side].insert(model_[side].end(), model_[other].begin(), model_[other].end());
    model_[other].clear();
  }

  void merge(int side, long, long) {
    const int other = 1 - side;
    const bool self = pick(8) == 0;
    // Now and then give the other list this one's type, so merges happen.
    if (!self && pick(2) == 0) {
      type_[other] = type_[side];
      header(other)->type = type_[side];
    }
    std::vector<size_t> &merged_in = self ? model_[side] : model_[other];
    const int32_t want = model_merge(model_[side], type_[side], merged_in,
                                     self ? type_[side] : type_[other], self, test_.weight_of);
    ASSERT_EQ(ordered_list_merge(header(side), self ? header(side) : header(other)), want);
    if (!self)
      for (size_t id : model_[side]) owner_[id] = side;
  }

  void split(int side, long, long member) {
    const int other = 1 - side;
    // Mostly at a member; now and then at any item, in the list or not, or null.
    const long at = pick(4) == 0
                        ? (pick(10) == 0 ? -1 : static_cast<long>(pick(OrderedListTest::pool_size)))
                        : member;
    const long place = position(side, at);
    ordered_list_header *to = pick(10) == 0 ? header(side) : header(other);
    ordered_list_split(header(side), link_or_null(at), to);
    if (place < 0 || to == header(side)) return;
    for (size_t id : model_[other]) owner_[id] = -1;
    model_[other].assign(model_[side].begin() + place, model_[side].end());
    model_[side].resize(static_cast<size_t>(place));
    for (size_t id : model_[other]) owner_[id] = other;
  }

  void swap(int, long, long) {
    ordered_list_swap(header(0), header(1));
    model_[0].swap(model_[1]);
    std::swap(type_[0], type_[1]);
    for (int side = 0; side < 2; side++)
      for (size_t id : model_[side]) owner_[id] = side;
  }

  void init_anew(int side, long, long) {
    if (pick(3) != 0) return;
    type_[side] = random_type();
    ordered_list_init(header(side), type_[side] & 0xFFF, type_[side] & 0xF000);
    for (size_t id : model_[side]) owner_[id] = -1;
    model_[side].clear();
  }

  void deinit(int side, long, long) { ordered_list_deinit(header(side)); }

  void nothing(int, long, long) {}

 private:
  // Mostly one of the four types; now and then any order and tie value.
  int32_t random_type() {
    if (pick(12) == 0) return static_cast<int32_t>(pick(4)) | static_cast<int32_t>(pick(4) << 12);
    return known_types[pick(4)];
  }

  ordered_list_link *link_or_null(long id) {
    return id < 0 ? nullptr : test_.link_of(static_cast<size_t>(id));
  }

  long position(int side, long id) const {
    for (size_t place = 0; place < model_[side].size(); place++)
      if (static_cast<long>(model_[side][place]) == id) return static_cast<long>(place);
    return -1;
  }

  void pop_end(int side, bool front) {
    std::vector<size_t> &expected = model_[side];
    ordered_list_link *got =
        front ? ordered_list_pop_front(header(side)) : ordered_list_pop_back(header(side));
    if (expected.empty()) {
      ASSERT_EQ(got, nullptr);
      return;
    }
    const size_t id = front ? expected.front() : expected.back();
    ASSERT_EQ(got, test_.link_of(id));
    if (front) {
      expected.erase(expected.begin());
    } else {
      expected.pop_back();
    }
    owner_[id] = -1;
  }

  OrderedListTest &test_;
  std::mt19937 rng_;
  std::vector<size_t> model_[2];
  int32_t type_[2];
  std::vector<int> owner_;
};

// The operations of a random step and how many of every 16 draws pick each.
struct random_op {
  const char *name;
  size_t share;
  void (random_run::*apply)(int side, long free_id, long member);
};

constexpr random_op random_ops[] = {
    {"push", 3, &random_run::push},
    {"push beside a member", 1, &random_run::push_beside_a_member},
    {"pop front", 1, &random_run::pop_front},
    {"pop back", 1, &random_run::pop_back},
    {"pop item", 1, &random_run::pop_item},
    {"search", 1, &random_run::search},
    {"append", 1, &random_run::append},
    {"merge", 2, &random_run::merge},
    {"split", 1, &random_run::split},
    {"swap", 1, &random_run::swap},
    {"init anew", 1, &random_run::init_anew},
    {"deinit", 1, &random_run::deinit},
    {"nothing", 1, &random_run::nothing},
};

constexpr size_t random_draws = [] {
  size_t total = 0;
  for (const random_op &op : random_ops) total += op.share;
  return total;
}();
static_assert(random_draws == 16);

const random_op &random_op_for(size_t draw) {
  for (const random_op &op : random_ops) {
    if (draw < op.share) return op;
    draw -= op.share;
  }
  return random_ops[0];  // unreachable: draw < random_draws
}

// Every operation, at random, on two lists of changing types, against two
// vectors; every header field, link and weight checked after each step.
TEST_F(OrderedListTest, RandomAgainstModel) {
  for (uint32_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(seed);
    random_run run(*this, seed);
    for (int step = 0; step < 4000; step++) {
      const int side = static_cast<int>(run.pick(2));
      const long free_id = run.free_item();
      std::vector<size_t> &expected = run.model(side);
      const long member =
          expected.empty() ? -1 : static_cast<long>(expected[run.pick(expected.size())]);
      const random_op &op = random_op_for(run.pick(random_draws));
      ASSERT_NO_FATAL_FAILURE((run.*op.apply)(side, free_id, member))
          << "step " << step << " op " << op.name;
      ASSERT_NO_FATAL_FAILURE(expect_list(first, run.model(0), run.type(0)))
          << "step " << step << " op " << op.name;
      ASSERT_NO_FATAL_FAILURE(expect_list(second, run.model(1), run.type(1)))
          << "step " << step << " op " << op.name;
    }
  }
}

// The shared first fields: the list's view of an ordered header sees the same items.
TEST_F(OrderedListTest, SharesTheListsLayout) {
  static_assert(offsetof(ordered_list_header, front) == offsetof(list_header, front));
  static_assert(offsetof(ordered_list_header, back) == offsetof(list_header, back));
  static_assert(offsetof(ordered_list_header, size) == offsetof(list_header, size));
  static_assert(offsetof(ordered_list_link, next) == offsetof(list_link, next));
  std::vector<size_t> a = build(first, asc_fifo, {1, 2, 3}, 0);
  EXPECT_EQ(ordered_list_peek_next(&first, link_of(2)), nullptr);
  EXPECT_EQ(ordered_list_peek_prev(&first, link_of(0)), nullptr);
  expect_list(first, a, asc_fifo);
}

}  // namespace
