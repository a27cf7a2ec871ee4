/*
 * Text and pictures that act as links: a left release inside the widget hands the address to
 * ShellOpenFile. The label keeps flags for visited, pressed, hovering and hover allowed, and the
 * mouse handlers pick from them which colour to show. The stored visited and unvisited colours
 * change only through the colour setters; the handlers merely display one.
 */
#include "widgets/controls/ProUrl.h"

#include "widgets/Guard.h"

#include <QMouseEvent>
#include <QPainter>

TProUrlLabel::TProUrlLabel(QWidget* parent) : TProLabel(parent)
{
    showColor(unvisited_);
    setUnderline(true);
    setCursor(ProCursor(crProHandPoint));
}

void TProUrlLabel::setUnderline(bool u)
{
    QFont f = font();
    f.setUnderline(u);
    setFont(f);
}

void TProUrlLabel::SetUnvisitedColor(TColor c)
{
    unvisited_ = c;
    if (!visitedFlag_)
        showColor(c);
}

void TProUrlLabel::SetVisitedColor(TColor c)
{
    visited_ = c;
    if (visitedFlag_)
        showColor(c);
}

// A hover label is underlined only under the mouse, so allowing hover drops the underline until
// the next enter.
void TProUrlLabel::SetCanHover(bool h)
{
    canHover_ = h;
    setUnderline(!h);
}

void TProUrlLabel::SetFontColor(TColor c)
{
    // Outside hover and press the font colour is the state's colour.
    if (!hovering_ && !active_) {
        if (visitedFlag_)
            visited_ = c;
        else
            unvisited_ = c;
    }
    showColor(c);
}

void TProUrlLabel::mousePressEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        if (e->button() != Qt::LeftButton)
            return;
        active_ = true;
        showColor(ActivatedColor);
    });
}

void TProUrlLabel::mouseReleaseEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        if (e->button() != Qt::LeftButton)
            return;
        // The press grabs the mouse, so a release outside still arrives here; it restores the
        // resting colour and opens nothing.
        if (!rect().contains(e->position().toPoint())) {
            showColor(restingColor());
        } else if (active_) {
            // Set before the opener runs and regardless of its result, so a failed open still
            // counts as visited.
            visitedFlag_ = true;
            showColor(canHover_ ? HoveredColor : visited_);
            ShellOpenFile(URL.empty() ? Caption().toStdString() : URL);
        }
        active_ = false;
    });
}

void TProUrlLabel::enterEvent(QEnterEvent* e)
{
    Guard::Run(this, [&] {
        hovering_ = true;
        if (canHover_)
            setUnderline(true);
        // A held press outranks hover.
        if (active_)
            showColor(ActivatedColor);
        else if (canHover_)
            showColor(HoveredColor);
        TProLabel::enterEvent(e);
    });
}

void TProUrlLabel::leaveEvent(QEvent* e)
{
    Guard::Run(this, [&] {
        hovering_ = false;
        if (canHover_)
            setUnderline(false);
        showColor(restingColor());
        TProLabel::leaveEvent(e);
    });
}

TProUrlImage::TProUrlImage(QWidget* parent) : QWidget(parent) { setCursor(ProCursor(crProHandPoint)); }

void TProUrlImage::paintEvent(QPaintEvent*)
{
    Guard::Run(this, [&] {
        if (Picture.isNull())
            return;
        QPainter p(this);
        p.drawImage(0, 0, Picture);
    });
}

void TProUrlImage::mouseReleaseEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
            return;
        // Emitted before URL is read, so a directly connected handler can still set the address.
        emit clicked();
        ShellOpenFile(URL);
    });
}
