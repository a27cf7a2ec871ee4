// Pieces the benchmark programs share: reporters that keep each benchmark's time for the closing
// ratio line, and wall-time measurement of one contender.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Keeps the mean real time of the plain runs of each benchmark function (repetitions included).
class MeanTimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) {
                sums[r.run_name.function_name] += r.GetAdjustedRealTime();
                counts[r.run_name.function_name] += 1;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    double Mean(const std::string& name) { return counts[name] ? sums[name] / counts[name] : 0; }
    std::map<std::string, double> sums;
    std::map<std::string, int> counts;
};

// Keeps the last real time reported for each benchmark; Finalize prints the ratios.
class LastTimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

protected:
    // The time of the last benchmark whose name starts with prefix, or 0.
    double TimeOf(const std::string& prefix) const
    {
        double t = 0;
        for (const auto& [name, time] : times_)
            if (name.find(prefix) == 0)
                t = time;
        return t;
    }

    std::map<std::string, double> times_;
};

// Mean wall time per run, by contender name.
inline std::map<std::string, double>& WallSeconds()
{
    static std::map<std::string, double> seconds;
    return seconds;
}

// Times fn in the benchmark loop with a steady clock and records the mean under name.
template <class Fn>
void MeasureWall(benchmark::State& state, const char* name, Fn fn)
{
    double total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
    }
    if (runs)
        WallSeconds()[name] = total / double(runs);
}

// Mean wall time of fn, run at least three times and for at least minSeconds: the other library's
// time, taken once before the timed loop of our code.
template <class Fn>
double SecondsPerRun(Fn fn, double minSeconds)
{
    int runs = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
        fn();
        ++runs;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < minSeconds || runs < 3);
    return elapsed / runs;
}

} // namespace bench
