// The effects against ImageMagick where it computes the same thing, through the qnfx tool and
// files read back through the load/save switch.
#include "editing/Rce_BMP_Histogram.h"
#include "imaging/ImageIO.h"
#include "platform/graphics32/GR32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A test makes its input with convert, runs qnfx and convert on the same file, and compares
// decoded pixels rather than file bytes, so differences in PNG compression do not matter.
class CrossCheck : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running side by side out of each other's files. Tests
        // in one process share the name, which works because TearDown removes the directory
        // between them.
        dir_ = fs::temp_directory_path() / ("qn-fx-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string File(const std::string& name) const { return (dir_ / name).string(); }

    // Gives back the status of std::system, which is 0 when the shell command succeeds. Error text
    // is dropped, so a failed test shows just the status.
    static int Run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

    // Collects standard output alone. The exit status goes to pclose and is lost, so a caller that
    // needs it has the shell print it.
    static std::string Output(const std::string& command)
    {
        std::string out;
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe)
            return out;
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, pipe.get())) > 0;)
            out.append(buf, n);
        return out;
    }

    static std::string Qnfx() { return std::string(QN_TOOLS_DIR) + "/qnfx"; }

    // A value-returning function cannot use ASSERT, so a failed load is reported here and the
    // caller still goes on.
    static TBitmap32 Load(const std::string& file)
    {
        TImages images;
        EXPECT_TRUE(images.LoadImageFile(file)) << file;
        TBitmap32 b;
        b.Assign(images.Picture.Bitmap());
        return b;
    }

    // Sizes come first so that the loop reads both pictures within their bounds. std::hex also
    // applies to the coordinates in the message: column 16 is printed as 10.
    static void ExpectSame(const TBitmap32& a, const TBitmap32& b)
    {
        ASSERT_EQ(a.Width(), b.Width());
        ASSERT_EQ(a.Height(), b.Height());
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < a.Width(); ++x)
                ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y)) << std::hex << x << "," << y;
    }

    fs::path dir_;
};

} // namespace

TEST_F(CrossCheck, NegativeEqualsImageMagickNegate)
{
    // A plasma picture with an alpha ramp: negation leaves the alpha as it is, as -channel RGB does.
    ASSERT_EQ(Run("convert -size 48x32 -seed 7 plasma:fractal \\( -size 48x32 gradient:white-black -rotate 90 -resize 48x32! \\) "
                  "-alpha off -compose copy-opacity -composite -depth 8 PNG32:" + File("a.png")), 0);
    ASSERT_EQ(Run(Qnfx() + " " + File("a.png") + " " + File("ours.png") + " NegativePixel"), 0);
    ASSERT_EQ(Run("convert " + File("a.png") + " -channel RGB -negate +channel -depth 8 PNG32:" + File("magick.png")), 0);
    const TBitmap32 ours = Load(File("ours.png")), input = Load(File("a.png"));
    ExpectSame(ours, Load(File("magick.png")));
    EXPECT_NE(AlphaComponent(input.Pixel(0, 0)), AlphaComponent(input.Pixel(47, 0))); // the alpha ramp is there
}

TEST_F(CrossCheck, SwapRedBlueEqualsImageMagickChannelSwap)
{
    ASSERT_EQ(Run("convert -size 40x24 -seed 3 plasma:fractal -depth 8 PNG24:" + File("a.png")), 0);
    ASSERT_EQ(Run(Qnfx() + " " + File("a.png") + " " + File("ours.png") + " SwapRedBluePixel"), 0);
    // A PNG24 input has no alpha, so -separate yields red, green and blue as images 0, 1 and 2,
    // and swapping 0 with 2 exchanges red and blue.
    ASSERT_EQ(Run("convert " + File("a.png") + " -separate -swap 0,2 -combine -depth 8 PNG24:" + File("magick.png")), 0);
    ExpectSame(Load(File("ours.png")), Load(File("magick.png")));
}

TEST_F(CrossCheck, GreyHistogramEqualsImageMagickHistogram)
{
    ASSERT_EQ(Run("convert -size 64x40 -seed 5 plasma:fractal -colorspace gray -depth 8 PNG24:" + File("g.png")), 0);
    const std::string text = Output("convert " + File("g.png") + " -format %c histogram:info:");
    // Lines such as "     12: (  7,  7,  7) #070707 gray(7)" (or "srgb(7,7,7)"): count, then the level.
    std::map<int, int> magick;
    const std::regex line(R"(^\s*(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+))");
    std::smatch m;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // The line needs a named string, since the matches in m point into it and a temporary
        // would be gone before they are read.
        const std::string l = text.substr(start, end - start);
        if (std::regex_search(l, m, line)) {
            ASSERT_EQ(m[2], m[3]);
            // Adding lets several lines with the same level count together.
            magick[std::stoi(m[2])] += std::stoi(m[1]);
        }
    }
    // Guards against a parse that matched nothing or a nearly flat picture, which would leave
    // little to compare.
    ASSERT_GT(magick.size(), 20u);
    TImages images;
    ASSERT_TRUE(images.LoadImageFile(File("g.png")));
    TBitmap b = images.Picture.Bitmap();
    b.SetPixelFormat(pf24bit);
    // In a grey picture these three histograms must agree, so one table serves for them.
    for (int channel : {0, 3, 4}) {
        THistogram h;
        h.BuildHistogram(channel, b);
        for (int level = 0; level < 256; ++level)
            EXPECT_EQ(h.Counts[size_t(level)], magick.count(level) ? magick[level] : 0) << channel << " level " << level;
    }
}

TEST_F(CrossCheck, ToolRefusesUnknownRoutinesAndBadArguments)
{
    ASSERT_EQ(Run("convert -size 4x4 xc:red PNG24:" + File("a.png")), 0);
    // An unknown name, a missing argument, one too many, a word for a number, and a number that is
    // not finite.
    for (const std::string args : {"Sharpen", "GBlur", "GBlur 1 2", "GBlur x", "PosterizePixel nan"}) {
        // The order of redirections matters: stderr joins the pipe first, then stdout alone is
        // thrown away.
        const std::string err = Output(Qnfx() + " " + File("a.png") + " " + File("b.png") + " " + args + " 2>&1 >/dev/null; echo rc=$?");
        EXPECT_NE(err.find("qnfx: "), std::string::npos) << args << ": " << err;
        EXPECT_NE(err.find("rc=1"), std::string::npos) << args << ": " << err;
        EXPECT_FALSE(fs::exists(File("b.png"))) << args;
    }
    // The same call with a good argument must work, which shows that the refusals above came from
    // the arguments. Blurring plain red leaves it red.
    EXPECT_EQ(Run(Qnfx() + " " + File("a.png") + " " + File("b.png") + " GBlur 2"), 0);
    EXPECT_EQ(Load(File("b.png")).Pixel(1, 1), Color32(255, 0, 0));
}
