// The comment window over the picture view, and the keyboard holder of the main window.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <functional>

class QTimer;

// A borderless stay-on-top window of 536 x 38 pixels with a clickable white panel; a click fades
// it out.
class TFileComment : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 536, kHeight = 38;
    explicit TFileComment(QWidget* parent = nullptr);

    QLabel* ColorPanel;
    QTimer* Timer;
    int AlphaBlendValue() const { return alpha_; }
    void SetAlphaBlendValue(int alpha);
    void SetText(const QString& text) { ColorPanel->setText(text); }
    void ColorPanelClick();
    void TimerTimer();

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int alpha_ = 195;
};

// A zero-size edit control that holds the keyboard focus and hands every key to the handler;
// shortcuts come first, as for any widget that is not a text field.
class TKeyboard : public QLineEdit {
    Q_OBJECT
public:
    using Handler = std::function<bool(int key, Qt::KeyboardModifiers modifiers)>;
    TKeyboard(QWidget* parent, Handler handler);

protected:
    // Tab and Backtab too: the holder never moves the focus on.
    bool event(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    Handler handler_;
};
