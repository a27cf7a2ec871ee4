/*
 * Helpers used across the program's windows: token and size text, alpha conversion, file names and
 * times, wallpaper, mouse buttons and picture scaling. A thumbnail goes from the loader through
 * FillBitmap24, which prepares a 24-bit target, to StretchPictureInto, which weights rows and then
 * columns of taps from makeTaps. Wallpaper requests from the calling thread and from pool threads
 * share one lock and one picture file. Button swapping keeps its state in a program-wide flag and
 * one application event filter, used when the X11 server does not do the swap.
 */
#include "widgets/ToolsAndUtils.h"

#include "imaging/FileUtils.h"
#include "platform/shell/DesktopServices.h"
#include "platform/shell/PointerMapping.h"
#include "platform/shell/Wallpaper.h"
#include "platform/filestreams/SafeWrite.h"
#include "platform/graphics32/GR32.h"
#include "platform/scanner/Scanner.h"
#include "widgets/Guard.h"
#include "widgets/OpenWithDialog.h"
#include "widgets/Guard.h"
#include "widgets/UFolders.h"

#include "imaging/ImageIO.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QPointer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QInputDialog>
#include <QListWidget>
#include <QPainter>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <mutex>
#include <strings.h>

// Separators plus one, so neighbouring or trailing separators produce empty tokens: "a;;b" counts
// 3 and "a;" counts 2. Only empty text counts 0.
int CountTokens(const std::string& text, char separator)
{
    if (text.empty())
        return 0;
    return 1 + int(std::count(text.begin(), text.end(), separator));
}

// Index is zero-based: in "a;b;c" index 1 starts at 2, ends before the separator at 3 and gives
// "b". An index past the last token gives the same empty string as an empty token, so use
// CountTokens to tell them apart.
std::string TokenAt(const std::string& text, char separator, int index)
{
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        size_t p = text.find(separator, start);
        if (p == std::string::npos)
            return "";
        start = p + 1;
    }
    size_t end = text.find(separator, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Divisions drop the remainder: 1535 bytes read "1 KB", 1048575 read "1023 KB" and 1048576 read "1
// MB". MB is the largest unit, and a size of -1 gives empty text.
std::string FileSizeText(int64_t bytes)
{
    if (bytes == -1)
        return "";
    if (bytes < 1024)
        return std::to_string(bytes) + " Bytes";
    int64_t k = std::max<int64_t>(1, bytes / 1024);
    if (k >= 1024)
        return std::to_string(std::max<int64_t>(1, k / 1024)) + " MB";
    return std::to_string(k) + " KB";
}

// Steps 1 to 9 give 0 to 8; from step 10 the scale is logarithmic, ten steps for a factor of ten,
// so step 20 is 100.
int ZoomStepToPercent(int step)
{
    if (step < 1)
        step = 1;
    if (step < 10)
        return step - 1;
    int p = int(std::lround(std::pow(10.0, step / 10.0)));
    // Rounds down to a multiple of 5 above step 11: step 12 computes 16 and gives 15, step 21
    // computes 126 and gives 125. Step 11 keeps its 13.
    if (step > 11)
        p -= p % 5;
    return p;
}

std::string GetFileVersionText(const std::string& fileName)
{
    return fileName.empty() ? ProgramVersionText() : "";
}

// A bitmap that is already 32-bit returns untouched with the alpha it has. For the others 255 is
// written explicitly, so the result does not depend on what the conversion puts in the fourth
// byte.
void MakeBitmap32Bit(TBitmap& bitmap)
{
    if (bitmap.PixelFormat() == pf32bit)
        return;
    bitmap.SetPixelFormat(pf32bit);
    for (int y = 0; y < bitmap.Height(); ++y) {
        uint8_t* p = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x)
            p[4 * x + 3] = 255;
    }
}

