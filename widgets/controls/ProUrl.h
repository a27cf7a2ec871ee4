// Link labels and link images that open an address with the desktop.
#pragma once

#include "widgets/controls/ProCtrls.h"

#include <QImage>

// Label that behaves as a link. Its resting colour depends on whether it has been clicked, and
// pressing or hovering overrides that colour for the time being.
class TProUrlLabel : public TProLabel {
    Q_OBJECT
public:
    explicit TProUrlLabel(QWidget* parent = nullptr);
    // Empty means the caption itself is opened as the address.
    std::string URL;
    TColor UnvisitedColor() const { return unvisited_; }
    TColor VisitedColor() const { return visited_; }
    void SetUnvisitedColor(TColor c);
    void SetVisitedColor(TColor c);
    TColor ActivatedColor = clRed;
    TColor HoveredColor = clWhite;
    bool CanHover() const { return canHover_; }
    void SetCanHover(bool h);
    bool Visited() const { return visitedFlag_; }
    bool Active() const { return active_; }
    bool Hovering() const { return hovering_; }
    void SetFontColor(TColor c) override;

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    TColor restingColor() const { return visitedFlag_ ? visited_ : unvisited_; }
    void setUnderline(bool u);
    // The qualified call skips this class's override, which would store a passing hover or press
    // colour as the link's own and, since it calls showColor, recurse without end.
    void showColor(TColor c) { TProLabel::SetFontColor(c); }
    TColor unvisited_ = clBlue, visited_ = 0x800000; // navy
    bool canHover_ = false, visitedFlag_ = false, active_ = false, hovering_ = false;
};

// Picture drawn unscaled at the top left; a left release within the widget opens URL.
class TProUrlImage : public QWidget {
    Q_OBJECT
public:
    explicit TProUrlImage(QWidget* parent = nullptr);
    std::string URL;
    QImage Picture;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
};
