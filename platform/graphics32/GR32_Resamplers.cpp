#include "platform/graphics32/GR32_Resamplers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

typedef float v4f __attribute__((vector_size(16)));

constexpr double kPi = 3.14159265358979323846;
constexpr int kTableSteps = 1024;
// Scratch memory one stretch may use for weights and float rows before it falls back to nearest
// neighbour (only absurd shapes, such as a million-pixel-wide strip shrunk to a dot, get there).
constexpr uint64_t kMaxScratchBytes = uint64_t(512) << 20;

double Sinc(double x)
{
    if (x == 0)
        return 1;
    x *= kPi;
    return std::sin(x) / x;
}

// Per alpha, the factors {a + 1, a + 1, a + 1, 1} that Premultiply applies (built at compile time,
// so no start-up order matters).
struct AlphaFactors {
    alignas(16) float f[256][4];
};
constexpr AlphaFactors kAlphaFactors = [] {
    AlphaFactors t{};
    for (int a = 0; a < 256; ++a)
        t.f[a][0] = t.f[a][1] = t.f[a][2] = float(a + 1), t.f[a][3] = 1.0f;
    return t;
}();

// Colour channels weighted by alpha + 1, alpha itself last; lanes in memory order b, g, r, a.
inline v4f Premultiply(TColor32 c)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(c)), zero), zero);
    const v4f v = (v4f)_mm_cvtepi32_ps(lanes);
#else
    const v4f v = {float(c & 0xFF), float((c >> 8) & 0xFF), float((c >> 16) & 0xFF), float(c >> 24)};
#endif
    v4f m;
    std::memcpy(&m, kAlphaFactors.f[c >> 24], sizeof m);
    return v * m;
}

inline uint32_t ToByte(float x) { return x <= 0 ? 0u : x >= 255 ? 255u : uint32_t(x + 0.5f); }

// Undoes Premultiply for a sum whose weights add up to 1: the colour weights add up to alpha + 1.
inline TColor32 Finish(v4f v)
{
    const float a = v[3];
    const float inv = 1.0f / std::max(a + 1.0f, 1.0f);
    return ToByte(v[0] * inv) | (ToByte(v[1] * inv) << 8) | (ToByte(v[2] * inv) << 16) | (ToByte(a) << 24);
}

// The taps of one axis: output index (absolute in the target) to source taps (absolute in the source).
struct Axis {
    int outLo = 0, outHi = 0;
    bool identity = false; // source index = offset + output index
    int offset = 0;
    int stride = 0;
    std::vector<int> first, count;
    std::vector<float> weights;
    int spanLo = 0, spanHi = 0;

    int Outputs() const { return outHi - outLo; }
    int MaxTaps() const { return identity ? 1 : stride; }
};