// Alpha 255 becomes white and 0 black, so a first that had no alpha gives an all-white second. The
// two must be different objects, because second is emptied before first is read.
void AlphaToGrayBitmap(TBitmap& first, TBitmap& second)
{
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

// On failure times keeps what the caller had in it, as the fields are copied only after the query
// succeeds.
bool GetLocalFileTimes(const std::string& fileName, TLocalFileTimes& times)
{
    DesktopServices::FileTimes t;
    if (!DesktopServices::GetFileTimes(fileName, t))
        return false;
    times.hasCreation = t.hasCreation;
    times.created = t.created;
    times.accessed = t.accessed;
    times.modified = t.modified;
    return true;
}

// If the folder holds "Photo.JPG", "/pics/photo.jpg" becomes "/pics/Photo.JPG". An unreadable
// folder or a name without a match returns the path as given.
std::string ActualFileName(const std::string& path)
{
    std::filesystem::path p(path);
    std::error_code ec;
    // An exact match wins before the folder is searched, so where "a.jpg" and "A.jpg" both exist
    // the one asked for is kept. The error code form reports failures without throwing.
    if (std::filesystem::exists(p, ec))
        return path;
    // A bare name is looked up in the current folder, but the result is returned without a "./" in
    // front.
    std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    std::string want = p.filename().string();
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return path;
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, want.c_str()) == 0) {
            // The name is copied because the directory entry belongs to the stream and is gone
            // after closedir.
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
void ShowOpenWithDialog(const std::string& fileName, QWidget* parent) { ShowOpenWithChooser(fileName, parent); }
void ShowFileProperties(const std::string& fileName, QWidget* parent)
{
    ShowFileProperties(fileName, parent, QDBusConnection::sessionBus());
}

void ShowFileProperties(const std::string& fileName, QWidget* parent, const QDBusConnection& bus)
{
    // The callback may come after the parent has been destroyed; QPointer then reads null where
    // the raw pointer would dangle.
    QPointer<QWidget> owner = parent;
    QObject* context = parent ? static_cast<QObject*>(parent) : QCoreApplication::instance();
    DesktopServices::ShowProperties(bus, fileName, context, [owner](const std::string& error) {
        if (!error.empty())
            Guard::Show(owner, error);
    });
}
int OpenInDefaultBrowser(const std::string& fileName) { return DesktopServices::OpenDefault(fileName) ? 1 : 0; }

std::string WallpaperPath() { return Folders().ProgramFolder + "Wallpaper.bmp"; }

namespace {

// The wallpaper picture and the desktop's setting are shared by all requests.
std::mutex& wallpaperLock()
{
    // Built on first use, which C++ makes safe even when two threads arrive together.
    static std::mutex lock;
    return lock;
}

// The caller must hold wallpaperLock. The picture is saved first, so an exception out of the save
// leaves the desktop's flags and path unchanged; the result is that of the last call alone.
bool setWallpaperLocked(TBitmap& bitmap, bool tile, bool stretch)
{
    const std::string path = WallpaperPath();
    SafeWriteFile(path, [&](const std::filesystem::path& temporary) { bitmap.SaveToFile(temporary.string()); });
    WallPaper().SetTile(tile);
    WallPaper().SetStretch(stretch);
    return WallPaper().SetWallpaper(path);
}

// Call it under the same hold of the lock as the failed attempt, or another request could come
// between and change the text.
std::string wallpaperErrorLocked()
{
    const std::string text = WallPaper().ErrorText();
    return text.empty() ? "The desktop did not take the wallpaper." : text;
}

// Carries the outcome from the worker to the owner's thread. An exception leaves taken false and
// puts its text in error.
struct TWallpaperResult {
    bool taken = false;
    std::string error;
};

} // namespace

// Blocks the calling thread while a background request holds the lock, and lets exceptions through
// to the caller, unlike the background variant.
bool SetDesktopWallpaper(TBitmap& bitmap, bool tile, bool stretch)
{
    std::lock_guard hold(wallpaperLock());
    return setWallpaperLocked(bitmap, tile, stretch);
}

void SetDesktopWallpaperInBackground(TBitmap bitmap, bool tile, bool stretch, QWidget* owner,
                                     std::function<void(bool taken, const std::string& error)> done)
{
    // QPromise can only be moved; holding it, and the picture below, by shared pointer keeps the
    // worker's lambda copyable.
    auto promise = std::make_shared<QPromise<TWallpaperResult>>();
    // A child of the owner: gone with it, so a late result finds no one to call.
    auto* watcher = new QFutureWatcher<TWallpaperResult>(owner);
    Guard::Connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, done = std::move(done)] {
        // Deletion is deferred to the event loop, so the watcher is still valid for reading the
        // result and until its signal has returned.
        watcher->deleteLater();
        const TWallpaperResult r = watcher->result();
        done(r.taken, r.error);
    });
    // Set only after the finished signal is connected, so that a quick result is not missed.
    watcher->setFuture(promise->future());
    auto picture = std::make_shared<TBitmap>(std::move(bitmap));
    // The worker captures nothing of the owner. If the owner is destroyed meanwhile, the wallpaper
    // is still set and only the notification is lost.
    QThreadPool::globalInstance()->start([promise, picture, tile, stretch] {
        promise->start();
        TWallpaperResult r;
        // A failed save must still end in a result: the finished handler reads one without
        // checking that it exists.
        try {
            std::lock_guard hold(wallpaperLock());
            r.taken = setWallpaperLocked(*picture, tile, stretch);
            if (!r.taken)
                r.error = wallpaperErrorLocked();
        } catch (const std::exception& e) {
            r.error = e.what();
        }
        promise->addResult(r);
        promise->finish();
    });
}

