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
  // The pool and the two headers each end where an inaccessible page begins,
  // so a write past the last of them faults.
  lumo_test::guarded_memory item_pages{pool_size * sizeof(item)};
  lumo_test::guarded_memory header_pages{2 * sizeof(ordered_list_header)};
  item *items = item_pages.tail_array<item>(pool_size);
  ordered_list_header *headers = header_pages.tail_array<ordered_list_header>(2);
  ordered_list_header &h = headers[0];
  ordered_list_header &h2 = headers[1];
  std::vector<uint32_t> wt = std::vector<uint32_t>(pool_size, 0);  // model weights

  void SetUp() override {
    for (size_t i = 0; i < pool_size; i++) {
      items[i].link = {nullptr, nullptr, 0};
      items[i].id = static_cast<uint32_t>(i);
      items[i].guard = guard_value;
    }
    ordered_list_init(&h, ORDERED_LIST_ASCENDING, ORDERED_LIST_TIE_FIFO);
    ordered_list_init(&h2, ORDERED_LIST_ASCENDING, ORDERED_LIST_TIE_FIFO);
  }

  ordered_list_link *L(size_t i) { return &items[i].link; }
  // An item inside the inaccessible page after the pool: following it faults.
  item *poison() { return reinterpret_cast<item *>(item_pages.inaccessible(64)); }

  // Builds a list in the given order, whatever the weights, with ids
  // first_id, first_id + 1, ...; returns the ids.
  std::vector<size_t> build(ordered_list_header &x, int32_t type, std::vector<uint32_t> weights,
                            size_t first_id) {
    ordered_list_init(&x, type & 0xFF, type & ~0xFF);
    std::vector<size_t> ids;
    for (uint32_t w : weights) {
      size_t id = first_id + ids.size();
      items[id].link.weight = w;
      wt[id] = w;
      if (x.size == 0) {
        ordered_list_push(&x, L(id), w);
      } else {
        ordered_list_push_after(&x, L(id), x.back);
      }
      ids.push_back(id);
    }
    return ids;
  }

  void expect_list(ordered_list_header &x, const std::vector<size_t> &ids, int32_t type) {
    ASSERT_EQ(x.type, type);
    ASSERT_EQ(x.size, ids.size());
    ASSERT_EQ(ordered_list_size(&x), ids.size());
    ordered_list_link *front = ids.empty() ? nullptr : L(ids.front());
    ordered_list_link *back = ids.empty() ? nullptr : L(ids.back());
    ASSERT_EQ(x.front, front);
    ASSERT_EQ(x.back, back);
    ASSERT_EQ(ordered_list_peek_front(&x), front);
    ASSERT_EQ(ordered_list_peek_back(&x), back);
    for (size_t k = 0; k < ids.size(); k++) {
      ordered_list_link *link = L(ids[k]);
      ordered_list_link *next = k + 1 < ids.size() ? L(ids[k + 1]) : nullptr;
      ordered_list_link *prev = k > 0 ? L(ids[k - 1]) : nullptr;
      ASSERT_EQ(link->next, next) << "next of " << k;
      ASSERT_EQ(link->prev, prev) << "prev of " << k;
      ASSERT_EQ(ordered_list_peek_next(nullptr, link), next);
      ASSERT_EQ(ordered_list_peek_prev(nullptr, link), prev);
    }
    for (size_t i = 0; i < pool_size; i++) {
      ASSERT_EQ(items[i].link.weight, wt[i]) << "weight of " << i;
      ASSERT_EQ(items[i].id, i);
      ASSERT_EQ(items[i].guard, guard_value);
    }
  }

  std::vector<uint32_t> weights(ordered_list_header &x) {
    std::vector<uint32_t> out;
    for (ordered_list_link *l = x.front; l != nullptr; l = l->next) out.push_back(l->weight);
    return out;
  }
};

