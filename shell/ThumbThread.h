// The album's thumbnail worker: one thread below normal priority that takes requests from a locked
// queue, draws each picture into a bitmap of the thumbnail box, encodes it and posts the result back.
// No widgets here: results leave through a post function (the list view posts queued calls to the
// GUI thread), so the worker runs headless in tools and tests.
#pragma once

#include "platform/classlib/Graphics.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// The image-type list with the colours of its entries, and the types that never get a thumbnail.
struct TExtensionsList {
    // Lower-case extensions with their leading "." -> colour (clNone: no colour).
    std::unordered_map<std::string, TColor> Entries;
    bool Contains(const std::string& ext) const { return Entries.count(ext) != 0; }
    TColor ColorOf(const std::string& ext) const;
};
const TExtensionsList& ImageTypeList();
bool IsExcludedType(const std::string& ext);
// From the last "." of the name, lower-case; "" without one.
std::string LowerExtension(const std::string& fileName);

// What the worker copies from the list view under the queue lock.
struct TThumbOptions {
    int Width = 120, Height = 120;
    bool Stretch = false;
    bool UseSubsampling = true;
    bool Compressed = false;
    TColor Background = clWhite;
};

enum : uint8_t { tsNone = 0, tsRequested = 1, tsCached = 2, tsFailed = 3 };

struct TThumbRequest {
    const void* Owner = nullptr; // the list view
    uint64_t Token = 0;          // matches the result to the node that asked for it
    int Index = -1;
    std::string FileName;
    bool ShellThumbnail = false;
    // The result. The file's date is taken before its picture is read, so that a file changed
    // meanwhile is made again.
    double FileDate = 0;
    int32_t ImageWidth = 0, ImageHeight = 0;
    bool Compressed = false;
    uint8_t State = tsFailed;
    std::vector<uint8_t> Bytes;
};

// Fits a picture into a box: pictures larger than the box (or any, with stretch) are scaled
// keeping their aspect ratio; a side of 1 or less becomes 2; no area gives 0 x 0.
struct TFitted {
    int Width, Height;
    bool operator==(const TFitted&) const = default;
};
TFitted FitThumbnail(int width, int height, int boxWidth, int boxHeight, bool stretch);
// The DCT scale denominator (1, 2, 4, 8) a JPEG of this size is decoded at for the box.
int ThumbnailJPEGScale(int width, int height, int boxWidth, int boxHeight);

// Draws the file's picture into target at its thumbnail size. Types drawn by the class library's
// picture classes (JPEG, BMP, metafiles) report their full size in width and height; others go
// through the program's loader and report 0 x 0. Raises the readers' errors; false when the
// loader cannot read the type.
bool MakeThumbnail(const std::string& fileName, TBitmap& target, int boxWidth, int boxHeight, bool stretch,
                   bool halftone, TColor background, int32_t& width, int32_t& height);
// The worker's whole step for one file: the picture, then its BMP or JPEG bytes; state tsCached, or
// tsFailed when anything failed.
void MakeThumbnailResult(TThumbRequest& request, const TThumbOptions& options);

class TThumbThread {
public:
    // Hands a finished request to the list view; false when it could not be posted.
    using PostFn = std::function<bool(std::unique_ptr<TThumbRequest>&)>;

    // lowPriority: the worker runs below the program's priority, in the normal scheduling class
    // (benchmarks turn it off).
    explicit TThumbThread(PostFn post, bool lowPriority = true);
    // Stops the worker: every request cancelled, woken and joined. Below normal priority but in
    // the normal class, it sees the stop at once without being raised first.
    ~TThumbThread();
    TThumbThread(const TThumbThread&) = delete;
    TThumbThread& operator=(const TThumbThread&) = delete;

    void SetOptions(const TThumbOptions& options);
    TThumbOptions Options() const;
    // The worker serves the back of the queue first.
    void AddRequest(std::unique_ptr<TThumbRequest> request, bool atFront);
    // A hinted range in index order, queued in one step.
    void AddRequests(std::vector<std::unique_ptr<TThumbRequest>> requests, bool atFront);
    // Releases the waiting requests of an owner (all of them, or those with this token).
    void Cancel(const void* owner);
    void CancelToken(const void* owner, uint64_t token);
    size_t Pending() const;

private:
    void run();
    struct Entry {
        uint64_t Serial;
        std::unique_ptr<TThumbRequest> Request;
    };
    PostFn post_;
    bool low_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Entry> queue_;
    uint64_t serial_ = 0;
    TThumbOptions options_;
    bool stop_ = false;
    std::thread thread_;
};
