/*
 * Checks how thumbnails are sized and drawn, and how a worker thread serves requests for them. The
 * drawing tests call the maker directly on the test's own thread and decode the bytes it returns.
 * The thread tests queue requests and get each result through a post function that runs on the
 * worker, so they poll for arrivals with a time limit. Whatever the post function refers to is
 * declared before the worker, so that it is destroyed after it. Pictures are written to a
 * temporary folder by the helpers below.
 */
#include "shell/ThumbThread.h"
#include "widgets/ToolsAndUtils.h"

#include "platform/classlib/JPEG.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using testfiles::TempDir;

// Blue is the column, green the row and red a constant 200, stored in the order blue, green, red.
// Blue and green wrap at 256, so column 256 of a wide picture has blue 0 again.
TBitmap Gradient(int w, int h)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = 200;
        }
    return b;
}

std::string WriteJPEG(const TempDir& t, const std::string& name, int w, int h)
{
    const auto bytes = CompressJPEG(Gradient(w, h), 90, false, false);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anyone gets the path.
    std::ofstream(t.path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return t.path(name);
}

std::string WriteBMP(const TempDir& t, const std::string& name, int w, int h)
{
    Gradient(w, h).SaveToFile(t.path(name));
    return t.path(name);
}

// Decodes a result's bytes.
QImage Decoded(const TThumbRequest& r)
{
    TBitmap b;
    // Compressed describes the bytes actually held: a JPEG file when set, otherwise a bitmap
    // stream.
    if (r.Compressed) {
        TJPEGImage j;
        j.LoadFromBytes(r.Bytes);
        j.DecodeTo(b);
    } else {
        TReadOnlyMemoryStream s(r.Bytes.data(), int64_t(r.Bytes.size()));
        b.LoadFromStream(s);
    }
    return b.ToQImage();
}

// Fills the request in place without a worker, so a failure can be read from State as soon as this
// returns.
TThumbRequest Made(const std::string& file, const TThumbOptions& o)
{
    TThumbRequest r;
    r.FileName = file;
    MakeThumbnailResult(r, o);
    return r;
}

} // namespace

