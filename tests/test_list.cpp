// The singly linked list: edge cases, the walks that must leave the list
// alone when their item is missing, the constant-time operations that must
// not walk, and seeded random runs against a std::vector model.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <random>
#include <vector>

#include "guarded_memory.h"
#include "lumo/list.h"

namespace {

// SetUp writes this value into every item and expect_list reads it back, so a list operation that
// writes past the link it was given shows up as a changed id or guard.
constexpr uint32_t guard_value = 0xA5C3E1F7u;

// An item as a caller lays it out: the link first, its own data after it.
struct item {
  // match_id casts a link address straight back to an item, which is valid only while the link
  // stays the first member.
  list_link link;
  uint32_t id;
  uint32_t guard;
};

class ListTest : public ::testing::Test {
 public:
  static constexpr size_t pool_size = 48;
  // Declared ahead of items, first and second because members are initialized in declaration order
  // and those three read from the pool.
  lumo_test::guarded_pool<item, list_header> pool{pool_size};
  item *items = pool.items;
  list_header &first = pool.headers[0];
  list_header &second = pool.headers[1];

  // GoogleTest builds a fresh fixture and calls this before each test, but tests that loop over
  // rows or seeds share one set of items for the whole loop.
  void SetUp() override {
    for (size_t i = 0; i < pool_size; i++) {
      items[i].link.next = nullptr;
      // An id equals its index in the pool, and expect_list depends on that for every item, linked
      // or not.
      items[i].id = static_cast<uint32_t>(i);
      items[i].guard = guard_value;
    }
    list_init(&first);
    list_init(&second);
  }

  list_link *link_of(size_t i) { return &items[i].link; }
  // The link of item i, or null for a negative i.
  list_link *link_or_null(long i) { return i < 0 ? nullptr : link_of(static_cast<size_t>(i)); }
  // An item inside the inaccessible page after the pool: following it faults.
  item *poison() { return pool.poison(); }

  // Restarts the header without unlinking whatever it held. An item has one link, so the ids given
  // must not repeat or belong to the other list.
  void build(list_header &header, std::initializer_list<size_t> ids) {
    list_init(&header);
    for (size_t i : ids) list_push_back(&header, link_of(i));
  }

  // Every header field and every link against the model.
  void expect_list(list_header &header, const std::vector<size_t> &ids) {
    // The size is asserted, not just expected, so a wrong count ends the check here. An ASSERT
    // returns only from this helper; the caller carries on unless it tests for the failure.
    ASSERT_EQ(list_size(&header), ids.size());
    ASSERT_EQ(header.size, ids.size());
    if (ids.empty()) {
      EXPECT_EQ(header.front, nullptr);
      EXPECT_EQ(header.back, nullptr);
      EXPECT_EQ(list_peek_front(&header), nullptr);
      EXPECT_EQ(list_peek_back(&header), nullptr);
    } else {
      EXPECT_EQ(header.front, link_of(ids.front()));
      EXPECT_EQ(header.back, link_of(ids.back()));
      EXPECT_EQ(list_peek_front(&header), link_of(ids.front()));
      EXPECT_EQ(list_peek_back(&header), link_of(ids.back()));
      // Steps through the ids, not the next pointers, so a broken or circular link cannot lead the
      // check itself astray. For {0, 9, 1, 2}, k = 1 wants item 1 as the next and k = 3 wants
      // null.
      for (size_t k = 0; k < ids.size(); k++) {
        list_link *want = k + 1 < ids.size() ? link_of(ids[k + 1]) : nullptr;
        ASSERT_EQ(link_of(ids[k])->next, want) << "link " << k;
      }
    }
    // Covers the whole pool, so damage to an item outside the list is caught too.
    for (size_t i = 0; i < pool_size; i++) {
      ASSERT_EQ(items[i].id, i);
      ASSERT_EQ(items[i].guard, guard_value);
    }
  }
  // Lets a test write the expected ids in braces. The explicit vector selects the other overload;
  // passing ids on unchanged would call this one again.
  void expect_list(list_header &header, std::initializer_list<size_t> ids) {
    expect_list(header, std::vector<size_t>(ids));
  }

