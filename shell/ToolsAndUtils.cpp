/*
 * A set of mostly independent helpers for text, colors, sizes, bitmaps, files and the desktop. The
 * thumbnail path is the longest chain: DrawFileThumbnail loads a picture, FitSizeKeepAspect picks
 * its size, and StretchPictureInto draws it over a filled background. The mouse functions share
 * one atomic flag, which SwapMouseButtons sets and ProgramMouseButton consults. Failures are
 * mostly reported by a false result or by returning the input unchanged, while HTMLToColor throws.
 */
#include "shell/ToolsAndUtils.h"

#include "imaging/FileUtils.h"
#include "platform/shell/DesktopServices.h"
#include "platform/shell/Wallpaper.h"
#include "platform/filestreams/SafeWrite.h"
#include "shell/UFolders.h"

#include "imaging/ImageIO.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QPainter>
#include <QElapsedTimer>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <strings.h>

int CountTokens(const std::string& text, char separator)
{
    // Empty text has no tokens, but separators delimit empty ones: "a,,b" counts as 3.
    if (text.empty())
        return 0;
    return 1 + int(std::count(text.begin(), text.end(), separator));
}

std::string TokenAt(const std::string& text, char separator, int index)
{
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        size_t p = text.find(separator, start);
        // An index past the last token gives "", the same as an empty token, so only CountTokens
        // tells the two apart.
        if (p == std::string::npos)
            return "";
        start = p + 1;
    }
    size_t end = text.find(separator, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string ColorToHTML(TColor color)
{
    TColor c = ColorToRGB(color);
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

TColor HTMLToColor(const std::string& text)
{
    // The check must come before stoul, which would otherwise accept a sign, leading blanks or a
    // "0x" prefix, and stop quietly at the first bad digit.
    if (text.size() != 7 || text[0] != '#' || !std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
        throw EConvertError("'" + text + "' is not a valid integer value");
    // TColor keeps red in its lowest byte, so the pairs are joined in reverse: "#FF8000" becomes
    // "0080FF".
    return TColor(std::stoul(text.substr(5, 2) + text.substr(3, 2) + text.substr(1, 2), nullptr, 16));
}

std::string FileSizeText(int64_t bytes)
{
    if (bytes == -1)
        return "";
    if (bytes < 1024)
        return std::to_string(bytes) + " Bytes";
    // Both divisions round down: 1536 bytes show as "1 KB", and 1048575 bytes still as "1023 KB".
    int64_t k = std::max<int64_t>(1, bytes / 1024);
    if (k >= 1024)
        return std::to_string(std::max<int64_t>(1, k / 1024)) + " MB";
    return std::to_string(k) + " KB";
}

int ZoomStepToPercent(int step)
{
    if (step < 1)
        step = 1;
    if (step < 10)
        return step - 1;
    // From step 10 the scale is logarithmic, ten steps to a factor of ten: step 20 gives 100.
    // Above step 11 the result is cut down to a multiple of 5, so step 12 goes from 16 to 15 and
    // step 25 from 316 to 315.
    int p = int(std::lround(std::pow(10.0, step / 10.0)));
    if (step > 11)
        p -= p % 5;
    return p;
}

std::string GetFileVersionText(const std::string& fileName)
{
    return fileName.empty() ? ProgramVersionText() : "";
}

TSize2 ShrinkToFit(int boxWidth, int boxHeight, int width, int height)
{
    // Only shrinks; a picture that already fits keeps its size. The smaller ratio decides: 400x300
    // in a 100x100 box has ratios 0.25 and 0.33, so the width limits and the result is 100x75.
    if (width > boxWidth || height > boxHeight) {
        double a = double(boxWidth) / width, b = double(boxHeight) / height;
        if (a >= b)
            return {int(std::nearbyint(width * b)), boxHeight};
        return {boxWidth, int(std::nearbyint(a * height))};
    }
    return {width, height};
}

TSize2 FitSizeKeepAspect(int size, int width, int height)
{
    // Unlike ShrinkToFit this also enlarges: the longer side always becomes size, so 20x10 at 100
    // gives 100x50. A very thin picture can round to zero on the short side, as 1000x3 at 100
    // does.
    if (width == height)
        return {size, size};
    if (width > height)
        return {size, int(std::nearbyint(height / (double(width) / size)))};
    return {int(std::nearbyint(width / (double(height) / size))), size};
}

void MakeBitmap32Bit(TBitmap& bitmap)
{
    // A bitmap that is already 32-bit keeps its alpha values; only a converted one is made fully
    // opaque.
    if (bitmap.PixelFormat() == pf32bit)
        return;
    bitmap.SetPixelFormat(pf32bit);
    for (int y = 0; y < bitmap.Height(); ++y) {
        uint8_t* p = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x)
            p[4 * x + 3] = 255;
    }
}

void AlphaToGrayBitmap(TBitmap& first, TBitmap& second)
{
    // Changes first itself when it is not 32-bit, and second then comes out all white. The two
    // must be different bitmaps, since second is reset before first is read.
    MakeBitmap32Bit(first);
    second = TBitmap();
    second.SetPixelFormat(pf24bit);
    second.SetSize(first.Width(), first.Height());
    for (int y = 0; y < first.Height(); ++y) {
        const uint8_t* s = first.ScanLine(y);
        uint8_t* d = second.ScanLine(y);
        for (int x = 0; x < first.Width(); ++x)
            d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[4 * x + 3];
    }
}

bool GetLocalFileTimes(const std::string& fileName, TLocalFileTimes& times)
{
    DesktopServices::FileTimes t;
    // On failure times is left untouched.
    if (!DesktopServices::GetFileTimes(fileName, t))
        return false;
    times.hasCreation = t.hasCreation;
    times.created = t.created;
    times.accessed = t.accessed;
    times.modified = t.modified;
    return true;
}

std::string ActualFileName(const std::string& path)
{
    std::filesystem::path p(path);
    std::error_code ec;
    // An exact match wins, so the directory is scanned only when the path does not exist as
    // spelled. Only the last component is corrected; a wrong letter case in a parent folder makes
    // opendir fail and the path comes back unchanged.
    if (std::filesystem::exists(p, ec))
        return path;
    std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    std::string want = p.filename().string();
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return path;
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, want.c_str()) == 0) {
            // Copied into a string because the entry's memory is not valid after closedir. If
            // several names differ only in case, the first one the directory yields is taken.
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    if (found.empty())
        return path;
    return (p.has_parent_path() ? (p.parent_path() / found) : std::filesystem::path(found)).string();
}

bool RecycleFile(const std::string& fileName) { return DesktopServices::MoveToTrash(fileName); }
void ShowOpenWithDialog(const std::string& fileName) { DesktopServices::OpenWith(fileName); }
void ShowFileProperties(const std::string& fileName) { DesktopServices::ShowProperties(fileName); }
int OpenInDefaultBrowser(const std::string& fileName) { return DesktopServices::OpenDefault(fileName) ? 1 : 0; }

std::string WallpaperPath() { return Folders().ProgramFolder + "Wallpaper.bmp"; }

bool SetDesktopWallpaper(TBitmap& bitmap, bool tile, bool stretch)
{
    const std::string path = WallpaperPath();
    SafeWriteFile(path, [&](const std::filesystem::path& temporary) { bitmap.SaveToFile(temporary.string()); });
    // Tile and stretch are set before SetWallpaper, whose result alone is returned.
    WallPaper().SetTile(tile);
    WallPaper().SetStretch(stretch);
    return WallPaper().SetWallpaper(path);
}

static std::atomic<bool> buttonsSwapped{false};
void SwapMouseButtons(bool swap) { buttonsSwapped = swap; }
bool MouseButtonsSwapped() { return buttonsSwapped; }

Qt::MouseButton ProgramMouseButton(Qt::MouseButton pressed)
{
    if (!buttonsSwapped)
        return pressed;
    if (pressed == Qt::LeftButton)
        return Qt::RightButton;
    if (pressed == Qt::RightButton)
        return Qt::LeftButton;
    return pressed;
}

void WaitWithMessages(int milliseconds)
{
    QElapsedTimer t;
    t.start();
    // Event handlers run inside this loop, so callers must cope with state changing, or with being
    // entered again, during the wait. The lower bound of 1 covers the deadline passing between the
    // loop test and the second reading of the clock.
    while (t.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, std::max<int>(1, milliseconds - int(t.elapsed())));
}

void StretchPictureInto(const QImage& picture, TBitmap& target, const QRect& rect, bool halftone)
{
    // Drawing happens on an RGB32 copy that then replaces the target's contents, so any alpha in
    // the target is lost, even when there is nothing to draw.
    QImage canvas = target.ToQImage().convertToFormat(QImage::Format_RGB32);
    if (!picture.isNull() && rect.width() > 0 && rect.height() > 0) {
        const QImage scaled = picture.scaled(rect.size(), Qt::IgnoreAspectRatio,
                                             halftone ? Qt::SmoothTransformation : Qt::FastTransformation);
        // The painter's scope ends before canvas is read back, which finishes the drawing first.
        QPainter p(&canvas);
        p.drawImage(rect.topLeft(), scaled);
    }
    target.FromQImage(canvas);
}

bool DrawFileThumbnail(const std::string& fileName, TBitmap& target, int size, TColor background)
{
    TImages loader;
    if (!loader.LoadImageFile(fileName))
        return false;
    const TBitmap picture = CopyAsBitmap(loader.Picture);
    if (picture.Empty())
        return false;
    const TSize2 fitted = FitSizeKeepAspect(size, picture.Width(), picture.Height());
    // Catches the short side rounding to zero. Every failure returns before target is changed.
    if (fitted.width <= 0 || fitted.height <= 0)
        return false;
    const TColor c = ColorToRGB(background);
    // The target takes the fitted size, not a size x size square: a 400x200 picture at 100 gives
    // 100x50.
    QImage canvas(fitted.width, fitted.height, QImage::Format_RGB32);
    canvas.fill(QColor(GetRValue(c), GetGValue(c), GetBValue(c)));
    target.FromQImage(canvas);
    StretchPictureInto(const_cast<TBitmap&>(picture).View(), target, QRect(0, 0, fitted.width, fitted.height), true);
    return true;
}

void DrawShadedFrame(QPainter& canvas, TColor c, int x1, int y1, int x2, int y2)
{
    const TColor rgb = ColorToRGB(c);
    const QColor base(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
    // Rectangles as the class library takes them: right and bottom edges excluded.
    auto outline = [&](int l, int t, int r, int b, const QColor& color) {
        if (r <= l || b <= t)
            return;
        canvas.fillRect(QRect(l, t, r - l, 1), color);
        canvas.fillRect(QRect(l, b - 1, r - l, 1), color);
        canvas.fillRect(QRect(l, t, 1, b - t), color);
        canvas.fillRect(QRect(r - 1, t, 1, b - t), color);
    };
    // The painted area reaches 9 pixels past x2 and y2 to make room for the shadow.
    canvas.fillRect(QRect(x1, y1, x2 + 9 - x1, y2 + 9 - y1), base);
    const double factors[5] = {6, 5.5, 5, 4.5, 4.1};
    for (int i = 0; i < 5; ++i) {
        // The channel is divided as an integer first, so 120 gives 120, 110, 100, 90 and 82 from
        // the outermost outline inwards.
        auto shade = [&](int channel) { return std::min(255, int((channel / 6) * factors[i])); };
        outline(x1 + 2 + i, y1 + 2 + i, x2 + 6 - i, y2 + 6 - i,
                QColor(shade(base.red()), shade(base.green()), shade(base.blue())));
    }
    // Must follow the outlines: it covers all of them within x1..x2 and y1..y2, leaving the
    // shading visible only along the right and bottom, darkest next to the frame.
    canvas.fillRect(QRect(x1, y1, x2 + 1 - x1, y2 + 1 - y1), base);
    outline(x1, y1, x2 + 1, y2 + 1, QColor(0xFF, 0xFB, 0xF0)); // cream
}

void CheckAllItems(QListWidget& list, bool checked)
{
    // Each item whose state changes makes the list emit itemChanged, so connected slots run during
    // the loop.
    for (int i = 0; i < list.count(); ++i)
        list.item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}
