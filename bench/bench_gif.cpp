// GIF decoding against giflib and saving a 12-megapixel photo against ImageMagick, in one run.
// Prints the medians of paired, interleaved runs at the end (ours / theirs, wall and CPU); below 1
// means we are faster.
#include "imaging/GIFImage.h"
#include "imaging/GIFLoader.h"
#include "bench/BenchSupport.h"

#include <Magick++.h>
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>

namespace {

// A photo-like picture: smooth shapes and shading with sensor-like noise.
void MakePhoto(TLinearBitmap& b, int w, int h)
{
    b.New(w, h, pf24bitCode);
    // The fixed seed repeats the same noise on every run, so timings of one build are taken on the
    // same picture.
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.f, 6.f);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b.ScanLine(y);
        const float fy = float(y) / h;
        for (int x = 0; x < w; ++x) {
            const float fx = float(x) / w;
            float r = 120 + 90 * std::sin(fx * 5.1f + fy * 2.3f) + 30 * std::cos(fy * 17.f);
            float g = 110 + 80 * std::sin(fy * 4.7f - fx * 1.9f) + 25 * std::sin(fx * 23.f * fy);
            float bl = 100 + 70 * std::cos((fx - 0.4f) * (fy + 0.3f) * 9.f) + 40 * fx;
            // One noise value goes to all three channels, so the grain changes brightness and not
            // colour.
            const float n = noise(rng);
            // Bytes lie as blue, green, red, the order the "BGR" maps below name. The clamp must
            // come before the cast: red can reach 120 + 90 + 30 = 240, noise of 20 makes it 260,
            // and converting a float beyond 255 to uint8_t is undefined.
            p[3 * x] = uint8_t(std::clamp(bl + n, 0.f, 255.f));
            p[3 * x + 1] = uint8_t(std::clamp(g + n, 0.f, 255.f));
            p[3 * x + 2] = uint8_t(std::clamp(r + n, 0.f, 255.f));
        }
    }
}

TLinearBitmap& Photo()
{
    static TLinearBitmap photo;
    if (!photo.Present)
        MakePhoto(photo, 4000, 3000);
    return photo;
}

// A large GIF as ImageMagick writes it (4000 x 3000, 256 colours).
const std::vector<uint8_t>& LargeGIF()
{
    // Encoded once and kept, so both decoders read identical bytes and the encoding is paid for on
    // the first call only.
    static std::vector<uint8_t> data;
    if (data.empty()) {
        TLinearBitmap& p = Photo();
        // ImageMagick reads the rows as packed, here 4000 * 3 = 12000 bytes apart, so the bitmap's
        // rows must have no padding between them.
        Magick::Image image(size_t(p.Width), size_t(p.Height), "BGR", Magick::CharPixel, p.Map);
        image.magick("GIF");
        Magick::Blob blob;
        image.write(&blob);
        auto* bytes = static_cast<const uint8_t*>(blob.data());
        // The bytes are copied because the blob is local and its memory goes with it.
        data.assign(bytes, bytes + blob.length());
    }
    return data;
}

// Read cursor over borrowed bytes, which must outlive it. pos never passes size, so size - pos
// cannot wrap.
struct MemoryInput {
    const uint8_t* data;
    size_t size, pos;
};

// giflib's read callback. It hands over what is left when less than n remains: with 10 bytes left,
// a request for 255 returns 10 and the next returns 0, which giflib takes as a failed read.
int ReadMemory(GifFileType* gif, GifByteType* buffer, int n)
{
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    size_t k = std::min(size_t(n), in->size - in->pos);
    std::memcpy(buffer, in->data + in->pos, k);
    in->pos += k;
    return int(k);
}

void DecodeOurs(const std::vector<uint8_t>& data)
{
    TGIFImage gif;
    gif.LoadFromMemory(data.data(), data.size());
    // Showing the pixel pointer to DoNotOptimize keeps the compiler from dropping the decode as
    // unused work. Frames[0] relies on the data holding at least one frame.
    benchmark::DoNotOptimize(gif.Frames[0]->Pixels.data());
}

