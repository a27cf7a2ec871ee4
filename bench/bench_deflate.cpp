// The deflate engine against zlib on inputs like those a user's files give it: a 12-megapixel
// photo's rows through PNG's Sub filter, the same photo's raw bytes, a screenshot of real widgets
// (PNG rows without filter) and text (the system's licence and copyright files). Per input:
// compression against zlib level 6 (the level PNG writers use by default) and inflating zlib's
// stream. Each run times zlib and then ours on the same input, so a busy machine slows both alike;
// the ratios printed (ours / zlib, below 1 = ours faster) are medians over the runs.
#include "bench/BenchSupport.h"
#include "imaging/Deflate.h"

#include <Magick++.h>
#include <QApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kPhotoW = 4000, kPhotoH = 3000;

// A photo-like 12-megapixel picture, the same on every run: a plasma fractal (clouds, fine
// structure everywhere), softened a little as a lens does, with sensor noise; blue, green, red.
const Bytes& PhotoBytes()
{
    static const Bytes bytes = [] {
        MagickCore::SetRandomSecretKey(27);
        Magick::Image img;
        img.size(Magick::Geometry(kPhotoW, kPhotoH));
        img.read("plasma:fractal");
        img.blur(0, 1.2);
        img.addNoise(MagickCore::GaussianNoise);
        Bytes b(size_t(kPhotoW) * kPhotoH * 3);
        img.write(0, 0, kPhotoW, kPhotoH, "BGR", Magick::CharPixel, b.data());
        return b;
    }();
    return bytes;
}

// PNG rows (a filter byte, then the row) with the Sub filter on 3-byte pixels.
Bytes SubFilteredRows(const Bytes& pixels, int width, int height)
{
    const size_t stride = size_t(width) * 3;
    Bytes out;
    out.reserve((stride + 1) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + stride * size_t(y);
        out.push_back(1);
        for (size_t i = 0; i < stride; ++i)
            out.push_back(uint8_t(row[i] - (i >= 3 ? row[i - 3] : 0)));
    }
    return out;
}

std::string TextOfFiles()
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& dir : {"/usr/share/common-licenses", "/usr/share/doc"})
        for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file(ec) && (it->path().filename() == "copyright" ||
                                            it->path().parent_path() == "/usr/share/common-licenses"))
                files.push_back(it->path());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (text.size() > (8u << 20))
            break;
    }
    return text;
}

// A window of real widgets (tool bar, file tree, text), grabbed as a screenshot; PNG rows without
// filter, as a PNG writer stores flat screen content.
Bytes Screenshot(const std::string& text)
{
    QMainWindow window;
    window.resize(1600, 1000);
    QToolBar* bar = window.addToolBar("Tools");
    for (int i = 0; i < 12; ++i)
        bar->addAction(window.style()->standardIcon(QStyle::StandardPixmap(QStyle::SP_DirIcon + i % 10)), "Action");
    auto* split = new QSplitter(&window);
    auto* tree = new QTreeWidget(split);
    tree->setHeaderLabels({"Name", "Size", "Type", "Date Modified"});
    for (int i = 0; i < 60; ++i) {
        auto* item = new QTreeWidgetItem(tree, {QString("IMG_%1.JPG").arg(4000 + i * 7), QString("%1 KB").arg(800 + i * 37 % 900),
                                                "JPEG image", QString("2026-0%1-1%2 12:%3").arg(1 + i % 9).arg(i % 10).arg(10 + i % 50)});
        item->setIcon(0, window.style()->standardIcon(QStyle::SP_FileIcon));
    }
    auto* edit = new QPlainTextEdit(split);
    edit->setPlainText(QString::fromUtf8(text.data(), qsizetype(std::min<size_t>(text.size(), 20000))));
    window.setCentralWidget(split);
    const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB888);
    Bytes out;
    for (int y = 0; y < shot.height(); ++y) {
        out.push_back(0);
        out.insert(out.end(), shot.constScanLine(y), shot.constScanLine(y) + size_t(shot.width()) * 3);
    }
    return out;
}

std::map<std::string, Bytes>& Inputs()
{
    static std::map<std::string, Bytes> inputs;
    return inputs;
}

