// A button drawn from an image list, with up, hot and down looks.
#pragma once

#include <QImage>
#include <QWidget>

#include <vector>

class TBitmapButton : public QWidget {
    Q_OBJECT
public:
    enum TLook { lkUp, lkHot, lkDown };
    explicit TBitmapButton(QWidget* parent = nullptr);

    const std::vector<QImage>* Images = nullptr;
    int ImageIndexUp = 0, ImageIndexDown = 0, ImageIndexEnter = 0;
    TLook Look() const { return look_; }
    // The image the next paint draws, or none.
    const QImage* CurrentImage() const;
    // Ends the hot look after a dialog opened from the button took the mouse.
    void PostMouseLeave();
    // The look of where the mouse really is (hot over the button, else up): a dialog, a drag or a
    // menu that took the mouse meanwhile kept the enter and leave events from the button.
    void FollowMouse();

signals:
    void mouseEntered();
    void mouseLeft();
    void mousePressed();
    void mouseReleased();

protected:
    bool event(QEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void show(TLook l);
    TLook look_ = lkUp;
};
