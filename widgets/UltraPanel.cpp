/*
 * Paints a panel in layers: window colour, bevels, gradient, then the caption on top. The gradient
 * runs from Color_1 to Color_2 over the first percent_ of the length and on to Color_3 over the
 * rest, each part cut into flat strips. The bevel and colour fields are plain, so changing them on
 * a visible panel needs an update() from the caller; the percent and caption setters ask for one
 * themselves.
 */
#include "widgets/UltraPanel.h"

#include "widgets/Guard.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>

std::vector<TGradientStrip> GradientStrips(TColor c1, TColor c2, int len)
{
    c1 = ColorToRGB(c1);
    c2 = ColorToRGB(c2);
    if (len < 1 || (c1 & 0xFFFFFF) == (c2 & 0xFFFFFF))
        return {};
    const int r1 = GetRValue(c1), g1 = GetGValue(c1), b1 = GetBValue(c1);
    const int dr = GetRValue(c2) - r1, dg = GetGValue(c2) - g1, db = GetBValue(c2) - b1;
    const int d = std::max({std::abs(dr), std::abs(dg), std::abs(db)});
    // A strip is one pixel wide when the largest channel difference reaches the length, else the
    // length over that difference, rounded up. Length 10 and difference 4 give width 3, n = 3 and
    // offsets 0, 3, 6 and 9. The colours differ here, so d is at least 1 and neither division
    // meets a zero.
    const int s = d >= len ? 1 : (len + d - 1) / d;
    const int n = len / s;
    std::vector<TGradientStrip> strips;
    for (int i = 0; i <= n; ++i) {
        const int offset = i * s;
        if (offset >= len)
            break;
        // Works in hundredths: a difference of 4 with n = 3 gives 133 a step, so strip 3 gets 133
        // * 3 / 100 = 3 of the 4.
        auto channel = [&](int start, int diff) { return start + ((diff * 100) / n) * i / 100; };
        strips.push_back({offset, std::min(s, len - offset),
                          RGB(uint8_t(channel(r1, dr)), uint8_t(channel(g1, dg)), uint8_t(channel(b1, db)))});
    }
    return strips;
}

TUltraPanel::TUltraPanel(QWidget* parent, const QString& caption) : QWidget(parent), caption_(caption)
{
    QFont f = font();
    f.setBold(true);
    setFont(f);
    setFixedHeight(25);
}

void TUltraPanel::SetPercent(int percent)
{
    percent_ = std::clamp(percent, 1, 100);
    update();
}

void TUltraPanel::SetCaption(const QString& caption)
{
    caption_ = caption;
    update();
}

QRect TUltraPanel::GradientRect() const
{
    int b = 0;
    if (BevelInner != bvNone)
        b += BevelWidth;
    if (BevelOuter != bvNone)
        b += BevelWidth;
    return rect().adjusted(b, b, -b, -b);
}

void TUltraPanel::PaintGradient(QPainter& p) const
{
    const QRect area = GradientRect();
    const int length = Horizontal ? area.width() : area.height();
    auto paint = [&](TColor from, TColor to, int start, int len) {
        for (const TGradientStrip& s : GradientStrips(from, to, len)) {
            const QColor c(GetRValue(s.Color), GetGValue(s.Color), GetBValue(s.Color));
            if (Horizontal)
                p.fillRect(area.left() + start + s.Offset, area.top(), s.Width, area.height(), c);
            else
                p.fillRect(area.left(), area.top() + start + s.Offset, area.width(), s.Width, c);
        }
    };
    if (percent_ == 100) {
        paint(Color_1, Color_2, 0, length);
        return;
    }
    // The first part gets at least one pixel. A length of 23 at 60 percent splits into 13 and 10.
    const int first = std::max(1, length * percent_ / 100);
    paint(Color_1, Color_2, 0, first);
    paint(Color_2, Color_3, first, length - first);
}

void TUltraPanel::paintEvent(QPaintEvent*)
{
    Guard::Run(this, [&] {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        auto bevel = [&](TBevel kind, QRect r) {
            if (kind == bvNone)
                return;
            const QColor light = palette().light().color(), dark = palette().dark().color();
            for (int i = 0; i < BevelWidth; ++i, r.adjust(1, 1, -1, -1)) {
                p.setPen(kind == bvRaised ? light : dark);
                p.drawLine(r.topLeft(), r.topRight());
                p.drawLine(r.topLeft(), r.bottomLeft());
                p.setPen(kind == bvRaised ? dark : light);
                p.drawLine(r.bottomLeft(), r.bottomRight());
                p.drawLine(r.topRight(), r.bottomRight());
            }
        };
        bevel(BevelOuter, rect());
        // The inner bevel starts where the outer one ends, matching the widths GradientRect()
        // takes off.
        bevel(BevelInner, rect().adjusted(BevelOuter != bvNone ? BevelWidth : 0, BevelOuter != bvNone ? BevelWidth : 0,
                                          BevelOuter != bvNone ? -BevelWidth : 0, BevelOuter != bvNone ? -BevelWidth : 0));
        if (Active)
            PaintGradient(p);
        if (!caption_.isEmpty()) {
            p.setFont(font());
            p.setPen(palette().windowText().color());
            p.drawText(rect(), Qt::AlignCenter, caption_);
        }
    });
}
