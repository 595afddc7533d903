// The two list families built into this test with -O3, strict aliasing,
// link-time optimisation and UBSan, so that the optimiser sees both families
// and the test at once. The ordered list's header and link begin with the
// list's fields; if either family read the other's records through its own
// types, this is the build in which the optimiser would act on it. Split,
// merge, append and swap of both kinds run here against std::vector models,
// one family's operation followed at once by the other's reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "guarded_memory.h"
#include "lumo/list.h"
#include "lumo/ordered_list.h"

namespace {

constexpr size_t pool_size = 32;

struct plain_item {
  list_link link;
  uint32_t id;
};

struct ordered_item {
  ordered_list_link link;
  uint32_t id;
};

// Two lists of each kind, their headers and items against inaccessible pages.
class ListAliasingTest : public ::testing::Test {
 public:
  lumo_test::guarded_pool<plain_item, list_header> plain_pool{pool_size};
  lumo_test::guarded_pool<ordered_item, ordered_list_header> ordered_pool{pool_size};
  plain_item *plain_items = plain_pool.items;
  ordered_item *ordered_items = ordered_pool.items;
  list_header *plain = plain_pool.headers;
  ordered_list_header *ordered = ordered_pool.headers;

  void SetUp() override {
    ASSERT_TRUE(plain_items != nullptr && ordered_items != nullptr && plain != nullptr &&
                ordered != nullptr);
    for (uint32_t i = 0; i < pool_size; i++) {
      plain_items[i].id = i;
      ordered_items[i].id = i;
    }
    list_init(&plain[0]);
    list_init(&plain[1]);
    ordered_list_init(&ordered[0], ORDERED_LIST_ASCENDING, ORDERED_LIST_TIE_FIFO);
    ordered_list_init(&ordered[1], ORDERED_LIST_ASCENDING, ORDERED_LIST_TIE_FIFO);
  }

  list_link *plain_link(size_t id) { return &plain_items[id].link; }
  ordered_list_link *ordered_link(size_t id) { return &ordered_items[id].link; }

  // Both kinds get the same ids, in order; the ordered items' weight is
  // their id, so the ordered list's order is the ids' order.
  void build(size_t side, const std::vector<size_t> &ids) {
    list_init(&plain[side]);
    ordered_list_init(&ordered[side], ORDERED_LIST_ASCENDING, ORDERED_LIST_TIE_FIFO);
    for (size_t id : ids) {
      list_push_back(&plain[side], plain_link(id));
      ordered_list_push(&ordered[side], ordered_link(id), static_cast<uint32_t>(id));
    }
  }

  // Every header field, every link and each family's own peeks, size and
  // search, read right after the other family's last write.
  void expect_both(size_t side, const std::vector<size_t> &ids) {
    list_header *list = &plain[side];
    ordered_list_header *olist = &ordered[side];
    ASSERT_EQ(list_size(list), ids.size());
    ASSERT_EQ(ordered_list_size(olist), ids.size());
    ASSERT_EQ(list->size, ids.size());
    ASSERT_EQ(olist->size, ids.size());
    list_link *plain_front = ids.empty() ? nullptr : plain_link(ids.front());
    list_link *plain_back = ids.empty() ? nullptr : plain_link(ids.back());
    ordered_list_link *ordered_front = ids.empty() ? nullptr : ordered_link(ids.front());
    ordered_list_link *ordered_back = ids.empty() ? nullptr : ordered_link(ids.back());
    ASSERT_EQ(list_peek_front(list), plain_front);
    ASSERT_EQ(list_peek_back(list), plain_back);
    ASSERT_EQ(ordered_list_peek_front(olist), ordered_front);
    ASSERT_EQ(ordered_list_peek_back(olist), ordered_back);
    for (size_t k = 0; k < ids.size(); k++) {
      list_link *plain_next = k + 1 < ids.size() ? plain_link(ids[k + 1]) : nullptr;
      ordered_list_link *ordered_next = k + 1 < ids.size() ? ordered_link(ids[k + 1]) : nullptr;
      ordered_list_link *ordered_prev = k > 0 ? ordered_link(ids[k - 1]) : nullptr;
      ASSERT_EQ(list_peek_next(list, plain_link(ids[k])), plain_next) << "item " << k;
      ASSERT_EQ(ordered_list_peek_next(olist, ordered_link(ids[k])), ordered_next) << "item " << k;
      ASSERT_EQ(ordered_list_peek_prev(olist, ordered_link(ids[k])), ordered_prev) << "item " << k;
    }
    if (!ids.empty()) {
      uint32_t last = static_cast<uint32_t>(ids.back());
      ASSERT_EQ(list_linear_search(list, match_plain_id, &last), plain_back);
      ASSERT_EQ(ordered_list_linear_search(olist, match_ordered_id, &last), ordered_back);
    }
  }

  static int match_plain_id(void *item, void *id) {
    return static_cast<plain_item *>(item)->id == *static_cast<uint32_t *>(id);
  }
  static int match_ordered_id(void *item, void *id) {
    return static_cast<ordered_item *>(item)->id == *static_cast<uint32_t *>(id);
  }