namespace {

Qt::MouseButton swappedButton(Qt::MouseButton b)
{
    return b == Qt::LeftButton ? Qt::RightButton : b == Qt::RightButton ? Qt::LeftButton : b;
}

// A mouse event with the left and right buttons exchanged.
class TSwappedMouseEvent : public QMouseEvent {
public:
    // Starts as a copy, so position, modifiers and time stay those of the original. Both the
    // button that caused the event and the set of held buttons are exchanged: a left press with
    // only left held becomes a right press with only right held.
    explicit TSwappedMouseEvent(const QMouseEvent& e) : QMouseEvent(e)
    {
        m_button = swappedButton(m_button);
        // Both bits are cleared in a copy while the tests below read the original state; changing
        // m_mouseState in place would let the first exchange disturb the second.
        Qt::MouseButtons state = m_mouseState & ~Qt::MouseButtons(Qt::LeftButton | Qt::RightButton);
        if (m_mouseState & Qt::LeftButton)
            state |= Qt::RightButton;
        if (m_mouseState & Qt::RightButton)
            state |= Qt::LeftButton;
        m_mouseState = state;
    }
};

// Where the desktop's mapping cannot be changed, every window of the program gets its mouse events
// with the buttons exchanged. Swapping at the window, before Qt hands the event to a widget, keeps
// what Qt derives from it (context menus, closing popups, double clicks, grabs) in step.
class TButtonSwapper : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true stops the event and false lets it go on. The guard is there because
    // exceptions must not travel through Qt's event delivery.
    bool eventFilter(QObject* receiver, QEvent* e) override
    {
        return Guard::Run(nullptr, false, [&] { return swap(receiver, e); });
    }

private:
    bool swap(QObject* receiver, QEvent* e)
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            break;
        default:
            return false;
        }
        // An application filter also sees the events Qt passes on to widgets and the ones sent
        // below. Swapping only at windows avoids a second exchange, and skipping events in sent_
        // prevents endless recursion.
        if (!receiver->isWindowType() || std::find(sent_.begin(), sent_.end(), e) != sent_.end())
            return false;
        const auto* m = static_cast<QMouseEvent*>(e);
        const Qt::MouseButtons pair = Qt::LeftButton | Qt::RightButton;
        // A middle click or a move with neither button held needs no exchange and goes on as it
        // is.
        if (!(m->button() & pair) && !(m->buttons() & pair))
            return false;
        TSwappedMouseEvent swapped(*m);
        // Used as a stack, since a handler may run an event loop of its own, such as a menu's, and
        // further mouse events then arrive before this delivery returns.
        sent_.push_back(&swapped);
        QCoreApplication::sendEvent(receiver, &swapped);
        sent_.pop_back();
        // The replacement's acceptance is copied back so that whoever sent the original sees how
        // it was handled.
        e->setAccepted(swapped.isAccepted());
        return true;
    }

    // Replacement events now being delivered, innermost last. They live on the stack of swap, so
    // an entry is valid only during its sendEvent call.
    std::vector<QEvent*> sent_;
};