// Builds the taps; false when nothing of the source is visible in the target.
bool BuildAxis(Axis& a, int dstStart, int64_t dstLen, int dstLimit, int srcStart, int64_t srcLen, int srcLimit,
               TStretchFilter filter, bool nearest)
{
    const int64_t lo = std::max<int64_t>(srcStart, 0), hi = std::min<int64_t>(int64_t(srcStart) + srcLen, srcLimit);
    if (lo >= hi || dstLen <= 0 || srcLen <= 0)
        return false;
    const double scale = double(srcLen) / dstLen;
    auto centre = [&](int64_t i) { return srcStart + (double(i) + 0.5) * scale; };
    // Outputs whose centres fall inside [lo, hi) of the source.
    int64_t iLo = std::max<int64_t>(0, int64_t(std::ceil((lo - srcStart) / scale - 0.5)) - 1);
    while (iLo < dstLen && centre(iLo) < lo)
        ++iLo;
    int64_t iHi = std::min<int64_t>(dstLen, int64_t(std::ceil((hi - srcStart) / scale - 0.5)) + 1);
    while (iHi > iLo && centre(iHi - 1) >= hi)
        --iHi;
    const int64_t outLo = std::max<int64_t>({int64_t(dstStart) + iLo, 0});
    const int64_t outHi = std::min<int64_t>({int64_t(dstStart) + iHi, dstLimit});
    if (outLo >= outHi)
        return false;
    a.outLo = int(outLo);
    a.outHi = int(outHi);
    const int n = a.Outputs();
    if (srcLen == dstLen) {
        a.identity = true;
        a.offset = int(int64_t(srcStart) - dstStart);
        a.spanLo = a.offset + a.outLo;
        a.spanHi = a.offset + a.outHi;
        return true;
    }
    const double fscale = std::max(scale, 1.0), support = KernelRadius(filter) * fscale;
    const double stride = std::ceil(2 * support) + 2;
    // A shape that would need a huge weight table (a long strip shrunk to a few pixels) is
    // sampled instead of filtered, before anything is allocated.
    if (!nearest && double(n) * stride * sizeof(float) > double(kMaxScratchBytes) / 8)
        nearest = true;
    a.first.assign(n, 0);
    a.count.assign(n, 1);
    if (nearest) {
        a.stride = 1;
        a.weights.assign(n, 1.0f);
        for (int i = 0; i < n; ++i)
            a.first[i] = int(std::clamp<int64_t>(int64_t(std::floor(centre(int64_t(a.outLo) - dstStart + i))), lo, hi - 1));
    } else {
        a.stride = int(stride);
        a.weights.assign(size_t(n) * a.stride, 0.0f);
        std::vector<double> w(a.stride);
        for (int i = 0; i < n; ++i) {
            const double c = centre(int64_t(a.outLo) - dstStart + i);
            const int64_t j0 = int64_t(std::floor(c - support - 0.5)) + 1;
            const int64_t j1 = int64_t(std::ceil(c + support - 0.5)) - 1;
            const int64_t f = std::clamp(j0, lo, hi - 1), l = std::clamp(j1, lo, hi - 1);
            const int taps = int(l - f + 1);
            std::fill(w.begin(), w.begin() + taps, 0.0);
            double sum = 0;
            for (int64_t j = j0; j <= j1; ++j) {
                const double k = KernelValue(filter, (double(j) + 0.5 - c) / fscale);
                w[size_t(std::clamp(j, lo, hi - 1) - f)] += k; // taps past the edge repeat the edge pixel
                sum += k;
            }
            a.first[i] = int(f);
            if (std::fabs(sum) < 1e-9) {
                a.first[i] = int(std::clamp<int64_t>(int64_t(std::floor(c)), lo, hi - 1));
                a.weights[size_t(i) * a.stride] = 1.0f;
                continue;
            }
            a.count[i] = taps;
            for (int k = 0; k < taps; ++k)
                a.weights[size_t(i) * a.stride + k] = float(w[k] / sum);
        }
    }
    a.spanLo = a.first.front();
    a.spanHi = a.first.back() + a.count.back();
    for (int i = 0; i < n; ++i)
        a.spanHi = std::max(a.spanHi, a.first[i] + a.count[i]);
    return true;
}

typedef float v8f __attribute__((vector_size(32)));

// The two hot loops are written once and built twice on x86-64: for the baseline processor and
// for AVX2 with FMA, picked once at run time (no ifunc, which sanitizers and early loading dislike).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QN_WIDE_TARGET 1
#endif

