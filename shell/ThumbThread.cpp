/*
 * Turns picture files into small encoded images on one background thread. Callers put requests
 * into queue_; run() copies the options and the file name of the entry at the back under lock_,
 * lets the lock go while MakeThumbnailResult draws and encodes, then finds the entry again and
 * hands it to post_. MakeThumbnail chooses the decoder by extension. The threads share queue_,
 * serial_, options_ and stop_, which are touched only with lock_ held.
 */
#include "shell/ThumbThread.h"

#include "imaging/WMFLoader.h"
#include "platform/classlib/JPEG.h"
#include "platform/filestreams/Streams.h"
#include "shell/ThumbsCache.h"
#include "widgets/ToolsAndUtils.h"

#include <QPainter>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// How far below the program's own priority the worker runs.
constexpr int kWorkerNiceness = 10;

// The worker stays in the normal scheduling class, only less favoured: the idle class is served
// with nothing but what normal work leaves, so a machine busy on every core would stop the
// thumbnails altogether instead of slowing them down. On Linux the nice value is the thread's own.
void lowerPriority()
{
    const id_t self = id_t(::syscall(SYS_gettid));
    // -1 is a valid nice value as well as the error return, so errno is cleared first and decides.
    // From 0 the worker goes to 10; from 15 it stops at 19, the weakest value there is.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (errno != 0)
        return;
    ::setpriority(PRIO_PROCESS, self, std::min(now + kWorkerNiceness, 19));
}

// The worker's canvas as a 24-bit bitmap, converted row by row on this thread.
void canvasToBitmap(const QImage& canvas, TBitmap& target)
{
    target = TBitmap();
    target.SetPixelFormat(pf24bit);
    target.SetSize(canvas.width(), canvas.height());
    for (int y = 0; y < canvas.height(); ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        uint8_t* d = target.ScanLine(y);
        for (int x = 0; x < canvas.width(); ++x) {
            d[3 * x] = uint8_t(qBlue(s[x]));
            d[3 * x + 1] = uint8_t(qGreen(s[x]));
            d[3 * x + 2] = uint8_t(qRed(s[x]));
        }
    }
}

} // namespace

TColor TExtensionsList::ColorOf(const std::string& ext) const
{
    auto it = Entries.find(ext);
    return it == Entries.end() ? clNone : it->second;
}

const TExtensionsList& ImageTypeList()
{
    static const TExtensionsList list = [] {
        TExtensionsList l;
        const char* all = ".dib,.png,.jpg,.jpeg,.bmp,.ico,.emf,.wmf,.jp2,.jpc,.j2k,.tif,.tiff,.ras,.tga,.gif,.pnm,.pgm,"
                          ".ppm,.hips,.pcd,.bw,.rgb,.rgba,.sgi,.psd,.pdd,.vst,.icb,.vda,.win,.psp,.rla,.rpf,.cel,.pic,"
                          ".pcx,.scr,.cut,.fax,.mng,.eps,.wbmp,.ada,.xpm,.rsb,.lbm,.iff,.mtv,.pix,.pcc,.img,.pat,.mif,"
                          ".ion";
        // Every entry starts without a colour and the table then overwrites some of them; in the
        // reverse order this loop would wipe the colours out.
        for (const QString& e : QString(all).split(','))
            l.Entries[e.toStdString()] = clNone;
        const std::pair<const char*, TColor> colours[] = {
            {".jpg .jpeg", 12246493},           {".bmp .dib", 15717331},       {".emf .wmf", 8243120},
            {".gif", 13425612},                 {".png", 14333658},            {".tif .tiff .fax .eps", 14398896},
            {".pcx .pcc .scr", 14079707},       {".tga .vst .vda .win .icb", 15724502},
            {".psd .pdd .rla .rpf", 13889519},  {".psp", 9683165},             {".sgi .rgba .rgb .bw", 12762083},
            {".pgm .ppm", 9819357},             {".cel .pic .cut .pcd", 11530222},
        };
        for (const auto& [exts, colour] : colours)
            for (const QString& e : QString(exts).split(' '))
                l.Entries[e.toStdString()] = colour;
        return l;
    }();
    return list;
}

bool IsExcludedType(const std::string& ext) { return ext == ".url" || ext == ".lnk" || ext == ".ico"; }

std::string LowerExtension(const std::string& fileName)
{
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/a.b/readme" has no extension, while
    // "/a/.png" gives ".png" and "/a/x." gives a lone dot.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return QString::fromStdString(fileName.substr(dot)).toLower().toStdString();
}