  // Compares the three header fields and follows no link, so it also works on a header whose links
  // cannot be walked.
  void expect_header(list_header &header, list_link *front, list_link *back, uint32_t size) {
    EXPECT_EQ(header.front, front);
    EXPECT_EQ(header.back, back);
    EXPECT_EQ(header.size, size);
  }
};

TEST_F(ListTest, InitAndDeinitClearTheHeaderAndLeaveItems) {
  build(first, {0, 1, 2});
  list_deinit(&first);
  expect_header(first, nullptr, nullptr, 0);
  EXPECT_EQ(link_of(0)->next, link_of(1));
  EXPECT_EQ(link_of(1)->next, link_of(2));
  first.front = link_of(5);
  first.back = link_of(6);
  first.size = 77;
  list_init(&first);
  expect_header(first, nullptr, nullptr, 0);
}

// Each row starts from the list it names, runs one operation, and names the
// list and the result it must leave.
using edge_op = std::function<list_link *(ListTest &, list_header &)>;

struct edge_row {
  const char *what;
  std::vector<size_t> start;
  edge_op op;
  std::vector<size_t> after;
  long result;  // item id, -1 for null, -2 when the operation has no result
};

// The rows' operations, on items named by id; no_item stands for a null link.
constexpr long no_item = -1;

// Each factory returns a closure that copies its ids, since the row runs it long after the factory
// has returned. The null it returns is ignored because such rows carry the result -2.
edge_op push_front(size_t id) {
  return [=](ListTest &test, list_header &list) {
    list_push_front(&list, test.link_of(id));
    return nullptr;
  };
}

edge_op push_back(size_t id) {
  return [=](ListTest &test, list_header &list) {
    list_push_back(&list, test.link_of(id));
    return nullptr;
  };
}

edge_op push_after(size_t id, size_t after) {
  return [=](ListTest &test, list_header &list) {
    list_push_after(&list, test.link_of(id), test.link_of(after));
    return nullptr;
  };
}

// The anchor is a long, unlike the new item's id, so that a row can pass no_item as well as an
// item outside the list.
edge_op push_before(size_t id, long before) {
  return [=](ListTest &test, list_header &list) {
    list_push_before(&list, test.link_of(id), test.link_or_null(before));
    return nullptr;
  };
}

edge_op pop_item(long id) {
  return [=](ListTest &test, list_header &list) {
    list_pop_item(&list, test.link_or_null(id));
    return nullptr;
  };
}

// The two pops need no item, so they are ready-made operations that a row names without calling.
const edge_op pop_front = [](ListTest &, list_header &list) { return list_pop_front(&list); };
const edge_op pop_back = [](ListTest &, list_header &list) { return list_pop_back(&list); };

edge_op peek_prev(size_t id) {
  return [=](ListTest &test, list_header &list) { return list_peek_prev(&list, test.link_of(id)); };
}

// With a null header: peek_next reads none.
edge_op peek_next(size_t id) {
  return [=](ListTest &test, list_header &) { return list_peek_next(nullptr, test.link_of(id)); };
}

TEST_F(ListTest, EdgeCases) {
  const std::vector<edge_row> rows = {
      {"push_front on empty sets back", {}, push_front(9), {9}, -2},
      {"push_back on empty sets front", {}, push_back(9), {9}, -2},
      {"push_front", {0, 1}, push_front(9), {9, 0, 1}, -2},
      {"push_back", {0, 1}, push_back(9), {0, 1, 9}, -2},
      {"pop_front one item", {4}, pop_front, {}, 4},
      {"pop_back one item", {4}, pop_back, {}, 4},
      {"pop_front empty", {}, pop_front, {}, -1},
      {"pop_back empty", {}, pop_back, {}, -1},
      {"pop_back makes the second-to-last back", {0, 1, 2, 3}, pop_back, {0, 1, 2}, 3},
      {"pop_front longer", {0, 1, 2}, pop_front, {1, 2}, 0},
      {"push_after back moves back", {0, 1, 2}, push_after(9, 2), {0, 1, 2, 9}, -2},
      {"push_after middle", {0, 1, 2}, push_after(9, 0), {0, 9, 1, 2}, -2},
      {"push_before front makes it front", {0, 1, 2}, push_before(9, 0), {9, 0, 1, 2}, -2},
      {"push_before back keeps back", {0, 1, 2}, push_before(9, 2), {0, 1, 9, 2}, -2},
      {"push_before an item not in the list", {0, 1, 2}, push_before(9, 7), {0, 1, 2}, -2},
      {"push_before null", {0, 1, 2}, push_before(9, no_item), {0, 1, 2}, -2},
      {"push_before null into empty", {}, push_before(9, no_item), {}, -2},
      {"pop_item back moves back", {0, 1, 2}, pop_item(2), {0, 1}, -2},
      {"pop_item front", {0, 1, 2}, pop_item(0), {1, 2}, -2},
      {"pop_item middle", {0, 1, 2}, pop_item(1), {0, 2}, -2},
      {"pop_item only item empties", {5}, pop_item(5), {}, -2},
      {"pop_item not in the list", {0, 1, 2}, pop_item(7), {0, 1, 2}, -2},
      {"pop_item from empty", {}, pop_item(7), {}, -2},
      {"pop_item null", {0, 1, 2}, pop_item(no_item), {0, 1, 2}, -2},
      {"peek_prev of front", {0, 1, 2}, peek_prev(0), {0, 1, 2}, -1},
      {"peek_prev of back", {0, 1, 2}, peek_prev(2), {0, 1, 2}, 1},
      {"peek_prev not in the list", {0, 1, 2}, peek_prev(7), {0, 1, 2}, -1},
      {"peek_prev on empty", {}, peek_prev(7), {}, -1},
      {"peek_next of back", {0, 1, 2}, peek_next(2), {0, 1, 2}, -1},
      {"peek_next reads no header", {0, 1, 2}, peek_next(0), {0, 1, 2}, 1},
  };
  // The test resets no links between rows, so operations meet leftover ones. Item 9 leaves the
  // push_front row pointing at item 0, and the push_back row after it must still end with item 9's
  // next null.
  for (const edge_row &row : rows) {
    SCOPED_TRACE(row.what);
    list_init(&first);
    for (size_t i : row.start) list_push_back(&first, link_of(i));
    list_link *got = row.op(*this, first);
    // Runs for the peeks as well, which proves that they change nothing.
    expect_list(first, row.after);
    // A result of -2 passes both conditions by, so got goes unchecked. The row that pops the back
    // of {0, 1, 2, 3} has result 3 and requires item 3's link.
    if (row.result == -1) {
      EXPECT_EQ(got, nullptr);
    }
    if (row.result >= 0) {
      EXPECT_EQ(got, link_of(static_cast<size_t>(row.result)));
    }
  }
}

TEST_F(ListTest, RemovedItemsKeepTheirNext) {
  build(first, {0, 1, 2, 3});
  EXPECT_EQ(list_pop_front(&first), link_of(0));
  EXPECT_EQ(link_of(0)->next, link_of(1));
  // The list is 1, 2, 3 at this point. Item 1 must now skip to item 3 while the removed item 2
  // still points there as well, so code holding a removed item can still read its old successor.
  list_pop_item(&first, link_of(2));
  EXPECT_EQ(link_of(2)->next, link_of(3));
  expect_list(first, {1, 3});
}

TEST_F(ListTest, MergeEdges) {
  struct row {
    const char *what;
    // These are the starting ids of the two lists, reached as r.first and r.second; the plain
    // names first and second in the loop are the fixture's headers.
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
    list_init(&first);
    list_init(&second);
    for (size_t i : r.first) list_push_back(&first, link_of(i));
    for (size_t i : r.second) list_push_back(&second, link_of(i));
    EXPECT_EQ(list_merge(&first, &second), 0);
    expect_list(first, r.joined);
    // The second header must end up empty, or both headers would claim the same items.
    expect_header(second, nullptr, nullptr, 0);
  }
}

TEST_F(ListTest, MergeWithItselfChangesNothing) {
  build(first, {0, 1, 2});
  // Joining the list's back to its own front would make a cycle, item 2 leading to item 0, and
  // emptying the second header would empty the first as well.
  EXPECT_EQ(list_merge(&first, &first), 0);
  expect_list(first, {0, 1, 2});
}

TEST_F(ListTest, MergeDoesNotWalk) {
  // The first list's inner links lead into an inaccessible page.
  first.front = link_of(0);
  first.back = link_of(1);
  // The count is deliberately larger than the items really linked. The merged size must be 30 + 2
  // = 32, which comes only from adding the two counts, not from counting links.
  first.size = 30;
  // Any walk from the front faults on its second step, so finishing the test at all shows that
  // nothing walked.
  link_of(0)->next = &poison()->link;
  link_of(1)->next = nullptr;
  build(second, {4, 5});
  EXPECT_EQ(list_merge(&first, &second), 0);
  expect_header(first, link_of(0), link_of(5), 32);
  // The join is made at the old back, reached through the header and not from the front.
  EXPECT_EQ(link_of(1)->next, link_of(4));
  expect_header(second, nullptr, nullptr, 0);
  // So do the other constant-time operations.
  list_push_back(&first, link_of(7));
  list_push_front(&first, link_of(8));
  // Item 7 is the back here, so inserting after it must also move the back to item 9.
  list_push_after(&first, link_of(9), link_of(7));
  // Three insertions take the size from 32 to 35.
  expect_header(first, link_of(8), link_of(9), 35);
  // Popping item 8 needs only its own link, which leads to item 0; the bad link inside item 0 is
  // not followed.
  EXPECT_EQ(list_pop_front(&first), link_of(8));
  EXPECT_EQ(list_peek_back(&first), link_of(9));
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
    list_init(&first);
    for (size_t i : r.start) list_push_back(&first, link_of(i));
    // Whatever the second header held is overwritten.
    second.front = link_of(40);
    second.back = link_of(41);
    second.size = 99;
    // The named item goes with the moved part. Splitting {0, 1, 2, 3} at item 2 keeps {0, 1} and
    // moves {2, 3}, and expect_list checks that both sizes were worked out again.
    list_split(&first, link_of(static_cast<size_t>(r.at)), &second);
    expect_list(first, r.kept);
    expect_list(second, r.moved);
  }
}

