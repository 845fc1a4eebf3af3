// What the benchmark programs share: the resident set size of the process,
// and a main that prints, after the runs, each path's time as a multiple of
// its floor measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#if defined(__linux__)
#include <unistd.h>
#endif

#include "velmo_tovu.h"
#include "velmo_tovu_debug.h"

namespace velmo {
namespace tovu {
namespace bench {

// One call of `api` with `params` through the C surface, answered into `result`.
inline int callApi(void* engine, const char* api, const std::string& params, char* result) {
  ApiParam param{};
  param.api_name = api;
  param.params = params.c_str();
  param.params_size = static_cast<uint32_t>(params.size());
  param.result = result;
  return CallTovuApi(engine, &param);
}

// One trigger of `event` with the argument text `text` on a debug engine.
inline int triggerEvent(void* engine, const char* event, const std::string& text) {
  EventParam param{};
  param.event = event;
  param.data = text.c_str();
  param.data_size = static_cast<uint32_t>(text.size());
  return TriggerEventWithFakeApiEngine(engine, &param);
}

// Resident set size in KiB, 0 where it cannot be read.
inline double residentKiB() {
#if defined(__linux__)
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  if (read != 2) return 0;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
#else
  return 0;
#endif
}

// A path and its floor, by benchmark name. With `minus`, the path's cost is
// the time of `path` less the time of `minus` (the cost that one setting adds).
struct Ratio {
  std::string label;
  std::string path;
  std::string floor;
  std::string minus;
};

// Prints the usual console report and keeps the CPU time per iteration of
// every run (the median of repetitions where there are several).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[run.run_name.str()] = run.GetAdjustedCPUTime();
      } else {
        times_[name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  double time(const std::string& name) const {
    auto median = medians_.find(name);
    if (median != medians_.end()) return median->second;
    auto it = times_.find(name);
    return it == times_.end() ? -1 : it->second;
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> medians_;
};

inline void printRatios(const RatioReporter& reporter, const std::vector<Ratio>& ratios) {
  std::fprintf(stderr, "\n%-58s %12s %12s %7s\n", "path (CPU time per iteration)", "path", "floor", "ratio");
  for (const Ratio& r : ratios) {
    double path = reporter.time(r.path);
    const double floor = reporter.time(r.floor);
    if (path < 0 || floor <= 0) continue;
    if (!r.minus.empty()) {
      const double base = reporter.time(r.minus);
      if (base < 0) continue;
      path -= base;
    }
    std::fprintf(stderr, "%-58s %12.1f %12.1f %6.2fx\n", r.label.c_str(), path, floor, path / floor);
  }
}

// The body of main: runs the benchmarks the command line selects, then
// prints the ratios of those that ran. Reports go to stderr so that the
// library's copy of its log on stdout can be sent elsewhere.
inline int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter, ratios);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
}  // namespace tovu
}  // namespace velmo