// Tries the full box height first and turns to the box width only if that comes out too wide. 4000
// x 3000 in 120 x 120: the width would be 160, so it becomes 120 x 90; 300 x 600 gives 60 x 120.
TFitted FitThumbnail(int width, int height, int boxWidth, int boxHeight, bool stretch)
{
    if (width <= 0 || height <= 0)
        return {0, 0};
    int64_t w = width, h = height;
    if (width > boxWidth || height > boxHeight || stretch) {
        w = int64_t(width) * boxHeight / height;
        if (w > boxWidth) {
            w = boxWidth;
            h = int64_t(height) * boxWidth / width;
        } else {
            h = boxHeight;
        }
    }
    // Very flat pictures round down to nothing: 5000 x 10 in a 120 box gives a height of 10 * 120
    // / 5000 = 0, raised to 2 here.
    return {int(std::max<int64_t>(w, 2)), int(std::max<int64_t>(h, 2))};
}

int ThumbnailJPEGScale(int width, int height, int boxWidth, int boxHeight)
{
    // libjpeg rounds scaled sizes up.
    auto scaled = [](int side, int denom) { return (int64_t(side) + denom - 1) / denom; };
    int denom = 1;
    // Doubles until both sides fit or 8 is reached. 400 x 300 in a 120 box: 400, then 200, then
    // 100 x 75 fits at 4, so 2 is returned and the JPEG is decoded at 200 x 150.
    while (denom < 8 && (scaled(width, denom) > boxWidth || scaled(height, denom) > boxHeight))
        denom *= 2;
    // One step back up: the picture is then shrunk from at least twice the box.
    return denom > 1 ? denom / 2 : 1;
}

bool MakeThumbnail(const std::string& fileName, TBitmap& target, int boxWidth, int boxHeight, bool stretch,
                   bool halftone, TColor background, int32_t& width, int32_t& height)
{
    width = height = 0;
    const std::string ext = LowerExtension(fileName);
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".jif" || ext == ".bmp") {
        TBitmap picture;
        if (ext == ".bmp") {
            TFileStream stream(fileName, fmOpenRead);
            picture.LoadFromStream(stream);
            width = picture.Width();
            height = picture.Height();
        } else {
            TJPEGImage jpeg;
            jpeg.LoadFromBytes(ReadFileBytes(fileName));
            // Taken before a scale is set, so the caller gets the full size and not that of the
            // reduced decoding.
            width = jpeg.Width();
            height = jpeg.Height();
            jpeg.Performance = jpBestSpeed;
            switch (ThumbnailJPEGScale(width, height, boxWidth, boxHeight)) {
            case 2: jpeg.Scale = jsHalf; break;
            case 4: jpeg.Scale = jsQuarter; break;
            case 8: jpeg.Scale = jsEighth; break;
            default: jpeg.Scale = jsFullSize; break;
            }
            jpeg.DecodeTo(picture);
        }
        const TFitted fit = FitThumbnail(picture.Width(), picture.Height(), boxWidth, boxHeight, stretch);
        if (fit.Width == 0)
            return false;
        FillBitmap24(target, fit.Width, fit.Height, background);
        StretchPictureInto(picture, target, QRect(0, 0, fit.Width, fit.Height), halftone);
        return true;
    }
    if (ext == ".emf" || ext == ".wmf") {
        TMetafile metafile;
        TFileStream stream(fileName, fmOpenRead);
        metafile.LoadFromStream(stream);
        width = metafile.Width();
        height = metafile.Height();
        const TFitted fit = FitThumbnail(width, height, boxWidth, boxHeight, stretch);
        if (fit.Width == 0)
            return false;
        // Played straight at the thumbnail's size: a metafile needs no picture of its full size.
        const TColor c = ColorToRGB(background);
        QImage canvas(fit.Width, fit.Height, QImage::Format_RGB32);
        canvas.fill(QColor(GetRValue(c), GetGValue(c), GetBValue(c)));
        {
            // The painter has a block of its own because it must be finished before the canvas is
            // read below.
            QPainter p(&canvas);
            if (halftone)
                p.setRenderHint(QPainter::SmoothPixmapTransform);
            metafile.Draw(p, QRect(0, 0, fit.Width, fit.Height));
        }
        canvasToBitmap(canvas, target);
        return true;
    }
    // Reached by every other extension, also by none at all. The loader is given only the box
    // width, and the size outputs keep the zeros set at the top.
    return DrawFileThumbnail(fileName, target, boxWidth, background);
}