TEST_F(ListTest, SplitAtAMissingItemChangesNothing) {
  build(first, {0, 1, 2});
  build(second, {4, 5});
  // Item 4 is linked, but in the second list. The split has to find its item in the first list
  // before it writes to the destination, or {4, 5} would be lost.
  list_split(&first, link_of(4), &second);
  expect_list(first, {0, 1, 2});
  expect_list(second, {4, 5});
  list_split(&first, nullptr, &second);
  expect_list(first, {0, 1, 2});
  expect_list(second, {4, 5});
  // Here the item is present but source and destination are the same header, so writing the moved
  // part would overwrite the part that is kept.
  list_split(&first, link_of(1), &first);
  expect_list(first, {0, 1, 2});
  list_init(&first);
  list_split(&first, link_of(9), &second);
  expect_list(first, {});
  expect_list(second, {4, 5});
}

struct search_log {
  std::vector<void *> items;
  std::vector<void *> params;
  void *match;
};
// The callback reaches its log through this global because its param argument is itself under
// test. It must point to a live log before record_and_match runs.
search_log *active_log;

int record_and_match(void *candidate, void *param) {
  active_log->items.push_back(candidate);
  active_log->params.push_back(param);
  // Returns 7, not 1, on a match, so the search has to accept any nonzero value.
  return candidate == active_log->match ? 7 : 0;
}

