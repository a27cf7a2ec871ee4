/*
 * The code works on TBitmap32 pixels in two ways. Small colour routines change one pixel from
 * numeric parameters and are driven by ForEachPixel32, while the other functions walk the picture
 * themselves, because each result depends on neighbours, on position or on a table. Some of those
 * overwrite the picture as they go, so their scan order is part of the result. Others build a
 * second bitmap or read a copy. The noise routines share one locked random generator. RunParked
 * bridges to operations that know only 24-bit bitmaps by taking the alpha off first and putting it
 * back afterwards.
 */
#include "editing/UEffects32.h"

#include "editing/EffectSupport.h"
#include "imaging/UColorModes.h"
#include "platform/graphics32/GR32_Resamplers.h"
#include "platform/graphics32/GR32_Transforms.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

inline TColor32 WithAlpha255(TColor32 c) { return c | 0xFF000000; }

// Each channel of an opaque pixel through one byte table.
inline TColor32 MapChannels(TColor32 c, const uint8_t* r, const uint8_t* g, const uint8_t* b)
{
    // The result has no alpha of the source pixel, so a caller that wants it kept must merge it
    // back, as AutoContrast does.
    return Color32(r[RedComponent(c)], g[GreenComponent(c)], b[BlueComponent(c)]);
}

// Held by Random and RandomSeed around every use of the generator, whose state changes with each
// number drawn.
std::mutex randomLock;
// Callers must hold randomLock. The generator starts from a fixed seed, so a process that never
// calls RandomSeed draws the same sequence on each run.
std::mt19937& Generator()
{
    static std::mt19937 generator(20261217u);
    return generator;
}

// The bitmap takes the pixels of result and keeps its own draw settings.
void AdoptPixels(TBitmap32& bitmap, TBitmap32& result)
{
    // The settings go into result first so that they arrive together with its pixels in the move
    // below. The caller must be finished with result by then.
    result.SetDrawMode(bitmap.DrawMode());
    result.SetCombineMode(bitmap.CombineMode());
    result.SetMasterAlpha(bitmap.MasterAlpha());
    result.SetOuterColor(bitmap.OuterColor());
    result.SetStretchFilter(bitmap.StretchFilter());
    bitmap = std::move(result);
}

// Clears the alpha byte before a colour goes to RGBToHSV. Despeckle32 reads the alpha from the
// bitmap again when it writes the pixel.
inline uint32_t PackRGB(TColor32 c) { return c & 0x00FFFFFF; }

// A numeric parameter as an integer, limited so that the conversion is always defined.
inline int IntParam(double v) { return std::isnan(v) ? 0 : int(std::clamp(v, -1e9, 1e9)); }

TColor32 FromHSV(const THSVColor& hsv, uint8_t alpha)
{
    // HSVToRGB fills the bytes with blue first, hence the reversed indexes below.
    uint8_t bgr[3] = {0, 0, 0};
    HSVToRGB(hsv, bgr);
    return Color32(bgr[2], bgr[1], bgr[0], alpha);
}

} // namespace

int Random(int n)
{
    if (n <= 0)
        return 0;
    std::lock_guard<std::mutex> guard(randomLock);
    // Both ends of the distribution are inclusive, so n - 1 is the top value. The early return
    // above is needed because n = 0 would give the invalid range 0..-1.
    return int(std::uniform_int_distribution<int>(0, n - 1)(Generator()));
}

void RandomSeed(uint32_t seed)
{
    std::lock_guard<std::mutex> guard(randomLock);
    Generator().seed(seed);
}

// Works on HSL fractions: dH is divided by 65534, dS and dL by 32767. Saturation and lightness are
// clamped to 0..1, but the hue is handed on as it comes out. A dL of 3700 raises the lightness by
// about 0.113.
void AdjustHSLPixel(TColor32& pixel, double dH, double dS, double dL)
{
    float h, s, l;
    RGBtoHSL(pixel, h, s, l);
    h = float(h + dH / 65534);
    s = std::clamp(float(s + dS / 32767), 0.0f, 1.0f);
    l = std::clamp(float(l + dL / 32767), 0.0f, 1.0f);
    pixel = HSLtoRGB(h, s, l);
}

