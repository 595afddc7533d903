// A console reporter that also keeps each benchmark's time per iteration,
// in nanoseconds of real time: the median when the run was repeated, else
// the single run's. The benchmarks print their ratios from it at the end.
#ifndef LUMO_BENCH_MEDIAN_REPORTER_H
#define LUMO_BENCH_MEDIAN_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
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
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The run's nanoseconds per iteration, or 0 when it did not run.
  double ns(const std::string &run) const {
    const auto found = ns_.find(run);
    return found == ns_.end() ? 0.0 : found->second;
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace lumo_bench

#endif  // LUMO_BENCH_MEDIAN_REPORTER_H
