#include "platform/scanner/Scanner.h"

#include "support/FakeScanHelper.h"
#include "support/SaneConfig.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A portable bitmap, grey map or pixmap as opaque pixels; 16-bit samples keep their high byte,
// as the scanner code does.
TBitmap32 ReadPnm(const std::vector<uint8_t>& bytes)
{
    std::string magic;
    size_t at = 0;
    auto token = [&] {
        std::string t;
        while (at < bytes.size()) {
            const char c = char(bytes[at]);
            if (c == '#') {
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                if (!t.empty())
                    break;
                ++at;
            } else {
                t += c;
                ++at;
            }
        }
        return t;
    };
    magic = token();
    const int w = std::stoi(token()), h = std::stoi(token());
    const int maxval = magic == "P4" ? 1 : std::stoi(token());
    ++at; // the one blank after the header
    TBitmap32 out(w, h);
    const int bytesPerSample = maxval > 255 ? 2 : 1;
    const size_t rowBytes = magic == "P4" ? size_t(w + 7) / 8 : size_t(w) * (magic == "P6" ? 3 : 1) * bytesPerSample;
    EXPECT_GE(bytes.size(), at + rowBytes * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = bytes.data() + at + rowBytes * size_t(y);
        for (int x = 0; x < w; ++x) {
            auto s = [&](int i) { return row[size_t(i) * bytesPerSample]; }; // big-endian: high byte first
            if (magic == "P4")
                out.SetPixel(x, y, Gray32((row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255));
            else if (magic == "P5")
                out.SetPixel(x, y, Gray32(s(x)));
            else
                out.SetPixel(x, y, Color32(s(x * 3), s(x * 3 + 1), s(x * 3 + 2)));
        }
    }
    return out;
}

// SANE's test backend cancels the reader thread of each frame asynchronously; now and then one
// dies holding an allocator lock and the next frame's reader hangs on it (seen about once in a
// thousand three-pass scans). The program reports that as a scanner that stopped responding; the
// comparisons below try such a scan again, in scanimage as in the program.
constexpr int kTries = 3;

std::vector<uint8_t> RunScanimage(const TScanSettings& settings)
{
    std::string cmd = "timeout -k 2 5 scanimage -d test:0 --format=pnm";
    for (const auto& [k, v] : settings)
        cmd += " --" + k + "='" + v + "'";
    std::vector<uint8_t> out;
    for (int attempt = 0; attempt < kTries && out.empty(); ++attempt)
        if (FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
            uint8_t buf[65536];
            for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
                out.insert(out.end(), buf, buf + n);
            if (pclose(p) != 0)
                out.clear();
        }
    return out;
}

TBitmap32 AcquireTrying(const TScanSettings& settings)
{
    for (int attempt = 1;; ++attempt) {
        TScanJob job(rqScan, "test:0", settings);
        RunScanJob(job);
        if (job.Outcome() != TScanJob::ocFailed || job.Error() != kScannerStoppedResponding || attempt == kTries) {
            job.Check();
            return std::move(job.Picture);
        }
    }
}

} // namespace