void OffsetRGBPixel(TColor32& pixel, double dR, double dG, double dB)
{
    // IntParam drops the fraction and limits the offset to a thousand million either way, so
    // adding a channel value cannot overflow an int before ClampByte brings it back to 0..255.
    pixel = Color32(ClampByte(RedComponent(pixel) + IntParam(dR)), ClampByte(GreenComponent(pixel) + IntParam(dG)),
                    ClampByte(BlueComponent(pixel) + IntParam(dB)));
}

void GammaPixel(TColor32& pixel, double gamma, double, double)
{
    pixel = Color32(uint8_t(GammaCorrect(RedComponent(pixel), gamma)), uint8_t(GammaCorrect(GreenComponent(pixel), gamma)),
                    uint8_t(GammaCorrect(BlueComponent(pixel), gamma)));
}

// The complement inverts the alpha bits as well, so they are set to 255 afterwards.
void NegativePixel(TColor32& pixel, double, double, double) { pixel = WithAlpha255(~pixel); }

void SwapRedBluePixel(TColor32& pixel, double, double, double)
{
    pixel = Color32(BlueComponent(pixel), GreenComponent(pixel), RedComponent(pixel));
}

// -32768 / 32767 is just below -1, so the clamp brings any saturation down to exactly 0. The
// lightness rises slightly at the same time.
void GrayscalePixel(TColor32& pixel, double, double, double) { AdjustHSLPixel(pixel, 0, -32768, 3700); }

void SepiaPixel(TColor32& pixel, double, double, double)
{
    // The original colour has to go first: the second step then adds the same hue and saturation
    // shift, about 0.076 and 0.153, to a grey, so that pixels differ only in lightness.
    GrayscalePixel(pixel);
    AdjustHSLPixel(pixel, 5000, 5000, 0);
}

// Each channel gets its own offset. With n = 20 the draw is 0..19 and half is 10, so a channel
// moves by -10..9.
void ColorNoisePixel(TColor32& pixel, double n, double, double)
{
    const int range = IntParam(n), half = range / 2;
    // Three separate statements fix the order of the draws as red, green, blue. Inside one call's
    // arguments the order would be unspecified, and a seed could give different pictures.
    const int r = RedComponent(pixel) + Random(range) - half;
    const int g = GreenComponent(pixel) + Random(range) - half;
    const int b = BlueComponent(pixel) + Random(range) - half;
    pixel = Color32(ClampByte(r), ClampByte(g), ClampByte(b));
}

// One offset serves all three channels, so the noise changes brightness rather than tint. With n =
// 20 it is 0..19 minus 0..9, that is -9..19.
void MonoNoisePixel(TColor32& pixel, double n, double, double)
{
    // The first draw is stored before the second because the operands of a subtraction have no
    // fixed order of evaluation, and a repeated seed must give the same offsets.
    const int first = Random(IntParam(n));
    const int d = first - Random(IntParam(n) / 2);
    pixel = Color32(ClampByte(RedComponent(pixel) + d), ClampByte(GreenComponent(pixel) + d),
                    ClampByte(BlueComponent(pixel) + d));
}

void PosterizePixel(TColor32& pixel, double n, double, double)
{
    const int step = IntParam(n);
    if (step < 1) { // a step of 0 would divide by zero: nothing to posterize
        pixel = WithAlpha255(pixel);
        return;
    }
    // Moves a channel to the nearest multiple of step. With step 50, 130 goes to 150; the ties 75
    // and 125 both go to 100, the even multiple. With step 100, 255 rounds to 300 and is clamped
    // to 255.
    auto level = [step](int v) {
        int q = v / step;
        const int twice = 2 * (v % step);
        if (twice > step || (twice == step && (q & 1)))
            ++q; // Round, halves to even
        return ClampByte(q * step);
    };
    pixel = Color32(level(RedComponent(pixel)), level(GreenComponent(pixel)), level(BlueComponent(pixel)));
}

void SolarizePixel(TColor32& pixel, double threshold, double, double)
{
    const int mean = (RedComponent(pixel) + GreenComponent(pixel) + BlueComponent(pixel)) / 3;
    // The comparison is strict: with a threshold of 128, a pixel of mean 128 keeps its colour and
    // one of mean 129 is inverted. The mean itself is rounded down.
    if (mean > IntParam(threshold))
        NegativePixel(pixel);
    else
        pixel = WithAlpha255(pixel);
}

