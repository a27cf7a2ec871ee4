// The about box: a borderless window that fades in; a click on its picture or any key closes it.
#pragma once

#include <QDialog>

class QLabel;
class QTimer;

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);

    QLabel* InfoImage;
    QLabel* Link;
    QLabel* Info;
    QTimer* Timer;
    // The alpha-blend value, 0..255.
    int AlphaBlendValue() const { return alpha_; }
    void TimerTimer();

protected:
    void keyPressEvent(QKeyEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int alpha_ = 0;
    void setAlpha(int alpha);
};
