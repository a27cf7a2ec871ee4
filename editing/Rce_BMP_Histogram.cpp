/*
 * Counts a bitmap's pixels into 256 levels, then reads percentiles from the counts or paints them
 * as bars. BuildHistogram picks how a pixel becomes a level and hands that to CountRows, which
 * counts blocks of rows separately and merges them. Percentile and Draw only read Counts, so they
 * show whatever the last build or direct change left there.
 */
#include "editing/Rce_BMP_Histogram.h"

#include "editing/EffectSupport.h"
#include "platform/graphics32/GR32_Resamplers.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <mutex>
#include <string>

namespace {

template <class Level>
void CountRows(const TBitmap& bitmap, std::array<int32_t, 256>& counts, Level level)
{
    std::mutex lock;
    ParallelRows(bitmap.Height(), int64_t(bitmap.Width()) * bitmap.Height(), [&](int y0, int y1) {
        std::array<int32_t, 256> local{};
        for (int y = y0; y < y1; ++y) {
            const uint8_t* p = bitmap.ScanLine(y);
            // Pixels are stored blue, green, red, so the bytes are passed in reverse to give level
            // its red, green, blue order.
            for (int x = 0, w = bitmap.Width(); x < w; ++x, p += 3)
                ++local[level(p[2], p[1], p[0])];
        }
        // Each block counts into its own array and takes the lock once to add it; unguarded
        // additions to the shared counts could lose pixels.
        std::lock_guard<std::mutex> guard(lock);
        for (int i = 0; i < 256; ++i)
            counts[size_t(i)] += local[size_t(i)];
    });
}

} // namespace

void THistogram::BuildHistogram(int channel, const TBitmap& bitmap)
{
    if (bitmap.PixelFormat() != pf24bit)
        throw EHistogramError("BuildHistogram: Musí to být 24 bitová bitmapa.");
    TBusyCursor busy;
    // Needed because CountRows adds to what is there. It comes after the format check, so a
    // rejected bitmap leaves the old counts.
    Clear();
    switch (channel) {
    case 0: CountRows(bitmap, Counts, [](int r, int, int) { return r; }); break;
    case 1: CountRows(bitmap, Counts, [](int, int g, int) { return g; }); break;
    case 2: CountRows(bitmap, Counts, [](int, int, int b) { return b; }); break;
    case 3: CountRows(bitmap, Counts, [](int r, int g, int b) { return std::max({r, g, b}); }); break;
    case 4: CountRows(bitmap, Counts, [](int r, int g, int b) { return (r + g + b) / 3; }); break;
    default: Counts[0] = int32_t(int64_t(bitmap.Width()) * bitmap.Height()); break;
    }
}

int64_t THistogram::Total() const
{
    int64_t total = 0;
    for (int32_t c : Counts)
        total += c;
    return total;
}

int THistogram::Percentile(double p) const
{
    const int64_t total = Total();
    if (total == 0)
        return 0;
    int64_t cumulative = 0;
    int level = 0;
    for (;;) {
        cumulative += Counts[size_t(level)];
        // With half the pixels at level 10 and half at 200, p = 50 stops at 10 and p = 99 at 200.
        // The bound of 254 ends the loop for a share that is never reached.
        if (double(cumulative) / double(total) >= p / 100 || level >= 254)
            return level;
        ++level;
    }
}

void THistogram::Draw(QPainter& canvas) const
{
    const QRect clip = canvas.hasClipping() ? canvas.clipBoundingRect().toAlignedRect()
                                            : QRect(0, 0, canvas.device()->width(), canvas.device()->height());
    // QRect's bottom and right are the last pixels inside, hence the 1.
    const int bottom = clip.bottom() + 1, right = clip.right() + 1;
    const int32_t max = *std::max_element(Counts.begin(), Counts.end());
    if (max == 0 || right <= 0 || bottom <= 0)
        return;
    const double scale = right / 256.0;
    canvas.save();
    // A vertical run of h pixels upwards from (x, y), as a line to (x, y - h) without its end point.
    auto up = [&](int x, int y, int h) {
        if (h > 0)
            canvas.drawLine(x, y, x, y - h + 1);
    };
    for (int x = 0; x < right; ++x) {
        // The limit matters at the right edge: at width 512 the scale is 2, and x = 511 gives
        // 255.5, which rounds to 256.
        const int level = std::min(255, int(RoundHalfEven(x / scale)));
        // Each bar in its level's grey, but the darkest ones lightened: black on the black ground
        // would hide pure black.
        const int grey = std::max(level, 72);
        canvas.setPen(QColor(grey, grey, grey));
        // The fullest level spans the whole height; the product is formed in double so that large
        // counts cannot overflow an int.
        up(x, bottom - 1, int(RoundHalfEven(double(bottom) * Counts[size_t(level)] / max)));
    }
    canvas.setPen(QColor(255, 0, 0));
    // A tick every 10 levels from 0 to 250, longer at each multiple of 50.
    for (int i = 0; i <= 25; ++i)
        up(int(RoundHalfEven(10 * i * scale)), bottom - 1, i % 5 == 0 ? 8 : 4);
    for (int i = 1; i <= 4; ++i)
        if (right > 1)
            canvas.drawLine(0, bottom * i / 5, right - 2, bottom * i / 5);
    canvas.setBrush(Qt::NoBrush);
    const QFontMetrics metrics(canvas.font());
    const int textY = bottom - metrics.height() - 8;
    auto text = [&](int x, int y, const QString& s) {
        canvas.drawText(QRect(x, y, metrics.horizontalAdvance(s) + 1, metrics.height()), Qt::AlignLeft | Qt::AlignTop, s);
    };
    text(2, 2, "Max=" + QString::number(max));
    text(2, textY, "0");
    // Measuring with the trailing space leaves a gap before the right edge.
    text(right - metrics.horizontalAdvance("250 "), textY, "250");
    canvas.restore();
}