bool DecodeGiflib(const std::vector<uint8_t>& data)
{
    MemoryInput in{data.data(), data.size(), 0};
    int error = 0;
    // giflib keeps &in as UserData for ReadMemory, so the cursor has to stay alive until the file
    // is closed.
    GifFileType* gif = DGifOpen(&in, ReadMemory, &error);
    if (!gif || DGifSlurp(gif) != GIF_OK)
        return false;
    benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
    DGifCloseFile(gif, &error);
    return true;
}

void SaveOurs(TLinearBitmap& p)
{
    TMemoryStream out;
    GIFLoader().SaveToStream(out, "GIF", p);
    benchmark::DoNotOptimize(out.Memory());
}

void SaveMagick(TLinearBitmap& p)
{
    // Building the image from raw pixels is part of the measured save, along with the reduction to
    // a palette and the encoding.
    Magick::Image image(size_t(p.Width), size_t(p.Height), "BGR", Magick::CharPixel, p.Map);
    image.magick("GIF");
    Magick::Blob blob;
    image.write(&blob);
    benchmark::DoNotOptimize(blob.data());
}

void BM_Decode_Ours(benchmark::State& state)
{
    // Fetched before the loop, so drawing the photo and encoding it stay out of the timing.
    const auto& data = LargeGIF();
    for (auto _ : state) {
        TGIFImage gif;
        gif.LoadFromMemory(data.data(), data.size());
        benchmark::DoNotOptimize(gif.Frames[0]->Pixels.data());
    }
    // The rate counts compressed GIF bytes, not decoded pixels.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_Decode_Giflib(benchmark::State& state)
{
    const auto& data = LargeGIF();
    for (auto _ : state) {
        MemoryInput in{data.data(), data.size(), 0};
        int error = 0;
        GifFileType* gif = DGifOpen(&in, ReadMemory, &error);
        if (!gif || DGifSlurp(gif) != GIF_OK) {
            state.SkipWithError("giflib failed");
            break;
        }
        benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
        // Closing frees the decoded frames inside the timed loop, matching the TGIFImage that is
        // destroyed in each pass of BM_Decode_Ours.
        DGifCloseFile(gif, &error);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_SavePhoto_Ours(benchmark::State& state)
{
    InitGIFLoaderUnit();
    TLinearBitmap& p = Photo();
    for (auto _ : state) {
        TMemoryStream out;
        GIFLoader().SaveToStream(out, "GIF", p);
        benchmark::DoNotOptimize(out.Memory());
    }
}

void BM_SavePhoto_ImageMagick(benchmark::State& state)
{
    TLinearBitmap& p = Photo();
    for (auto _ : state) {
        Magick::Image image(size_t(p.Width), size_t(p.Height), "BGR", Magick::CharPixel, p.Map);
        image.magick("GIF");
        Magick::Blob blob;
        image.write(&blob);
        benchmark::DoNotOptimize(blob.data());
    }
}

BENCHMARK(BM_Decode_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Decode_Giflib)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Saves run exactly three times, while the decodes above repeat until two seconds have been
// gathered.
BENCHMARK(BM_SavePhoto_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SavePhoto_ImageMagick)->Unit(benchmark::kMillisecond)->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    Magick::InitializeMagick(argv[0]);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Needed here too: a benchmark filter can leave out BM_SavePhoto_Ours, which otherwise makes
    // this call before GIFLoader() is used.
    InitGIFLoaderUnit();
    const auto& data = LargeGIF();
    bench::PrintPaired("decode 4000x3000 GIF", "giflib",
                       bench::RunPaired(15, 4.0, 400, [&] { DecodeOurs(data); }, [&] { DecodeGiflib(data); }));
    // LargeGIF() above has already drawn the photo, so neither side's first save pays for it.
    bench::PrintPaired("12 MP photo save as GIF", "ImageMagick",
                       bench::RunPaired(5, 4.0, 40, [] { SaveOurs(Photo()); }, [] { SaveMagick(Photo()); }));
    return 0;
}
