// The benchmarks' output: every figure is one `name: value unit` line, the
// format the team's tools read.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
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
        }
        std::fflush(stdout);
    }
    bool Failed() const { return failed_; }

private:
    bool failed_ = false;
};

} // namespace bench