// One row of the horizontal pass: out[i] = sum over k < count[i] of line[first[i] - lo + k] x w[k]
// with w advancing by stride per output. Two taps share one eight-lane operation.
inline __attribute__((always_inline)) void FilterRowBody(const v4f* line, const v4f* w, const int* first,
                                                        const int* count, int stride, int lo, int outW, v4f* out)
{
    for (int i = 0; i < outW; ++i, w += stride) {
        const v4f* p = line + (first[i] - lo);
        const int n = count[i];
        // Two neighbouring taps as one eight-lane value (passed by reference: no vector ABI).
        auto mul = [](v8f& sum, const v4f* a, const v4f* b) {
            v8f x, y;
            std::memcpy(&x, a, sizeof x);
            std::memcpy(&y, b, sizeof y);
            sum += x * y;
        };
        // Four running sums, so the additions do not wait on one another.
        v8f s0 = {0, 0, 0, 0, 0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
        int k = 0;
        for (; k + 8 <= n; k += 8) {
            mul(s0, p + k, w + k);
            mul(s1, p + k + 2, w + k + 2);
            mul(s2, p + k + 4, w + k + 4);
            mul(s3, p + k + 6, w + k + 6);
        }
        for (; k + 2 <= n; k += 2)
            mul(s0, p + k, w + k);
        const v8f s = (s0 + s1) + (s2 + s3);
        v4f lo4, hi4;
        std::memcpy(&lo4, &s, sizeof lo4);
        std::memcpy(&hi4, reinterpret_cast<const char*>(&s) + sizeof lo4, sizeof hi4);
        v4f r = lo4 + hi4;
        if (k < n)
            r += p[k] * w[k];
        out[i] = r;
    }
}

// One row of the vertical pass: acc[i] = sum over k < n of rows[k][i] x w[k], four rows per sweep
// over the sums and two pixels per eight-lane operation.
inline __attribute__((always_inline)) void FilterColumnBody(const v4f* const* rows, const float* w, int n,
                                                           int outW, v4f* acc)
{
    auto at = [](const v4f* row, int i, v8f& v) { std::memcpy(&v, row + i, sizeof v); };
    const v4f zero4 = {0, 0, 0, 0};
    std::fill(acc, acc + outW, zero4);
    int k = 0;
    for (; k < n; k += 4) {
        const int m = std::min(4, n - k);
        const v4f* p[4] = {rows[k], m > 1 ? rows[k + 1] : rows[k], m > 2 ? rows[k + 2] : rows[k],
                           m > 3 ? rows[k + 3] : rows[k]};
        const float w0 = w[k], w1 = m > 1 ? w[k + 1] : 0, w2 = m > 2 ? w[k + 2] : 0, w3 = m > 3 ? w[k + 3] : 0;
        int i = 0;
        for (; i + 2 <= outW; i += 2) {
            v8f a, x0, x1, x2, x3;
            at(acc, i, a);
            at(p[0], i, x0);
            at(p[1], i, x1);
            at(p[2], i, x2);
            at(p[3], i, x3);
            a += (x0 * w0 + x1 * w1) + (x2 * w2 + x3 * w3);
            std::memcpy(acc + i, &a, sizeof a);
        }
        for (; i < outW; ++i)
            acc[i] += (p[0][i] * w0 + p[1][i] * w1) + (p[2][i] * w2 + p[3][i] * w3);
    }
}

void FilterRowBase(const v4f* line, const v4f* w, const int* first, const int* count, int stride, int lo, int outW,
                   v4f* out)
{
    FilterRowBody(line, w, first, count, stride, lo, outW, out);
}

void FilterColumnBase(const v4f* const* rows, const float* w, int n, int outW, v4f* acc)
{
    FilterColumnBody(rows, w, n, outW, acc);
}

#ifdef QN_WIDE_TARGET
__attribute__((target("avx2,fma"))) void FilterRowWide(const v4f* line, const v4f* w, const int* first,
                                                       const int* count, int stride, int lo, int outW, v4f* out)
{
    FilterRowBody(line, w, first, count, stride, lo, outW, out);
}

__attribute__((target("avx2,fma"))) void FilterColumnWide(const v4f* const* rows, const float* w, int n, int outW,
                                                          v4f* acc)
{
    FilterColumnBody(rows, w, n, outW, acc);
}

bool HasWide()
{
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return wide;
}
#endif

void FilterRow(const v4f* line, const v4f* w, const int* first, const int* count, int stride, int lo, int outW,
               v4f* out)
{
#ifdef QN_WIDE_TARGET
    if (HasWide())
        return FilterRowWide(line, w, first, count, stride, lo, outW, out);
#endif
    FilterRowBase(line, w, first, count, stride, lo, outW, out);
}

void FilterColumn(const v4f* const* rows, const float* w, int n, int outW, v4f* acc)
{
#ifdef QN_WIDE_TARGET
    if (HasWide())
        return FilterColumnWide(rows, w, n, outW, acc);
#endif
    FilterColumnBase(rows, w, n, outW, acc);
}

unsigned WorkerCount(int rows, int64_t work)
{
    if (work < (int64_t(1) << 22) || rows < 16)
        return 1;
    unsigned hw = std::thread::hardware_concurrency();
    return std::max(1u, std::min({hw == 0 ? 1u : hw, 16u, unsigned(rows / 8)}));
}

} // namespace

