/*
 * A line edit with two small arrow buttons laid over its right end. The text is the only store of
 * the number: Value parses it, SetValue clamps and writes it back, and the buttons and arrow keys
 * step by reading one and calling the other. Typing is filtered key by key, while the range is
 * enforced on stepping and on losing focus.
 */
#include "widgets/controls/RealSpin.h"

#include "widgets/Guard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kButtonWidth = 15;
QToolButton* makeButton(QWidget* parent, Qt::ArrowType arrow)
{
    auto* b = new QToolButton(parent);
    b->setArrowType(arrow);
    b->setAutoRepeat(true);
    b->setAutoRepeatDelay(400);
    b->setAutoRepeatInterval(100);
    // Keeps the focus in the edit, so a click on an arrow does not run focusOutEvent.
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::ArrowCursor);
    return b;
}
} // namespace

TRealSpinEdit::TRealSpinEdit(QWidget* parent) : QLineEdit(parent)
{
    up_ = makeButton(this, Qt::UpArrow);
    down_ = makeButton(this, Qt::DownArrow);
    Guard::Connect(up_, &QToolButton::clicked, this, &TRealSpinEdit::StepUp);
    Guard::Connect(down_, &QToolButton::clicked, this, &TRealSpinEdit::StepDown);
    setTextMargins(0, 0, kButtonWidth + 2, 0);
    setText("0");
    setMinimumHeight(MinHeight());
}

int TRealSpinEdit::MinHeight() const
{
    // Four border lines, the font, a quarter of the smaller of the font and the system font, and
    // two pixels.
    constexpr int border = 1;
    const int font = fontMetrics().height(), system = QFontMetrics(QApplication::font()).height();
    // With a font 16 high and a system font 12 high: 4 + 16 + 3 + 2 = 25.
    return 4 * border + font + std::min(font, system) / 4 + 2;
}

void TRealSpinEdit::changeEvent(QEvent* e)
{
    Guard::Run(this, [&] {
        if (e->type() == QEvent::FontChange)
            setMinimumHeight(MinHeight());
        QLineEdit::changeEvent(e);
    });
}

double TRealSpinEdit::fixed(double v) { return std::round(v * 10000.0) / 10000.0; }

// Trailing zeros go first, then a bare point: 2.5000 gives 2.5, 100.0000 gives 100. The point
// stops the loop, so the zeros of 100 itself survive. A tiny negative such as -0.00001 rounds to
// -0, which becomes 0.
QString TRealSpinEdit::FormatValue(double v)
{
    QString s = QString::number(fixed(v), 'f', 4);
    while (s.endsWith('0'))
        s.chop(1);
    if (s.endsWith('.'))
        s.chop(1);
    if (s == "-0")
        s = "0";
    return s;
}

double TRealSpinEdit::Value() const
{
    QString t = text().trimmed();
    t.replace(',', '.');
    bool ok = false;
    double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return min_;
    return fixed(v);
}

void TRealSpinEdit::SetValue(double v)
{
    if (!std::isfinite(v))
        v = min_;
    if (min_ != max_)
        v = std::clamp(v, min_, max_);
    const QString t = FormatValue(v);
    // setText moves the cursor and drops the undo history, so equal text is left alone.
    if (t != text())
        setText(t);
}

void TRealSpinEdit::StepUp()
{
    if (isReadOnly()) {
        QApplication::beep();
        return;
    }
    SetValue(Value() + increment_);
}

void TRealSpinEdit::StepDown()
{
    if (isReadOnly()) {
        QApplication::beep();
        return;
    }
    SetValue(Value() - increment_);
}

bool TRealSpinEdit::IsValidChar(QChar c) const
{
    if (c.isDigit() || c == '+' || c == '-' || c == ',' || c == '.' || c == QLocale().decimalPoint().front())
        return editorEnabled_;
    return false;
}

void TRealSpinEdit::keyPressEvent(QKeyEvent* e)
{
    Guard::Run(this, [&] {
        switch (e->key()) {
        case Qt::Key_Up:
            StepUp();
            return;
        case Qt::Key_Down:
            StepDown();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Left to the dialog's default button.
            e->ignore();
            return;
        default:
            break;
        }
        if (e->matches(QKeySequence::Cut) || e->matches(QKeySequence::Paste)) {
            // Pasted text bypasses IsValidChar; Value falls back to MinValue for whatever does not
            // convert.
            if (editorEnabled_ && !isReadOnly())
                QLineEdit::keyPressEvent(e);
            return;
        }
        const QString t = e->text();
        // Backspace carries no printable text, so the character test below would let it through.
        if (e->key() == Qt::Key_Backspace && !editorEnabled_) {
            QApplication::beep();
            return;
        }
        if (!t.isEmpty() && t.front().isPrint() && !(e->modifiers() & Qt::ControlModifier)) {
            if (!IsValidChar(t.front())) {
                QApplication::beep();
                return;
            }
        }
        QLineEdit::keyPressEvent(e);
    });
}

void TRealSpinEdit::focusOutEvent(QFocusEvent* e)
{
    Guard::Run(this, [&] {
        const double v = Value();
        if (min_ != max_ && (v < min_ || v > max_))
            SetValue(v);
        QLineEdit::focusOutEvent(e);
    });
}

void TRealSpinEdit::resizeEvent(QResizeEvent* e)
{
    Guard::Run(this, [&] {
        QLineEdit::resizeEvent(e);
        const int h = height();
        // At height 25 the upper button takes rows 1 to 11 and the lower 12 to 23, leaving a
        // one-pixel frame.
        up_->setGeometry(width() - kButtonWidth - 1, 1, kButtonWidth, h / 2 - 1);
        down_->setGeometry(width() - kButtonWidth - 1, h / 2, kButtonWidth, h - h / 2 - 1);
    });
}
