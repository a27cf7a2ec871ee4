// The deflate engine against zlib on inputs like those a user's files give it: a 12-megapixel
// photo's rows through PNG's Sub filter, the same photo's raw bytes, a screenshot of real widgets
// (PNG rows without filter) and text (the system's licence and copyright files). Per input:
// compression against zlib level 6 (the level PNG writers use by default) and inflating zlib's
// stream. Ours and zlib run in alternation on the same input (at least 15 pairs per input and
// 4 seconds), so a busy machine slows both alike; the ratios printed (ours / zlib, below 1 = ours
// faster) are medians of the pairs, wall and CPU, with the compressed size beside the time.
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
    benchmark::Shutdown();
    std::printf("Paired medians, ours / zlib level 6:\n");
    for (const auto& [name, data] : Inputs()) {
        size_t ourSize = 0, zlibSize = 0;
        const bench::PairedTimes packing = bench::RunPaired(
            15, 4.0, 400, [&] { ourSize = ourDeflate(data).size(); }, [&] { zlibSize = zlibDeflate(data, 6).size(); });
        const std::string label = "deflate " + name + " (" + std::to_string(data.size() / 1000) + " KB)";
        bench::PrintPaired(label, "zlib 6", packing);
        std::printf("  size ours %zu, zlib 6 %zu (%.3f), zlib 1 %zu\n", ourSize, zlibSize,
                    double(ourSize) / double(zlibSize), zlibDeflate(data, 1).size());
        const Bytes packed = zlibDeflate(data, 6);
        Bytes out(data.size());
        bench::PrintPaired("inflate " + name, "zlib", bench::RunPaired(15, 4.0, 400, [&] { ourInflate(packed, out); },
                                                                       [&] { zlibInflate(packed, out); }));
    }
    return 0;
}
