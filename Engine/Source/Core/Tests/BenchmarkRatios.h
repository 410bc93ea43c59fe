#pragma once

// Google Benchmark programs that report their times as ratios to a baseline measured in the
// same run: the console output as usual, plus each benchmark's mean real time by name.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class FRatioReporter : public benchmark::ConsoleReporter
{
public:
    FRatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
            {
                Sums[run.run_name.function_name] += run.GetAdjustedRealTime();
                Counts[run.run_name.function_name] += 1;
                Times[run.run_name.function_name] = Sums[run.run_name.function_name] / Counts[run.run_name.function_name];
            }
            else if (run.aggregate_name == "mean")
                Times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    // Prints "measured / baseline = r x" with a note; nothing when either did not run.
    void PrintRatio(const char* measured, const char* baseline, const char* note) const
    {
        auto a = Times.find(measured), b = Times.find(baseline);
        if (a != Times.end() && b != Times.end() && b->second > 0)
            std::printf("%s / %s = %.3fx%s%s\n", measured, baseline, a->second / b->second, note && *note ? " " : "", note ? note : "");
    }

    std::map<std::string, double> Times, Sums;
    std::map<std::string, int> Counts;
};
