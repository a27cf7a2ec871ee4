// Pieces the benchmark programs share: reporters that keep each benchmark's time for the closing
// ratio line, and wall-time measurement of one contender.
#pragma once

#include "platform/filestreams/Streams.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <cstdlib>

#include <sys/resource.h>
#include <unistd.h>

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

// Loads bytes into a fresh Graphic on each run: the time of our reader alone.
template <class Graphic>
void LoadEachRun(benchmark::State& state, const std::vector<uint8_t>& bytes)
{
    for (auto _ : state) {
        TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
        Graphic g;
        g.LoadFromStream(s);
        benchmark::DoNotOptimize(g.ScanLine(0));
    }
}

// Prints "ratio <label>: <theirs / ours>x" and which side is faster, once both times are known.
inline void PrintRatio(const std::string& label, double theirs, double ours)
{
    if (ours > 0 && theirs > 0)
        std::printf("ratio %s: %.2fx %s\n", label.c_str(), theirs / ours,
                    theirs > ours ? "(ours faster)" : "(ours SLOWER)");
}

// Mean wall time per run, by contender name.
inline std::map<std::string, double>& WallSeconds()
{
    static std::map<std::string, double> seconds;
    return seconds;
}

// Mean CPU time per run of the whole process (all its threads, and children it waited for), by
// contender name: beside the wall time it shows how many cores a contender keeps busy.
inline std::map<std::string, double>& CpuSeconds()
{
    static std::map<std::string, double> seconds;
    return seconds;
}

// CPU seconds used so far by this process and by its children that ended.
inline double ProcessCpuSeconds()
{
    auto seconds = [](int who) {
        rusage u{};
        getrusage(who, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    return seconds(RUSAGE_SELF) + seconds(RUSAGE_CHILDREN);
}

// Times fn in the benchmark loop with a steady clock and records the mean wall and CPU time under
// name; the CPU time also goes to the benchmark's counters.
template <class Fn>
void MeasureWall(benchmark::State& state, const char* name, Fn fn)
{
    double total = 0, cpu = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const double c0 = ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += ProcessCpuSeconds() - c0;
        ++runs;
    }
    if (runs) {
        WallSeconds()[name] = total / double(runs);
        CpuSeconds()[name] = cpu / double(runs);
        state.counters["cpu_ms"] = 1000 * cpu / double(runs);
    }
}

// Prints each contender's mean wall and CPU time and, for the others, the reference contender's
// wall time as a ratio to theirs (below 1: the reference is faster).
inline void PrintWallAndCpu(const std::string& reference)
{
    const double ref = WallSeconds().count(reference) ? WallSeconds()[reference] : 0;
    for (const auto& [name, s] : WallSeconds()) {
        const double cpu = CpuSeconds().count(name) ? CpuSeconds()[name] : 0;
        std::printf("  %-8s %8.2f ms wall %8.2f ms CPU (%4.1f cores)", name.c_str(), s * 1000, cpu * 1000,
                    s > 0 ? cpu / s : 0);
        if (name != reference && ref > 0 && s > 0)
            std::printf("  %s / %s = %.2f", reference.c_str(), name.c_str(), ref / s);
        std::printf("\n");
    }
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

// Points LORVANTICA_HOME at a scratch folder of this process unless the caller chose one, so a
// benchmark never reads or writes the user's settings.
inline void UseScratchHome()
{
    if (!std::getenv("LORVANTICA_HOME")) {
        static const std::string home = "/tmp/qn-bench-home-" + std::to_string(::getpid());
        setenv("LORVANTICA_HOME", home.c_str(), 1);
    }
}

// ---- Paired, interleaved runs -------------------------------------------------------------------
// On a shared machine a neighbour's build slows whichever contender happens to run at the time.
// Ours and the peer therefore run in alternation (the order swapped every round, so neither always
// runs on the other's warm caches), and the figure quoted is the median of the per-round ratios
// ours / peer (below 1: ours faster), wall and CPU time alike.

struct PairedTimes {
    std::vector<double> oursWall, peerWall, oursCpu, peerCpu;
};

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Wall and CPU seconds (this process's threads and the children it waited for) of one call.
template <class Fn>
std::pair<double, double> TimeOnce(Fn&& fn)
{
    const double c0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {wall, ProcessCpuSeconds() - c0};
}

// At least minRounds rounds and at least minSeconds in all (at most maxRounds). before, when given,
// runs untimed ahead of every timed call (dropping kept memory, removing an output, ...).
template <class Ours, class Peer, class Before>
PairedTimes RunPaired(int minRounds, double minSeconds, int maxRounds, Ours&& ours, Peer&& peer, Before&& before)
{
    PairedTimes t;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < maxRounds; ++round) {
        if (round >= minRounds &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= minSeconds)
            break;
        for (int k = 0; k < 2; ++k) {
            const bool oursNow = (k == 0) == (round % 2 == 0);
            before();
            const auto [wall, cpu] = oursNow ? TimeOnce(ours) : TimeOnce(peer);
            (oursNow ? t.oursWall : t.peerWall).push_back(wall);
            (oursNow ? t.oursCpu : t.peerCpu).push_back(cpu);
        }
    }
    return t;
}

template <class Ours, class Peer>
PairedTimes RunPaired(int minRounds, double minSeconds, int maxRounds, Ours&& ours, Peer&& peer)
{
    return RunPaired(minRounds, minSeconds, maxRounds, ours, peer, [] {});
}

// The median of the per-round ratios a / b.
inline double MedianRatio(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> r;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (b[i] > 0)
            r.push_back(a[i] / b[i]);
    return Median(r);
}

// "paired LABEL: ours / PEER = R wall, C CPU (N rounds); ours X ms wall Y ms CPU, PEER ..." Returns
// the wall ratio.
inline double PrintPaired(const std::string& label, const std::string& peer, const PairedTimes& t)
{
    const double wall = MedianRatio(t.oursWall, t.peerWall), cpu = MedianRatio(t.oursCpu, t.peerCpu);
    std::printf("paired %s: ours / %s = %.2f wall, %.2f CPU (median of %zu interleaved rounds); ours %.1f ms wall "
                "%.1f ms CPU, %s %.1f ms wall %.1f ms CPU\n",
                label.c_str(), peer.c_str(), wall, cpu, t.oursWall.size(), 1000 * Median(t.oursWall),
                1000 * Median(t.oursCpu), peer.c_str(), 1000 * Median(t.peerWall), 1000 * Median(t.peerCpu));
    std::fflush(stdout);
    return wall;
}

} // namespace bench
