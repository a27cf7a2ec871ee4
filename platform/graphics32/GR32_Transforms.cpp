/*
 * Builds a 2D affine matrix one operation at a time and draws one bitmap into another through its
 * inverse. Translate, Scale and Rotate each hand a small matrix to Multiply, which folds it into
 * the matrix held by the object, so the order of calls matters. The free Transform works
 * backwards: it maps the source rectangle forward only to bound the target area, then takes each
 * target pixel there back to a source position, samples it and combines the result with the pixel
 * already present.
 */
#include "platform/graphics32/GR32_Transforms.h"

#include "platform/graphics32/GR32_Resamplers.h"

#include <algorithm>
#include <cmath>

void TAffineTransformation::Clear()
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m_[r][c] = r == c ? 1 : 0;
}

void TAffineTransformation::Multiply(const double op[3][3])
{
    // The new operation goes on the left, so it also acts on the offsets already stored:
    // Translate(3, 0) then Scale(2, 2) leaves an x offset of 6, the reverse order 3. The product
    // needs its own array because every row of it reads all the old rows.
    double t[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            t[r][c] = op[r][0] * m_[0][c] + op[r][1] * m_[1][c] + op[r][2] * m_[2][c];
    std::copy(&t[0][0], &t[0][0] + 9, &m_[0][0]);
}

void TAffineTransformation::Translate(double dx, double dy)
{
    const double op[3][3] = {{1, 0, dx}, {0, 1, dy}, {0, 0, 1}};
    Multiply(op);
}

void TAffineTransformation::Scale(double sx, double sy)
{
    const double op[3][3] = {{sx, 0, 0}, {0, sy, 0}, {0, 0, 1}};
    Multiply(op);
}

void TAffineTransformation::Rotate(double cx, double cy, double alpha)
{
    double s, c;
    const double quarter = alpha / 90;
    // Infinity equals its own floor, so without the finite test it would reach the cast to int as
    // NaN.
    if (std::isfinite(quarter) && quarter == std::floor(quarter)) {
        // Whole quarter turns without the rounding noise of sin and cos.
        const int q = int(std::fmod(std::fmod(quarter, 4) + 4, 4));
        // The double fmod brings negative turns into 0..3: -90 degrees gives -1, then 3, so the
        // cosine is 0 and the sine -1.
        const double cs[4] = {1, 0, -1, 0}, sn[4] = {0, 1, 0, -1};
        c = cs[q];
        s = sn[q];
    } else {
        const double a = alpha * 3.14159265358979323846 / 180;
        s = std::sin(a);
        c = std::cos(a);
    }
    Translate(-cx, -cy);
    const double op[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    Multiply(op);
    Translate(cx, cy);
}

TFloatPoint TAffineTransformation::Transform(TFloatPoint p) const
{
    return TFloatPoint{m_[0][0] * p.X + m_[0][1] * p.Y + m_[0][2], m_[1][0] * p.X + m_[1][1] * p.Y + m_[1][2]};
}

bool TAffineTransformation::Invertible() const
{
    const double det = m_[0][0] * m_[1][1] - m_[0][1] * m_[1][0];
    return std::isfinite(det) && std::fabs(det) > 1e-12;
}

TFloatPoint TAffineTransformation::ReverseTransform(TFloatPoint p) const
{
    const double det = m_[0][0] * m_[1][1] - m_[0][1] * m_[1][0];
    // Tested before the division, as det may be 0 or not finite here.
    if (!Invertible())
        return TFloatPoint{};
    const double x = p.X - m_[0][2], y = p.Y - m_[1][2];
    return TFloatPoint{(m_[1][1] * x - m_[0][1] * y) / det, (-m_[1][0] * x + m_[0][0] * y) / det};
}

TFloatRect TAffineTransformation::GetTransformedBounds() const
{
    const TFloatPoint c[4] = {Transform({SrcRect.Left, SrcRect.Top}), Transform({SrcRect.Right, SrcRect.Top}),
                              Transform({SrcRect.Left, SrcRect.Bottom}), Transform({SrcRect.Right, SrcRect.Bottom})};
    // Starts from a real corner, since a turn or a negative scale can make any of the four the
    // extreme one.
    TFloatRect r{c[0].X, c[0].Y, c[0].X, c[0].Y};
    for (const TFloatPoint& p : c) {
        r.Left = std::min(r.Left, p.X);
        r.Top = std::min(r.Top, p.Y);
        r.Right = std::max(r.Right, p.X);
        r.Bottom = std::max(r.Bottom, p.Y);
    }
    return r;
}

void Transform(TBitmap32& dst, const TBitmap32& src, const TAffineTransformation& transformation)
{
    if (dst.Empty() || src.Empty() || !transformation.Invertible())
        return;
    // Target rows are written while source pixels are still being read, so drawing onto itself
    // needs a snapshot.
    if (&dst == &src) {
        const TBitmap32 copy(src);
        Transform(dst, copy, transformation);
        return;
    }
    const TFloatRect& sr = transformation.SrcRect;
    // Source pixels that may be sampled: SrcRect rounded to whole pixels, inside the bitmap.
    auto whole = [](double v, int limit) {
        // std::clamp passes NaN through and casting that to int is undefined, hence the separate
        // test; infinities end at 0 or limit.
        return std::isnan(v) ? 0 : int(std::clamp(std::floor(v + 0.5), 0.0, double(limit)));
    };
    const TRect clamp{whole(sr.Left, src.Width()), whole(sr.Top, src.Height()), whole(sr.Right, src.Width()),
                      whole(sr.Bottom, src.Height())};
    if (clamp.IsEmpty())
        return;
    // The corners of the drawn area are the pixel edges, half a pixel beyond the centres.
    TAffineTransformation edges = transformation;
    edges.SrcRect = TFloatRect{clamp.Left - 0.5, clamp.Top - 0.5, clamp.Right - 0.5, clamp.Bottom - 0.5};
    const TFloatRect b = edges.GetTransformedBounds();
    if (!std::isfinite(b.Left) || !std::isfinite(b.Top) || !std::isfinite(b.Right) || !std::isfinite(b.Bottom))
        return;
    // Clamped while still double, so huge bounds cannot overflow the int. The margin only widens
    // the search; the test on each pixel decides what is drawn.
    const int x0 = int(std::clamp(std::floor(b.Left) - 1, 0.0, double(dst.Width())));
    const int x1 = int(std::clamp(std::ceil(b.Right) + 2, 0.0, double(dst.Width())));
    const int y0 = int(std::clamp(std::floor(b.Top) - 1, 0.0, double(dst.Height())));
    const int y1 = int(std::clamp(std::ceil(b.Bottom) + 2, 0.0, double(dst.Height())));
    if (x0 >= x1 || y0 >= y1)
        return;

    const TPointSampler sampler(src, clamp, src.StretchFilter());
    const TPixelCombiner combiner = TPixelCombiner::Of(src);
    const double uLo = clamp.Left - 0.5, uHi = clamp.Right - 0.5, vLo = clamp.Top - 0.5, vHi = clamp.Bottom - 0.5;
    // A square of side twice the radius, so radius 2 counts 16 taps; this only feeds the work
    // estimate for threading.
    const int taps = src.StretchFilter() == sfNearest ? 1 : int(4 * KernelRadius(src.StretchFilter()) * KernelRadius(src.StretchFilter()));
    // Bands count from 0, hence the y0 offset, and each writes only its own target rows.
    ParallelRows(y1 - y0, int64_t(x1 - x0) * (y1 - y0) * taps, [&](int r0, int r1) {
        for (int y = y0 + r0; y < y0 + r1; ++y) {
            TColor32* row = dst.ScanLine(y);
            for (int x = x0; x < x1; ++x) {
                const TFloatPoint p = transformation.ReverseTransform({double(x), double(y)});
                // Written so that a position that is not a number counts as outside.
                if (!(p.X >= uLo && p.X < uHi && p.Y >= vLo && p.Y < vHi))
                    continue;
                row[x] = combiner.Pixel(sampler.Sample(p.X, p.Y), row[x]);
            }
        }
    });
}