void MakeInputs()
{
    const std::string text = TextOfFiles();
    Inputs()["photo-sub"] = SubFilteredRows(PhotoBytes(), kPhotoW, kPhotoH);
    Inputs()["photo-raw"] = PhotoBytes();
    Inputs()["screenshot"] = Screenshot(text);
    Inputs()["text"] = Bytes(text.begin(), text.end());
}

Bytes zlibDeflate(const Bytes& in, int level)
{
    z_stream s{};
    deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&s, uLong(in.size())));
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = uInt(in.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

void zlibInflate(const Bytes& packed, Bytes& out)
{
    z_stream s{};
    inflateInit2(&s, -15);
    s.next_in = const_cast<Bytef*>(packed.data());
    s.avail_in = uInt(packed.size());
    size_t done = 0;
    for (;;) { // 64 KB reads, as the engine's callers read
        s.next_out = out.data() + done;
        s.avail_out = uInt(std::min<size_t>(65536, out.size() - done));
        const int r = inflate(&s, Z_NO_FLUSH);
        done = s.total_out;
        if (r != Z_OK)
            break;
    }
    inflateEnd(&s);
}

void ourInflate(const Bytes& packed, Bytes& out)
{
    TReadOnlyMemoryStream m(packed.data(), int64_t(packed.size()));
    TDeflateStream d(m, 0);
    int64_t done = 0, n;
    while ((n = d.Read(out.data() + done, std::min<int64_t>(65536, int64_t(out.size()) - done))) > 0)
        done += n;
}

Bytes ourDeflate(const Bytes& in)
{
    TMemoryStream m;
    TDeflateStream d(m, 1);
    d.WriteBuffer(in.data(), int64_t(in.size()));
    d.Finish();
    return std::move(m.Data());
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Per benchmark name: the ratio ours / zlib of each run, and the size ratio.
std::map<std::string, std::vector<double>> gRatios;
std::map<std::string, double> gSizeRatio;

void BM_Deflate(benchmark::State& state, const std::string& name)
{
    const Bytes& data = Inputs()[name];
    size_t zlibSize = 0, ourSize = 0;
    std::vector<double>& ratios = gRatios["deflate " + name];
    for (auto _ : state) {
        state.PauseTiming();
        auto t = Clock::now();
        zlibSize = zlibDeflate(data, 6).size();
        const double zlib = Seconds(t);
        state.ResumeTiming();
        t = Clock::now();
        const Bytes packed = ourDeflate(data);
        ratios.push_back(Seconds(t) / zlib);
        ourSize = packed.size();
    }
    state.counters["size_vs_zlib6"] = double(ourSize) / double(zlibSize);
    state.counters["size_vs_zlib1"] = double(ourSize) / double(zlibDeflate(data, 1).size());
    gSizeRatio["deflate " + name] = double(ourSize) / double(zlibSize);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_Inflate(benchmark::State& state, const std::string& name)
{
    const Bytes& data = Inputs()[name];
    const Bytes packed = zlibDeflate(data, 6);
    Bytes out(data.size());
    std::vector<double>& ratios = gRatios["inflate " + name];
    for (auto _ : state) {
        state.PauseTiming();
        auto t = Clock::now();
        zlibInflate(packed, out);
        const double zlib = Seconds(t);
        state.ResumeTiming();
        t = Clock::now();
        ourInflate(packed, out);
        ratios.push_back(Seconds(t) / zlib);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    Magick::InitializeMagick(*argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MakeInputs();
    for (const auto& [name, bytes] : Inputs()) {
        benchmark::RegisterBenchmark(("BM_Deflate/" + name).c_str(), BM_Deflate, name)
            ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_Inflate/" + name).c_str(), BM_Inflate, name)
            ->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nMedian time ours / zlib level 6 (target <= 1.0 for deflate):\n");
    for (const auto& [name, ratios] : gRatios) {
        std::printf("  %-22s %5.2f  (%zu runs, %.2f MB)", name.c_str(), Median(ratios), ratios.size(),
                    double(Inputs()[name.substr(name.find(' ') + 1)].size()) / 1e6);
        if (gSizeRatio.count(name))
            std::printf("  size %.3f", gSizeRatio[name]);
        std::printf("\n");
    }
    return 0;
}