  // Puts the item into both lists of one side at its place by id: the
  // ordered list by weight, the list before the first larger id.
  void insert_in_order(size_t side, std::vector<size_t> &ids, size_t id) {
    ordered_list_push(&ordered[side], ordered_link(id), static_cast<uint32_t>(id));
    const auto place = std::upper_bound(ids.begin(), ids.end(), id);
    if (place == ids.end()) {
      list_push_back(&plain[side], plain_link(id));
    } else {
      list_push_before(&plain[side], plain_link(id), plain_link(*place));
    }
    ids.insert(place, id);
  }
};

// Each row splits a list of n items at position at, swaps the two halves
// and merges them back (the ordered list) or concatenates them (the list).
struct split_row {
  size_t n, at;
};

TEST_F(ListAliasingTest, SplitSwapAndMergeBackForBothKinds) {
  const split_row rows[] = {{1, 0}, {2, 0}, {2, 1}, {5, 0}, {5, 2}, {5, 4}, {pool_size, 17}};
  for (const split_row &row : rows) {
    SCOPED_TRACE(::testing::Message() << row.n << " items split at " << row.at);
    std::vector<size_t> ids;
    for (size_t id = 0; id < row.n; id++) ids.push_back(id);
    const std::vector<size_t> kept(ids.begin(), ids.begin() + static_cast<long>(row.at));
    const std::vector<size_t> moved(ids.begin() + static_cast<long>(row.at), ids.end());
    build(0, ids);
    build(1, {});

    list_split(&plain[0], plain_link(ids[row.at]), &plain[1]);
    ordered_list_split(&ordered[0], ordered_link(ids[row.at]), &ordered[1]);
    ASSERT_NO_FATAL_FAILURE(expect_both(0, kept));
    ASSERT_NO_FATAL_FAILURE(expect_both(1, moved));

    ordered_list_swap(&ordered[0], &ordered[1]);
    std::swap(plain[0], plain[1]);
    ASSERT_NO_FATAL_FAILURE(expect_both(0, moved));
    ASSERT_NO_FATAL_FAILURE(expect_both(1, kept));

    // The kept half, now second, goes wholly before the moved one: the
    // merge swaps the headers and appends.
    EXPECT_EQ(ordered_list_merge(&ordered[0], &ordered[1]), 0);
    EXPECT_EQ(list_merge(&plain[1], &plain[0]), 0);
    std::swap(plain[0], plain[1]);
    ASSERT_NO_FATAL_FAILURE(expect_both(0, ids));
    ASSERT_NO_FATAL_FAILURE(expect_both(1, {}));
  }
}

// Seeded random splits, merges, appends, insertions and swaps on both kinds at once,
// each followed by the check of all four lists against two models.
TEST_F(ListAliasingTest, RandomSplitMergeAndSwapAgainstModel) {
  std::mt19937 rng(5);
  std::vector<size_t> model[2];
  for (size_t id = 0; id < pool_size; id++) model[id % 2].push_back(id);
  build(0, model[0]);
  build(1, model[1]);
  for (int step = 0; step < 2000; step++) {
    const size_t from = rng() % 2, to = 1 - from;
    const uint32_t op = rng() % 5;
    if (op == 0 && !model[from].empty()) {
      const size_t at = rng() % model[from].size();
      const size_t id = model[from][at];
      list_split(&plain[from], plain_link(id), &plain[to]);
      ordered_list_split(&ordered[from], ordered_link(id), &ordered[to]);
      // The items to's header held are no longer in any list; the ids left
      // in model[to] are dropped with them.
      model[to].assign(model[from].begin() + static_cast<long>(at), model[from].end());
      model[from].resize(at);
    } else if (op == 1) {
      // Merge by weight into from; the list gets the same order by a sort.
      EXPECT_EQ(ordered_list_merge(&ordered[from], &ordered[to]), 0);
      std::vector<size_t> merged = model[from];
      merged.insert(merged.end(), model[to].begin(), model[to].end());
      std::sort(merged.begin(), merged.end());
      list_init(&plain[from]);
      list_init(&plain[to]);
      for (size_t id : merged) list_push_back(&plain[from], plain_link(id));
      model[from] = merged;
      model[to].clear();
    } else if (op == 2) {
      // Append only when the weights stay in order, for the ordered list's sake.
      if (!model[from].empty() && !model[to].empty() && model[to].front() < model[from].back())
        continue;
      EXPECT_EQ(ordered_list_append(&ordered[from], &ordered[to]), 0);
      EXPECT_EQ(list_merge(&plain[from], &plain[to]), 0);
      model[from].insert(model[from].end(), model[to].begin(), model[to].end());
      model[to].clear();
    } else if (op == 3) {
      // The items that splits dropped come back, in order, into one side.
      for (size_t id = 0; id < pool_size; id++) {
        const bool listed = std::find(model[0].begin(), model[0].end(), id) != model[0].end() ||
                            std::find(model[1].begin(), model[1].end(), id) != model[1].end();
        if (!listed) insert_in_order(from, model[from], id);
      }
    } else {
      ordered_list_swap(&ordered[0], &ordered[1]);
      std::swap(plain[0], plain[1]);
      model[0].swap(model[1]);
    }
    ASSERT_NO_FATAL_FAILURE(expect_both(0, model[0])) << "step " << step << " op " << op;
    ASSERT_NO_FATAL_FAILURE(expect_both(1, model[1])) << "step " << step << " op " << op;
  }
}

}  // namespace
