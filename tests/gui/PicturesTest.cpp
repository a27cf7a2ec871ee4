// Pictures as a user sees them in the real window: transparency a file keeps as one colour, and
// the histogram's outermost bars.
#include "XSession.h"

#include "imaging/IconList.h"
#include "platform/classlib/Graphics.h"
#include "platform/filestreams/Streams.h"

#include <gtest/gtest.h>

#include <QColor>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Pixels of one colour inside a window.
int CountIn(const QImage& screen, const gui::TXSession::TGeometry& g, QRgb colour)
{
    int n = 0;
    for (int y = std::max(0, g.y); y < std::min(screen.height(), g.y + g.h); ++y)
        for (int x = std::max(0, g.x); x < std::min(screen.width(), g.x + g.w); ++x)
            n += (screen.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

void WritePng(const std::filesystem::path& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

uint32_t Crc(const uint8_t* p, size_t n, uint32_t c = 0xFFFFFFFF)
{
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c;
}

// A stored (uncompressed) zlib stream of small data.
std::vector<uint8_t> Stored(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> z = {0x78, 0x01};
    uint32_t a = 1, b = 0;
    for (size_t at = 0; at < data.size() || at == 0; at += 65535) {
        const size_t n = std::min<size_t>(65535, data.size() - at);
        const bool last = at + n >= data.size();
        z.insert(z.end(), {uint8_t(last), uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        z.insert(z.end(), data.begin() + long(at), data.begin() + long(at + n));
        if (last)
            break;
    }
    for (uint8_t v : data) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    const uint32_t adler = b << 16 | a;
    z.insert(z.end(), {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)});
    return z;
}

// A PNG of colour type 2 (RGB, 8 bits) whose tRNS chunk names one colour.
std::vector<uint8_t> KeyedPng(int w, int h, const std::vector<uint8_t>& rgbRows, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        const uint32_t n = uint32_t(data.size());
        out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        const uint32_t c = ~Crc(body.data(), body.size());
        out.insert(out.end(), {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    };
    chunk("IHDR", {0, 0, uint8_t(w >> 8), uint8_t(w), 0, 0, uint8_t(h >> 8), uint8_t(h), 8, 2, 0, 0, 0});
    chunk("tRNS", {0, r, 0, g, 0, b});
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgbRows.begin() + long(y) * w * 3, rgbRows.begin() + long(y + 1) * w * 3);
    }
    chunk("IDAT", Stored(raw));
    chunk("IEND", {});
    return out;
}

} // namespace

// A PNG keyed on green (300 x 200, a black band on top, tRNS naming green) and an icon whose mask
// hides most of it (the mask turns into magenta when read) show the checkerboard where they are
// transparent: no green and no magenta reach the screen.
TEST(RealWindow, KeyedTransparencyShowsTheCheckerboard)
{
    gui::TXSession x;
    const int w = 300, h = 200;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int px = 0; px < w; ++px) {
            uint8_t* p = &rgb[(size_t(y) * w + px) * 3];
            p[1] = y < 50 ? 0 : 255;  // green below the black band
        }
    const auto png = x.Dir() / "a-keyed.png";
    WritePng(png, KeyedPng(w, h, rgb, 0, 255, 0));

    // 32 x 32, 4 bits: a blue block of 10 x 10 at the top left, everything else masked.
    TIconList icon;
    icon.FileType = 1;
    TIconImage& im = icon.NewImage(32, 32, 4);
    im.Palette[4 * 1 + 2] = 255;  // index 1: blue (entries are red, green, blue, flag)
    for (int y = 0; y < 32; ++y)
        for (int px = 0; px < 32; ++px) {
            const int fileRow = 31 - y;
            if (px < 10 && y < 10)
                im.XorBits[size_t(fileRow) * im.XorLineBytes + px / 2] |= uint8_t(px % 2 ? 1 : 0x10);
            else
                im.AndMask[size_t(fileRow) * im.AndLineBytes + px / 8] |= uint8_t(0x80 >> (px % 8));
        }
    {
        TFileStream out((x.Dir() / "b-masked.ico").string(), fmCreate);
        icon.SaveToStream(out);
    }

    x.Start({png.string()});
    const auto window = x.WaitWindow("^Lorvantica QN - \\[.*/a-keyed\\.png\\]$");
    x.Activate(window);
    const auto g = x.Geometry(window);
    QImage screen;
    // A window just mapped is black before its first paint: wait for the band and the
    // checkerboard's grey, which shows through where the picture was green.
    ASSERT_TRUE(x.WaitFor([&] {
        screen = x.Grab();
        return CountIn(screen, g, qRgb(0, 0, 0)) >= w * 50 &&
               CountIn(screen, g, qRgb(127, 127, 127)) >= w * 150 / 3;
    })) << "the picture is not shown";
    x.Screenshot("keyed-png");
    EXPECT_EQ(CountIn(screen, g, qRgb(0, 255, 0)), 0);

    x.Key("Next");
    ASSERT_TRUE(x.WaitFor([&] { return x.Title(window).find("/b-masked.ico]") != std::string::npos; }))
        << x.Title(window);
    ASSERT_TRUE(x.WaitFor([&] {
        screen = x.Grab();
        return CountIn(screen, g, qRgb(0, 0, 255)) >= 100;
    })) << "the icon is not shown";
    x.Screenshot("masked-icon");
    EXPECT_EQ(CountIn(screen, g, qRgb(255, 0, 255)), 0);
    EXPECT_EQ(CountIn(screen, g, qRgb(0, 0, 255)), 100);
}

// The histogram of a picture of 10,000 black pixels, 10,000 white ones and a grey ramp between:
// the bars of 0 and 255 stand full height with black between them and the window's edges, where
// a window manager's frame begins.
TEST(RealWindow, HistogramShowsTheBarsOfBlackAndWhite)
{
    gui::TXSession x;
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(200, 150);
    for (int y = 0; y < 150; ++y)
        for (int px = 0; px < 200; ++px) {
            const uint8_t v = y < 50 ? 0 : y >= 100 ? 255 : uint8_t(1 + ((y - 50) * 200 + px) * 254 / 10000);
            std::fill_n(b.ScanLine(y) + 3 * px, 3, v);
        }
    const auto file = (x.Dir() / "ramp.bmp").string();
    b.SaveToFile(file);
    x.Start({file});
    const auto window = x.WaitWindow("^Lorvantica QN - \\[.*/ramp\\.bmp\\]$");
    x.Activate(window);
    x.WaitFocus(window);
    // Tools > Histogram, the fifth item, with the keyboard.
    x.OpenMenu("alt+t");
    for (int i = 0; i < 4; ++i)
        x.Key("Down");
    x.Key("Return");
    const auto histogram = x.WaitWindow("^Histogram$");
    gui::TXSession::TGeometry g;
    int row = 0;
    QImage screen;
    auto lit = [&](int column) { return qGray(screen.pixel(column, row)) > 0; };
    // Once the window is placed and painted for good: a row through the middle of the chart,
    // clear of its red lines.
    ASSERT_TRUE(x.WaitFor([&] {
        screen = x.GrabSettled();
        g = x.Geometry(histogram);
        row = g.y + 110;
        for (int c = g.x; c < g.x + g.w; ++c)
            if (lit(c))
                return true;
        return false;
    })) << "no bars";
    x.Screenshot("histogram");
    std::vector<int> columns;
    for (int c = g.x; c < g.x + g.w; ++c)
        if (lit(c))
            columns.push_back(c);
    ASSERT_FALSE(columns.empty());
    // Black at the left edge, then the bar of 0 (lightened grey); the bar of 255 in white, then
    // black to the right edge; nothing else is that tall.
    EXPECT_GE(columns.front() - g.x, 2);
    EXPECT_GE(qGray(screen.pixel(columns.front(), row)), 72);
    EXPECT_LE(columns.back(), g.x + g.w - 3);
    EXPECT_EQ(screen.pixel(columns.back(), row) & 0xFFFFFF, 0xFFFFFFu);
    for (int c : columns)
        EXPECT_TRUE(c - columns.front() < 3 || columns.back() - c < 3) << "a tall bar at column " << c - g.x;
}
