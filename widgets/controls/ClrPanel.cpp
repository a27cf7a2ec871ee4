/*
 * Draws bevel lines and a clickable panel with edges in lighter and darker shades of the widget's
 * own colour. That colour is copied from the parent once, in the constructor, and does not follow
 * later changes of the parent. The panel paints from the outside in: each Frame3D call shrinks the
 * shared rectangle, so the next bevel falls inside what is already drawn.
 */
#include "widgets/controls/ClrPanel.h"

#include "widgets/Guard.h"
#include "widgets/controls/ColorBtns.h"

#include <QMouseEvent>
#include <QPainter>

TColor OwnerColor(QWidget* parent, TColor fallback)
{
    // Tested first, because a colour panel can itself be a window, and what it paints is its own
    // colour, not its palette's.
    if (auto* panel = qobject_cast<TColorPanel*>(parent))
        return panel->Color();
    if (parent && parent->isWindow())
        return FromQColor(parent->palette().color(QPalette::Window));
    return fallback;
}

TClrBevel::TClrBevel(QWidget* parent) : QWidget(parent), Color(OwnerColor(parent, clBtnFace)) {}

std::vector<TClrBevel::TLine> TClrBevel::Lines() const
{
    const TColor light = LightenColor(Color, 48), dark = DarkenColor(Color, 48);
    // Raised puts the light shade on the top and left of a box; lowered swaps the two.
    const TColor first = Style == bsRaised ? light : dark;
    const TColor second = Style == bsRaised ? dark : light;
    const int w = width(), h = height();
    std::vector<TLine> out;
    auto rectLines = [&](int l, int t, int r, int b, TColor tl, TColor br) {
        // The right and bottom lines come last and take the corners they share with the top and
        // left ones.
        out.push_back({{l, t}, {r, t}, tl});
        out.push_back({{l, t}, {l, b}, tl});
        out.push_back({{r, t}, {r, b}, br});
        out.push_back({{l, b}, {r, b}, br});
    };
    switch (Shape) {
    case bsBox:
        rectLines(0, 0, w - 1, h - 1, first, second);
        break;
    case bsFrame:
        // Two one-colour rectangles a pixel apart form a groove or a ridge. The second shade goes
        // down first, so the first covers it where they cross.
        rectLines(1, 1, w - 1, h - 1, second, second);
        rectLines(0, 0, w - 2, h - 2, first, first);
        break;
    case bsTopLine:
        out.push_back({{0, 0}, {w - 1, 0}, first});
        out.push_back({{0, 1}, {w - 1, 1}, second});
        break;
    case bsBottomLine:
        out.push_back({{0, h - 2}, {w - 1, h - 2}, first});
        out.push_back({{0, h - 1}, {w - 1, h - 1}, second});
        break;
    case bsLeftLine:
        out.push_back({{0, 0}, {0, h - 1}, first});
        out.push_back({{1, 0}, {1, h - 1}, second});
        break;
    case bsRightLine:
        out.push_back({{w - 2, 0}, {w - 2, h - 1}, first});
        out.push_back({{w - 1, 0}, {w - 1, h - 1}, second});
        break;
    case bsSpacer:
        break;
    }
    return out;
}

void TClrBevel::paintEvent(QPaintEvent*)
{
    Guard::Run(this, [&] {
        QPainter p(this);
        for (const auto& l : Lines()) {
            p.setPen(ToQColor(l.color));
            p.drawLine(l.a, l.b);
        }
    });
}

TColorPanel::TColorPanel(QWidget* parent) : QWidget(parent), color_(OwnerColor(parent, clBtnFace)) {}

void TColorPanel::SetColor(TColor c)
{
    color_ = c;
    update();
}

void TColorPanel::paintEvent(QPaintEvent*)
{
    Guard::Run(this, [&] {
        QPainter p(this);
        p.fillRect(rect(), ToQColor(color_));
        TRectI r{0, 0, width(), height()};
        auto bevel = [&](TPanelBevel b) {
            if (b == bvNone)
                return;
            TColor lt = LightenColor(color_, 64), dk = DarkenColor(color_, 64);
            if (b == bvRaised)
                Frame3D(p, r, lt, dk, BevelWidth);
            else
                Frame3D(p, r, dk, lt, BevelWidth);
        };
        bevel(BevelOuter);
        // Drawn in the panel's own colour, the border shows as a gap; its effect is to move r
        // inwards before the inner bevel.
        if (BorderWidth > 0)
            Frame3D(p, r, color_, color_, BorderWidth);
        bevel(BevelInner);
        if (!Caption.isEmpty()) {
            const int h = fontMetrics().boundingRect("W").height();
            QRect tr(r.L, (height() - h) / 2, r.R - r.L, h);
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(tr, int(Alignment) | Qt::AlignVCenter, Caption);
        }
    });
}

void TColorPanel::mouseReleaseEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        // Qt keeps sending mouse events to the pressed widget, so a release can land outside; that
        // gives no click.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            emit clicked();
    });
}
