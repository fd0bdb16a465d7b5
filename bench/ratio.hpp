#pragma once
// Runs the registered benchmarks, then prints one `ratio NAME VALUE` line per
// comparison: the baseline's time per iteration over ours, so 1.0 means as
// fast as the baseline and higher is better. Both are measured in this run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vestrel::bench {

struct Comparison {
    std::string name;      // printed after "ratio"
    std::string baseline;  // full benchmark name of the baseline
    std::string ours;      // full benchmark name of our code
};

// Plain tables without colour codes, so every `ratio` line starts the line.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    RecordingReporter() : benchmark::ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration) timePerIteration[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> timePerIteration;
};

inline int runWithRatios(int argc, char** argv, const std::vector<Comparison>& comparisons) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    int missing = 0;
    for (const auto& c : comparisons) {
        auto base = reporter.timePerIteration.find(c.baseline);
        auto ours = reporter.timePerIteration.find(c.ours);
        if (base == reporter.timePerIteration.end() || ours == reporter.timePerIteration.end() || ours->second <= 0) {
            std::fprintf(stderr, "no figures for comparison %s\n", c.name.c_str());
            ++missing;
            continue;
        }
        std::printf("ratio %s %.3f\n", c.name.c_str(), base->second / ours->second);
    }
    return missing == 0 ? 0 : 1;
}

}  // namespace vestrel::bench
