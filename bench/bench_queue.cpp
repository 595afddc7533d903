// The queue against its peer, a std::deque behind a std::mutex: one put and
// one get per iteration, first on one thread, then with four threads
// contending for the one lock. The ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <deque>
#include <mutex>

#include "lumo/queue.h"
#include "median_reporter.h"

namespace {

struct item {
  queue_link link;
  int payload;
};

// One item per thread: a thread puts the item it owns and takes back
// whichever item is first, which it then owns. Every thread puts before it
// gets, so a get never finds the queue empty.
constexpr int max_threads = 4;
queue_header shared_queue;
item thread_items[max_threads];

void BM_q_put_get(benchmark::State &state) {
  if (state.thread_index() == 0) q_init(&shared_queue);
  queue_link *owned = q_link(nullptr, &thread_items[state.thread_index()].link);
  for (auto _ : state) {
    q_put(&shared_queue, owned);
    owned = q_get(&shared_queue);
    benchmark::DoNotOptimize(owned);
  }
  state.SetItemsProcessed(state.iterations());
}

std::mutex peer_mutex;
std::deque<item *> peer_queue;

void BM_mutex_deque_put_get(benchmark::State &state) {
  item *owned = &thread_items[state.thread_index()];
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> hold(peer_mutex);
      peer_queue.push_back(owned);
    }
    {
      std::lock_guard<std::mutex> hold(peer_mutex);
      owned = peer_queue.front();
      peer_queue.pop_front();
    }
    benchmark::DoNotOptimize(owned);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_q_put_get)->Threads(1)->Threads(max_threads)->UseRealTime();
BENCHMARK(BM_mutex_deque_put_get)->Threads(1)->Threads(max_threads)->UseRealTime();

// The ratios printed after the runs.
void print_ratios(const lumo_bench::median_reporter &reporter) {
  lumo_bench::print_ratio(reporter, "put + get pair, 1 thread: queue / mutex + deque",
                          "BM_q_put_get/real_time/threads:1",
                          "BM_mutex_deque_put_get/real_time/threads:1");
  lumo_bench::print_ratio(reporter, "put + get pair, 4 threads: queue / mutex + deque",
                          "BM_q_put_get/real_time/threads:4",
                          "BM_mutex_deque_put_get/real_time/threads:4");
}

}  // namespace

int main(int argc, char **argv) {
  return lumo_bench::run_and_print_ratios(argc, argv, print_ratios);
}