double KernelRadius(TStretchFilter filter)
{
    switch (filter) {
    case sfNearest: return 0.5;
    case sfLinear: return 1;
    case sfLanczos: return 3;
    default: return 2;
    }
}

double KernelValue(TStretchFilter filter, double x)
{
    x = std::fabs(x);
    switch (filter) {
    case sfNearest:
        return x < 0.5 ? 1 : 0;
    case sfLinear:
        return x < 1 ? 1 - x : 0;
    case sfSpline: // cubic B-spline
        if (x < 1)
            return 2.0 / 3 - x * x + x * x * x / 2;
        return x < 2 ? (2 - x) * (2 - x) * (2 - x) / 6 : 0;
    case sfLanczos: // three lobes
        return x < 3 ? Sinc(x) * Sinc(x / 3) : 0;
    case sfMitchell: // B = C = 1/3
        if (x < 1)
            return (7 * x * x * x - 12 * x * x + 16.0 / 3) / 6;
        return x < 2 ? (-7.0 / 3 * x * x * x + 12 * x * x - 20 * x + 32.0 / 3) / 6 : 0;
    }
    return 0;
}

namespace {

// Runs body(k, n) for k = 0..n-1, k = 0 on this thread, the others on threads of their own when they
// can be had (otherwise here, one after the other). The first exception is passed on after all ended.
void RunWorkers(unsigned n, const std::function<void(int, int)>& body)
{
    if (n <= 1) {
        body(0, 1);
        return;
    }
    std::vector<std::exception_ptr> errors(n);
    std::vector<std::thread> threads;
    auto run = [&](unsigned k) {
        try {
            body(int(k), int(n));
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    unsigned started = 1;
    try {
        for (; started < n; ++started)
            threads.emplace_back(run, started);
    } catch (...) {
        // No more threads to be had: the remaining workers run here.
    }
    run(0);
    for (unsigned k = started; k < n; ++k)
        run(k);
    for (std::thread& th : threads)
        th.join();
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
}

} // namespace

void ParallelRows(int rows, int64_t work, const std::function<void(int, int)>& body)
{
    if (rows <= 0)
        return;
    const unsigned n = WorkerCount(rows, work);
    RunWorkers(n, [&](int k, int count) { body(int(int64_t(rows) * k / count), int(int64_t(rows) * (k + 1) / count)); });
}

void StretchTransfer(TBitmap32& dst, const TRect& dstRect, const TBitmap32& src, const TRect& srcRect,
                     TStretchFilter filter, const TPixelCombiner& combiner)
{
    if (dst.Empty() || src.Empty() || dstRect.IsEmpty() || srcRect.IsEmpty())
        return;
    // Sizes in 64 bits: rectangles reaching far beyond the bitmaps must not wrap round.
    const int64_t dstW = int64_t(dstRect.Right) - dstRect.Left, dstH = int64_t(dstRect.Bottom) - dstRect.Top;
    const int64_t srcW = int64_t(srcRect.Right) - srcRect.Left, srcH = int64_t(srcRect.Bottom) - srcRect.Top;
    bool nearest = filter == sfNearest;
    Axis ax, ay;
    auto build = [&] {
        ax = Axis();
        ay = Axis();
        return BuildAxis(ax, dstRect.Left, dstW, dst.Width(), srcRect.Left, srcW, src.Width(), filter, nearest) &&
               BuildAxis(ay, dstRect.Top, dstH, dst.Height(), srcRect.Top, srcH, src.Height(), filter, nearest);
    };
    if (!build())
        return;
    const int outW = ax.Outputs(), outH = ay.Outputs();
    const unsigned workers = WorkerCount(outH, int64_t(outW) * outH * (ax.MaxTaps() + ay.MaxTaps()));
    if (!nearest) {
        const uint64_t tables = uint64_t(ax.weights.size()) * 28 + uint64_t(ay.weights.size()) * 12;
        const uint64_t perWorker = (uint64_t(ax.spanHi - ax.spanLo) + uint64_t(outW) * (ay.MaxTaps() + 1)) * 16;
        if (tables + perWorker * workers > kMaxScratchBytes) {
            nearest = true;
            build();
        }
    }

    if (nearest || (ax.identity && ay.identity)) {
        ParallelRows(outH, int64_t(outW) * outH, [&](int r0, int r1) {
            std::vector<TColor32> row(outW);
            for (int r = r0; r < r1; ++r) {
                const int y = ay.outLo + r;
                const TColor32* s = src.ScanLine(ay.identity ? ay.offset + y : ay.first[r]);
                if (ax.identity)
                    std::copy(s + ax.offset + ax.outLo, s + ax.offset + ax.outHi, row.begin());
                else
                    for (int i = 0; i < outW; ++i)
                        row[i] = s[ax.first[i]];
                combiner.Line(row.data(), dst.PixelPtr(ax.outLo, y), outW);
            }
        });
        return;
    }

    // The horizontal weights spread over four lanes, read straight into the multiplications.
    std::vector<v4f> wx(ax.weights.size());
    for (size_t i = 0; i < wx.size(); ++i)
        wx[i] = v4f{ax.weights[i], ax.weights[i], ax.weights[i], ax.weights[i]};

    // Tiles of output columns and rows, several per thread and handed out as threads come free, so a
    // thread that the system slows down does not hold up the rest. Each tile filters the source rows
    // and columns it needs; neighbouring tiles share only a filter's width of them.
    int colTiles = 1, rowTiles = 1;
    if (workers > 1) {
        const double want = 4.0 * workers;
        colTiles = std::clamp(int(std::lround(std::sqrt(want * outW / outH))), 1, std::max(1, outW / 64));
        rowTiles = std::clamp(int(std::ceil(want / colTiles)), 1, std::max(1, outH / 16));
    }
    auto edge = [](int total, int parts, int k) { return int(int64_t(total) * k / parts); };
    struct Span {
        int c0, c1, lo, hi;
    };
    std::vector<Span> spans(colTiles);
    int maxCols = 0, maxSpan = 0;
    for (int c = 0; c < colTiles; ++c) {
        Span& sp = spans[c];
        sp.c0 = edge(outW, colTiles, c);
        sp.c1 = edge(outW, colTiles, c + 1);
        if (ax.identity) {
            sp.lo = ax.offset + ax.outLo + sp.c0;
            sp.hi = ax.offset + ax.outLo + sp.c1;
        } else {
            sp.lo = ax.first[sp.c0];
            sp.hi = sp.lo;
            for (int i = sp.c0; i < sp.c1; ++i)
                sp.hi = std::max(sp.hi, ax.first[i] + ax.count[i]);
        }
        maxCols = std::max(maxCols, sp.c1 - sp.c0);
        maxSpan = std::max(maxSpan, sp.hi - sp.lo);
    }

    const int tiles = colTiles * rowTiles;
    std::atomic<int> nextTile{0};
    auto worker = [&](int, int) {
        const int ringRows = ay.MaxTaps();
        std::vector<v4f> line(ax.identity ? 0 : maxSpan);
        std::vector<v4f> ring(size_t(ringRows) * maxCols), acc(maxCols);
        std::vector<const v4f*> rows(ringRows);
        std::vector<TColor32> out(maxCols);
        for (int t = nextTile++; t < tiles; t = nextTile++) {
            const Span& sp = spans[t % colTiles];
            const int r0 = edge(outH, rowTiles, t / colTiles), r1 = edge(outH, rowTiles, t / colTiles + 1);
            const int cw = sp.c1 - sp.c0;

            auto horizontal = [&](int sy, v4f* o) {
                const TColor32* s = src.ScanLine(sy);
                if (ax.identity) {
                    for (int i = 0; i < cw; ++i)
                        o[i] = Premultiply(s[sp.lo + i]);
                    return;
                }
                for (int j = sp.lo; j < sp.hi; ++j)
                    line[j - sp.lo] = Premultiply(s[j]);
                FilterRow(line.data(), wx.data() + size_t(sp.c0) * ax.stride, ax.first.data() + sp.c0,
                          ax.count.data() + sp.c0, ax.stride, sp.lo, cw, o);
            };

            int next = 0; // the next source row to filter into the ring
            bool started = false;
            for (int r = r0; r < r1; ++r) {
                const int y = ay.outLo + r;
                if (ay.identity) {
                    horizontal(ay.offset + y, acc.data());
                } else {
                    const int f = ay.first[r], n = ay.count[r];
                    if (!started || next < f)
                        next = f;
                    started = true;
                    for (; next < f + n; ++next)
                        horizontal(next, ring.data() + size_t(next % ringRows) * cw);
                    for (int k = 0; k < n; ++k)
                        rows[k] = ring.data() + size_t((f + k) % ringRows) * cw;
                    FilterColumn(rows.data(), ay.weights.data() + size_t(r) * ay.stride, n, cw, acc.data());
                }
                for (int i = 0; i < cw; ++i)
                    out[i] = Finish(acc[i]);
                combiner.Line(out.data(), dst.PixelPtr(ax.outLo + sp.c0, y), cw);
            }
        }
    };
    RunWorkers(workers, worker);
}

TPointSampler::TPointSampler(const TBitmap32& src, const TRect& clampRect, TStretchFilter filter)
    : src_(src), clamp_(IntersectRect(clampRect, src.BoundsRect())), filter_(filter), radius_(KernelRadius(filter))
{
    if (filter_ != sfNearest) {
        table_.resize(size_t(radius_ * kTableSteps) + 2);
        for (size_t i = 0; i < table_.size(); ++i)
            table_[i] = float(KernelValue(filter_, double(i) / kTableSteps));
        table_.back() = 0;
    }
}

TColor32 TPointSampler::Sample(double u, double v) const
{
    if (clamp_.IsEmpty())
        return 0;
    const double ru = std::nearbyint(u), rv = std::nearbyint(v);
    // Whole positions (within rounding noise) read the pixel itself, so quarter turns and
    // shifts by whole pixels copy exactly whatever the filter.
    if (filter_ == sfNearest || (std::fabs(u - ru) < 1e-6 && std::fabs(v - rv) < 1e-6)) {
        const double x = filter_ == sfNearest ? std::floor(u + 0.5) : ru, y = filter_ == sfNearest ? std::floor(v + 0.5) : rv;
        return src_.Pixel(int(std::clamp<double>(x, clamp_.Left, clamp_.Right - 1)),
                          int(std::clamp<double>(y, clamp_.Top, clamp_.Bottom - 1)));
    }
    constexpr int kMaxTaps = 8;
    int xs[kMaxTaps], ys[kMaxTaps];
    float wx[kMaxTaps], wy[kMaxTaps];
    auto taps = [&](double c, int lo, int hi, int* idx, float* w) {
        const int64_t j0 = int64_t(std::floor(c - radius_)) + 1;
        int n = 0;
        for (int64_t j = j0; j < c + radius_ && n < kMaxTaps; ++j) {
            const double d = std::fabs(double(j) - c);
            idx[n] = int(std::clamp<int64_t>(j, lo, hi - 1));
            w[n++] = table_[std::min(size_t(d * kTableSteps + 0.5), table_.size() - 1)];
        }
        return n;
    };
    const int nx = taps(u, clamp_.Left, clamp_.Right, xs, wx);
    const int ny = taps(v, clamp_.Top, clamp_.Bottom, ys, wy);
    float sx = 0, sy = 0;
    for (int i = 0; i < nx; ++i)
        sx += wx[i];
    for (int i = 0; i < ny; ++i)
        sy += wy[i];
    if (std::fabs(sx) < 1e-6f || std::fabs(sy) < 1e-6f)
        return src_.Pixel(int(std::clamp<double>(ru, clamp_.Left, clamp_.Right - 1)),
                          int(std::clamp<double>(rv, clamp_.Top, clamp_.Bottom - 1)));
    v4f sum = {0, 0, 0, 0};
    for (int j = 0; j < ny; ++j) {
        const TColor32* row = src_.ScanLine(ys[j]);
        v4f rs = {0, 0, 0, 0};
        for (int i = 0; i < nx; ++i)
            rs += Premultiply(row[xs[i]]) * wx[i];
        sum += rs * wy[j];
    }
    return Finish(sum * (1.0f / (sx * sy)));
}