TEST_F(OrderedListTest, InitCombinesTheTwoIntegersAndDeinitTouchesNothing) {
  ordered_list_init(&h, ORDERED_LIST_TIE_LIFO, ORDERED_LIST_DESCENDING);
  EXPECT_EQ(h.type, desc_lifo);
  ordered_list_init(&h, 0x10, 0x3);
  EXPECT_EQ(h.type, 0x13);
  std::vector<size_t> ids = build(h, asc_fifo, {1, 2, 3}, 0);
  const ordered_list_header before = h;
  ordered_list_deinit(&h);
  EXPECT_EQ(memcmp(&before, &h, sizeof h), 0);
  expect_list(h, ids, asc_fifo);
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
    std::vector<size_t> ids = build(h, r.type, r.start, 0);
    wt[20] = r.w;
    ordered_list_push(&h, L(20), r.w);
    ids.insert(ids.begin() + static_cast<long>(r.at), 20);
    expect_list(h, ids, r.type);
  }
}

TEST_F(OrderedListTest, UnrecognisedTypes) {
  for (int32_t type : {0, 1, 2, 3, 0x1000, 0x2000, 0x3001, 0x1003, 0x2003, 0x3003, 0x11001, -1}) {
    SCOPED_TRACE(type);
    // Into an empty list the item goes in whatever the type.
    ordered_list_init(&h, type, 0);
    items[0].link = {L(30), L(31), 0};
    wt[0] = 44;
    ordered_list_push(&h, L(0), 44);
    expect_list(h, {0}, type);
    // Into a non-empty one nothing moves; only the weight is written.
    items[1].link = {L(32), L(33), 0};
    wt[1] = top + 3;
    ordered_list_push(&h, L(1), top + 3);
    expect_list(h, {0}, type);
    EXPECT_EQ(items[1].link.next, L(32));
    EXPECT_EQ(items[1].link.prev, L(33));
  }
}

TEST_F(OrderedListTest, RemovalAndInsertionAtTheEnds) {
  std::vector<size_t> ids = build(h, asc_fifo, {4}, 0);
  EXPECT_EQ(ordered_list_pop_front(&h), L(0));
  expect_list(h, {}, asc_fifo);
  EXPECT_EQ(ordered_list_pop_front(&h), nullptr);
  EXPECT_EQ(ordered_list_pop_back(&h), nullptr);
  expect_list(h, {}, asc_fifo);
  build(h, asc_fifo, {4}, 0);
  EXPECT_EQ(ordered_list_pop_back(&h), L(0));
  expect_list(h, {}, asc_fifo);

  build(h, asc_fifo, {1, 2, 3, 4}, 0);
  EXPECT_EQ(ordered_list_pop_front(&h), L(0));
  EXPECT_EQ(items[0].link.next, L(1));  // the removed item's links stay
  EXPECT_EQ(ordered_list_pop_back(&h), L(3));
  EXPECT_EQ(items[3].link.prev, L(2));
  expect_list(h, {1, 2}, asc_fifo);

  build(h, asc_fifo, {1, 2, 3, 4}, 0);
  ordered_list_pop_item(&h, L(0));
  expect_list(h, {1, 2, 3}, asc_fifo);
  ordered_list_pop_item(&h, L(3));
  expect_list(h, {1, 2}, asc_fifo);
  ordered_list_pop_item(&h, L(1));
  EXPECT_EQ(items[1].link.next, L(2));
  EXPECT_EQ(items[1].link.prev, nullptr);
  expect_list(h, {2}, asc_fifo);
  ordered_list_pop_item(&h, L(2));
  expect_list(h, {}, asc_fifo);

  build(h, desc_lifo, {1, 2, 3}, 0);
  ordered_list_push_before(&h, L(10), L(0));
  expect_list(h, {10, 0, 1, 2}, desc_lifo);
  ordered_list_push_after(&h, L(11), L(2));
  expect_list(h, {10, 0, 1, 2, 11}, desc_lifo);
  ordered_list_push_before(&h, L(12), L(2));
  ordered_list_push_after(&h, L(13), L(10));
  ordered_list_push_after_external(&h, L(14), L(11));
  ordered_list_push_after_external(&h, L(15), L(0));
  expect_list(h, {10, 13, 0, 15, 1, 12, 2, 11, 14}, desc_lifo);
}