void TintPixel(TColor32& pixel, double tint, double, double)
{
    // A double holds every 32-bit value exactly, so the colour survives the trip as a parameter.
    // Clamping first keeps the conversion defined, and NaN becomes black.
    const TColor32 c = std::isnan(tint) ? 0 : TColor32(int64_t(std::clamp(tint, 0.0, 4294967295.0)));
    // A multiply: 255 in the tint leaves a channel alone and 0 blacks it out. A tint of 128 on 200
    // gives 25600 / 255 = 100, rounded down. The tint's top byte has no effect.
    pixel = Color32(uint8_t(RedComponent(c) * RedComponent(pixel) / 255), uint8_t(GreenComponent(c) * GreenComponent(pixel) / 255),
                    uint8_t(BlueComponent(c) * BlueComponent(pixel) / 255));
}

void ForEachPixel32(TBitmap32& bitmap, double p1, double p2, TPixelRoutine32 routine, double p3)
{
    if (bitmap.Empty() || !routine)
        return;
    auto rows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            TColor32* row = bitmap.ScanLine(y);
            for (int x = 0, w = bitmap.Width(); x < w; ++x) {
                // Saved before the call because the routines overwrite the whole pixel with alpha
                // 255.
                const TColor32 alpha = row[x] & 0xFF000000;
                routine(row[x], p1, p2, p3);
                row[x] = (row[x] & 0x00FFFFFF) | alpha;
            }
        }
    };
    // Noise draws its numbers in pixel order, so that one seed always gives the same picture.
    if (routine == ColorNoisePixel || routine == MonoNoisePixel)
        rows(0, bitmap.Height());
    else
        ParallelRows(bitmap.Height(), int64_t(bitmap.Width()) * bitmap.Height() * 16, rows);
}

void AutoContrast(TBitmap32& bitmap)
{
    constexpr double kGamma = 1.544;
    std::array<uint8_t, 256> lut;
    // The whole chain is worked out once per possible channel value, so the pixel loop needs only
    // three lookups.
    for (int v = 0; v < 256; ++v)
        lut[v] = uint8_t(GammaCorrect(255 - GammaCorrect(255 - v, kGamma), kGamma));
    ParallelRows(bitmap.Height(), int64_t(bitmap.Width()) * bitmap.Height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            TColor32* row = bitmap.ScanLine(y);
            for (int x = 0, w = bitmap.Width(); x < w; ++x)
                row[x] = (MapChannels(row[x], lut.data(), lut.data(), lut.data()) & 0x00FFFFFF) | (row[x] & 0xFF000000);
        }
    });
}

// Each pixel is drawn towards the one before it in scan order, then the pixel below is drawn
// towards the result. Both are written back at once, so a row has already been changed when its
// own turn comes. The order is therefore part of the effect, and the rows cannot be shared out
// among threads.
void Despeckle32(TBitmap32& bitmap, uint8_t tolerance)
{
    if (bitmap.Empty())
        return;
    const int t = tolerance, w = bitmap.Width(), h = bitmap.Height();
    // The running triple starts at the first pixel's own values, so its first averaging is a no-op.
    THSVColor p;
    RGBToHSV(p, PackRGB(bitmap.Pixel(0, 0)));
    // Only differences strictly smaller than t are averaged, so real edges stay. With t = 10 and
    // reference 100, 108 becomes 104 but 110 is left alone. A tolerance of 0 averages nothing.
    auto average = [t](int& a, int reference) {
        if (reference - t < a && a < reference + t)
            a = (a + reference) / 2;
    };
    for (int y = 0; y < h; ++y) {
        // The last row has no row below and uses itself. The second SetPixel then overwrites the
        // first there.
        const int n = y + 1 < h ? y + 1 : y;
        for (int x = 0; x < w; ++x) {
            THSVColor a, b;
            RGBToHSV(a, PackRGB(bitmap.Pixel(x, y)));
            RGBToHSV(b, PackRGB(bitmap.Pixel(x, n)));
            average(a.Hue, p.Hue);
            average(a.Saturation, p.Saturation);
            average(a.Value, p.Value);
            // The lower pixel is compared with the already averaged upper one. Its hue is left as
            // it is.
            average(b.Saturation, a.Saturation);
            average(b.Value, a.Value);
            // The running triple carries on from the end of one row to the start of the next; it
            // is not reset.
            p = a;
            bitmap.SetPixel(x, y, FromHSV(a, AlphaComponent(bitmap.Pixel(x, y))));
            bitmap.SetPixel(x, n, FromHSV(b, AlphaComponent(bitmap.Pixel(x, n))));
        }
    }
}

