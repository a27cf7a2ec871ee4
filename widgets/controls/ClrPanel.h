// A bevel and a panel whose 3D edges are shades of their own colour.
#pragma once

#include "platform/classlib/Graphics.h"

#include <QWidget>

enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle { bsLowered, bsRaised };
enum TPanelBevel { bvNone, bvLowered, bvRaised };

// A form or a colour panel lends its colour to a new bevel, panel or colour button.
TColor OwnerColor(QWidget* parent, TColor fallback);

class TClrBevel : public QWidget {
    Q_OBJECT
public:
    explicit TClrBevel(QWidget* parent = nullptr);
    TColor Color;
    TBevelShape Shape = bsBox;
    TBevelStyle Style = bsLowered;
    struct TLine {
        QPoint a, b;
        TColor color;
    };
    // The lines a paint draws, in order.
    std::vector<TLine> Lines() const;

protected:
    void paintEvent(QPaintEvent*) override;
};

class TColorPanel : public QWidget {
    Q_OBJECT
public:
    explicit TColorPanel(QWidget* parent = nullptr);
    TColor Color() const { return color_; }
    void SetColor(TColor c);
    QString Caption;
    Qt::Alignment Alignment = Qt::AlignHCenter;
    TPanelBevel BevelOuter = bvRaised, BevelInner = bvNone;
    int BevelWidth = 1, BorderWidth = 0;
    bool Locked = false;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    TColor color_;
};