int match_weight(void *candidate, void *param) {
  return static_cast<ordered_list_link *>(candidate)->weight == *static_cast<uint32_t *>(param);
}

TEST_F(OrderedListTest, LinearSearch) {
  build(h, asc_fifo, {3, 1, 4, 1, 5}, 0);
  for (uint32_t w : {3u, 1u, 4u, 5u, 9u}) {
    ordered_list_link *want = nullptr;
    for (size_t i = 0; i < 5 && want == nullptr; i++)
      if (wt[i] == w) want = L(i);
    EXPECT_EQ(ordered_list_linear_search(&h, match_weight, &w), want) << w;
  }
  ordered_list_init(&h, 1, 0x1000);
  uint32_t w = 0;
  EXPECT_EQ(ordered_list_linear_search(&h, match_weight, &w), nullptr);
}

// The ends of the list are reached without walking: the inner links lead
// into an inaccessible page, so any walk faults.
TEST_F(OrderedListTest, ConstantTimeOperationsDoNotWalk) {
  for (int32_t type : known_types) {
    SCOPED_TRACE(type);
    const bool asc = (type & 0xFF) == ORDERED_LIST_ASCENDING;
    auto poisoned = [&](ordered_list_header &x, size_t a, size_t b, uint32_t wa, uint32_t wb) {
      ordered_list_init(&x, type & 0xFF, type & ~0xFF);
      items[a].link = {&poison()->link, nullptr, wa};
      items[b].link = {nullptr, &poison()->link, wb};
      wt[a] = wa;
      wt[b] = wb;
      x.front = L(a);
      x.back = L(b);
      x.size = 1000;
    };
    // A push that belongs at the back.
    poisoned(h, 0, 1, asc ? 10 : 20, asc ? 20 : 10);
    ordered_list_push(&h, L(2), asc ? 30 : 5);
    wt[2] = items[2].link.weight;
    EXPECT_EQ(h.back, L(2));
    EXPECT_EQ(h.size, 1001u);
    EXPECT_EQ(items[1].link.next, L(2));
    // Merge short cut: the second list goes wholly after the first.
    std::vector<size_t> b =
        build(h2, type, asc ? std::vector<uint32_t>{40, 50} : std::vector<uint32_t>{1, 1}, 10);
    EXPECT_EQ(ordered_list_merge(&h, &h2), 0);
    EXPECT_EQ(h.back, L(11));
    EXPECT_EQ(h.size, 1003u);
    EXPECT_EQ(items[10].link.prev, L(2));
    EXPECT_EQ(h2.size, 0u);
    // Merge short cut: the second list goes wholly before the first.
    poisoned(h, 0, 1, asc ? 10 : 20, asc ? 20 : 10);
    build(h2, type, asc ? std::vector<uint32_t>{1, 2} : std::vector<uint32_t>{30, 25}, 10);
    EXPECT_EQ(ordered_list_merge(&h, &h2), 0);
    EXPECT_EQ(h.front, L(10));
    EXPECT_EQ(h.back, L(1));
    EXPECT_EQ(h.size, 1002u);
    EXPECT_EQ(h.type, type);
    EXPECT_EQ(items[11].link.next, L(0));
    EXPECT_EQ(items[0].link.prev, L(11));
    EXPECT_EQ(h2.front, nullptr);
    EXPECT_EQ(h2.size, 0u);
    EXPECT_EQ(h2.type, type);
    // Append, swap, pops and insertion at a known place.
    build(h2, type, {1, 2}, 20);
    EXPECT_EQ(ordered_list_append(&h, &h2), 0);
    EXPECT_EQ(h.size, 1004u);
    EXPECT_EQ(h.back, L(21));
    ordered_list_swap(&h, &h2);
    ordered_list_swap(&h, &h2);
    EXPECT_EQ(ordered_list_pop_back(&h), L(21));
    EXPECT_EQ(ordered_list_pop_front(&h), L(10));
    ordered_list_pop_item(&h, L(11));
    ordered_list_push_before(&h, L(30), L(0));
    ordered_list_push_after(&h, L(31), L(30));
    EXPECT_EQ(h.front, L(30));
    EXPECT_EQ(h.size, 1003u);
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
    std::vector<size_t> a = build(h, r.type, r.a, 0);
    std::vector<size_t> b = build(h2, r.type, r.b, 20);
    std::vector<size_t> want;
    size_t ia = 0, ib = 0;
    for (char c : r.expected) want.push_back(c == 'a' ? a[ia++] : b[ib++]);
    EXPECT_EQ(ordered_list_merge(&h, &h2), 0);
    expect_list(h, want, r.type);
    expect_list(h2, {}, r.type);
  }
}

