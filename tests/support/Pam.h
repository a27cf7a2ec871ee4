// Reading and writing PAM (P7, RGB_ALPHA) files for the tests and the test tools.
#pragma once

#include "platform/classlib/Graphics.h"

#include <QImage>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Moves pictures between bitmaps, PAM files and one flat RGBA buffer. Bitmaps come in through a
// QImage view; files come in through a small header parser that accepts fewer channels than the
// four the writer puts out. Either way the buffer has four bytes a pixel and no row padding, so
// two pictures of equal size can be compared byte by byte.
struct PamImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba; // rows top to bottom, 4 bytes a pixel
};

// RGBA of a bitmap; alpha 255 unless the bitmap has 32 bits per pixel.
inline PamImage PamFromBitmap(TBitmap& bitmap)
{
    PamImage p;
    p.width = bitmap.Width();
    p.height = bitmap.Height();
    QImage img = bitmap.View();
    bool alpha = bitmap.PixelFormat() == pf32bit;
    // Both target formats store a pixel as one QRgb, so the loop below can read lines of any
    // source depth the same way.
    img = img.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    p.rgba.reserve(size_t(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y) {
        auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < p.width; ++x) {
            p.rgba.push_back(uint8_t(qRed(line[x])));
            p.rgba.push_back(uint8_t(qGreen(line[x])));
            p.rgba.push_back(uint8_t(qBlue(line[x])));
            p.rgba.push_back(alpha ? uint8_t(qAlpha(line[x])) : 255);
        }
    }
    return p;
}

// A failed open leaves the stream in its failed state and the writes then do nothing, so the one
// test at the end covers both.
inline bool WritePam(const std::string& file, const PamImage& p)
{
    std::ofstream out(file, std::ios::binary);
    out << "P7\nWIDTH " << p.width << "\nHEIGHT " << p.height
        << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    out.write(reinterpret_cast<const char*>(p.rgba.data()), std::streamsize(p.rgba.size()));
    return bool(out);
}

// Reads P7 files of depth 1 to 4 (maxval 255); grey is widened to RGB, missing alpha is 255.
inline bool ReadPam(const std::string& file, PamImage& p)
{
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != "P7")
        return false;
    int depth = 0, maxval = 0;
    // Keys may come in any order, and unknown ones such as TUPLTYPE are skipped. A missing DEPTH
    // or MAXVAL stays 0 and is rejected below.
    while (std::getline(in, line) && line != "ENDHDR") {
        std::istringstream s(line);
        std::string key;
        s >> key;
        if (key == "WIDTH") s >> p.width;
        else if (key == "HEIGHT") s >> p.height;
        else if (key == "DEPTH") s >> depth;
        else if (key == "MAXVAL") s >> maxval;
    }
    if (maxval != 255 || depth < 1 || depth > 4 || p.width <= 0 || p.height <= 0)
        return false;
    // The cast makes the whole product size_t rather than int. A file with fewer bytes than this
    // fails the read, and p.rgba keeps its old content.
    std::vector<uint8_t> raw(size_t(p.width) * p.height * depth);
    if (!in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size())))
        return false;
    p.rgba.clear();
    // At depth 2 the bytes 10, 200 become 10, 10, 10, 200; at depth 3 the bytes 1, 2, 3 become 1,
    // 2, 3, 255.
    for (size_t i = 0; i < raw.size(); i += depth) {
        if (depth <= 2)
            p.rgba.insert(p.rgba.end(), {raw[i], raw[i], raw[i]});
        else
            p.rgba.insert(p.rgba.end(), raw.begin() + i, raw.begin() + i + 3);
        p.rgba.push_back(depth == 4 ? raw[i + 3] : depth == 2 ? raw[i + 1] : 255);
    }
    return true;
}
