// Desktop services in place of the Windows shell: trash, open with, properties, the default
// browser, file times. Programs are started with argument lists, never through a shell.
#pragma once

#include <QDateTime>

#include <string>

namespace DesktopServices {

// Moves a file to the desktop's trash; false when it does not exist or the move failed.
bool MoveToTrash(const std::string& file);
// Offers the desktop's application chooser for the file (the portal's "ask" mode), falling back to
// opening it with its default application.
bool OpenWith(const std::string& file);
// Shows the file manager's properties of the file, falling back to showing its folder.
bool ShowProperties(const std::string& file);
// Opens a file or URL with the desktop's default application (for HTML: the browser).
bool OpenDefault(const std::string& fileOrUrl);

struct FileTimes {
    bool hasCreation = false; // not every file system records it
    QDateTime created, accessed, modified; // local times, daylight saving included
};
// False when the file cannot be examined.
bool GetFileTimes(const std::string& file, FileTimes& times);

} // namespace DesktopServices
