// The one way every benchmark here reports: a console reporter that also
// keeps each run's real time per iteration, in nanoseconds, taking the
// median when the run was repeated (--benchmark_repetitions=N) and the
// single run's time otherwise. Every ratio a benchmark prints at its end is
// the quotient of two such times measured in the same process, printed by
// print_ratio in one layout, so that a ratio means the same thing wherever
// it appears.
#ifndef LUMO_BENCH_MEDIAN_REPORTER_H
#define LUMO_BENCH_MEDIAN_REPORTER_H

#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lumo_bench {

class median_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (single || median)
        ns_[run.run_name.str()] = run.GetAdjustedRealTime() *
                                  benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                  benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (run.repetitions > repetitions_) repetitions_ = run.repetitions;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The run's nanoseconds per iteration, or 0 when it did not run.
  double ns(const std::string &run) const {
    const auto found = ns_.find(run);
    return found == ns_.end() ? 0.0 : found->second;
  }

  // The most repetitions of any run: 1 when nothing was repeated.
  int64_t repetitions() const { return repetitions_; }

 private:
  std::map<std::string, double> ns_;
  int64_t repetitions_ = 1;
};

// A run by its name, and how many items one of its iterations handles when
// two runs are compared per item rather than per iteration.
struct timed_run {
  timed_run(const char *run) : name(run) {}
  timed_run(std::string run, double run_items = 1) : name(std::move(run)), items(run_items) {}
  std::string name;
  double items = 1;
};

// The heading above the ratios: which time they divide.
inline void print_ratio_heading(const median_reporter &reporter) {
  if (reporter.repetitions() > 1)
    printf("\nratios of the median real time of %lld repetitions (below 1: the first is faster)\n",
           static_cast<long long>(reporter.repetitions()));
  else
    printf(
        "\nratios of the real time of single runs (below 1: the first is faster; "
        "--benchmark_repetitions=N gives medians)\n");
}

// One line: what is compared, the two times, their ratio and a note (the
// goal, or what the ratio shows). Nothing when either run did not run.
inline void print_ratio(const median_reporter &reporter, const char *what, const timed_run &run,
                        const timed_run &peer, const char *note = "") {
  const double run_ns = reporter.ns(run.name) / run.items;
  const double peer_ns = reporter.ns(peer.name) / peer.items;
  if (run_ns <= 0 || peer_ns <= 0) return;
  printf("  %-56s %10.2f ns / %10.2f ns = %6.2f%s%s\n", what, run_ns, peer_ns, run_ns / peer_ns,
         note[0] != '\0' ? "  " : "", note);
}

// The end of every benchmark's main: runs the benchmarks the command line
// selects through a median_reporter, prints the heading, hands the reporter
// to print_ratios for the ratio lines and returns main's exit status, 1 when
// the command line holds an argument that nothing understood.
template <class PrintRatios>
int run_and_print_ratios(int argc, char **argv, PrintRatios print_ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  median_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio_heading(reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace lumo_bench

#endif  // LUMO_BENCH_MEDIAN_REPORTER_H