TEST_F(ListTest, LinearSearchCallsInOrderAndPassesTheParameter) {
  // The ids are out of order so that list order and pool order differ in the recorded calls.
  build(first, {3, 1, 4, 2});
  search_log log{{}, {}, link_of(4)};
  active_log = &log;
  // This pointer is only compared, never dereferenced, so it need not point to an object.
  void *param = reinterpret_cast<void *>(uintptr_t{0xFEEDu});
  EXPECT_EQ(list_linear_search(&first, record_and_match, param), link_of(4));
  // Item 2 is missing from the log because the search must stop at its first match.
  EXPECT_EQ(log.items, (std::vector<void *>{link_of(3), link_of(1), link_of(4)}));
  EXPECT_EQ(log.params, (std::vector<void *>(3, param)));
  // Assigning a whole new log clears both vectors, while active_log keeps pointing to the same
  // object.
  log = {{}, {}, link_of(9)};
  EXPECT_EQ(list_linear_search(&first, record_and_match, nullptr), nullptr);
  EXPECT_EQ(log.items.size(), 4u);
  list_init(&first);
  log = {{}, {}, nullptr};
  EXPECT_EQ(list_linear_search(&first, record_and_match, nullptr), nullptr);
  // With an empty list the callback must not run even once.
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
    // Each seed gets its own generator, so a failing seed can be rerun alone. The sequence can
    // still differ between standard libraries, which are free to implement the distribution
    // differently.
    std::mt19937 rng(seed);
    // Gives 0 to n - 1. n must not be zero, since n - 1 would wrap to the largest size_t, so
    // callers check for empty vectors first.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    list_header *lists[2] = {&first, &second};
    std::vector<size_t> model[2];
    // Holds 0 or 1 for the list an item is in and -1 for a free one. It must change together with
    // model: an item wrongly marked free could be inserted twice and corrupt both lists.
    std::vector<int> owner(pool_size, -1);
    list_init(&first);
    list_init(&second);
    auto free_item = [&]() -> long {
      std::vector<size_t> free;
      for (size_t i = 0; i < pool_size; i++)
        if (owner[i] < 0) free.push_back(i);
      // Gives -1 once all 48 items are in use, and the inserting cases then skip their step.
      return free.empty() ? -1 : static_cast<long>(free[pick(free.size())]);
    };
    // Any item, or null now and then: in the list or not.
    auto any_item = [&]() -> long {
      return pick(20) == 0 ? -1 : static_cast<long>(pick(pool_size));
    };
    // Mostly one of the list's items (null when it is empty); one time in
    // one_in, any item or null.
    auto member_or_any = [&](const std::vector<size_t> &members, size_t one_in) -> long {
      if (pick(one_in) == 0) return any_item();
      return members.empty() ? -1 : static_cast<long>(members[pick(members.size())]);
    };
    // Finds where an item sits in one model, or -1 if it is absent. A null item, passed as -1,
    // matches nothing and so also counts as absent.
    auto position = [&](int side, long i) -> long {
      for (size_t place = 0; place < model[side].size(); place++)
        if (static_cast<long>(model[side][place]) == i) return static_cast<long>(place);
      return -1;
    };
    for (int step = 0; step < 3000; step++) {
      const int side = static_cast<int>(pick(2));
      list_header *list = lists[side];
      std::vector<size_t> &expected = model[side];
      const size_t op = pick(14);
      long free_id = free_item();
      switch (op) {
        case 0:
          if (free_id < 0) break;
          list_push_front(list, link_or_null(free_id));
          expected.insert(expected.begin(), static_cast<size_t>(free_id));
          owner[free_id] = side;
          break;
        case 1:
          if (free_id < 0) break;
          list_push_back(list, link_or_null(free_id));
          expected.push_back(static_cast<size_t>(free_id));
          owner[free_id] = side;
          break;
        case 2:
        case 3: {  // pop_front, pop_back
          list_link *got = op == 2 ? list_pop_front(list) : list_pop_back(list);
          if (expected.empty()) {
            ASSERT_EQ(got, nullptr);
            break;
          }
          // Picks the model's matching end. prev is valid because the empty case has already left
          // the switch.
          const auto end = op == 2 ? expected.begin() : std::prev(expected.end());
          ASSERT_EQ(got, link_of(*end));
          owner[*end] = -1;
          expected.erase(end);
          break;
        }
        case 4: {
          if (free_id < 0) break;
          long at = member_or_any(expected, 3);
          // Looked up before the call, while the model still shows the old order. With {3, 8, 5}
          // and at = 8 the place is 1, and the new item goes between 3 and 8.
          long place = position(side, at);
          list_push_before(list, link_or_null(free_id), link_or_null(at));
          // If the anchor was missing, the new item was not linked: it stays out of the model and
          // remains free.
          if (place >= 0) {
            expected.insert(expected.begin() + place, static_cast<size_t>(free_id));
            owner[free_id] = side;
          }
          break;
        }
        case 5: {
          // The anchor for push_after is always a member, unlike the one for push_before, so an
          // empty list has nothing to offer.
          if (free_id < 0 || expected.empty()) break;
          size_t place = pick(expected.size());
          list_push_after(list, link_or_null(free_id), link_of(expected[place]));
          expected.insert(expected.begin() + static_cast<long>(place) + 1,
                          static_cast<size_t>(free_id));
          owner[free_id] = side;
          break;
        }
        case 6: {
          long at = member_or_any(expected, 3);
          long place = position(side, at);
          // Saved before the removal so that the removed item's link can be compared afterwards.
          list_link *old_next = at >= 0 ? link_of(static_cast<size_t>(at))->next : nullptr;
          list_pop_item(list, link_or_null(at));
          if (place >= 0) {
            expected.erase(expected.begin() + place);
            owner[at] = -1;
            ASSERT_EQ(link_of(static_cast<size_t>(at))->next, old_next);
          }
          break;
        }
        case 7: {
          long at = any_item();
          long place = position(side, at);
          list_link *got = list_peek_prev(list, link_or_null(at));
          if (at < 0) break;  // null: the walk ends at the back
          // Both the front item, at place 0, and an absent item, at -1, must give null.
          ASSERT_EQ(got, place > 0 ? link_of(expected[static_cast<size_t>(place) - 1]) : nullptr);
          break;
        }
        case 8: {
          if (expected.empty()) break;
          size_t place = pick(expected.size());
          ASSERT_EQ(list_peek_next(list, link_of(expected[place])),
                    place + 1 < expected.size() ? link_of(expected[place + 1]) : nullptr);
          break;
        }
        case 9: {
          uint32_t id = static_cast<uint32_t>(pick(pool_size));
          long place = position(side, id);
          ASSERT_EQ(list_linear_search(list, match_id, &id), place >= 0 ? link_of(id) : nullptr);
          break;
        }
        case 10: {
          if (pick(10) == 0) {
            ASSERT_EQ(list_merge(list, list), 0);
            break;
          }
          ASSERT_EQ(list_merge(list, lists[1 - side]), 0);
          // Ownership moves while the other model still lists the items; clearing it first would
          // leave nothing to loop over.
          for (size_t i : model[1 - side]) owner[i] = side;
          expected.insert(expected.end(), model[1 - side].begin(), model[1 - side].end());
          model[1 - side].clear();
          break;
        }
        case 11: {
          // The second list's items are no longer referenced once it is
          // overwritten: they become free.
          long at = member_or_any(expected, 4);
          long place = position(side, at);
          list_header *to = pick(10) == 0 ? list : lists[1 - side];
          list_split(list, link_or_null(at), to);
          // A missing item or a shared header must leave both lists as they were, so the models
          // stay untouched.
          if (place < 0 || to == list) break;
          // Frees the destination's old items before its model is replaced, since afterwards
          // nothing would name them.
          for (size_t i : model[1 - side]) owner[i] = -1;
          model[1 - side].assign(expected.begin() + place, expected.end());
          // The tail is cut only after it has been copied. With {3, 8, 5, 1} and place 2, the
          // other model becomes {5, 1} and this one {3, 8}.
          expected.resize(static_cast<size_t>(place));
          for (size_t i : model[1 - side]) owner[i] = 1 - side;
          break;
        }
        case 12:
          // Three times out of four the list is left alone, which gives it time to grow between
          // resets.
          if (pick(4) != 0) break;
          (pick(2) == 0 ? list_init : list_deinit)(list);
          // The freed items keep their old links, so later insertions also receive items whose
          // next is not null.
          for (size_t i : expected) owner[i] = -1;
          expected.clear();
          break;
        default: break;
      }
      // Both lists are checked whichever one the step used, so damage to the other is caught at
      // once. The macro is needed because a failed ASSERT inside expect_list would not stop this
      // loop.
      ASSERT_NO_FATAL_FAILURE(expect_list(first, model[0])) << "step " << step << " op " << op;
      ASSERT_NO_FATAL_FAILURE(expect_list(second, model[1])) << "step " << step << " op " << op;
    }
  }
}

}  // namespace
