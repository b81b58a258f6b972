// The benchmarks' output: every figure is one `name: value unit` line, the
// format the team's tools read.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

// A figure measured by the program itself rather than by Google Benchmark.
inline void PrintFigure(const std::string& name, double value, const char* unit, int decimals = 1)
{
    std::printf("%s: %.*f %s\n", name.c_str(), decimals, value, unit);
    std::fflush(stdout);
}

// Prints each Google Benchmark run as `name: value unit`.
class LineReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                std::printf("%s: error (%s)\n", run.benchmark_name().c_str(), run.error_message.c_str());
                failed_ = true;
                continue;
            }
            std::printf("%s: %.1f %s\n", run.benchmark_name().c_str(), run.GetAdjustedRealTime(),
                        benchmark::GetTimeUnitString(run.time_unit));
            seconds_[run.benchmark_name()] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        std::fflush(stdout);
    }
    bool Failed() const { return failed_; }

    // Prints `name: ratio` of two reported runs, a figure over its floor
    // (nothing when either did not run, e.g. filtered out).
    void PrintRatio(const std::string& name, const std::string& figure, const std::string& floor) const
    {
        auto f = seconds_.find(figure);
        auto g = seconds_.find(floor);
        if (f != seconds_.end() && g != seconds_.end() && g->second > 0) {
            PrintFigure(name, f->second / g->second, "ratio", 2);
        }
    }

private:
    bool failed_ = false;
    std::map<std::string, double> seconds_; // per iteration
};

} // namespace bench
