// Small operations shared by the shell, the format switch, the effect browser and the HTML album.
#pragma once

#include "imaging/ColorAndSize.h"
#include "platform/classlib/Graphics.h"

#include <QDateTime>

class QDBusConnection;
class QWidget;

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

int CountTokens(const std::string& text, char separator);
std::string TokenAt(const std::string& text, char separator, int index);
std::string FileSizeText(int64_t bytes);
int ZoomStepToPercent(int step);
// The version of the running program ("6.73" for 6.7.3.0); other files have no version resource.
std::string GetFileVersionText(const std::string& fileName);

// A bitmap that is not 32-bit becomes 32-bit with opaque alpha.
void MakeBitmap32Bit(TBitmap& bitmap);
// first becomes 32-bit; second a 24-bit picture of first's alpha as grey.
void AlphaToGrayBitmap(TBitmap& first, TBitmap& second);

struct TLocalFileTimes {
    bool hasCreation = false;
    QDateTime created, accessed, modified;
};
// False when the file cannot be examined. Creation times are missing on some file systems.
bool GetLocalFileTimes(const std::string& fileName, TLocalFileTimes& times);
// The path with its file-name part replaced by the name the folder holds (letter case), the folder
// part unchanged; the path itself when no such file exists.
std::string ActualFileName(const std::string& path);
bool RecycleFile(const std::string& fileName);
// The desktop portal's application chooser for the file, or the program's own where no portal
// answers; returns at once.
void ShowOpenWithDialog(const std::string& fileName, QWidget* parent = nullptr);
// The file manager's properties of the file (or its folder); where neither can be shown, a message
// over parent says so. Returns at once.
void ShowFileProperties(const std::string& fileName, QWidget* parent);
void ShowFileProperties(const std::string& fileName, QWidget* parent, const QDBusConnection& bus);
// 1 when the desktop's opener was started for the file, else 0.
int OpenInDefaultBrowser(const std::string& fileName);
// Where the wallpaper picture is kept: the program folder's "Wallpaper.bmp".
std::string WallpaperPath();
// Saves the bitmap as the wallpaper picture, then sets the wallpaper's tile and stretch flags and
// its path; false when the desktop did not take it.
bool SetDesktopWallpaper(TBitmap& bitmap, bool tile, bool stretch);
// SetDesktopWallpaper on a worker thread, as the desktop's tools may take their time; requests run
// one after another. `done` runs later on the owner's thread through the guard, with the result
// and, when not taken, why (naming the desktop); it does not run once the owner is gone.
void SetDesktopWallpaperInBackground(TBitmap bitmap, bool tile, bool stretch, QWidget* owner,
                                     std::function<void(bool taken, const std::string& error)> done);
// Swaps (true) or restores (false) the left and right mouse buttons. On X11 the server's pointer
// mapping is changed, for the whole desktop until the session ends (the program puts the mapping
// it found back when it ends, unless someone else has changed it since); elsewhere (Wayland) every
// window of the program swaps the buttons of the mouse events it gets.
void SwapMouseButtons(bool swap);
// True while the program swaps the buttons inside its own windows.
bool MouseButtonsSwapped();
void WaitWithMessages(int milliseconds);

struct TScannerDevice;
// The scanner chooser: the user picks one of the devices; false when cancelled.
bool SelectScannerSource(QWidget* parent, const std::vector<TScannerDevice>& devices, int& index);

class QPainter;
class QImage;
class QListWidget;
class QRect;

// A 24-bit bitmap of one colour.
void FillBitmap24(TBitmap& bitmap, int width, int height, TColor color);
// Draws a picture (8, 24 or 32 bits; others are converted) stretched into rect of a 24-bit bitmap,
// over what is there where the picture has alpha or its transparent colour: halftone averages the
// covered area (or interpolates when enlarging), otherwise the nearest pixel is taken. Runs on the calling thread
// alone, as the thumbnail worker needs.
void StretchPictureInto(const TBitmap& picture, TBitmap& target, const QRect& rect, bool halftone);
// Loads a file through a loader of its own, fits it with its longer side to size and draws it
// stretched (halftone) into target, which takes that size. False when the loader cannot read it.
// Runs on the thumbnail worker.
bool DrawFileThumbnail(const std::string& fileName, TBitmap& target, int size, TColor background);
// A box in colour c from (x1, y1) to (x2, y2) with a cream edge and a shaded shadow of 9 pixels
// along its right and bottom sides.
void DrawShadedFrame(QPainter& canvas, TColor c, int x1, int y1, int x2, int y2);
// Ticks (or unticks) every item of a check-list box.
void CheckAllItems(QListWidget& list, bool checked);