TEST(ThumbnailFit, ScaleAndFitTable)
{
    struct Case {
        int w, h, box;
        bool stretch;
        int denom;
        TFitted fit; // of the picture at that scale
    } cases[] = {
        {400, 300, 130, false, 2, {130, 97}},  // decoded at 1/2 (200 x 150)
        {3000, 2000, 130, false, 4, {130, 86}}, // reaches 1/8, decoded at 1/4 (750 x 500)
        {4000, 3000, 130, false, 4, {130, 97}},
        {100, 80, 130, false, 1, {100, 80}},
        {50, 40, 130, false, 1, {50, 40}},
        {50, 40, 130, true, 1, {130, 104}},
        {300, 1, 130, false, 2, {130, 2}}, // a side of 1 or less becomes 2
        {0, 10, 130, false, 1, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const int d = ThumbnailJPEGScale(c.w, c.h, c.box, c.box);
        EXPECT_EQ(d, c.denom);
        // The decoded size is rounded up, so a thin side does not vanish: 300 x 1 at 1/2 is 150 x
        // 1, not 150 x 0. The fit then cuts fractions: 200 x 150 in a box of 130 gives a height of
        // 97.5, so 97.
        EXPECT_EQ(FitThumbnail((c.w + d - 1) / d, (c.h + d - 1) / d, c.box, c.box, c.stretch), c.fit);
    }
}

TEST(MakeThumbnail, DrawsEachKindOfFile)
{
    TempDir t;
    TThumbOptions o;
    o.Width = o.Height = 130;
    struct Case {
        std::string file;
        bool stretch, compressed;
        QSize size;
        int32_t imageW, imageH;
        bool jpegBytes;
    } cases[] = {
        {WriteJPEG(t, "a.jpg", 400, 300), false, false, {130, 97}, 400, 300, false},
        {WriteJPEG(t, "big.JPEG", 400, 300), false, true, {130, 97}, 400, 300, true},
        {WriteJPEG(t, "tall.jpg", 150, 300), false, true, {65, 130}, 150, 300, false}, // not over 200 x 200
        {WriteBMP(t, "s.bmp", 50, 40), false, false, {50, 40}, 50, 40, false},
        {WriteBMP(t, "t.bmp", 50, 40), true, false, {130, 104}, 50, 40, false},
        // Through the program's loader: always fitted to the box, no size reported.
        {[&] { Gradient(50, 40).ToQImage().save(QString::fromStdString(t.path("p.png"))); return t.path("p.png"); }(),
         false, true, {130, 104}, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        o.Stretch = c.stretch;
        o.Compressed = c.compressed;
        const TThumbRequest r = Made(c.file, o);
        // Stops here on failure, since a failed result has no bytes to decode.
        ASSERT_EQ(r.State, tsCached);
        // The size reported is that of the source picture, not of the thumbnail.
        EXPECT_EQ(r.ImageWidth, c.imageW);
        EXPECT_EQ(r.ImageHeight, c.imageH);
        // The option is a request, not a promise: three rows ask for JPEG bytes, and of these just
        // the 400 x 300 JPEG gets them.
        EXPECT_EQ(r.Compressed, c.jpegBytes);
        EXPECT_EQ(Decoded(r).size(), c.size);
    }
    // A small picture on the list's colour keeps its own colours.
    o.Stretch = false;
    o.Background = clRed;
    const QImage small = Decoded(Made(t.path("s.bmp"), o));
    // Gradient's red is 200 everywhere while clRed has 255, so 200 shows that the background did
    // not mix in. At 50 x 40 the picture fits the box and is not scaled.
    EXPECT_EQ(qRed(small.pixel(10, 10)), 200);

    // Files that do not read fail quietly.
    std::ofstream(t.path("bad.jpg")) << "not a jpeg";
    std::ofstream(t.path("notes.txt")) << "text";
    // Wrong content behind a known extension, a file that is no picture, and a file that does not
    // exist.
    for (const char* bad : {"bad.jpg", "notes.txt", "missing.bmp"}) {
        SCOPED_TRACE(bad);
        const TThumbRequest r = Made(t.path(bad), o);
        EXPECT_EQ(r.State, tsFailed);
        EXPECT_TRUE(r.Bytes.empty());
    }
}

namespace {

// Collects posted results.
struct Inbox {
    // Guards got, which the worker fills while the test thread asks for its size.
    std::mutex m;
    std::vector<std::unique_ptr<TThumbRequest>> got;
    TThumbThread::PostFn post()
    {
        // Moving out of the reference takes the result over from the worker, and true tells it
        // that the post succeeded. The function keeps a pointer to this inbox, which must
        // therefore outlive the worker.
        return [this](std::unique_ptr<TThumbRequest>& r) {
            std::lock_guard<std::mutex> g(m);
            got.push_back(std::move(r));
            return true;
        };
    }
    size_t size()
    {
        std::lock_guard<std::mutex> g(m);
        return got.size();
    }
    // Gives up after about 10 seconds (2000 * 5 ms). It must not hold the mutex itself, because
    // size() locks it and std::mutex cannot be locked twice by one thread.
    bool waitFor(size_t n)
    {
        for (int i = 0; i < 2000 && size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return size() >= n;
    }
};

// One request per file, in the order given. Tokens start at 1 and indexes at 0, so the last of 40
// files has token 40 and index 39. The owner serves as an address to tell requesters apart.
std::vector<std::unique_ptr<TThumbRequest>> Requests(const void* owner, const std::vector<std::string>& files)
{
    std::vector<std::unique_ptr<TThumbRequest>> out;
    for (size_t i = 0; i < files.size(); ++i) {
        auto r = std::make_unique<TThumbRequest>();
        r->Owner = owner;
        r->Token = i + 1;
        r->Index = int(i);
        r->FileName = files[i];
        out.push_back(std::move(r));
    }
    return out;
}

} // namespace

TEST(ThumbThread, ServesNewestFirstOrInRequestOrder)
{
    TempDir t;
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i)
        files.push_back(WriteBMP(t, std::to_string(i) + ".bmp", 20, 20));
    for (bool ascending : {false, true}) {
        SCOPED_TRACE(ascending ? "ascending" : "newest first");
        Inbox inbox;
        TThumbThread worker(inbox.post());
        worker.SetOptions(TThumbOptions{});
        // All files go in with one call, so the order of the results tells the serving order and
        // not the pace at which requests arrived.
        worker.AddRequests(Requests(&inbox, files), ascending);
        ASSERT_TRUE(inbox.waitFor(files.size()));
        // got is read without the lock here: every request has been answered, so nothing more is
        // added.
        for (size_t i = 0; i < files.size(); ++i) {
            // With six files the first result is index 0 in request order and index 5 when the
            // newest goes first.
            const int want = ascending ? int(i) : int(files.size() - 1 - i);
            EXPECT_EQ(inbox.got[i]->Index, want);
            EXPECT_EQ(inbox.got[i]->State, tsCached);
        }
        EXPECT_EQ(worker.Pending(), 0u);
    }
}

TEST(ThumbThread, CancelledRequestsPostNothing)
{
    TempDir t;
    std::vector<std::string> files;
    // Enough decoding work that most of the queue should still be waiting when the cancel comes.
    for (int i = 0; i < 40; ++i)
        files.push_back(WriteJPEG(t, std::to_string(i) + ".jpg", 640, 480));
    Inbox inbox;
    // Its value does not matter; its address is a second owner.
    int other = 0;
    TThumbThread worker(inbox.post());
    worker.AddRequests(Requests(&inbox, files), false);
    worker.AddRequests(Requests(&other, {files[0]}), true); // served last
    // With the newest served first, the first result is token 40, which the next call relies on.
    ASSERT_TRUE(inbox.waitFor(1));
    worker.CancelToken(&inbox, 40); // already made: nothing to cancel
    // Token 1 is the oldest, so it would be the last of this owner's requests to be served.
    worker.CancelToken(&inbox, 1);
    worker.Cancel(&inbox);
    // Counted after Cancel has returned. From here on no result of this owner may arrive, not even
    // one that was being made at that moment.
    const size_t atCancel = inbox.size();
    ASSERT_TRUE(inbox.waitFor(atCancel + 1)); // the other owner's request still comes
    // Gives a request that wrongly survived the cancel time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(inbox.size(), atCancel + 1);
    EXPECT_EQ(inbox.got.back()->Owner, &other);
    // Leaves out the last result: it belongs to the other owner, whose single request also has
    // token 1.
    for (size_t i = 0; i + 1 < inbox.size(); ++i)
        EXPECT_NE(inbox.got[i]->Token, 1u);
}

// A machine busy on every core must slow the thumbnails down, not stop them: the worker runs in the
// normal scheduling class (never the idle one) at a lower priority than the program.
TEST(ThumbThread, WorksBelowNormalPriorityInTheNormalClass)
{
    TempDir t;
    const std::string file = WriteBMP(t, "a.bmp", 4, 4);
    // On Linux the nice value belongs to a thread, so the thread's id is passed rather than the
    // process's. This is the value the worker starts from.
    const int programNice = ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
    for (bool low : {true, false}) {
        SCOPED_TRACE(low ? "album" : "benchmark");
        // Starting values that no real policy or nice value can have.
        std::atomic<int> policy{-1}, nice{-100};
        std::atomic<bool> posted{false};
        TThumbThread worker([&](std::unique_ptr<TThumbRequest>&) {
            // The post function runs on the worker.
            policy = ::sched_getscheduler(0);
            nice = ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
            // Set last, so once the test sees it the two values above are already stored.
            posted = true;
            return true;
        }, low);
        worker.AddRequest(std::move(Requests(nullptr, {file})[0]), false);
        for (int i = 0; i < 2000 && !posted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(posted);
        EXPECT_EQ(policy.load(), SCHED_OTHER);
        // A higher nice value means a lower priority, and 19 is the limit: a program at 0 expects
        // 10, one at 15 expects 19.
        if (low)
            EXPECT_EQ(nice.load(), std::min(programNice + 10, 19));
        else
            EXPECT_EQ(nice.load(), programNice);
    }
}

TEST(ThumbThread, ResultThatCannotBePostedIsReleasedAfterTwentyTries)
{
    TempDir t;
    std::atomic<int> tries{0};
    {
        // Counts the try and refuses the result, without taking it over.
        TThumbThread worker([&](std::unique_ptr<TThumbRequest>&) { return ++tries, false; });
        worker.AddRequest(std::move(Requests(nullptr, {WriteBMP(t, "a.bmp", 4, 4)})[0]), false);
        for (int i = 0; i < 2000 && tries < 20; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Time for a twenty-first try to show up. The end of the block then destroys the worker,
        // so the count is final when it is checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(tries.load(), 20);
}

TEST(MakeThumbnail, StretchingAveragesOrPicksAndBlendsAlpha)
{
    // A 4 x 2 picture: left half black, right half white; then a half-transparent white one.
    TBitmap halves;
    halves.SetPixelFormat(pf24bit);
    halves.SetSize(4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            std::memset(halves.ScanLine(y) + 3 * x, x < 2 ? 0 : 255, 3);
    TBitmap glass;
    glass.SetPixelFormat(pf32bit);
    glass.SetSize(2, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            uint8_t* p = glass.ScanLine(y) + 4 * x;
            // White at alpha 128, about half transparent.
            p[0] = p[1] = p[2] = 255;
            p[3] = 128;
        }
    struct Case {
        const char* what;
        // A reference, so the rows share the two bitmaps above, which must outlive the table.
        const TBitmap& picture;
        int w, h;
        bool halftone;
        // The average of black and white is 127.5, and white at alpha 128 over blue 0 gives 128.
        // Picking the nearest pixel gives a pure 255 instead of a mixture.
        int left, right; // blue of the first and last output pixel
    } cases[] = {
        {"area average", halves, 1, 1, true, 128, 128},
        {"halves kept", halves, 2, 1, true, 0, 255},
        {"nearest", halves, 1, 1, false, 255, 255},
        {"enlarged smoothly", halves, 8, 2, true, 0, 255},
        {"alpha over the background (blue 0)", glass, 1, 1, true, 128, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBitmap target;
        // The target needs its background before the stretch, as transparent pixels are blended
        // over what is already there.
        FillBitmap24(target, c.w, c.h, clRed);
        StretchPictureInto(c.picture, target, QRect(0, 0, c.w, c.h), c.halftone);
        // Byte 0 of a pixel is blue, and 3 * (w - 1) is where the last pixel starts; for a width
        // of 1 both checks read the same pixel. The tolerance of 1 allows for rounding.
        EXPECT_NEAR(target.ScanLine(0)[0], c.left, 1);
        EXPECT_NEAR(target.ScanLine(0)[3 * (c.w - 1)], c.right, 1);
    }
}

// Transparent pixels of GIF, PNG and Truevision files show the thumbnail's background: a 2 x 1
// picture, its left pixel opaque black, its right one transparent (in its file's own way).
TEST(MakeThumbnail, TransparentPixelsShowTheBackground)
{
    testfiles::TempDir t("thumb-alpha");
    // Returns the path, so that the three files can be written inside the loop's list below.
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        testfiles::WriteAll(t.path(name), bytes);
        return t.path(name);
    };
    // GIF: a global table of black and white, white (index 1) transparent; codes clear 0 1 end.
    const std::vector<uint8_t> gif = {'G',  'I',  'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                                      0x21, 0xF9, 4,   1,   0,   0,   1, 0, 0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2,
                                      0x44, 0x0A, 0,   0x3B};
    // Truevision: grey with alpha (image type 3, 16 bits), top row first.
    const std::vector<uint8_t> tga = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 16, 0x28, 0, 255, 255, 0};
    // PNG: 8-bit grey with alpha, one unfiltered row.
    const std::vector<uint8_t> png = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x04, 0x00, 0x00, 0x00, 0x5E, 0x2B, 0xB7, 0x01, 0x00, 0x00, 0x00,
        0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0x60, 0xF8, 0xFF, 0x9F, 0x01, 0x00, 0x05, 0x00, 0x01, 0xFF,
        0xD6, 0x24, 0x54, 0x3D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    for (const std::string& file : {write("a.gif", gif), write("a.tga", tga), write("a.png", png)}) {
        SCOPED_TRACE(file);
        TBitmap thumb;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(MakeThumbnail(file, thumb, 64, 64, true, false, clRed, w, h));
        // The code below steps 3 bytes per pixel, which holds for this format alone.
        ASSERT_EQ(thumb.PixelFormat(), pf24bit);
        // The outermost pixels of the middle row lie farthest from the line where the two source
        // pixels meet.
        const uint8_t* left = thumb.ScanLine(thumb.Height() / 2);
        const uint8_t* right = left + 3 * (thumb.Width() - 1);
        EXPECT_EQ((std::vector<int>{left[0], left[1], left[2]}), (std::vector<int>{0, 0, 0}));
        // In the order blue, green, red this is clRed, the background passed in.
        EXPECT_EQ((std::vector<int>{right[0], right[1], right[2]}), (std::vector<int>{0, 0, 255}));
    }
    // A PNG keyed on green (tRNS naming one colour): the background where it was, black and white
    // where they were, no green anywhere.
    TBitmap thumb;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(MakeThumbnail(std::string(QN_TEST_DATA) + "/png/keyed-rgb.png", thumb, 60, 40, true, false, clRed, w,
                              h));
    ASSERT_EQ(thumb.Width(), 60);
    ASSERT_EQ(thumb.Height(), 40);
    // Turns the stored blue, green, red into red, green, blue, unlike the raw bytes compared in
    // the loop above.
    auto at = [&](int x, int y) {
        const uint8_t* p = thumb.ScanLine(y) + 3 * x;
        return std::vector<int>{p[2], p[1], p[0]};
    };
    // Enlarged with interpolation: the colours within a few levels at the source pixels' centres.
    auto near = [&](int x, int y, std::vector<int> want) {
        const std::vector<int> got = at(x, y);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[size_t(c)], want[size_t(c)], 30) << x << ", " << y;
    };
    // One point each in a black, a white and a keyed area; the last shows the red background.
    near(30, 2, {0, 0, 0});
    near(15, 25, {255, 255, 255});
    near(45, 35, {255, 0, 0});
    // Black, white, red and any blend of them have no more green than red, so green clearly above
    // red would be a remnant of the key colour. The margin of 30 is the tolerance used above.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_LT(at(x, y)[1], at(x, y)[0] + 30) << "green at " << x << ", " << y;
}
