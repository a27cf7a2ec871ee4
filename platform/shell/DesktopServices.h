// Desktop services in place of the Windows shell: trash, the portal's open with, properties, the
// default browser, file times. Programs are started with argument lists, never through a shell.
#pragma once

#include <QDateTime>

#include <functional>
#include <string>

class QDBusConnection;
class QObject;

namespace DesktopServices {

// Moves a file to the desktop's trash; false when it does not exist or the move failed.
bool MoveToTrash(const std::string& file);
// How the desktop portal answered a request to open a file.
enum class TPortalAnswer { Opened, Cancelled, Failed };
// Asks the desktop portal on the bus to open the file, handed over as a file descriptor; with ask
// the portal shows its application chooser. The call returns at once; done runs later in context's
// thread with the portal's answer (Failed without a portal, or when the portal could not open it),
// unless context is gone by then. parentWindow is the portal's window handle ("x11:1a00004") or
// empty.
void PortalOpenFile(const QDBusConnection& bus, const std::string& file, bool ask, const std::string& parentWindow,
                    QObject* context, std::function<void(TPortalAnswer)> done);
// Asks the file manager on the bus for the file's properties; where none answers, the desktop's
// application for folders opens the file's folder. Returns at once; done runs later in context's
// thread (unless context is gone) with an empty text when something was shown, else why not.
void ShowProperties(const QDBusConnection& bus, const std::string& file, QObject* context,
                    std::function<void(const std::string& error)> done);
// Opens a file or URL with the desktop's default application (for HTML: the browser).
bool OpenDefault(const std::string& fileOrUrl);

struct FileTimes {
    bool hasCreation = false; // not every file system records it
    QDateTime created, accessed, modified; // local times, daylight saving included
};
// False when the file cannot be examined.
bool GetFileTimes(const std::string& file, FileTimes& times);

} // namespace DesktopServices
