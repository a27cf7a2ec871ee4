/*
 * Paints one picture from a borrowed image list, chosen by the current look. Enter, leave and
 * press emit their signal first and then set the look through show, which schedules the repaint.
 * Because dialogs and menus can swallow enter and leave events, the look is also corrected from
 * the real cursor position, by a posted leave or on a context menu.
 */
#include "widgets/controls/UBitmapButton.h"

#include "widgets/Guard.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

TBitmapButton::TBitmapButton(QWidget* parent) : QWidget(parent) { resize(48, 47); }

const QImage* TBitmapButton::CurrentImage() const
{
    if (!Images)
        return nullptr;
    const int index = look_ == lkHot ? ImageIndexEnter : look_ == lkDown ? ImageIndexDown : ImageIndexUp;
    // An index outside the list, such as -1, means no picture: paintEvent then draws nothing.
    if (index < 0 || index >= int(Images->size()))
        return nullptr;
    return &(*Images)[size_t(index)];
}

// Queued, so leaveEvent runs later from the event loop and also emits mouseLeft. The queue owns
// and deletes the event.
void TBitmapButton::PostMouseLeave() { QCoreApplication::postEvent(this, new QEvent(QEvent::Leave)); }

void TBitmapButton::FollowMouse() { show(rect().contains(mapFromGlobal(QCursor::pos())) ? lkHot : lkUp); }

bool TBitmapButton::event(QEvent* e)
{
    // The menu of a right click takes the mouse: no leave comes while it shows.
    if (e->type() == QEvent::ContextMenu)
        Guard::Run(this, [&] { show(lkUp); });
    return QWidget::event(e);
}

void TBitmapButton::show(TLook l)
{
    look_ = l;
    update();
}

void TBitmapButton::paintEvent(QPaintEvent*)
{
    Guard::Run(this, [&] {
        if (const QImage* img = CurrentImage()) {
            QPainter p(this);
            p.drawImage(0, 0, *img);
        }
    });
}

void TBitmapButton::enterEvent(QEnterEvent*)
{
    Guard::Run(this, [&] {
        emit mouseEntered();
        show(lkHot);
    });
}

void TBitmapButton::leaveEvent(QEvent*)
{
    Guard::Run(this, [&] {
        emit mouseLeft();
        show(lkUp);
    });
}

void TBitmapButton::mousePressEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        if (e->button() != Qt::LeftButton)
            return;
        emit mousePressed();
        show(lkDown);
    });
}

void TBitmapButton::mouseReleaseEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        if (e->button() != Qt::LeftButton)
            return;
        // Released off the button: the press is cancelled, as on every other button.
        if (!rect().contains(e->position().toPoint())) {
            show(underMouse() ? lkHot : lkUp);
            return;
        }
        // Turns null if a handler deletes the button, so the look is not touched afterwards.
        QPointer<TBitmapButton> self = this;
        emit mouseReleased();
        // The handler may have shown a dialog, and the mouse gone elsewhere meanwhile.
        if (self)
            FollowMouse();
    });
}