// The test backend draws a 10 mm grid starting with a white square; at 50 dpi an 80 x 100 mm area
// is 157 x 196 pixels. The acquired pixels match what SANE's own scanimage writes, for every kind
// of frame the backend can send: grey, line art, colour, 16 bits, three passes, unknown height.
TEST(Scanner, AcquiresFromTheSaneTestBackend)
{
    if (!ScannerLibraryAvailable() || !SaneTestBackendInstalled())
        GTEST_SKIP() << "the SANE test backend is not installed";
    SaneConfig config("test\n");

    const std::vector<TScannerDevice> devices = ScannerDevices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices[0].Name, "test:0");

    const TScanSettings grid = {{"mode", "Gray"}, {"resolution", "50"}, {"test-picture", "Grid"}};
    int lastPercent = -2;
    const TBitmap32 picture = AcquireImage("", grid, [&](int percent) { lastPercent = percent; });
    ASSERT_EQ(picture.Width(), 157);
    ASSERT_EQ(picture.Height(), 196);
    EXPECT_EQ(lastPercent, 100);
    // Square size 50 / 25.4 * 10 = 19.7 pixels.
    EXPECT_EQ(picture.Pixel(5, 5), clWhite32);
    EXPECT_EQ(picture.Pixel(25, 5), clBlack32);
    EXPECT_EQ(picture.Pixel(5, 25), clBlack32);
    EXPECT_EQ(picture.Pixel(25, 25), clWhite32);
    EXPECT_EQ(picture.Pixel(150, 170), clBlack32);

    if (std::system("command -v scanimage >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "scanimage is not installed";
    const std::vector<TScanSettings> cases = {
        {{"mode", "Color"}, {"resolution", "50"}, {"test-picture", "Color pattern"}},
        {{"mode", "Color"}, {"resolution", "40"}, {"test-picture", "Color pattern"}, {"depth", "16"}},
        {{"mode", "Color"}, {"resolution", "30"}, {"test-picture", "Color pattern"}, {"three-pass", "yes"},
         {"three-pass-order", "GBR"}},
        {{"mode", "Gray"}, {"resolution", "30"}, {"test-picture", "Color pattern"}, {"depth", "16"}},
        {{"mode", "Gray"}, {"resolution", "50"}, {"test-picture", "Grid"}, {"depth", "1"}},
        {{"mode", "Color"}, {"resolution", "20"}, {"test-picture", "Color pattern"}, {"hand-scanner", "yes"}},
    };
    for (const TScanSettings& settings : cases) {
        std::string name;
        for (const auto& [k, v] : settings)
            name += k + "=" + v + " ";
        SCOPED_TRACE(name);
        const TBitmap32 ours = AcquireTrying(settings);
        const std::vector<uint8_t> pnm = RunScanimage(settings);
        ASSERT_FALSE(pnm.empty());
        const TBitmap32 theirs = ReadPnm(pnm);
        ASSERT_EQ(ours.Width(), theirs.Width());
        ASSERT_EQ(ours.Height(), theirs.Height());
        int differing = 0;
        for (int y = 0; y < ours.Height(); ++y)
            for (int x = 0; x < ours.Width(); ++x)
                differing += ours.Pixel(x, y) != theirs.Pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

TEST(Scanner, NoDeviceIsTwainNotInstalled)
{
    SaneConfig config("");
    EXPECT_TRUE(ScannerDevices().empty());
    try {
        AcquireImage();
        FAIL() << "acquired without a device";
    } catch (const EScannerError& e) {
        EXPECT_STREQ(e.what(), "Twain is not installed.");
    }
}

TEST(Scanner, DeviceErrorsAndRefusedSettingsRaiseSaneText)
{
    if (!ScannerLibraryAvailable() || !SaneTestBackendInstalled())
        GTEST_SKIP() << "the SANE test backend is not installed";
    SaneConfig config("test\n");
    EXPECT_THROW(AcquireImage("nosuch:7"), EScannerError);
    try {
        AcquireImage("test:0", {{"resolution", "50"}, {"read-return-value", "SANE_STATUS_JAMMED"}});
        FAIL() << "a jammed feeder was not reported";
    } catch (const EScannerError& e) {
        EXPECT_NE(std::string(e.what()).find("jammed"), std::string::npos) << e.what();
    }
    EXPECT_THROW(AcquireImage("test:0", {{"resolution", "many"}}), EScannerError);
    try {
        AcquireImage("test:0", {{"resolution", "50"}, {"read-return-value", "SANE_STATUS_EOF"}});
        FAIL() << "a scan without data made a picture";
    } catch (const EScannerError& e) {
        EXPECT_STREQ(e.what(), "The scanner sent no picture.");
    }
}

// The options a settings dialog is made from: groups, the colour modes as a list, the resolution
// as a range in dpi, the scan area in mm; a setting shows in the values that come back, and an
// option it switches off is inactive.
TEST(Scanner, OptionsDescribeTheDevice)
{
    if (!SaneTestBackendInstalled())
        GTEST_SKIP() << "the SANE test backend is not installed";
    SaneConfig config("test\n");
    auto find = [](const std::vector<TScanOption>& options, const std::string& name) {
        const auto at = std::find_if(options.begin(), options.end(), [&](const TScanOption& o) { return o.Name == name; });
        return at == options.end() ? nullptr : &*at;
    };
    const std::vector<TScanOption> options = ScannerOptions("test:0", {{"mode", "Gray"}, {"resolution", "75"}});
    ASSERT_FALSE(options.empty());
    EXPECT_EQ(options[0].Type, TScanOption::otGroup);
    const TScanOption* mode = find(options, "mode");
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->Constraint, TScanOption::ocStrings);
    EXPECT_NE(std::find(mode->Strings.begin(), mode->Strings.end(), "Color"), mode->Strings.end());
    EXPECT_EQ(mode->Value, "Gray");
    EXPECT_TRUE(mode->Editable());
    const TScanOption* resolution = find(options, "resolution");
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->Unit, "dpi");
    EXPECT_EQ(resolution->Value, "75");
    EXPECT_EQ(resolution->Constraint, TScanOption::ocRange);
    EXPECT_LT(resolution->Min, resolution->Max);
    for (const char* corner : {"tl-x", "tl-y", "br-x", "br-y"}) {
        const TScanOption* o = find(options, corner);
        ASSERT_TRUE(o) << corner;
        EXPECT_EQ(o->Unit, "mm");
        EXPECT_EQ(o->Type, TScanOption::otFixed);
    }
    // Three passes are for colour only.
    ASSERT_TRUE(find(options, "three-pass"));
    EXPECT_FALSE(find(options, "three-pass")->Active);
    EXPECT_TRUE(find(ScannerOptions("test:0", {{"mode", "Color"}}), "three-pass")->Active);
    EXPECT_THROW(ScannerOptions("nosuch:7"), EScannerError);
}

using namespace fakescan;

// A helper that hangs, dies, talks nonsense or announces a picture past the cap ends the scan with
// "The scanner stopped responding." within its silence limit, and the program goes on; the
// device's own failure and "no SANE" keep their texts.
TEST(Scanner, AHelperThatFailsEndsTheScan)
{
    testfiles::TempDir dir("fakescan");
    const std::string picture2x1 = Message('I', U32s({2, 1}));
    const std::string pixels2x1 = Message('B', U32s({0xFF102030, 0xFF405060}));
    const std::string progress = Message('P', U32s({40}));
    struct Case {
        const char* name;
        std::string bytes;
        std::string then;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"silent", "", "exec sleep 30", kScannerStoppedResponding},
        {"hangs mid-scan", progress, "exec sleep 30", kScannerStoppedResponding},
        {"hangs after the picture", picture2x1 + pixels2x1, "exec sleep 30", kScannerStoppedResponding},
        {"crashes", progress, "kill -SEGV $$", kScannerStoppedResponding},
        {"exits without an answer", progress, "exit 0", kScannerStoppedResponding},
        {"garbage", "hello, this is not a message", "exit 0", kScannerStoppedResponding},
        {"unknown kind", Message('Z', "") + Message('K', ""), "exit 0", kScannerStoppedResponding},
        {"huge length", std::string("P\xff\xff\xff\x7f"), "exec sleep 30", kScannerStoppedResponding},
        {"past the picture cap", Message('I', U32s({65536, 65536})) + Message('K', ""), "exec sleep 30",
         kScannerStoppedResponding},
        {"zero width", Message('I', U32s({0, 5})) + Message('K', ""), "exit 0", kScannerStoppedResponding},
        {"pixels beyond the picture", picture2x1 + pixels2x1 + Message('B', "xxxx") + Message('K', ""), "exit 0",
         kScannerStoppedResponding},
        {"short picture", picture2x1 + Message('B', "abcd") + Message('K', ""), "exit 0", kScannerStoppedResponding},
        {"done without a picture", Message('K', ""), "exit 0", kScannerStoppedResponding},
        {"device error", progress + Message('E', U32s({16}) + "Document jammed."), "exec sleep 30",
         "Document jammed."},
        {"no SANE", Message('N', ""), "exit 1", kScannerNotInstalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HelperOverride helper(FakeHelper(dir.dir, "case", c.bytes, c.then));
        TScanJob job(rqScan, "test:0");
        job.NoAnswerMs = 400;
        const auto start = std::chrono::steady_clock::now();
        RunScanJob(job);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(job.Error(), c.expected);
        EXPECT_TRUE(job.Picture.Empty());
        EXPECT_THROW(job.Check(), EScannerError);
    }
    // A job without a limit of its own gives up on a silent helper after the tests' few seconds,
    // not the program's 90.
    {
        HelperOverride helper(FakeHelper(dir.dir, "stuck", progress, "exec sleep 30"));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(AcquireImage("test:0"), EScannerError);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    }
    // A well-formed answer is taken as it is.
    HelperOverride helper(FakeHelper(dir.dir, "good", picture2x1 + pixels2x1 + Message('K', ""), "exit 0"));
    const TBitmap32 p = AcquireImage("test:0");
    ASSERT_EQ(p.Width(), 2);
    ASSERT_EQ(p.Height(), 1);
    EXPECT_EQ(p.Pixel(1, 0), Color32(0x40, 0x50, 0x60));
}

// A picture's header sets nothing aside: the pixels are held as their bytes arrive, so an answer
// that claims a large picture (also one of a single very wide row) and stops costs only what it
// sent. Sent whole, in pieces that split pixels and messages anywhere, the picture is the
// helper's bytes.
TEST(Scanner, AnswerHoldsThePicturePixelsAsTheyArrive)
{
    for (auto [w, h] : {std::pair{10000u, 10000u}, std::pair{100000000u, 1u}}) {
        SCOPED_TRACE(w);
        TScanAnswer answer(rqScan);
        const std::string chunk(256 << 10, '\x7f');
        const std::string bytes = Message('I', U32s({w, h})) + Message('B', chunk);
        ASSERT_TRUE(answer.Feed(bytes.data(), bytes.size()));
        EXPECT_LE(uint64_t(answer.Picture.Width()) * answer.Picture.Height() * 4, 2 * chunk.size());
        EXPECT_EQ(answer.End(), TScanAnswer::aeNone);
    }
    const int w = 37, h = 301;
    std::string pixels;
    for (int i = 0; i < w * h; ++i)
        pixels += U32s({0xFF000000u | uint32_t(i * 2654435761u >> 8)});
    std::string bytes = Message('I', U32s({uint32_t(w), uint32_t(h)}));
    for (size_t at = 0; at < pixels.size(); at += 1000)
        bytes += Message('B', pixels.substr(at, 1000));
    bytes += Message('K', "");
    for (size_t piece : {size_t(1), size_t(7), size_t(4096), bytes.size()}) {
        SCOPED_TRACE(piece);
        TScanAnswer answer(rqScan);
        for (size_t at = 0; at < bytes.size(); at += piece)
            ASSERT_TRUE(answer.Feed(bytes.data() + at, std::min(piece, bytes.size() - at)));
        ASSERT_EQ(answer.End(), TScanAnswer::aeDone);
        ASSERT_EQ(answer.Picture.Width(), w);
        ASSERT_EQ(answer.Picture.Height(), h);
        EXPECT_EQ(std::memcmp(answer.Picture.Bits(), pixels.data(), pixels.size()), 0);
    }
}

// No helper at all is no scanner; a list from a helper that fails is empty.
TEST(Scanner, MissingHelperIsTwainNotInstalled)
{
    HelperOverride helper("/nonexistent/lorvantica-scan");
    EXPECT_TRUE(ScannerDevices().empty());
    EXPECT_FALSE(ScannerLibraryAvailable());
    try {
        AcquireImage();
        FAIL() << "acquired without a helper";
    } catch (const EScannerError& e) {
        EXPECT_STREQ(e.what(), kScannerNotInstalled);
    }
}

// Cancel ends the job at once and kills the helper, whatever it is doing.
TEST(Scanner, CancelKillsTheHelper)
{
    testfiles::TempDir dir("cancelscan");
    const fs::path pidFile = dir.dir / "pid";
    HelperOverride helper(
        FakeHelper(dir.dir, "slow", Message('P', U32s({10})), "exec sleep 60", "echo $$ > '" + pidFile.string() + "'"));
    TScanJob job(rqScan, "test:0");
    int progress = -2;
    QObject::connect(&job, &TScanJob::Progress, [&](int percent) {
        progress = percent;
        job.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    RunScanJob(job);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(progress, 10);
    EXPECT_EQ(job.Outcome(), TScanJob::ocCancelled);
    std::ifstream in(pidFile);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    // The kill lands as soon as the event loop reaps the child.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        QCoreApplication::processEvents();
        gone = ::kill(pid, 0) != 0 && errno == ESRCH;
        if (!gone)
            usleep(10000);
    }
    EXPECT_TRUE(gone);
}
