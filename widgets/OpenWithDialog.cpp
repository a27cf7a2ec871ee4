/*
 * Lets the user pick an application for a file. ShowOpenWithChooser asks the desktop portal first
 * and returns without waiting; if the portal answers Failed, the callback opens the dialog built
 * here. The dialog derives the MIME type from the file, lists the applications for that type, and
 * keeps the list rows and apps_ in the same order, so a row number is an index into apps_.
 * Accepting it runs OpenChosen, which reports trouble by throwing.
 */
#include "widgets/OpenWithDialog.h"

#include "platform/classlib/SysUtils.h"
#include "platform/shell/DesktopServices.h"
#include "widgets/Guard.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMimeDatabase>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The entry's icon from its path or the icon theme; an empty one of the same size otherwise, so
// that every name starts at the same place.
QIcon appIcon(const std::string& icon, int size)
{
    const QString name = QString::fromStdString(icon);
    QIcon i = name.startsWith('/') ? QIcon(name) : QIcon::fromTheme(name);
    // A QIcon made from a path can be non-null and still yield no pixmap, for instance when no
    // such file exists, so both are tested.
    if (i.isNull() || i.pixmap(size).isNull()) {
        QPixmap blank(size, size);
        blank.fill(Qt::transparent);
        i = QIcon(blank);
    }
    return i;
}

} // namespace

TOpenWithDialog::TOpenWithDialog(QWidget* parent, const std::string& file)
    : QDialog(parent), file_(file), mimeType_(DesktopApps::MimeTypeOf(file))
{
    setWindowTitle("Open With");
    apps_ = DesktopApps::ApplicationsFor(mimeType_);
    const QMimeType type = QMimeDatabase().mimeTypeForName(QString::fromStdString(mimeType_));
    const QString kind = type.comment().isEmpty() ? QString::fromStdString(mimeType_) : type.comment();

    Prompt = new QLabel(this);
    Prompt->setWordWrap(true);
    const QString name = QFileInfo(QString::fromStdString(file)).fileName();
    // Both values go through one arg() call, which fills %1 and %2 in a single pass, so a file
    // name that itself contains "%2" is shown unchanged.
    Prompt->setText(apps_.empty() ? QString("No application of this desktop opens files of the type %1 (%2).")
                                        .arg(kind, QString::fromStdString(mimeType_))
                                  : QString("Choose the application to open \"%1\" (%2) with:").arg(name, kind));
    Prompt->setTextFormat(Qt::PlainText);
    Apps = new QListWidget(this);
    Apps->setIconSize(QSize(24, 24));
    for (const auto& app : apps_)
        Apps->addItem(new QListWidgetItem(appIcon(app.Icon, 24), QString::fromStdString(app.Name)));
    // A row is selected from the start, so Open works without a click in the list.
    if (!apps_.empty())
        Apps->setCurrentRow(0);
    UseAsDefault = new QCheckBox("Use as default", this);
    UseAsDefault->setToolTip(QString("Open every file of the type %1 with this application").arg(kind));
    Buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
    Buttons->button(QDialogButtonBox::Open)->setEnabled(!apps_.empty());
    UseAsDefault->setEnabled(!apps_.empty());

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Prompt);
    layout->addWidget(Apps, 1);
    layout->addWidget(UseAsDefault);
    layout->addWidget(Buttons);
    resize(420, 360);

    Guard::Connect(Buttons, &QDialogButtonBox::accepted, this, [this] { accept(); });
    Guard::Connect(Buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
    Guard::Connect(Apps, &QListWidget::itemActivated, this, [this] { accept(); });
}

void TOpenWithDialog::OpenChosen()
{
    const int row = Apps->currentRow();
    // currentRow() is -1 when nothing is selected; the upper bound protects the index into apps_.
    if (row < 0 || row >= int(apps_.size()))
        throw Exception("Choose an application first.");
    const DesktopApps::TDesktopApp& app = apps_[size_t(row)];
    std::string error;
    std::vector<std::string> argv;
    // An entry that cannot be started is never made the default.
    if (!DesktopApps::ExpandExec(app, file_, argv, error))
        throw Exception(app.Name + " cannot be started: " + error);
    // The default is written before the launch, so it stays written even if Launch then fails.
    if (UseAsDefault->isChecked())
        DesktopApps::SetDefaultApplication(mimeType_, app.Id);
    if (!DesktopApps::Launch(app, file_, error))
        throw Exception(app.Name + " cannot be started: " + error);
}

void TOpenWithDialog::accept()
{
    // When OpenChosen throws, QDialog::accept() is not reached, so the dialog stays open and
    // another application can be chosen.
    Guard::Run(this, [this] {
        OpenChosen();
        QDialog::accept();
    });
}

void ShowOpenWithChooser(const std::string& file, QWidget* parent)
{
    ShowOpenWithChooser(file, parent, QDBusConnection::sessionBus());
}

void ShowOpenWithChooser(const std::string& file, QWidget* parent, const QDBusConnection& bus)
{
    // The answer may come after the parent is gone; a QPointer is null by then, where a plain
    // pointer would dangle.
    QPointer<QWidget> owner = parent;
    QObject* context = parent ? static_cast<QObject*>(parent) : QCoreApplication::instance();
    std::string window;
    // The portal identifies an X11 parent by its window id in hexadecimal: id 255 gives "x11:ff".
    // On other platforms the string stays empty.
    if (parent && QGuiApplication::platformName() == "xcb")
        window = "x11:" + QString::number(parent->window()->winId(), 16).toStdString();
    DesktopServices::PortalOpenFile(bus, file, true, window, context,
                                    [owner, file](DesktopServices::TPortalAnswer answer) {
                                        if (answer != DesktopServices::TPortalAnswer::Failed)
                                            return;
                                        Guard::Run(owner, [&] {
                                            // open() returns at once, so the dialog must live on
                                            // the heap; WA_DeleteOnClose frees it when it closes.
                                            auto* d = new TOpenWithDialog(owner, file);
                                            d->setAttribute(Qt::WA_DeleteOnClose);
                                            d->open();
                                        });
                                    });
}
