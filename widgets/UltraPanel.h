// A panel that paints a two-part colour gradient behind a centred caption; the dialogs' title bars.
#pragma once

#include "platform/classlib/Graphics.h"

#include <QWidget>

#include <vector>

class QPainter;

// One painted strip of a gradient: offset along the gradient, width, colour.
struct TGradientStrip {
    int Offset;
    int Width;
    TColor Color;
};
// The strips of one gradient of length len from c1 to c2; none when the colours have the same
// red, green and blue or the length is below 1.
std::vector<TGradientStrip> GradientStrips(TColor c1, TColor c2, int len);

class TUltraPanel : public QWidget {
    Q_OBJECT
public:
    enum TBevel { bvNone, bvLowered, bvRaised };

    explicit TUltraPanel(QWidget* parent = nullptr, const QString& caption = QString());

    bool Active = true;
    TColor Color_1 = 16773096;
    TColor Color_2 = clWhite;
    TColor Color_3 = clSilver;
    bool Horizontal = false;
    TBevel BevelInner = bvNone;
    TBevel BevelOuter = bvRaised;
    int BevelWidth = 1;

    int Percent() const { return percent_; }
    // Kept within 1..100.
    void SetPercent(int percent);
    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);

    // The gradient area: the client area less the bevels.
    QRect GradientRect() const;
    void PaintGradient(QPainter& p) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int percent_ = 60;
    QString caption_;
};
