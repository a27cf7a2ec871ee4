#include "platform/shell/DesktopServices.h"

#include "platform/shell/DesktopApps.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QVariantMap>

#include <atomic>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace DesktopServices {

namespace {

// Creates each missing level of the path, owner only, as the desktop's data folders are made.
bool makePrivateFolders(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    int from = clean.startsWith('/') ? 1 : 0;
    while (from <= clean.size()) {
        int slash = clean.indexOf('/', from);
        if (slash < 0)
            slash = clean.size();
        const QByteArray level = QFile::encodeName(clean.left(slash));
        struct stat st;
        const bool made = ::mkdir(level.constData(), 0700) == 0;
        if (!made && !(errno == EEXIST && ::stat(level.constData(), &st) == 0 && S_ISDIR(st.st_mode)))
            return false;
        from = slash + 1;
    }
    return true;
}

} // namespace

bool MoveToTrash(const std::string& file)
{
    QString name = QString::fromStdString(file);
    if (!QFileInfo::exists(name))
        return false;
    // Qt makes the home trash only inside a data folder that exists already; without one it moves
    // the file into "files" of the current folder. A new account has no data folder yet.
    QString dataHome = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + "/.local/share";
    const QString trash = dataHome + "/Trash";
    if (!makePrivateFolders(trash + "/files") || !makePrivateFolders(trash + "/info"))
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

namespace {

const char* const kPortal = "org.freedesktop.portal.Desktop";

// One request to the portal: its answer comes as the Response signal of a request object whose path
// follows from our bus name and a token of ours, so the signal is subscribed before the call.
class TPortalRequest : public QObject {
    Q_OBJECT
public:
    TPortalRequest(QObject* context, std::function<void(TPortalAnswer)> done)
        : QObject(context), done_(std::move(done))
    {
    }

    void Start(QDBusConnection bus, const std::string& file, bool ask, const QString& parentWindow)
    {
        if (!bus.isConnected() || !(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
            return finishLater(TPortalAnswer::Failed);
        // The portal reads the file's path from the descriptor: no URI, no name that could read as
        // an option.
        const int fd = ::open(file.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            return finishLater(TPortalAnswer::Failed);
        QDBusUnixFileDescriptor descriptor(fd);
        ::close(fd);

        static std::atomic<unsigned> counter{0};
        const QString token = QString("qn%1_%2").arg(::getpid()).arg(++counter);
        QString sender = bus.baseService().mid(1);
        sender.replace('.', '_');
        path_ = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        bus_ = bus;
        subscribe(path_);
        auto* gone = new QDBusServiceWatcher(kPortal, bus, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(gone, &QDBusServiceWatcher::serviceUnregistered, this, [this] { finish(TPortalAnswer::Failed); });

        QDBusMessage m = QDBusMessage::createMethodCall(kPortal, "/org/freedesktop/portal/desktop",
                                                        "org.freedesktop.portal.OpenURI", "OpenFile");
        QVariantMap options;
        options["handle_token"] = token;
        options["ask"] = ask;
        m << parentWindow << QVariant::fromValue(descriptor) << options;
        auto* call = new QDBusPendingCallWatcher(bus.asyncCall(m, 10000), this);
        connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<QDBusObjectPath> reply = *w;
            if (reply.isError())
                return finish(TPortalAnswer::Failed);
            // Older portals make up their own path.
            const QString path = reply.value().path();
            if (path != path_) {
                bus_.disconnect(kPortal, path_, "org.freedesktop.portal.Request", "Response", this,
                                SLOT(Response(uint, QVariantMap)));
                path_ = path;
                subscribe(path_);
            }
        });
    }

public slots:
    void Response(uint code, const QVariantMap&)
    {
        finish(code == 0 ? TPortalAnswer::Opened : code == 1 ? TPortalAnswer::Cancelled : TPortalAnswer::Failed);
    }

private:
    std::function<void(TPortalAnswer)> done_;
    QDBusConnection bus_{QString()};
    QString path_;

    void subscribe(const QString& path)
    {
        bus_.connect(kPortal, path, "org.freedesktop.portal.Request", "Response", this, SLOT(Response(uint, QVariantMap)));
    }
    void finish(TPortalAnswer answer)
    {
        if (!done_)
            return;
        auto done = std::move(done_);
        done_ = nullptr;
        deleteLater();
        done(answer);
    }
    void finishLater(TPortalAnswer answer)
    {
        QMetaObject::invokeMethod(this, [this, answer] { finish(answer); }, Qt::QueuedConnection);
    }
};

} // namespace

void PortalOpenFile(const QDBusConnection& bus, const std::string& file, bool ask, const std::string& parentWindow,
                    QObject* context, std::function<void(TPortalAnswer)> done)
{
    auto* request = new TPortalRequest(context, std::move(done));
    request->Start(bus, QFileInfo(QString::fromStdString(file)).absoluteFilePath().toStdString(), ask,
                   QString::fromStdString(parentWindow));
}

namespace {

// The file's folder in the first application for folders that starts; why not, when none does.
std::string OpenFolderOf(const std::string& file)
{
    const QFileInfo info(QString::fromStdString(file));
    const std::string folder = info.absolutePath().toStdString();
    std::string error = "No file manager is installed: the properties of \"" + info.fileName().toStdString() +
                        "\" cannot be shown.";
    try {
        for (const DesktopApps::TDesktopApp& app : DesktopApps::ApplicationsFor("inode/directory"))
            if (DesktopApps::Launch(app, folder, error))
                return {};
    } catch (const std::exception& e) {
        // Called from the event loop: nothing may leave it.
        return e.what();
    }
    return error;
}

} // namespace

void ShowProperties(const QDBusConnection& bus, const std::string& file, QObject* context,
                    std::function<void(const std::string& error)> done)
{
    auto fallBack = [file, done = std::move(done)] { done(OpenFolderOf(file)); };
    if (!bus.isConnected()) {
        QMetaObject::invokeMethod(context, fallBack, Qt::QueuedConnection);
        return;
    }
    QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                    "org.freedesktop.FileManager1", "ShowItemProperties");
    m << QStringList{QUrl::fromLocalFile(QString::fromStdString(file)).toString()} << QString();
    // Never waited for: a file manager that is slow to start must not hold the program.
    auto* call = new QDBusPendingCallWatcher(QDBusConnection(bus).asyncCall(m, 3000), context);
    QObject::connect(call, &QDBusPendingCallWatcher::finished, context, [fallBack](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError())
            fallBack();
    });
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

#include "DesktopServices.moc"