namespace {

// Tent weights m - |i| for i = -n..n (m = radius + 1, n the largest integer below m), normalised.
std::vector<float> BuildTentKernel(double radius)
{
    // Radius 2 gives m = 3, n = 2 and weights 1, 2, 3, 2, 1 over 9. Radius 1.5 gives m = 2.5, also
    // n = 2, with 0.5, 1.5, 2.5, 1.5, 0.5 over 6.5.
    const double m = radius + 1;
    int n = int(std::trunc(m));
    // For a whole m the outermost weight m - n would be 0, so that tap is left out.
    if (m == std::trunc(m))
        --n;
    std::vector<float> w(size_t(2 * n + 1));
    float sum = 0;
    for (int i = -n; i <= n; ++i) {
        w[size_t(i + n)] = float(m - std::abs(i));
        sum += w[size_t(i + n)];
    }
    // Weights that add up to 1 keep the brightness of even areas unchanged.
    for (float& v : w)
        v /= sum;
    return w;
}

} // namespace

void TentBlur32(TBitmap32& bitmap, double radius)
{
    if (bitmap.Empty())
        return;
    // Written as a negation so that NaN is caught too and becomes 1, like zero and negative
    // values.
    if (!(radius > 0))
        radius = 1;
    if (radius > 99)
        radius = 99;
    const std::vector<float> w = BuildTentKernel(radius);
    const int n = int(w.size() / 2), width = bitmap.Width(), height = bitmap.Height();
    const size_t line = size_t(width) * 3;
    // Bands of output rows, each with its own buffer of horizontal sums for the rows it reads, so
    // memory stays small and bands run on threads of their own. Bands read a copy of the input and
    // write only their own rows.
    const int band = std::max(32, 2 * n);
    const int bands = (height + band - 1) / band;
    const TBitmap32 source = bitmap;
    ParallelRows(bands, int64_t(width) * height * int64_t(w.size()) * 6, [&](int b0, int b1) {
        std::vector<float> sums;
        std::vector<float> padded((size_t(width) + 2 * size_t(n)) * 3);
        std::vector<float> acc(line);
        for (int k = b0; k < b1; ++k) {
            const int y0 = k * band, y1 = std::min(height, y0 + band);
            // With height 100 and n = 2 there are four bands of 32 rows. The last writes rows
            // 96..99 and reads 94..99.
            const int r0 = std::max(0, y0 - n), r1 = std::min(height, y1 + n);
            sums.assign(size_t(r1 - r0) * line, 0.0f);
            for (int r = r0; r < r1; ++r) {
                const TColor32* s = source.ScanLine(r);
                // Columns beyond the edges read the edge columns.
                for (int x = -n; x < width + n; ++x) {
                    const TColor32 c = s[std::clamp(x, 0, width - 1)];
                    float* p = &padded[size_t(x + n) * 3];
                    p[0] = RedComponent(c), p[1] = GreenComponent(c), p[2] = BlueComponent(c);
                }
                float* out = &sums[size_t(r - r0) * line];
                for (int i = -n; i <= n; ++i) {
                    const float wi = w[size_t(i + n)];
                    // Shifting the start of the padded row by i + n pixels lines up tap i for the
                    // whole row, so the inner loop runs straight through without edge tests.
                    const float* in = &padded[size_t(i + n) * 3];
                    for (size_t k = 0; k < line; ++k)
                        out[k] += wi * in[k];
                }
            }
            for (int y = y0; y < y1; ++y) {
                std::fill(acc.begin(), acc.end(), 0.0f);
                for (int i = -n; i <= n; ++i) {
                    const float wi = w[size_t(i + n)];
                    // The clamped row lies within r0..r1 - 1 for every y of the band, so
                    // subtracting r0 always lands inside sums.
                    const float* in = &sums[size_t(std::clamp(y + i, 0, height - 1) - r0) * line];
                    for (size_t k = 0; k < line; ++k)
                        acc[k] += wi * in[k];
                }
                TColor32* d = bitmap.ScanLine(y);
                for (int x = 0; x < width; ++x) {
                    const float* a = &acc[size_t(x) * 3];
                    auto byte = [](float v) { return ClampByte(int(std::nearbyint(v))); };
                    // The alpha comes from the output pixel itself, which has not been written
                    // yet.
                    d[x] = Color32(byte(a[0]), byte(a[1]), byte(a[2]), AlphaComponent(d[x]));
                }
            }
        }
    });
}