// Records the requested state even when there is no application object to install a filter on.
bool programSwap = false;
// Not null exactly while a filter exists; the destroyed handler resets it.
TButtonSwapper* swapper = nullptr;

// Repeating a call with the same value changes nothing, as the filter is created only when missing
// and deleted only when present.
void setProgramSwap(bool swap)
{
    programSwap = swap;
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    if (swap && !swapper) {
        swapper = new TButtonSwapper(app);
        // Resets the pointer both for the delete below and when the application destroys its
        // children. Qt drops a destroyed filter from the application's list by itself.
        QObject::connect(swapper, &QObject::destroyed, [] { Guard::Run(nullptr, [] { swapper = nullptr; }); });
        app->installEventFilter(swapper);
    } else if (!swap && swapper) {
        delete swapper;
    }
}

} // namespace

void SwapMouseButtons(bool swap)
{
    // On X11 the server's mapping swaps the buttons for the whole desktop, this program included.
    const bool desktop = QGuiApplication::platformName() == "xcb" && PointerMapping::SetSwapped(swap);
    // When the server has swapped the buttons the filter must be off, because a second exchange
    // would undo the first.
    setProgramSwap(swap && !desktop);
}

bool MouseButtonsSwapped() { return programSwap; }

// Event handlers run inside this call, so callers must be ready for re-entry and for objects
// deleted meanwhile. Zero or less returns without processing anything.
void WaitWithMessages(int milliseconds)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, std::max<int>(1, milliseconds - int(t.elapsed())));
}

