#include "platform/scanner/Scanner.h"

#include "support/SaneConfig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

std::vector<uint8_t> RunScanimage(const TScanSettings& settings)
{
    std::string cmd = "scanimage -d test:0 --format=pnm";
    for (const auto& [k, v] : settings)
        cmd += " --" + k + "='" + v + "'";
    std::vector<uint8_t> out;
    if (FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
        uint8_t buf[65536];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.insert(out.end(), buf, buf + n);
        pclose(p);
    }
    return out;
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
        const TBitmap32 ours = AcquireImage("test:0", settings);
        const TBitmap32 theirs = ReadPnm(RunScanimage(settings));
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
