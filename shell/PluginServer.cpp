#include "shell/PluginServer.h"

#include "platform/classlib/Graphics.h"
#include "widgets/Guard.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

struct TPluginServer::Client {
    std::unique_ptr<QSocketNotifier> notifier;
    std::string buffer;
};

namespace {

// A request line is short; anything longer is not a request.
constexpr size_t kMaxRequest = 64;

bool PrivateFolder(const std::string& folder, std::string* error)
{
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) {
        if (mkdir(folder.c_str(), 0700) != 0 || lstat(folder.c_str(), &st) != 0) {
            if (error)
                *error = "Cannot create \"" + folder + "\": " + std::strerror(errno);
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        if (error)
            *error = "\"" + folder + "\" is not a private folder of this user";
        return false;
    }
    return true;
}

} // namespace

bool PeerAllowed(uid_t peer, uid_t self) { return peer == self; }

std::string PluginSocketFolder()
{
    if (const char* home = getenv("LORVANTICA_HOME"); home && *home)
        return std::string(home) + "/run";
    if (const char* run = getenv("XDG_RUNTIME_DIR"); run && *run)
        return std::string(run) + "/lorvantica";
    return "/tmp/lorvantica-" + std::to_string(geteuid());
}

TPluginServer::TPluginServer(QObject* parent) : QObject(parent) {}

TPluginServer::~TPluginServer()
{
    clients_.clear();
    delete listener_;
    if (listenFd_ >= 0) {
        close(listenFd_);
        unlink(socketPath_.c_str());
    }
}

bool TPluginServer::TakeImageChanged()
{
    const bool changed = imageChanged_;
    imageChanged_ = false;
    return changed;
}

bool TPluginServer::Listen(const std::string& folder, std::string* error)
{
    if (!PrivateFolder(folder, error))
        return false;
    const std::string path = folder + "/plugin-exchange";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        if (error)
            *error = "The socket path is too long";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A socket that answers belongs to another running instance: it serves the plug-ins.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        close(probe);
        close(fd);
        if (error)
            *error = "Another instance serves the plug-ins";
        return false;
    }
    if (probe >= 0)
        close(probe);
    unlink(path.c_str());
    const mode_t old = umask(0177);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    umask(old);
    if (!bound || chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
        if (error)
            *error = std::string("Cannot listen: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    listenFd_ = fd;
    socketPath_ = path;
    listener_ = new QSocketNotifier(fd, QSocketNotifier::Read);
    // No window owns the server: an error is shown over the active one.
    connect(listener_, &QSocketNotifier::activated, this, [this] { Guard::Run(nullptr, [this] { acceptClient(); }); });
    return true;
}

void TPluginServer::acceptClient()
{
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        ucred cred{};
        socklen_t len = sizeof(cred);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || !PeerAllowed(cred.uid, geteuid())) {
            close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(client->notifier.get(), &QSocketNotifier::activated, this,
                [this, fd] { Guard::Run(nullptr, [this, fd] { readClient(fd); }); });
        clients_[fd] = std::move(client);
    }
}

void TPluginServer::dropClient(int fd)
{
    auto it = clients_.find(fd);
    if (it == clients_.end())
        return;
    it->second->notifier->setEnabled(false);
    // The notifier may be the sender of the running slot: delete it later.
    it->second->notifier.release()->deleteLater();
    clients_.erase(it);
    close(fd);
}

void TPluginServer::readClient(int fd)
{
    auto it = clients_.find(fd);
    if (it == clients_.end())
        return;
    Client& c = *it->second;
    char buf[128];
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        dropClient(fd);
        return;
    }
    c.buffer.append(buf, size_t(n));
    const size_t eol = c.buffer.find('\n');
    if (eol == std::string::npos) {
        if (c.buffer.size() > kMaxRequest)
            dropClient(fd);
        return;
    }
    std::string error;
    const std::string reply = handle(c.buffer.substr(0, std::min(eol, kMaxRequest + 1)), error) + "\n";
    // The reply is a few bytes on a fresh socket; a client that does not read loses it.
    [[maybe_unused]] ssize_t w = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    dropClient(fd);
    // Shown only once the plug-in has its answer: a message box must not keep it waiting.
    if (!error.empty() && OnError)
        OnError(error);
}

std::string TPluginServer::handle(const std::string& request, std::string& error)
{
    if (request != kGetImage && request != kSetImage)
        return "ERR Unknown request";
    // A request that is not carried out is never answered "OK": the plug-in would take its
    // picture for delivered.
    if (!Active || !bitmap_)
        return "ERR The image exchange is off";
    try {
        if (request == kGetImage)
            GetImage();
        else
            SetImage();
        return "OK";
    } catch (const std::exception& e) {
        error = e.what();
        return std::string("ERR ") + e.what();
    }
}

void TPluginServer::GetImage()
{
    if (!Active || !bitmap_)
        throw ESharedMemory("The image exchange is off");
    stream_.CloseMapping();
    TBitmap bmp;
    bitmap_->AssignTo(bmp);
    stream_.Clear();
    bmp.SaveToStream(stream_);
    stream_.SaveToMapping(MappingName);
    stream_.Clear();
    if (OnGetImage)
        OnGetImage();
}

void TPluginServer::SetImage()
{
    if (!Active || !bitmap_)
        throw ESharedMemory("The image exchange is off");
    // The largest BMP file a picture under the cap can take: its pixels, headers and palette.
    constexpr uint64_t kMaxTransfer = kMaxPictureBytes + 64 * 1024;
    // Read into a local picture first: a bad bitmap leaves the shown one as it was.
    TBitmap bmp;
    TBitmap32 picture;
    try {
        stream_.LoadFromMapping(MappingName, kMaxTransfer);
        bmp.LoadFromStream(stream_);
        picture.Assign(bmp);
    } catch (...) {
        releaseStream();
        throw;
    }
    releaseStream();
    picture.SetDrawMode(bitmap_->DrawMode());
    picture.SetCombineMode(bitmap_->CombineMode());
    picture.SetStretchFilter(bitmap_->StretchFilter());
    *bitmap_ = std::move(picture);
    imageChanged_ = true;
    if (OnSetImage)
        OnSetImage();
}

void TPluginServer::releaseStream()
{
    stream_.CloseMapping();
    // A picture's worth of memory is not kept between requests.
    stream_.Clear();
    std::vector<uint8_t>().swap(stream_.Data());
}
