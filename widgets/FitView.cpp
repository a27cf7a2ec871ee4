/*
 * Paints one bitmap centred in the widget, shrunk to fit but not enlarged, and emits Clicked when
 * the left button is released over it or after a press on it.
 */
#include "widgets/FitView.h"

#include "widgets/Guard.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

TFitView::TFitView(QWidget* parent) : QWidget(parent) { setMinimumSize(64, 64); }

void TFitView::SetBitmap(const TBitmap32& bitmap)
{
    bitmap_ = bitmap;
    update();
}

void TFitView::paintEvent(QPaintEvent*)
{
    Guard::Run(this, [&] {
        QPainter p(this);
        p.fillRect(rect(), palette().base());
        if (bitmap_.Empty())
            return;
        // The 1.0 keeps a small bitmap at its own size. A 400 x 100 bitmap in a 200 x 200 view
        // gets min(1, 0.5, 2) = 0.5 and is drawn 200 x 100 at (0, 50).
        const double scale = std::min({1.0, double(width()) / bitmap_.Width(), double(height()) / bitmap_.Height()});
        const int w = std::max(1, int(bitmap_.Width() * scale + 0.5)), h = std::max(1, int(bitmap_.Height() * scale + 0.5));
        const QRect target((width() - w) / 2, (height() - h) / 2, w, h);
        // A light check pattern shows where the picture is transparent.
        p.save();
        // The last squares of a row or column can reach past the picture; the clip cuts them off.
        p.setClipRect(target);
        for (int y = target.top(); y <= target.bottom(); y += 8)
            for (int x = target.left(); x <= target.right(); x += 8)
                p.fillRect(x, y, 8, 8, ((x - target.left()) / 8 + (y - target.top()) / 8) % 2 ? QColor(0xDD, 0xDD, 0xDD) : Qt::white);
        p.restore();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, bitmap_.View());
    });
}

void TFitView::mouseReleaseEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        if (e->button() == Qt::LeftButton)
            emit Clicked();
    });
}
