// A picture view that scales its bitmap to fit, keeping the aspect ratio (previews of the dialogs).
#pragma once

#include "platform/graphics32/GR32.h"

#include <QWidget>

class TFitView : public QWidget {
    Q_OBJECT
public:
    explicit TFitView(QWidget* parent = nullptr);

    TBitmap32& Bitmap() { return bitmap_; }
    const TBitmap32& Bitmap() const { return bitmap_; }
    void SetBitmap(const TBitmap32& bitmap);
    // Repaints after the bitmap was changed in place.
    void Changed() { update(); }

signals:
    void Clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    TBitmap32 bitmap_;
};
