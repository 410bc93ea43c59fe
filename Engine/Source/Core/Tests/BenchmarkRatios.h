#pragma once

// Google Benchmark programs that report their times as ratios to a baseline measured in the
// same run: the console output as usual, plus each benchmark's real time by name: the median
// of its repetitions when it repeats (with their coefficient of variation as the spread),
// else the mean of its runs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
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
            else if (run.aggregate_name == "median")
            {
                Times[run.run_name.function_name] = run.GetAdjustedRealTime();
                Medians.insert(run.run_name.function_name);
            }
            else if (run.aggregate_name == "mean" && !Medians.count(run.run_name.function_name))
                Times[run.run_name.function_name] = run.GetAdjustedRealTime();
            else if (run.aggregate_name == "cv")
                Spreads[run.run_name.function_name] = run.real_accumulated_time;
        // Counters a benchmark sets itself, such as a ratio measured within each repetition:
        // the median of the repetitions and their coefficient of variation.
        for (const Run& run : runs)
            if (run.aggregate_name == "median" || run.aggregate_name == "cv")
                for (const auto& [counter, value] : run.counters)
                    (run.aggregate_name == "median" ? CounterMedians : CounterSpreads)[run.run_name.function_name + "." + counter] =
                        value.value;
    }
    // Prints "name: counter = v (spread s%)" for a counter of a repeated benchmark; nothing when
    // it did not run.
    void PrintCounter(const char* name, const char* counter, const char* note) const
    {
        const std::string key = std::string(name) + "." + counter;
        auto median = CounterMedians.find(key), spread = CounterSpreads.find(key);
        if (median == CounterMedians.end())
            return;
        std::printf("%s: %s = %.3fx%s%s", name, counter, median->second, note && *note ? " " : "", note ? note : "");
        if (spread != CounterSpreads.end())
            std::printf(" (spread %.1f%%)", 100.0 * spread->second);
        std::printf("\n");
    }
    // Prints "measured / baseline = r x" with a note; nothing when either did not run.
    // With the spread of both when they repeated: "(spread 1.2% / 0.8%)".
    void PrintRatio(const char* measured, const char* baseline, const char* note) const
    {
        auto a = Times.find(measured), b = Times.find(baseline);
        if (a == Times.end() || b == Times.end() || b->second <= 0)
            return;
        std::printf("%s / %s = %.3fx%s%s", measured, baseline, a->second / b->second, note && *note ? " " : "", note ? note : "");
        auto sa = Spreads.find(measured), sb = Spreads.find(baseline);
        if (sa != Spreads.end() && sb != Spreads.end())
            std::printf(" (spread %.1f%% / %.1f%%)", 100.0 * sa->second, 100.0 * sb->second);
        std::printf("\n");
    }

    std::map<std::string, double> Times, Sums, Spreads, CounterMedians, CounterSpreads;
    std::set<std::string> Medians;
    std::map<std::string, int> Counts;
};

// The benchmark programs' `<name>_bench_exits` tests set FWS_BENCH_SMOKE: they only check that
// a program runs through and exits, so each benchmark then runs once, for one iteration, and
// the counts and times a benchmark fixes for itself give way.
inline bool BenchSmoke()
{
    static const bool smoke = std::getenv("FWS_BENCH_SMOKE") != nullptr;
    return smoke;
}
inline int BenchRepetitions(int count)
{
    return BenchSmoke() ? 1 : count;
}
inline benchmark::IterationCount BenchIterations(benchmark::IterationCount count)
{
    return BenchSmoke() ? 1 : count;
}
inline double BenchMinTime(double seconds)
{
    return BenchSmoke() ? 0.01 : seconds;
}