void Emboss32(TBitmap32& bitmap)
{
    const int w = bitmap.Width(), h = bitmap.Height();
    // The blue channel looks three columns to the right and one row down, so a smaller picture has
    // no pixel to work on. For the same reason the last row and the last three columns stay
    // unchanged.
    if (h < 2 || w < 4)
        return;
    // Rows must go from top to bottom: the row below has to be unchanged when it is read.
    for (int y = 0; y + 1 < h; ++y) {
        TColor32* row = bitmap.ScanLine(y);
        const TColor32* below = bitmap.ScanLine(y + 1);
        for (int x = 0; x + 3 < w; ++x) {
            const TColor32 c = row[x];
            // Half the difference around mid-grey: equal values give 255 >> 1 = 127, and the
            // extremes give 0 and 255, so no clamp is needed.
            const int r = (RedComponent(c) + 255 - RedComponent(below[x + 1])) >> 1;
            const int g = (GreenComponent(c) + 255 - GreenComponent(below[x + 2])) >> 1;
            const int b = (BlueComponent(c) + 255 - BlueComponent(below[x + 3])) >> 1;
            row[x] = Color32(uint8_t(r), uint8_t(g), uint8_t(b), AlphaComponent(c));
        }
    }
}

void Mosaic32(TBitmap32& bitmap, int size)
{
    if (size <= 1 || bitmap.Empty())
        return;
    const int w = bitmap.Width(), h = bitmap.Height();
    for (int by = 0; by < h; by += size) {
        for (int y = by; y < std::min(h, by + size); ++y) {
            TColor32* row = bitmap.ScanLine(y);
            // Reading the block's top row while writing it does no harm, because its left pixel is
            // given the colour it already has. Blocks at the right and bottom edges are simply cut
            // short.
            const TColor32* top = bitmap.ScanLine(by);
            for (int bx = 0; bx < w; bx += size) {
                const TColor32 colour = top[bx] & 0x00FFFFFF;
                for (int x = bx; x < std::min(w, bx + size); ++x)
                    row[x] = (row[x] & 0xFF000000) | colour;
            }
        }
    }
}

void SplitBlur32(TBitmap32& bitmap, int n)
{
    // A negative distance would reach past the bottom and right edges; it blurs nothing.
    if (n <= 0 || bitmap.Empty())
        return;
    const int w = bitmap.Width(), h = bitmap.Height();
    // Because the picture is overwritten during the scan, samples from rows above are already
    // blurred while those from rows below are mostly still original.
    for (int y = 0; y < h; ++y) {
        // In 64 bits: a huge distance must not wrap round.
        const int u = int64_t(y) - n < 0 ? y : y - n;
        const int d = int64_t(y) + n >= h ? y : y + n;
        for (int x = 0; x < w; ++x) {
            // A sample that would fall outside uses the pixel's own column, not the edge column:
            // with n = 4, x = 2 reads column 2 rather than 0. Rows are handled in the same way.
            const int l = int64_t(x) - n < 0 ? x : x - n;
            const int r = int64_t(x) + n >= w ? x : x + n;
            const TColor32 s[4] = {bitmap.Pixel(l, u), bitmap.Pixel(l, d), bitmap.Pixel(r, u), bitmap.Pixel(r, d)};
            TColor32 result = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                uint32_t sum = 0;
                for (TColor32 c : s)
                    sum += (c >> shift) & 0xFF;
                // Four bytes add up to at most 1020, and 1020 >> 2 is 255, so no channel spills
                // into the next. The mean is rounded down.
                result |= (sum >> 2) << shift;
            }
            bitmap.SetPixel(x, y, result);
        }
    }
}