TEST_F(OrderedListTest, MergeResults) {
  // Different types: the first list's type and nothing changes.
  std::vector<size_t> a = build(h, asc_fifo, {1, 2}, 0);
  std::vector<size_t> b = build(h2, asc_lifo, {0, 3}, 10);
  EXPECT_EQ(ordered_list_merge(&h, &h2), asc_fifo);
  expect_list(h, a, asc_fifo);
  expect_list(h2, b, asc_lifo);
  // An empty second list: 0 whatever the types.
  ordered_list_init(&h2, 0x7, 0x70);
  EXPECT_EQ(ordered_list_merge(&h, &h2), 0);
  expect_list(h, a, asc_fifo);
  expect_list(h2, {}, 0x77);
  // An empty first list takes everything and keeps its own type.
  ordered_list_init(&h, desc_fifo, 0);
  b = build(h2, asc_lifo, {5, 1, 9}, 10);
  EXPECT_EQ(ordered_list_merge(&h, &h2), 0);
  expect_list(h, b, desc_fifo);
  expect_list(h2, {}, asc_lifo);
  // A common type that is none of the four.
  for (int32_t type : {0x1003, 0x3001, 0x5, 0x0}) {
    a = build(h, type, {1, 2}, 0);
    b = build(h2, type, {0, 3}, 10);
    EXPECT_EQ(ordered_list_merge(&h, &h2), type);
    expect_list(h, a, type);
    expect_list(h2, b, type);
  }
  // A list merged into itself is refused; an empty one merges as empty.
  a = build(h, desc_lifo, {9, 4, 4, 1}, 0);
  EXPECT_EQ(ordered_list_merge(&h, &h), desc_lifo);
  expect_list(h, a, desc_lifo);
  ordered_list_init(&h, desc_lifo, 0);
  EXPECT_EQ(ordered_list_merge(&h, &h), 0);
  expect_list(h, {}, desc_lifo);
}

TEST_F(OrderedListTest, Append) {
  struct row {
    std::vector<uint32_t> a, b;
  };
  const row rows[] = {{{}, {3, 1, 2}}, {{1, 2}, {}}, {{}, {}}, {{9, 1}, {5, 7}}, {{1}, {0}}};
  for (const row &r : rows) {
    std::vector<size_t> a = build(h, asc_fifo, r.a, 0);
    std::vector<size_t> b = build(h2, desc_lifo, r.b, 20);
    EXPECT_EQ(ordered_list_append(&h, &h2), 0);
    a.insert(a.end(), b.begin(), b.end());
    expect_list(h, a, asc_fifo);
    expect_list(h2, {}, desc_lifo);
  }
  std::vector<size_t> a = build(h, asc_fifo, {1, 2, 3}, 0);
  EXPECT_EQ(ordered_list_append(&h, &h), 0);
  expect_list(h, a, asc_fifo);
}