void MakeThumbnailResult(TThumbRequest& request, const TThumbOptions& options)
{
    request.State = tsFailed;
    request.ImageWidth = request.ImageHeight = 0;
    request.Compressed = false;
    request.Bytes.clear();
    request.FileDate = FileDateOf(request.FileName);
    try {
        TBitmap bitmap;
        int32_t w = 0, h = 0;
        if (!MakeThumbnail(request.FileName, bitmap, options.Width, options.Height, options.Stretch,
                           options.UseSubsampling, options.Background, w, h) ||
            bitmap.Empty())
            return;
        // Small pictures stay BMP: JPEG would cost more than it saves.
        if (options.Compressed && w > 200 && h > 200) {
            // w and h are the full size of the source, not of the thumbnail, and both must exceed
            // 200: a 4000 x 200 panorama stays BMP, and so does a picture from DrawFileThumbnail,
            // whose size is reported as 0 x 0.
            request.Bytes = CompressJPEG(bitmap, 60, false, false);
            request.Compressed = true;
        } else {
            TMemoryStream stream;
            bitmap.SaveToStream(stream);
            request.Bytes = std::move(stream.Data());
        }
        request.ImageWidth = w;
        request.ImageHeight = h;
        request.State = tsCached;
    } catch (const std::exception&) {
        request.Bytes.clear();
        request.Compressed = false;
        request.State = tsFailed;
    }
}

// ---- the worker ----

TThumbThread::TThumbThread(PostFn post, bool lowPriority) : post_(std::move(post)), low_(lowPriority)
{
    // Started in the body, when the members run() uses already exist.
    thread_ = std::thread([this] { run(); });
}

TThumbThread::~TThumbThread()
{
    {
        // A picture being drawn cannot be interrupted: the worker finishes it, finds its entry
        // gone and then sees stop_. The lock must be released before the join, since the worker
        // needs it to get there.
        std::lock_guard<std::mutex> g(lock_);
        queue_.clear();
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TThumbThread::SetOptions(const TThumbOptions& options)
{
    std::lock_guard<std::mutex> g(lock_);
    options_ = options;
}

TThumbOptions TThumbThread::Options() const
{
    std::lock_guard<std::mutex> g(lock_);
    return options_;
}

void TThumbThread::AddRequest(std::unique_ptr<TThumbRequest> request, bool atFront)
{
    std::vector<std::unique_ptr<TThumbRequest>> one;
    one.push_back(std::move(request));
    AddRequests(std::move(one), atFront);
}

void TThumbThread::AddRequests(std::vector<std::unique_ptr<TThumbRequest>> requests, bool atFront)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& r : requests) {
            // Numbered under the lock, so no two entries share a serial. Since the back is served
            // first, requests 1, 2, 3 pushed to the back are drawn 3, 2, 1; pushed to the front
            // they wait for what is already queued and then come as 1, 2, 3.
            Entry e{++serial_, std::move(r)};
            if (atFront)
                queue_.push_front(std::move(e));
            else
                queue_.push_back(std::move(e));
        }
    }
    wake_.notify_one();
}

void TThumbThread::Cancel(const void* owner)
{
    std::lock_guard<std::mutex> g(lock_);
    // The request being drawn is still in the queue, so this removes it too and run() then drops
    // its result.
    std::erase_if(queue_, [&](const Entry& e) { return e.Request->Owner == owner; });
}

void TThumbThread::CancelToken(const void* owner, uint64_t token)
{
    std::lock_guard<std::mutex> g(lock_);
    std::erase_if(queue_, [&](const Entry& e) { return e.Request->Owner == owner && e.Request->Token == token; });
}

size_t TThumbThread::Pending() const
{
    std::lock_guard<std::mutex> g(lock_);
    return queue_.size();
}

void TThumbThread::run()
{
    if (low_)
        lowerPriority();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        TThumbRequest work;
        TThumbOptions options;
        uint64_t serial = 0;
        {
            std::unique_lock<std::mutex> g(lock_);
            wake_.wait(g, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            // The entry stays queued while its picture is drawn, so it can still be cancelled. The
            // reference holds only under the lock, hence the copies.
            const Entry& last = queue_.back();
            serial = last.Serial;
            work.FileName = last.Request->FileName;
            options = options_;
        }
        MakeThumbnailResult(work, options);
        std::unique_lock<std::mutex> g(lock_);
        // Matched by serial number, not by address: a cancelled request's memory may already
        // hold a new one.
        auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Entry& e) { return e.Serial == serial; });
        if (it == queue_.end())
            continue; // cancelled meanwhile: the result is dropped
        // The original request is filled in and sent, as it carries the Owner, Token and Index
        // that work never received.
        std::unique_ptr<TThumbRequest> done = std::move(it->Request);
        queue_.erase(it);
        done->ImageWidth = work.ImageWidth;
        done->ImageHeight = work.ImageHeight;
        done->Compressed = work.Compressed;
        done->State = work.State;
        done->FileDate = work.FileDate;
        done->Bytes = std::move(work.Bytes);
        // Up to 20 tries, 1 ms apart, with the lock released in between so that callers are not
        // held up. post_ itself runs with lock_ held and must not call back into this object,
        // whose mutex is not recursive.
        for (int attempt = 0; attempt < 20 && done; ++attempt) {
            if (post_(done))
                break;
            g.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            g.lock();
        }
        // A request that could not be posted is released here.
    }
}