void RotateFree32(TBitmap32& bitmap, TColor32 background, double angle)
{
    const int w = bitmap.Width(), h = bitmap.Height();
    // A single row or column would make the fitting scale divide by zero.
    if (w < 2 || h < 2 || !std::isfinite(angle))
        return;
    // Whole turns dropped first, so that a huge angle still turns the picture.
    angle = std::fmod(angle, 360.0);
    const float a = float(angle * 3.14159265358979323846 / 180);
    const float c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
    // The denominators are the width and height of the box around the turned picture, and the
    // smaller ratio makes both fit. For 200 x 100 at 90 degrees they are 99 and 199, so the scale
    // is min(200 / 99, 100 / 199), about 0.503.
    const float scale = std::min(float(w) / (c * float(w - 1) + s * float(h - 1)),
                                 float(h) / (s * float(w - 1) + c * float(h - 1)));
    TAffineTransformation t;
    t.SrcRect = TFloatRect{0, 0, double(w), double(h)};
    // The centre moves to the origin before the turn and the scaling, and back afterwards. In
    // another order the picture would turn about its corner and drift out of view.
    t.Translate(-(w - 1) / 2.0, -(h - 1) / 2.0);
    t.Rotate(0, 0, angle);
    t.Scale(scale, scale);
    t.Translate((w - 1) / 2.0, (h - 1) / 2.0);
    TBitmap32 result(w, h);
    // The background has to be in place before Transform, since the turned picture leaves corners
    // uncovered.
    result.Clear(background);
    Transform(result, bitmap, t);
    AdoptPixels(bitmap, result);
}

void EraseRect32(TBitmap32& bitmap, const TRect& rect) { bitmap.FillRectS(rect, 0x00FFFFFF); }

void CropBitmap32(TBitmap32& bitmap, const TRect& rect)
{
    // The result has the rectangle's size: what lies outside the picture stays transparent black,
    // so a rectangle reaching past the edge loses nothing of the picture and keeps its own size.
    const int64_t w = int64_t(rect.Right) - rect.Left, h = int64_t(rect.Bottom) - rect.Top;
    if (w <= 0 || h <= 0)
        return;
    if (w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max())
        throw EOutOfMemory("Bitmap too large (" + std::to_string(w) + " x " + std::to_string(h) + ")");
    TBitmap32 result;
    result.SetSize(int(w), int(h)); // zero-filled
    // For a 100 x 100 picture and a rectangle from (-10, 20) to (50, 120), the result is 60 x 100.
    // The overlap, columns 0..49 and rows 20..99, lands at (10, 0), and the rest stays zero.
    const TRect r = IntersectRect(rect, bitmap.BoundsRect());
    if (!r.IsEmpty())
        for (int y = r.Top; y < r.Bottom; ++y)
            std::copy(bitmap.PixelPtr(r.Left, y), bitmap.PixelPtr(r.Right, y),
                      result.PixelPtr(r.Left - rect.Left, y - rect.Top));
    AdoptPixels(bitmap, result);
}

void AlphaToMask(TBitmap& picture, TBitmap& mask)
{
    picture.SetPixelFormat(pf32bit);
    // Emptied before the format change, so that the mask's old pixels play no part.
    mask.SetSize(0, 0);
    mask.SetPixelFormat(pf8bit);
    mask.SetSize(picture.Width(), picture.Height());
    for (int y = 0; y < picture.Height(); ++y) {
        const uint8_t* s = picture.ScanLine(y);
        uint8_t* d = mask.ScanLine(y);
        for (int x = 0; x < picture.Width(); ++x)
            d[x] = s[4 * x + 3];
    }
    // Must come after the loop: going to 24 bits discards the fourth byte that the loop reads.
    picture.SetPixelFormat(pf24bit);
}

