/*
 * Builds a fixed 256 by 32 progress window, centred on the primary screen, and passes range and
 * position on to its bar.
 */
#include "widgets/ProgressWin.h"

#include <QFrame>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QWidget>

TProgressWin::TProgressWin()
{
    form_ = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    form_->setFixedSize(256, 32);
    // The offset is half of 256 by 32, which puts the window's middle on the screen's middle.
    if (QScreen* s = QGuiApplication::primaryScreen())
        form_->move(s->geometry().center() - QPoint(128, 16));
    auto* panel = new QFrame(form_);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setGeometry(0, 0, 256, 32);
    panel_ = panel;
    bar_ = new QProgressBar(panel);
    bar_->setGeometry(3, 3, 256 - 6, 32 - 6);
    bar_->setTextVisible(false);
    bar_->setValue(0);
}

TProgressWin::~TProgressWin()
{
    form_->hide();
    // The panel and the bar are Qt children of the form and are deleted with it.
    delete form_;
}

void TProgressWin::Show()
{
    // show() only schedules painting; repaint() draws immediately, even if the caller does not
    // return to the event loop.
    form_->show();
    panel_->repaint();
    bar_->repaint();
}

void TProgressWin::SetMax(int max) { bar_->setMaximum(max); }
void TProgressWin::SetPosition(int position) { bar_->setValue(position); }
