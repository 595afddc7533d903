// The ordered list's merge against std::list::merge on the same weights:
// two sorted lists of 10^6 items each whose weights interleave (one holds
// the even weights, the other the odd ones), so every item of the second
// list goes between two items of the first. The inputs are rebuilt outside
// the timed region without moving any item, so both sides merge nodes that
// lie in memory as they did the first time; the std::list's nodes come from
// an arena in the order they are pushed, as the ordered list's items lie in
// one array, whatever state the heap is in.
//
// Then ordered_list_push of items that belong at the back, at 10^3 and at
// 10^6 items: the cost per item must not grow with the list.
// The ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <list>
#include <memory_resource>
#include <vector>

#include "lumo/ordered_list.h"
#include "median_reporter.h"

namespace {

constexpr size_t merge_items = 1000000;  // in each list

// An item is its link alone: like a std::list<uint32_t> node it holds two
// pointers and the weight, so both sides move the same bytes.
struct item {
  ordered_list_link link;
};
static_assert(sizeof(item) == sizeof(ordered_list_link));

// Items in weight order: item k has weight k; the even ones form the first
// list and the odd ones the second.
void link_halves(std::vector<item> &items, ordered_list_header *first,
                 ordered_list_header *second) {
  const int32_t order = ORDERED_LIST_ASCENDING;
  const int32_t tie = ORDERED_LIST_TIE_FIFO;
  ordered_list_init(first, order, tie);
  ordered_list_init(second, order, tie);
  for (size_t k = 0; k < items.size(); k++) {
    ordered_list_header *half = (k % 2 == 0) ? first : second;
    ordered_list_link *link = &items[k].link;
    link->weight = static_cast<uint32_t>(k);
    link->next = nullptr;
    link->prev = half->back;
    if (half->back != nullptr) {
      half->back->next = link;
    } else {
      half->front = link;
    }
    half->back = link;
    half->size++;
  }
}

void BM_ordered_list_merge(benchmark::State &state) {
  std::vector<item> items(2 * merge_items);
  ordered_list_header first, second;
  for (auto _ : state) {
    state.PauseTiming();
    link_halves(items, &first, &second);
    state.ResumeTiming();
    benchmark::DoNotOptimize(ordered_list_merge(&first, &second));
    benchmark::ClobberMemory();
  }
  if (first.size != 2 * merge_items || first.back != &items.back().link)
    state.SkipWithError("bad merge");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(2 * merge_items));
}

void BM_std_list_merge(benchmark::State &state) {
  // Nodes from one arena, in the order they are pushed, so they lie in
  // memory as the ordered list's items do (whatever the heap's state).
  std::vector<std::byte> arena(2 * merge_items * 64);
  std::pmr::monotonic_buffer_resource pool(arena.data(), arena.size());
  std::pmr::list<uint32_t> first(&pool), second(&pool);
  for (uint32_t k = 0; k < 2 * merge_items; k++) (k % 2 == 0 ? first : second).push_back(k);
  for (auto _ : state) {
    benchmark::DoNotOptimize(&first);
    first.merge(second);
    benchmark::ClobberMemory();
    state.PauseTiming();
    // Split back by moving every odd weight, node by node, to the second list.
    for (auto it = first.begin(); it != first.end();) {
      auto here = it++;
      if (*here % 2 != 0) second.splice(second.end(), first, here);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(2 * merge_items));
}

BENCHMARK(BM_ordered_list_merge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_std_list_merge)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pushes n items of rising weight into an empty list: each goes after back.
void BM_ordered_list_push_back(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<item> items(n);
  ordered_list_header list;
  for (auto _ : state) {
    ordered_list_init(&list, ORDERED_LIST_ASCENDING, ORDERED_LIST_TIE_FIFO);
    for (size_t k = 0; k < n; k++)
      ordered_list_push(&list, &items[k].link, static_cast<uint32_t>(k));
    benchmark::DoNotOptimize(list.back);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

BENCHMARK(BM_ordered_list_push_back)->Arg(1000)->Arg(1000000)->UseRealTime();

// The ratios printed after the runs.
void print_ratios(const lumo_bench::median_reporter &reporter) {
  lumo_bench::print_ratio(reporter, "merge of 2 x 10^6 items: ordered_list / std::list",
                          "BM_ordered_list_merge/real_time", "BM_std_list_merge/real_time");
  lumo_bench::print_ratio(reporter, "push at back, per item: 10^6 / 10^3 items",
                          {"BM_ordered_list_push_back/1000000/real_time", 1e6},
                          {"BM_ordered_list_push_back/1000/real_time", 1e3},
                          "(1 means constant time)");
}

}  // namespace

int main(int argc, char **argv) {
  return lumo_bench::run_and_print_ratios(argc, argv, print_ratios);
}