TEST_F(OrderedListTest, SplitAndSwap) {
  struct row {
    size_t n, at;  // split a list of n items at position at
  };
  for (row r : {row{3, 0}, row{3, 2}, row{4, 1}, row{1, 0}, row{5, 3}}) {
    SCOPED_TRACE(r.at);
    std::vector<size_t> a = build(h, asc_fifo, std::vector<uint32_t>(r.n, 7), 0);
    ordered_list_init(&h2, desc_lifo, 0);
    h2.front = L(40);  // whatever it held is overwritten, except its type
    h2.back = L(41);
    h2.size = 12;
    ordered_list_split(&h, L(a[r.at]), &h2);
    expect_list(h, std::vector<size_t>(a.begin(), a.begin() + static_cast<long>(r.at)), asc_fifo);
    expect_list(h2, std::vector<size_t>(a.begin() + static_cast<long>(r.at), a.end()), desc_lifo);
  }
  // An item that is not in the list, a null item, or the same header: no change.
  std::vector<size_t> a = build(h, asc_fifo, {1, 2, 3}, 0);
  std::vector<size_t> b = build(h2, asc_lifo, {4, 5}, 10);
  ordered_list_split(&h, L(10), &h2);
  ordered_list_split(&h, L(30), &h2);
  ordered_list_split(&h, nullptr, &h2);
  ordered_list_split(&h, L(1), &h);
  expect_list(h, a, asc_fifo);
  expect_list(h2, b, asc_lifo);
  ordered_list_init(&h, 1, 0x2000);
  ordered_list_split(&h, L(1), &h2);
  expect_list(h2, b, asc_lifo);
  // Swap exchanges the type with the items.
  a = build(h, desc_fifo, {3, 2, 1}, 0);
  ordered_list_swap(&h, &h2);
  expect_list(h, b, asc_lifo);
  expect_list(h2, a, desc_fifo);
  ordered_list_swap(&h, &h);
  expect_list(h, b, asc_lifo);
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
    ordered_list_init(&h, type & 0xFF, type & 0xF000);
    for (int step = 0; step < 3000; step++) {
      const uint32_t op = rng() % 8;
      if (op < 5 && in.size() < pool_size) {
        size_t id;
        do id = rng() % pool_size;
        while (std::find(in.begin(), in.end(), id) != in.end());
        wt[id] = draw_weight(rng);
        seq[id] = ++clock;
        ordered_list_push(&h, L(id), wt[id]);
        in.push_back(id);
      } else if (op == 5 && !in.empty()) {
        ordered_list_link *got = ordered_list_pop_front(&h);
        ASSERT_NE(got, nullptr);
        in.erase(
            std::find(in.begin(), in.end(), static_cast<item *>(static_cast<void *>(got))->id));
      } else if (op == 6 && !in.empty()) {
        ordered_list_link *got = ordered_list_pop_back(&h);
        ASSERT_NE(got, nullptr);
        in.erase(
            std::find(in.begin(), in.end(), static_cast<item *>(static_cast<void *>(got))->id));
      } else if (!in.empty()) {
        size_t k = rng() % in.size();
        ordered_list_pop_item(&h, L(in[k]));
        in.erase(in.begin() + static_cast<long>(k));
      }
      std::vector<size_t> want = in;
      std::stable_sort(want.begin(), want.end(), [&](size_t x, size_t y) {
        if (wt[x] != wt[y]) return asc ? wt[x] < wt[y] : wt[x] > wt[y];
        return lifo ? seq[x] > seq[y] : seq[x] < seq[y];
      });
      ASSERT_NO_FATAL_FAILURE(expect_list(h, want, type)) << "step " << step;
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
      ordered_list_init(&h, type & 0xFF, type & 0xF000);
      ordered_list_init(&h2, type & 0xFF, type & 0xF000);
      // Bands per list make the short cuts as likely as the interleaving.
      const uint32_t base_a = rng() % 3 * 6, base_b = rng() % 3 * 6;
      const uint32_t high = rng() % 2 ? top : 0;
      size_t na = rng() % 20, nb = rng() % 20;
      for (size_t i = 0; i < na + nb; i++) {
        wt[i] = high + (i < na ? base_a : base_b) + rng() % 8;
        ordered_list_push(i < na ? &h : &h2, L(i), wt[i]);
      }
      std::vector<size_t> a, b;
      for (ordered_list_link *l = h.front; l; l = l->next)
        a.push_back(static_cast<item *>(static_cast<void *>(l))->id);
      for (ordered_list_link *l = h2.front; l; l = l->next)
        b.push_back(static_cast<item *>(static_cast<void *>(l))->id);
      std::vector<size_t> want;
      size_t ia = 0, ib = 0;
      while (ia < a.size() && ib < b.size())
        want.push_back(merge_before(type, wt[b[ib]], wt[a[ia]]) ? b[ib++] : a[ia++]);
      while (ia < a.size()) want.push_back(a[ia++]);
      while (ib < b.size()) want.push_back(b[ib++]);

      std::vector<size_t> by_key = a;
      by_key.insert(by_key.end(), b.begin(), b.end());
      std::stable_sort(by_key.begin(), by_key.end(), [&](size_t x, size_t y) {
        if (wt[x] != wt[y]) return asc ? wt[x] < wt[y] : wt[x] > wt[y];
        const bool xa = x < na, ya = y < na;
        return lifo ? (xa && !ya) : (!xa && ya);
      });
      ASSERT_EQ(want, by_key);

      ASSERT_EQ(ordered_list_merge(&h, &h2), 0);
      ASSERT_NO_FATAL_FAILURE(expect_list(h, want, type)) << "round " << round;
      ASSERT_NO_FATAL_FAILURE(expect_list(h2, {}, type));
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

// Every operation, at random, on two lists of changing types, against two
// vectors; every header field, link and weight checked after each step.
TEST_F(OrderedListTest, RandomAgainstModel) {
  for (uint32_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    ordered_list_header *hs[2] = {&h, &h2};
    std::vector<size_t> model[2];
    int32_t type[2];
    std::vector<int> owner(pool_size, -1);
    auto random_type = [&]() -> int32_t {
      if (pick(12) == 0) return static_cast<int32_t>(pick(4)) | static_cast<int32_t>(pick(4) << 12);
      return known_types[pick(4)];
    };
    for (int k = 0; k < 2; k++) {
      type[k] = random_type();
      ordered_list_init(hs[k], type[k] & 0xF000, type[k] & 0xFFF);
    }
    auto free_item = [&]() -> long {
      std::vector<size_t> free;
      for (size_t i = 0; i < pool_size; i++)
        if (owner[i] < 0) free.push_back(i);
      return free.empty() ? -1 : static_cast<long>(free[pick(free.size())]);
    };
    auto position = [&](int k, long i) -> long {
      for (size_t p = 0; p < model[k].size(); p++)
        if (static_cast<long>(model[k][p]) == i) return static_cast<long>(p);
      return -1;
    };
    auto link_of = [&](long i) { return i < 0 ? nullptr : L(static_cast<size_t>(i)); };
    for (int step = 0; step < 4000; step++) {
      const int k = static_cast<int>(pick(2));
      ordered_list_header *x = hs[k];
      std::vector<size_t> &m = model[k];
      const long f = free_item();
      const long member = m.empty() ? -1 : static_cast<long>(m[pick(m.size())]);
      const size_t op = pick(16);
      switch (op) {
        case 0:
        case 1:
        case 2: {
          if (f < 0) break;
          const uint32_t w = draw_weight(rng);
          wt[f] = w;
          ordered_list_push(x, L(f), w);
          if (m.empty()) {
            m.push_back(f);
          } else if (!known(type[k])) {
            break;
          } else if (goes_after_back(type[k], wt[m.back()], w)) {
            m.push_back(f);
          } else {
            size_t p = 0;
            while (!stops_walk(type[k], wt[m[p]], w)) p++;
            m.insert(m.begin() + static_cast<long>(p), f);
          }
          owner[f] = k;
          break;
        }
        case 3: {
          if (f < 0 || member < 0) break;
          const size_t which = pick(3);
          if (which == 0) ordered_list_push_before(x, L(f), L(member));
          if (which == 1) ordered_list_push_after(x, L(f), L(member));
          if (which == 2) ordered_list_push_after_external(x, L(f), L(member));
          m.insert(m.begin() + position(k, member) + (which == 0 ? 0 : 1), f);
          owner[f] = k;
          break;
        }
        case 4:
        case 5: {
          ordered_list_link *got = op == 4 ? ordered_list_pop_front(x) : ordered_list_pop_back(x);
          if (m.empty()) {
            ASSERT_EQ(got, nullptr);
            break;
          }
          const size_t id = op == 4 ? m.front() : m.back();
          ASSERT_EQ(got, L(id));
          if (op == 4) {
            m.erase(m.begin());
          } else {
            m.pop_back();
          }
          owner[id] = -1;
          break;
        }
        case 6: {
          if (member < 0) break;
          const ordered_list_link before = items[member].link;
          ordered_list_pop_item(x, L(member));
          EXPECT_EQ(items[member].link.next, before.next);
          EXPECT_EQ(items[member].link.prev, before.prev);
          m.erase(m.begin() + position(k, member));
          owner[member] = -1;
          break;
        }
        case 7: {
          const uint32_t w = draw_weight(rng);
          long want = -1;
          for (size_t id : m)
            if (wt[id] == w) {
              want = static_cast<long>(id);
              break;
            }
          uint32_t param = w;
          ASSERT_EQ(ordered_list_linear_search(x, match_weight, &param), link_of(want));
          break;
        }
        case 8: {
          if (pick(8) == 0) {
            ASSERT_EQ(ordered_list_append(x, x), 0);
            break;
          }
          ASSERT_EQ(ordered_list_append(x, hs[1 - k]), 0);
          for (size_t id : model[1 - k]) owner[id] = k;
          m.insert(m.end(), model[1 - k].begin(), model[1 - k].end());
          model[1 - k].clear();
          break;
        }
        case 9:
        case 10: {
          const bool self = pick(8) == 0;
          // Now and then give the second list the first's type, so merges happen.
          if (!self && pick(2) == 0) {
            type[1 - k] = type[k];
            hs[1 - k]->type = type[k];
          }
          std::vector<size_t> &other = self ? m : model[1 - k];
          const int32_t want =
              model_merge(m, type[k], other, self ? type[k] : type[1 - k], self, wt);
          ASSERT_EQ(ordered_list_merge(x, self ? x : hs[1 - k]), want);
          if (!self)
            for (size_t id : m) owner[id] = k;
          break;
        }
        case 11: {
          const long at =
              pick(4) == 0 ? (pick(10) == 0 ? -1 : static_cast<long>(pick(pool_size))) : member;
          const long p = position(k, at);
          ordered_list_header *to = pick(10) == 0 ? x : hs[1 - k];
          ordered_list_split(x, link_of(at), to);
          if (p < 0 || to == x) break;
          for (size_t id : model[1 - k]) owner[id] = -1;
          model[1 - k].assign(m.begin() + p, m.end());
          m.resize(static_cast<size_t>(p));
          for (size_t id : model[1 - k]) owner[id] = 1 - k;
          break;
        }
        case 12:
          ordered_list_swap(&h, &h2);
          model[0].swap(model[1]);
          std::swap(type[0], type[1]);
          for (int j = 0; j < 2; j++)
            for (size_t id : model[j]) owner[id] = j;
          break;
        case 13: {
          if (pick(3) != 0) break;
          type[k] = random_type();
          ordered_list_init(x, type[k] & 0xFFF, type[k] & 0xF000);
          for (size_t id : m) owner[id] = -1;
          m.clear();
          break;
        }
        case 14: ordered_list_deinit(x); break;
        default: break;
      }
      ASSERT_NO_FATAL_FAILURE(expect_list(h, model[0], type[0])) << "step " << step << " op " << op;
      ASSERT_NO_FATAL_FAILURE(expect_list(h2, model[1], type[1]))
          << "step " << step << " op " << op;
    }
  }
}

// The shared first fields: the list's view of an ordered header sees the same items.
TEST_F(OrderedListTest, SharesTheListsLayout) {
  static_assert(offsetof(ordered_list_header, front) == offsetof(list_header, front));
  static_assert(offsetof(ordered_list_header, back) == offsetof(list_header, back));
  static_assert(offsetof(ordered_list_header, size) == offsetof(list_header, size));
  static_assert(offsetof(ordered_list_link, next) == offsetof(list_link, next));
  std::vector<size_t> a = build(h, asc_fifo, {1, 2, 3}, 0);
  EXPECT_EQ(ordered_list_peek_next(&h, L(2)), nullptr);
  EXPECT_EQ(ordered_list_peek_prev(&h, L(0)), nullptr);
  expect_list(h, a, asc_fifo);
}

}  // namespace
