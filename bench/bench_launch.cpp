// The program's launch to its first painted picture: "lorvantica PHOTO" started under X (run it
// inside xvfb-run) until the middle of a 24-megapixel JPEG shows in its window, against djpeg
// decoding the same file, each a whole process, in the same run. The photo has a block of one
// colour in its middle; the window's middle pixel turning that colour is the first picture. Run
// with the default view (100 %) and fitted to the window.
#include "bench/BenchPhoto.h"
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#pragma push_macro("Status")
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#pragma pop_macro("Status")

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = bench::kPhotoW, kH = bench::kPhotoH;
// The middle block's colour: red, green, blue.
constexpr int kMark[3] = {230, 20, 150};

std::filesystem::path Folder()
{
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("qn-bench-launch-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// The JPEG benchmarks' photo with the marked block in its middle.
std::string Photo()
{
    const std::filesystem::path p = Folder() / "photo-24mp.jpg";
    if (!std::filesystem::exists(p))
        bench::WritePhotoJPEG(p, kMark);
    return p.string();
}

// A settings folder of a user who has run the program before (no first-run dialog).
std::string Home(int zoom)
{
    const std::filesystem::path home = Folder() / ("home-" + std::to_string(zoom));
    std::filesystem::create_directories(home / "QUENDRIX");
    std::ofstream ini(home / "QUENDRIX" / "LorvanticaQN.ini");
    ini << "[App]\nLast=" << Photo() << "\n[View]\nZoom=" << zoom << "\n";
    return home.string();
}

pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> a, e;
    for (const auto& s : argv)
        a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env)
        e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

Display* display()
{
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

// The shown window (not one of Qt's small helper windows) whose title starts with "Lorvantica", or 0.
Window FindWindow(Window w)
{
    char* name = nullptr;
    if (XFetchName(display(), w, &name) && name) {
        const bool ours = std::strncmp(name, "Lorvantica", 10) == 0;
        XFree(name);
        XWindowAttributes at{};
        if (ours && XGetWindowAttributes(display(), w, &at) && at.map_state == IsViewable && at.width > 100)
            return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(display(), w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i)
            found = FindWindow(children[i]);
        if (children)
            XFree(children);
    }
    return found;
}

bool Marked(Window w)
{
    XWindowAttributes at{};
    if (!XGetWindowAttributes(display(), w, &at) || at.map_state != IsViewable)
        return false;
    XImage* img = XGetImage(display(), w, at.width / 2, at.height / 2, 1, 1, AllPlanes, ZPixmap);
    if (!img)
        return false;
    const unsigned long px = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    const int r = int((px >> 16) & 0xFF), g = int((px >> 8) & 0xFF), b = int(px & 0xFF);
    return std::abs(r - kMark[0]) < 12 && std::abs(g - kMark[1]) < 12 && std::abs(b - kMark[2]) < 12;
}

// Seconds from start to the marked block on screen; negative when it never showed.
double LaunchToPicture(int zoom)
{
    const std::string home = Home(zoom), photo = Photo();
    const auto t0 = Clock::now();
    const pid_t pid = Start({QN_LORVANTICA_EXE, photo}, {"LORVANTICA_HOME=" + home});
    double seconds = -1;
    Window w = 0;
    while (pid > 0 && std::chrono::duration<double>(Clock::now() - t0).count() < 20) {
        XSync(display(), False);
        if (!w)
            w = FindWindow(DefaultRootWindow(display()));
        if (w && Marked(w)) {
            seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    XSync(display(), False);
    return seconds;
}

double Djpeg()
{
    const auto t0 = Clock::now();
    const pid_t pid = Start({"djpeg", "-outfile", "/dev/null", Photo()}, {});
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::vector<double> gLaunch[2], gDjpeg, gRatio[2];

// Each run starts djpeg and then the program, so a busy machine slows both alike.
void BM_Launch(benchmark::State& state)
{
    const int zoom = int(state.range(0));
    std::vector<double>& launch = gLaunch[zoom == -1];
    for (auto _ : state) {
        state.PauseTiming();
        const double d = Djpeg();
        gDjpeg.push_back(d);
        state.ResumeTiming();
        const double s = LaunchToPicture(zoom);
        if (s < 0) {
            state.SkipWithError("the picture never showed");
            break;
        }
        launch.push_back(s);
        gRatio[zoom == -1].push_back(s / d);
    }
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

BENCHMARK(BM_Launch)->Arg(20)->Arg(-1)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (!display()) {
        std::fprintf(stderr, "bench_launch needs an X display: run it inside xvfb-run -s '-screen 0 1920x1080x24'\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Photo();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double djpeg = Median(gDjpeg);
    std::printf("\nMedian launch to first picture of a %dx%d JPEG, against djpeg's decode of it:\n", kW, kH);
    std::printf("  djpeg                %8.1f ms\n", djpeg * 1000);
    const char* names[2] = {"100 % (default)", "fit to window"};
    for (int i = 0; i < 2; ++i)
        if (!gLaunch[i].empty())
            std::printf("  launch, %-15s %8.1f ms  launch / djpeg = %.2f (median of %zu paired runs)\n", names[i],
                        Median(gLaunch[i]) * 1000, Median(gRatio[i]), gRatio[i].size());
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
    return 0;
}
