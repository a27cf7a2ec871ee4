// The plug-in image exchange server. Plug-in programs of the same user connect to a local socket
// (0600, in a 0700 folder of the user's runtime folder) and send one request line,
// "KX_GET_IMAGE" or "KX_SET_IMAGE"; the picture travels through the shared-memory mapping
// "KX_BITMAP" (a 4-byte little-endian length, then a BMP file). The reply line, "OK" or
// "ERR <text>", tells the plug-in that the request was handled. plugins/IMAGE-EXCHANGE.md says
// the same for plug-in authors: keep the two in step.
#pragma once

#include "platform/graphics32/GR32.h"
#include "shell/SharedStream.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>

class QSocketNotifier;

// Only the user who runs the program may exchange pictures with it.
bool PeerAllowed(uid_t peer, uid_t self);
// The folder of the exchange socket: $LORVANTICA_HOME/run, else $XDG_RUNTIME_DIR/lorvantica,
// else /tmp/lorvantica-<uid>.
std::string PluginSocketFolder();

class TPluginServer : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kGetImage = "KX_GET_IMAGE";
    static constexpr const char* kSetImage = "KX_SET_IMAGE";
    static constexpr const char* kMappingName = "KX_BITMAP";

    explicit TPluginServer(QObject* parent = nullptr);
    ~TPluginServer() override;

    bool Active = false;
    // The mapping's name; tests give each process its own.
    std::string MappingName = kMappingName;
    std::function<void()> OnGetImage, OnSetImage;
    // Why a request was refused (the plug-in has been answered already), for a note.
    std::function<void(const std::string&)> OnError;

    // The shared bitmap (the controller's current picture); not owned.
    void SetBitmap(TBitmap32* bitmap) { bitmap_ = bitmap; }
    bool TakeImageChanged();

    // Starts listening in the folder (made 0700 when missing; refused when it is not the user's
    // own private folder, or another server already answers there). False with a reason.
    bool Listen(const std::string& folder, std::string* error = nullptr);
    const std::string& SocketPath() const { return socketPath_; }

    // The two requests, as the socket hands them on. Raise the mapping layer's errors, and
    // ESharedMemory when the exchange is off or a SET's mapping cannot be read.
    void GetImage();
    void SetImage();
    const TSharedMemoryStream& Stream() const { return stream_; }

private:
    TBitmap32* bitmap_ = nullptr;
    bool imageChanged_ = false;
    TSharedMemoryStream stream_;
    int listenFd_ = -1;
    std::string socketPath_;
    QSocketNotifier* listener_ = nullptr;
    struct Client;
    std::map<int, std::unique_ptr<Client>> clients_;
    void acceptClient();
    void readClient(int fd);
    void dropClient(int fd);
    // The reply line; error is what the application is told.
    std::string handle(const std::string& request, std::string& error);
    void releaseStream();
};
