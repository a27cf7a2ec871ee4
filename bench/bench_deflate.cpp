// The deflate engine against zlib on the same inputs: inflate of zlib's level-6 stream, and
// compression against zlib level 6. Counters: time_vs_zlib (ours / zlib) and size_vs_zlib.
#include "bench/BenchSupport.h"
#include "imaging/Deflate.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Photo-like rows: smooth gradients with a little noise, as PNG image data looks before filtering.
Bytes input(size_t size)
{
    std::mt19937 rng(42);
    Bytes v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = uint8_t((i % 3072) / 12 + (i / 3072) % 64 + (rng() & 7));
    return v;
}

Bytes zlibDeflate(const Bytes& in, int level)
{
    z_stream s{};
    deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&s, uLong(in.size())));
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = uInt(in.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

void zlibInflate(const Bytes& packed, Bytes& out)
{
    z_stream s{};
    inflateInit2(&s, -15);
    s.next_in = const_cast<Bytef*>(packed.data());
    s.avail_in = uInt(packed.size());
    size_t done = 0;
    for (;;) {  // 64 KB reads, as the engine's callers read
        s.next_out = out.data() + done;
        s.avail_out = uInt(std::min<size_t>(65536, out.size() - done));
        const int r = inflate(&s, Z_NO_FLUSH);
        done = s.total_out;
        if (r != Z_OK)
            break;
    }
    inflateEnd(&s);
}

void ourInflate(const Bytes& packed, Bytes& out)
{
    TReadOnlyMemoryStream m(packed.data(), int64_t(packed.size()));
    TDeflateStream d(m, 0);
    int64_t done = 0, n;
    while ((n = d.Read(out.data() + done, std::min<int64_t>(65536, int64_t(out.size()) - done))) > 0)
        done += n;
}

Bytes ourDeflate(const Bytes& in)
{
    TMemoryStream m;
    TDeflateStream d(m, 1);
    d.WriteBuffer(in.data(), int64_t(in.size()));
    d.Finish();
    return std::move(m.Data());
}

void BM_Inflate(benchmark::State& state)
{
    const Bytes data = input(size_t(state.range(0)));
    const Bytes packed = zlibDeflate(data, 6);
    Bytes out(data.size());
    const double zlib = bench::SecondsPerRun([&] { zlibInflate(packed, out); }, 0.2);
    const auto start = Clock::now();
    for (auto _ : state) {
        ourInflate(packed, out);
        benchmark::DoNotOptimize(out.data());
    }
    const double ours = std::chrono::duration<double>(Clock::now() - start).count() / double(state.iterations());
    state.counters["time_vs_zlib"] = ours / zlib;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_Deflate(benchmark::State& state)
{
    const Bytes data = input(size_t(state.range(0)));
    size_t zlibSize = 0, ourSize = 0;
    const double zlib = bench::SecondsPerRun([&] { zlibSize = zlibDeflate(data, 6).size(); }, 0.2);
    const auto start = Clock::now();
    for (auto _ : state) {
        const Bytes packed = ourDeflate(data);
        ourSize = packed.size();
        benchmark::DoNotOptimize(packed.data());
    }
    const double ours = std::chrono::duration<double>(Clock::now() - start).count() / double(state.iterations());
    state.counters["time_vs_zlib"] = ours / zlib;
    state.counters["size_vs_zlib"] = double(ourSize) / double(zlibSize);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

}  // namespace

BENCHMARK(BM_Inflate)->Arg(1 << 10)->Arg(64 << 10)->Arg(4 << 20)->Arg(24 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deflate)->Arg(1 << 10)->Arg(64 << 10)->Arg(4 << 20)->Arg(24 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
