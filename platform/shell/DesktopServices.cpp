#include "platform/shell/DesktopServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QVariantMap>

#include <fcntl.h>
#include <sys/stat.h>

namespace DesktopServices {

bool MoveToTrash(const std::string& file)
{
    QString name = QString::fromStdString(file);
    if (!QFileInfo::exists(name))
        return false;
    return QFile::moveToTrash(name);
}

namespace {

// URLs go as they are; a file goes as an absolute path, so that a name beginning with "-" is never
// read as an option by the program started.
QString openerArgument(const std::string& fileOrUrl)
{
    const QString s = QString::fromStdString(fileOrUrl);
    if (QUrl(s).scheme().size() > 1)
        return s;
    return QFileInfo(s).absoluteFilePath();
}

} // namespace

bool OpenDefault(const std::string& fileOrUrl)
{
    return QProcess::startDetached("xdg-open", {openerArgument(fileOrUrl)});
}

bool OpenWith(const std::string& file)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                        "org.freedesktop.portal.OpenURI", "OpenURI");
        QVariantMap options;
        options["ask"] = true;
        m << QString() << QUrl::fromLocalFile(QString::fromStdString(file)).toString() << options;
        QDBusMessage r = bus.call(m, QDBus::Block, 3000);
        if (r.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    return OpenDefault(file);
}

bool ShowProperties(const std::string& file)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QString uri = QUrl::fromLocalFile(QString::fromStdString(file)).toString();
    if (bus.isConnected()) {
        QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                        "org.freedesktop.FileManager1", "ShowItemProperties");
        m << QStringList{uri} << QString();
        QDBusMessage r = bus.call(m, QDBus::Block, 3000);
        if (r.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    return OpenDefault(QFileInfo(QString::fromStdString(file)).absolutePath().toStdString());
}

bool GetFileTimes(const std::string& file, FileTimes& times)
{
    struct statx st;
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return false;
    auto toLocal = [](const struct statx_timestamp& t) {
        return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000).toLocalTime();
    };
    times.hasCreation = (st.stx_mask & STATX_BTIME) != 0;
    times.created = times.hasCreation ? toLocal(st.stx_btime) : QDateTime();
    times.accessed = toLocal(st.stx_atime);
    times.modified = toLocal(st.stx_mtime);
    return true;
}

} // namespace DesktopServices