namespace {

// Source taps of each output pixel along one axis: smooth shrinking averages the covered area,
// smooth enlarging interpolates linearly, otherwise the nearest pixel is taken.
struct Taps {
    // For each output pixel, the first source index and how many consecutive source pixels count.
    // Weights have no offsets of their own, so readers must step through them in output order
    // without skipping any.
    std::vector<int> first, count;
    std::vector<float> weight; // count[i] weights per output pixel, in order
};

// Both sizes must be at least 1, which StretchPictureInto checks beforehand. The weights of one
// output pixel add up to 1, apart from rounding, so brightness is kept.
Taps makeTaps(int src, int dst, bool smooth)
{
    Taps t;
    t.first.resize(size_t(dst));
    t.count.resize(size_t(dst));
    const double s = double(src) / dst;
    for (int i = 0; i < dst; ++i) {
        if (!smooth) {
            // Takes the source pixel under the output pixel's centre: from 4 to 2 pixels the scale
            // is 2 and the picks are 1 and 3.
            t.first[size_t(i)] = std::min(src - 1, int((i + 0.5) * s));
            t.count[size_t(i)] = 1;
            t.weight.push_back(1);
        } else if (s >= 1) {
            // Output pixel i covers a to b in source pixels, and each source pixel weighs by its
            // overlap. From 5 to 2 pixels the scale is 2.5: the first output takes pixels 0 to 2
            // with 0.4, 0.4 and 0.2. Equal sizes copy each pixel with weight 1.
            const double a = i * s, b = (i + 1) * s;
            const int x0 = int(a), x1 = std::min(src, int(std::ceil(b)));
            t.first[size_t(i)] = x0;
            t.count[size_t(i)] = x1 - x0;
            for (int x = x0; x < x1; ++x)
                t.weight.push_back(float((std::min(b, x + 1.0) - std::max(a, double(x))) / s));
        } else {
            // Centres are mapped to centres and clamped at the edges. From 2 to 4 pixels, output 1
            // falls on 0.25 and takes 0.75 of pixel 0 and 0.25 of pixel 1; output 3 falls on 1.25,
            // is clamped to 1 and takes pixel 1 alone.
            const double c = std::clamp((i + 0.5) * s - 0.5, 0.0, double(src - 1));
            const int x0 = std::min(int(c), src - 1), x1 = std::min(x0 + 1, src - 1);
            const float f = float(c - x0);
            t.first[size_t(i)] = x0;
            t.count[size_t(i)] = x1 > x0 ? 2 : 1;
            t.weight.push_back(x1 > x0 ? 1 - f : 1);
            if (x1 > x0)
                t.weight.push_back(f);
        }
    }
    return t;
}

// One source row as premultiplied blue, green, red, alpha in 0..1.
void loadRow(const TBitmap& b, int y, bool useAlpha, std::vector<float>& out)
{
    // The output vector must already hold four floats per source pixel; it is not resized here.
    const uint8_t* s = b.ScanLine(y);
    const int w = b.Width();
    constexpr float k = 1.0f / 255;
    switch (b.PixelFormat()) {
    case pf8bit: {
        const auto& pal = b.Palette();
        for (int x = 0; x < w; ++x) {
            // An index beyond the palette is read as a grey level: 200 with a 16-entry palette
            // gives 200 in all three channels.
            const TRGBQuad q = s[x] < pal.size() ? pal[s[x]] : TRGBQuad{s[x], s[x], s[x], 0};
            out[4 * x] = q.rgbBlue * k;
            out[4 * x + 1] = q.rgbGreen * k;
            out[4 * x + 2] = q.rgbRed * k;
            out[4 * x + 3] = 1;
        }
        break;
    }
    case pf32bit:
        for (int x = 0; x < w; ++x) {
            // Colours are multiplied by alpha before averaging, so that the hidden colour of a
            // transparent pixel does not bleed into its neighbours.
            const float a = useAlpha ? s[4 * x + 3] * k : 1;
            out[4 * x] = s[4 * x] * k * a;
            out[4 * x + 1] = s[4 * x + 1] * k * a;
            out[4 * x + 2] = s[4 * x + 2] * k * a;
            out[4 * x + 3] = a;
        }
        break;
    default: // 24 bits
        for (int x = 0; x < w; ++x) {
            out[4 * x] = s[3 * x] * k;
            out[4 * x + 1] = s[3 * x + 1] * k;
            out[4 * x + 2] = s[3 * x + 2] * k;
            out[4 * x + 3] = 1;
        }
        break;
    }
}

} // namespace

// The old bitmap is replaced as a whole, so nothing of its former contents or format remains.
// Bytes are stored blue, green, red.
void FillBitmap24(TBitmap& bitmap, int width, int height, TColor color)
{
    const TColor c = ColorToRGB(color);
    bitmap = TBitmap();
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* d = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            d[3 * x] = GetBValue(c);
            d[3 * x + 1] = GetGValue(c);
            d[3 * x + 2] = GetRValue(c);
        }
    }
}

