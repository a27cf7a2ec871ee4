/*
 * Implements a small comment window that fades out on a click, and an invisible edit control that
 * passes keys to a handler. In the window, the event filter turns a mouse release on the panel
 * into ColorPanelClick, which starts the timer; the ticks lower the opacity until the window
 * closes. In the control, event sends key presses straight to keyPressEvent, which lets the
 * handler decide whether the key is used up.
 */
#include "shell/UFileComment.h"

#include "widgets/Guard.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

TFileComment::TFileComment(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
{
    setObjectName("FileComment");
    setFixedSize(kWidth, kHeight);
    // Showing the comment leaves the keyboard focus with the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QHBoxLayout(this);
    // The panel paints its own white background; this margin keeps it off the dotted border drawn
    // in paintEvent.
    layout->setContentsMargins(2, 2, 2, 2);
    ColorPanel = new QLabel(this);
    ColorPanel->setObjectName("ColorPanel");
    // A file's comment is shown as it is, never as markup.
    ColorPanel->setTextFormat(Qt::PlainText);
    ColorPanel->setAlignment(Qt::AlignCenter);
    ColorPanel->setAutoFillBackground(true);
    QPalette pal = ColorPanel->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    ColorPanel->setPalette(pal);
    QFont f = ColorPanel->font();
    f.setPointSize(13);
    f.setBold(true);
    ColorPanel->setFont(f);
    ColorPanel->setCursor(Qt::PointingHandCursor);
    ColorPanel->installEventFilter(this);
    layout->addWidget(ColorPanel);
    Timer = new QTimer(this);
    Timer->setInterval(1);
    Guard::Connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    SetAlphaBlendValue(195);
}

void TFileComment::SetAlphaBlendValue(int alpha)
{
    alpha_ = alpha;
    setWindowOpacity(alpha / 255.0);
}

void TFileComment::ColorPanelClick() { Timer->start(); }

void TFileComment::TimerTimer()
{
    // From 195, ten ticks go down to 15 and the eleventh closes the window. alpha_ stays at 15
    // then, so SetAlphaBlendValue has to raise it before the window is shown again.
    if (alpha_ <= 18) {
        Timer->stop();
        close();
    } else {
        SetAlphaBlendValue(alpha_ - 18);
    }
}

void TFileComment::paintEvent(QPaintEvent*)
{
    Guard::Run(this, [&] {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        QPen pen(Qt::black);
        pen.setStyle(Qt::DotLine);
        p.setPen(pen);
        // An outline one pixel wide reaches one past the width and height of its rectangle; less
        // one, it falls on the last column and row, 535 and 37.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    });
}

bool TFileComment::eventFilter(QObject* watched, QEvent* event)
{
    return Guard::Run(this, false, [&]() -> bool {
        if (watched == ColorPanel && event->type() == QEvent::MouseButtonRelease) {
            ColorPanelClick();
            return true;
        }
        return QWidget::eventFilter(watched, event);
    });
}

TKeyboard::TKeyboard(QWidget* parent, Handler handler) : QLineEdit(parent), handler_(std::move(handler))
{
    setObjectName("Keyboard");
    setFixedSize(0, 0);
    setFrame(false);
    // Keys, not text: an input method must not compose or swallow them.
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

bool TKeyboard::event(QEvent* e)
{
    return Guard::Run(this, true, [&]() -> bool {
        if (e->type() == QEvent::KeyPress) {
            // Called directly because the base class would use Tab and Backtab to move the focus
            // before they got here.
            keyPressEvent(static_cast<QKeyEvent*>(e));
            return true;
        }
        // Not an edit field to the shortcuts: Ctrl+C, Ctrl+Z and the rest stay the menu's.
        if (e->type() == QEvent::ShortcutOverride) {
            e->ignore();
            return true;
        }
        return QLineEdit::event(e);
    });
}

void TKeyboard::keyPressEvent(QKeyEvent* e)
{
    Guard::Run(this, [&] {
        // An empty handler is tested first, since calling it would throw. A key the handler
        // refuses is ignored, so Qt offers it to the parent widget; QLineEdit never sees it, and
        // no text builds up.
        if (handler_ && handler_(e->key(), e->modifiers()))
            e->accept();
        else
            e->ignore();
    });
}