// The counterpart of AlphaToMask. Both bitmaps are converted in place, so the mask is left at 8
// bits as well.
void MaskToAlpha(TBitmap& picture, TBitmap& mask)
{
    picture.SetPixelFormat(pf32bit);
    mask.SetPixelFormat(pf8bit);
    // A mask of another size only covers what both have.
    const int w = std::min(picture.Width(), mask.Width()), h = std::min(picture.Height(), mask.Height());
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = mask.ScanLine(y);
        uint8_t* d = picture.ScanLine(y);
        for (int x = 0; x < w; ++x)
            d[4 * x + 3] = s[x];
    }
}

// The operation runs exactly once, whichever path is taken, and always on a copy. The picture is
// first written after it returns, so an exception from it leaves the picture's pixels unchanged.
void RunParked(TBitmap32& picture, const std::function<void(TBitmap& picture24)>& operation)
{
    TBitmap copy, mask;
    const int width = picture.Width(), height = picture.Height();
    // An opaque picture (a photo) needs no mask: its colour goes straight into the 24-bit copy and
    // comes back with alpha 255, one pass each way instead of five format changes and copies.
    std::atomic<bool> opaque = true;
    if (width > 0 && height > 0) {
        copy.SetPixelFormat(pf24bit);
        copy.SetSize(width, height);
        ParallelRows(height, int64_t(width) * height, [&](int y0, int y1) {
            // The flag only ever goes from true to false. Once another thread has found a
            // transparent pixel the copy will be thrown away, so the remaining rows are skipped.
            for (int y = y0; y < y1 && opaque.load(std::memory_order_relaxed); ++y) {
                const TColor32* s = picture.ScanLine(y);
                uint8_t* d = copy.ScanLine(y);
                // The low bits start at zero, so the value stays 0xFF000000 exactly as long as
                // every alpha in the row is 255.
                TColor32 all = 0xFF000000;
                for (int x = 0; x < width; ++x) {
                    all &= s[x];
                    d[3 * x] = uint8_t(s[x]);
                    d[3 * x + 1] = uint8_t(s[x] >> 8);
                    d[3 * x + 2] = uint8_t(s[x] >> 16);
                }
                if (all != 0xFF000000)
                    opaque = false;
            }
        });
    }
    if (opaque && width > 0 && height > 0) {
        operation(copy);
        // The loop below reads three bytes per pixel at the old size, so it may run only if the
        // operation kept both size and format.
        if (copy.Width() == width && copy.Height() == height && copy.PixelFormat() == pf24bit) {
            ParallelRows(height, int64_t(width) * height, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y) {
                    const uint8_t* s = copy.ScanLine(y);
                    TColor32* d = picture.ScanLine(y);
                    for (int x = 0; x < width; ++x)
                        d[x] = Color32(s[3 * x + 2], s[3 * x + 1], s[3 * x], 255);
                }
            });
            return;
        }
        // An operation that changed the copy's size or format: the alpha goes back as below.
        mask.SetPixelFormat(pf8bit);
        // The mask has the picture's old size. If the operation enlarged the copy, MaskToAlpha
        // fills only the part that both share.
        mask.SetSize(width, height);
        for (int y = 0; y < height; ++y)
            std::fill(mask.ScanLine(y), mask.ScanLine(y) + width, uint8_t(255));
    } else {
        // The copy may be only partly filled after an early stop, so it is started afresh. A
        // picture without pixels comes this way too.
        copy = TBitmap();
        picture.AssignTo(copy);
        AlphaToMask(copy, mask);
        operation(copy);
    }
    MaskToAlpha(copy, mask);
    // The picture takes the size that the operation left, which may differ from the one it had.
    picture.SetSize(copy.Width(), copy.Height());
    // Assign would take a fourth byte of 0 throughout as "no alpha"; the alpha is put back as it was.
    for (int y = 0; y < picture.Height(); ++y) {
        const uint8_t* s = copy.ScanLine(y);
        TColor32* d = picture.ScanLine(y);
        for (int x = 0, w = picture.Width(); x < w; ++x)
            d[x] = Color32(s[4 * x + 2], s[4 * x + 1], s[4 * x], s[4 * x + 3]);
    }
}