void StretchPictureInto(const TBitmap& picture, TBitmap& target, const QRect& rect, bool halftone)
{
    // Unsuitable input leaves the target as it was, without an error. This also keeps zero sizes
    // away from makeTaps.
    if (picture.Empty() || rect.width() <= 0 || rect.height() <= 0 || target.PixelFormat() != pf24bit)
        return;
    const TBitmap* src = &picture;
    TBitmap converted;
    const TPixelFormat pf = picture.PixelFormat();
    if (picture.Transparent() && pf != pf32bit) {
        // Its transparent colour shows what is beneath, as in the view: alpha 0 there.
        TBitmap32 keyed;
        keyed.Assign(picture);
        keyed.AssignTo(converted);
        src = &converted;
    } else if (pf != pf8bit && pf != pf24bit && pf != pf32bit) {
        // Converts a copy, as the caller's picture is const.
        converted = picture;
        converted.SetPixelFormat(pf24bit);
        src = &converted;
    }
    // A 32-bit picture whose fourth byte is 0 everywhere has no alpha.
    bool useAlpha = false;
    // Stops at the first non-zero fourth byte. One is enough for the whole picture to be blended
    // by its alpha.
    if (src->PixelFormat() == pf32bit)
        for (int y = 0; y < src->Height() && !useAlpha; ++y)
            for (int x = 0; x < src->Width() && !useAlpha; ++x)
                useAlpha = src->ScanLine(y)[4 * x + 3] != 0;
    const int sw = src->Width(), sh = src->Height(), dw = rect.width(), dh = rect.height();
    // Taps cover the full rect even where it sticks out of the target; clipping happens only when
    // pixels are written.
    const Taps tx = makeTaps(sw, dw, halftone), ty = makeTaps(sh, dh, halftone);
    // Rows first: every source row that an output row needs, shrunk to the output width.
    std::vector<float> row(size_t(sw) * 4), narrow(size_t(sh) * size_t(dw) * 4, 0.0f);
    // Spares rows that nothing reads: nearest shrinking from 4 to 2 rows needs only rows 1 and 3.
    std::vector<char> needed(size_t(sh), 0);
    for (int j = 0; j < dh; ++j)
        for (int k = 0; k < ty.count[size_t(j)]; ++k)
            needed[size_t(ty.first[size_t(j)] + k)] = 1;
    for (int y = 0; y < sh; ++y) {
        if (!needed[size_t(y)])
            continue;
        float* out = &narrow[size_t(y) * size_t(dw) * 4];
        // Restarts for each source row, because all rows share the same horizontal taps.
        size_t w = 0;
        if (src->PixelFormat() == pf24bit) {
            // Straight from the bytes: the common case of a decoded photo.
            constexpr float k = 1.0f / 255;
            const uint8_t* line = src->ScanLine(y);
            for (int i = 0; i < dw; ++i) {
                float b = 0, g = 0, r = 0;
                const uint8_t* p = line + size_t(tx.first[size_t(i)]) * 3;
                for (int n = 0; n < tx.count[size_t(i)]; ++n, p += 3) {
                    const float wt = tx.weight[w++];
                    b += p[0] * wt;
                    g += p[1] * wt;
                    r += p[2] * wt;
                }
                // Sums were taken in 0 to 255; scaling here matches the 0 to 1 range that loadRow
                // delivers.
                out[4 * i] = b * k;
                out[4 * i + 1] = g * k;
                out[4 * i + 2] = r * k;
                out[4 * i + 3] = 1;
            }
            continue;
        }
        loadRow(*src, y, useAlpha, row);
        for (int i = 0; i < dw; ++i) {
            float b = 0, g = 0, r = 0, a = 0;
            const float* p = &row[size_t(tx.first[size_t(i)]) * 4];
            for (int k = 0; k < tx.count[size_t(i)]; ++k, p += 4) {
                const float wt = tx.weight[w++];
                b += p[0] * wt;
                g += p[1] * wt;
                r += p[2] * wt;
                a += p[3] * wt;
            }
            out[4 * i] = b;
            out[4 * i + 1] = g;
            out[4 * i + 2] = r;
            out[4 * i + 3] = a;
        }
    }
    std::vector<float> acc(size_t(dw) * 4);
    // Unlike the horizontal index, this one runs on through all output rows, since each has its
    // own weights.
    size_t w = 0;
    for (int j = 0; j < dh; ++j) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (int k = 0; k < ty.count[size_t(j)]; ++k) {
            const float wt = ty.weight[w++];
            const float* in = &narrow[size_t(ty.first[size_t(j)] + k) * size_t(dw) * 4];
            for (size_t i = 0; i < acc.size(); ++i)
                acc[i] += in[i] * wt;
        }
        const int ty0 = rect.top() + j;
        // Tested after the weights have been consumed; skipping a clipped row earlier would shift
        // the weights of the rows that follow.
        if (ty0 < 0 || ty0 >= target.Height())
            continue;
        uint8_t* d = target.ScanLine(ty0);
        for (int i = 0; i < dw; ++i) {
            const int tx0 = rect.left() + i;
            if (tx0 < 0 || tx0 >= target.Width())
                continue;
            // The share of the background that stays visible: 0 for an opaque pixel, 1 for a fully
            // transparent one.
            const float cover = 1 - std::clamp(acc[4 * size_t(i) + 3], 0.0f, 1.0f);
            for (int c = 0; c < 3; ++c) {
                // The colour already contains its alpha and is not multiplied again.
                // Half-transparent red over white gives 127.5 for blue, stored as 128, and 255 for
                // red.
                const float v = acc[4 * size_t(i) + size_t(c)] * 255 + d[3 * tx0 + c] * cover;
                d[3 * tx0 + c] = uint8_t(std::clamp(int(v + 0.5f), 0, 255));
            }
        }
    }
}

