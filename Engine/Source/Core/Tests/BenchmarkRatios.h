#pragma once

// Google Benchmark programs that report their times as ratios to a baseline measured in the
// same run: the console output as usual, plus each benchmark's real time by name: the median
// of its repetitions when it repeats (with their coefficient of variation as the spread),
// else the mean of its runs. And the command line that every one of them looks at first.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

// The first step of every benchmark program's main, before any benchmark, device or file work
// (the program has taken its own options out of argv already): --help (or -h) prints the
// usage, then Google Benchmark's flags, and ends the program with status 0; Google Benchmark
// takes its flags out of argv, and whatever is left (an unknown option, a stray word, a flag
// whose value Google Benchmark does not take) is refused in one line naming it, status 2.
// Returns the status to end with, or -1 to go on.
inline int BenchCommandLine(int& argc, char** argv, const char* usage)
{
    const char* slash = std::strrchr(argv[0], '/');
    const char* program = slash ? slash + 1 : argv[0];
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
        {
            std::printf("%s\nGoogle Benchmark's flags:\n", usage);
            benchmark::PrintDefaultHelp();
            return 0;
        }
    benchmark::Initialize(&argc, argv);
    if (argc > 1)
    {
        const char* what = std::strncmp(argv[1], "--benchmark_", 12) == 0 ? "Google Benchmark flag or bad value"
                           : argv[1][0] == '-'                            ? "option"
                                                                          : "argument";
        std::fprintf(stderr, "%s: unknown %s %s (%s --help for the usage)\n", program, what, argv[1], program);
        return 2;
    }
    return -1;
}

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
