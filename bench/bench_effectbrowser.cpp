// One slider change of the effect browser on a 24-megapixel picture, against applying the same
// effect once to the whole picture (what OK does). The preview works on the view-sized part only,
// so a slider change must stay a small fraction of the full application; a preview that processed
// the whole picture would show here as a ratio near 1.
#include "bench/BenchSupport.h"

#include "editing/forms/UFilters.h"

#include <QApplication>
#include <QCheckBox>
#include <QSlider>
#include <QTabWidget>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr int kW = 6000, kH = 4000;

const TBitmap32& Photo()
{
    static const TBitmap32 photo = [] {
        TBitmap32 b(kW, kH);
        for (int y = 0; y < kH; ++y) {
            TColor32* row = b.ScanLine(y);
            for (int x = 0; x < kW; ++x)
                row[x] = Color32(uint8_t(x * 255 / kW), uint8_t(y * 255 / kH), uint8_t((x ^ y) & 0xFF));
        }
        return b;
    }();
    return photo;
}

struct Case {
    const char* name;
    int effect;
    QSlider* (*bar)(TFB&);
    void (*setup)(TFB&);
};

const Case kCases[] = {
    {"brightness", 0, [](TFB& f) { return f.BrightnessBar; }, [](TFB&) {}},
    {"hue", 4, [](TFB& f) { return f.HueBar; }, [](TFB&) {}},
    {"gaussian", 9, [](TFB& f) { return f.GaussianBar; }, [](TFB& f) { f.BlurPages->setCurrentIndex(1); }},
    {"mosaic", 16, [](TFB& f) { return f.MosaicBar; }, [](TFB&) {}},
};

// The browser open on the case's effect, its slider a little way along.
QSlider* OpenOn(TFB& fb, const Case& c)
{
    fb.Open(Photo(), c.effect);
    c.setup(fb);
    QSlider* bar = c.bar(fb);
    bar->setValue(bar->minimum() + (bar->maximum() - bar->minimum()) / 20);
    return bar;
}

// The slider moves by one step, as a drag does: the preview is made again.
void BM_SliderChange(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    TFB fb;
    QSlider* bar = OpenOn(fb, c);
    int step = 0;
    bench::MeasureWall(state, (std::string("slider-") + c.name).c_str(), [&] { bar->setValue(bar->value() + (++step % 2 ? 1 : -1)); });
    state.SetLabel(c.name);
}

// The same effect with the same settings applied once to the whole picture.
void BM_FullApply(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    TFB fb;
    OpenOn(fb, c);
    TBitmap32 work = Photo();
    bench::MeasureWall(state, (std::string("full-") + c.name).c_str(), [&] { fb.ApplyEffect(work); });
    state.SetLabel(c.name);
}

BENCHMARK(BM_SliderChange)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_FullApply)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    bench::UseScratchHome();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Photo();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nOne slider change on a %dx%d picture as a share of applying the effect once at full size:\n", kW, kH);
    auto& wall = bench::WallSeconds();
    for (const Case& c : kCases) {
        const double slider = wall[std::string("slider-") + c.name], full = wall[std::string("full-") + c.name];
        if (full > 0)
            std::printf("  %-10s slider %8.3f ms  full %9.1f ms  slider / full = %.4f\n", c.name, slider * 1000,
                        full * 1000, slider / full);
    }
    return 0;
}