// The target is changed only once loading and fitting have succeeded, so a false result leaves it
// as it was.
bool DrawFileThumbnail(const std::string& fileName, TBitmap& target, int size, TColor background)
{
    TImages loader;
    if (!loader.LoadImageFile(fileName))
        return false;
    const TBitmap picture = CopyAsBitmap(loader.Picture);
    if (picture.Empty())
        return false;
    const TSize2 fitted = FitSizeKeepAspect(size, picture.Width(), picture.Height());
    if (fitted.width <= 0 || fitted.height <= 0)
        return false;
    // Must come before the stretch: it gives the target the 24-bit format required there and the
    // background that shows through transparent parts.
    FillBitmap24(target, fitted.width, fitted.height, background);
    StretchPictureInto(picture, target, QRect(0, 0, fitted.width, fitted.height), true);
    return true;
}

// x2 and y2 belong to the box, hence the +1 wherever an excluded edge is passed.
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
    canvas.fillRect(QRect(x1, y1, x2 + 9 - x1, y2 + 9 - y1), base);
    const double factors[5] = {6, 5.5, 5, 4.5, 4.1};
    for (int i = 0; i < 5; ++i) {
        // Rings darken inwards: a channel of 192 gives 192, 176, 160, 144 and 131. The division by
        // 6 is a whole-number one, so 255 starts at 252.
        auto shade = [&](int channel) { return std::min(255, int((channel / 6) * factors[i])); };
        outline(x1 + 2 + i, y1 + 2 + i, x2 + 6 - i, y2 + 6 - i,
                QColor(shade(base.red()), shade(base.green()), shade(base.blue())));
    }
    // Drawn after the rings, which begin inside the box; this covers their inner parts and leaves
    // the shading on the right and bottom.
    canvas.fillRect(QRect(x1, y1, x2 + 1 - x1, y2 + 1 - y1), base);
    outline(x1, y1, x2 + 1, y2 + 1, QColor(0xFF, 0xFB, 0xF0)); // cream
}

// An item whose state changes emits itemChanged, so connected handlers run during the loop.
void CheckAllItems(QListWidget& list, bool checked)
{
    for (int i = 0; i < list.count(); ++i)
        list.item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// Captions are in device order, so the position found is the device's index. Index is written even
// on cancel, so check the result before using it; an empty device list gives false.
bool SelectScannerSource(QWidget* parent, const std::vector<TScannerDevice>& devices, int& index)
{
    QStringList captions;
    for (const TScannerDevice& d : devices)
        captions << QString::fromStdString(d.Caption());
    bool ok = false;
    const QString chosen = QInputDialog::getItem(parent, "Select Source", "Sources:", captions, 0, false, &ok);
    index = int(captions.indexOf(chosen));
    return ok && index >= 0;
}
