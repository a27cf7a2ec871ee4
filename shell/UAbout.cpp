/*
 * Paints a picture in memory, shows it in a borderless dialog and fades that dialog in. The
 * constructor creates the widgets, sets the opacity to zero and starts a timer; each tick then
 * raises alpha_ through setAlpha until the window is opaque. A mouse release on the picture comes
 * in through the event filter and a key through keyPressEvent, and both end in close().
 */
#include "shell/UAbout.h"

#include "widgets/Guard.h"
#include "widgets/ToolsAndUtils.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The about picture: the product name on a blue gradient.
QPixmap AboutPicture()
{
    // A new QImage holds undefined pixels; the gradient fill covers the whole rectangle, so no
    // clear is needed.
    QImage img(360, 140, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 140);
    g.setColorAt(0, QColor(0x2E, 0x4A, 0x7A));
    g.setColorAt(1, QColor(0x8F, 0xB4, 0xE6));
    p.fillRect(img.rect(), g);
    QFont f = p.font();
    f.setPixelSize(34);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(img.rect(), Qt::AlignCenter, "Lorvantica QN");
    return QPixmap::fromImage(img);
}

} // namespace

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog)
{
    setObjectName("AboutForm");
    setWindowTitle("About Lorvantica QN");
    auto* layout = new QVBoxLayout(this);
    InfoImage = new QLabel(this);
    InfoImage->setPixmap(AboutPicture());
    InfoImage->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so eventFilter watches the picture for the mouse release.
    InfoImage->installEventFilter(this);
    Link = new QLabel("<a href=\"https://lorvantica.example.org/\">LORVANTICA HOMEPAGE</a>", this);
    Link->setTextFormat(Qt::RichText);
    // If this were true, QLabel would open the address itself and not emit linkActivated.
    Link->setOpenExternalLinks(false);
    Guard::Connect(Link, &QLabel::linkActivated, this,
                   [](const QString& url) { OpenInDefaultBrowser(url.toStdString()); });
    Info = new QLabel(this);
    Info->setTextFormat(Qt::PlainText);
    Info->setWordWrap(true);
    Info->setText(QString::fromStdString("Lorvantica QN " + GetFileVersionText("") +
                                         "\nMade by Quendrix. Thank you for using it."));
    layout->addWidget(InfoImage);
    layout->addWidget(Link);
    layout->addWidget(Info);
    Timer = new QTimer(this);
    Timer->setInterval(5);
    Guard::Connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    // The desktop may show the window opaque when it cannot blend; the fade is then invisible.
    setAlpha(0);
    Timer->start();
}

void TAboutForm::setAlpha(int alpha)
{
    alpha_ = alpha;
    setWindowOpacity(alpha / 255.0);
}

void TAboutForm::TimerTimer()
{
    // From 0 the ticks give 20, 40 and so on up to 220; the next sum is 240, so the twelfth tick
    // sets 255 and stops the timer.
    if (alpha_ + 20 >= 240) {
        setAlpha(255);
        Timer->stop();
    } else {
        setAlpha(alpha_ + 20);
    }
}

void TAboutForm::keyPressEvent(QKeyEvent*) { Guard::Run(this, [&] { close(); }); }

bool TAboutForm::eventFilter(QObject* watched, QEvent* event)
{
    return Guard::Run(this, false, [&]() -> bool {
        if (watched == InfoImage && event->type() == QEvent::MouseButtonRelease) {
            close();
            return true;
        }
        return QDialog::eventFilter(watched, event);
    });
}
