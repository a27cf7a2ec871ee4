/*
 * Turns a bitmap into an 8-bit one with a fixed, given or computed palette, or into a plain 24-bit
 * copy. ReduceBitmapColors reads the source rows as 24-bit data, picks a palette and a colour
 * lookup, and lets a ditherer turn each pixel into a palette index that a DIB writer collects.
 * Computed palettes come from an octree that must see the whole picture first. Ditherers hold the
 * column, the direction and any pending errors, so pixels must be fed in their order and EndRow
 * called after each row. Finish then hands the picture to the target.
 */
#include "imaging/ColorReduction.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr TPaletteEntry kSystem20[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

uint8_t clampByte(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

TPalette SystemPalette20() { return TPalette(std::begin(kSystem20), std::end(kSystem20)); }

// The system colours at 0-9 and 246-255, the colour cube between, then a grey ramp.
TPalette HalftonePalette()
{
    // 10 system colours, 216 cube colours, 20 greys and 10 more system colours fill exactly 256
    // places.
    TPalette p(std::begin(kSystem20), std::begin(kSystem20) + 10);
    TPalette cube = CubePalette216();
    p.insert(p.end(), cube.begin(), cube.end());
    for (int i = 1; i <= 20; ++i) {
        // Runs from 12 to 242, leaving out black and white, which the palette already has.
        uint8_t v = uint8_t(i * 255 / 21);
        p.push_back({v, v, v, 0});
    }
    p.insert(p.end(), std::begin(kSystem20) + 10, std::end(kSystem20));
    return p;
}

TPalette Gray4Palette()
{
    TPalette p;
    for (uint8_t v : {0, 128, 192, 255})
        p.push_back({v, v, v, PC_NOCOLLAPSE});
    return p;
}

TPalette BlackWhitePalette() { return {{0, 0, 0, PC_NOCOLLAPSE}, {255, 255, 255, PC_NOCOLLAPSE}}; }

TPalette GrayPalette256()
{
    TPalette p(256);
    for (int i = 0; i < 256; ++i)
        p[i] = {uint8_t(i), uint8_t(i), uint8_t(i), PC_NOCOLLAPSE};
    return p;
}

TPalette CubePalette216()
{
    TPalette p;
    p.reserve(216);
    // Blue varies fastest, so a colour lies at 36 * r + 6 * g + b; TNetscapeColorLookup computes
    // that index without a search.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p.push_back({uint8_t(51 * r), uint8_t(51 * g), uint8_t(51 * b), 0});
    return p;
}

// ---- lookups ----

TFastColorLookup::TFastColorLookup(const TPalette& palette) : TColorLookup(palette), cache_(32768, -1)
{
    if (palette_.size() > 256)
        palette_.resize(256);
    // A cell covers the colours that share the top five bits of every channel. Seeding lets a
    // palette colour claim its own cell, and the first of several entries in one cell keeps it.
    for (size_t i = 0; i < palette_.size(); ++i) {
        const TPaletteEntry& e = palette_[i];
        int16_t& cell = cache_[(e.peBlue >> 3) * 1024 + (e.peGreen >> 3) * 32 + (e.peRed >> 3)];
        if (cell < 0)
            cell = int16_t(i);
    }
}

uint8_t TFastColorLookup::MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                                     uint8_t& outBlue)
{
    int16_t& cell = cache_[(blue >> 3) * 1024 + (green >> 3) * 32 + (red >> 3)];
    // An unseeded cell is searched once, with the first colour that asks, and the answer then
    // serves every colour in that cell. The palette must not be empty.
    if (cell < 0) {
        int best = 0, bestDist = 1 << 30;
        for (size_t i = 0; i < palette_.size(); ++i) {
            const TPaletteEntry& e = palette_[i];
            // Sum of the channel differences, at most 765, so the first entry always beats the
            // start value; ties keep the lower index.
            int d = std::abs(int(e.peRed) - red) + std::abs(int(e.peGreen) - green) + std::abs(int(e.peBlue) - blue);
            if (d < bestDist) {
                bestDist = d;
                best = int(i);
                if (d == 0)
                    break;
            }
        }
        cell = int16_t(best);
    }
    const TPaletteEntry& e = palette_[size_t(cell)];
    outRed = e.peRed;
    outGreen = e.peGreen;
    outBlue = e.peBlue;
    return uint8_t(cell);
}

uint8_t TNetscapeColorLookup::MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                         uint8_t& outGreen, uint8_t& outBlue)
{
    // A channel reaches level n from 51 * n - 3 upwards: 128 gives 131 / 51 = 2, returned as 102.
    // 255 gives 5, so the index ends at 215.
    int r = (red + 3) / 51, g = (green + 3) / 51, b = (blue + 3) / 51;
    outRed = uint8_t(51 * r);
    outGreen = uint8_t(51 * g);
    outBlue = uint8_t(51 * b);
    return uint8_t(36 * r + 6 * g + b);
}

uint8_t TGrayScaleLookup::MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                                     uint8_t& outBlue)
{
    // The weights add up to 256, so white stays 255. The luma is also the index, because entry i
    // of GrayPalette256 is grey i.
    uint8_t luma = uint8_t((77 * red + 150 * green + 29 * blue) / 256);
    outRed = outGreen = outBlue = luma;
    return luma;
}

uint8_t TMonochromeLookup::MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                                      uint8_t& outBlue)
{
    // Compares luma times 256 with a limit just above 127 * 256 = 32512: grey 127 turns black and
    // grey 128 white.
    bool white = 77 * red + 150 * green + 29 * blue >= 32513;
    outRed = outGreen = outBlue = white ? 255 : 0;
    return white ? 1 : 0;
}

// ---- ditherers ----

uint8_t TDitherEngine::ProcessPixel(uint8_t red, uint8_t green, uint8_t blue)
{
    uint8_t r, g, b;
    uint8_t index = lookup_.MatchColor(red, green, blue, r, g, b);
    column_ += direction_;
    return index;
}

void TDitherEngine::EndRow()
{
    // Rows run alternately forwards and back: with width 5 a forward row ends at column 5, and the
    // next one starts at 4 and ends at -1.
    direction_ = -direction_;
    column_ = direction_ > 0 ? 0 : width_ - 1;
}

// The guard cells at both ends of a row take the error spread past the picture's edges, so guard
// must cover the farthest sideways reach of the weights. The rows are the current one and those
// below it that receive error.
TErrorDiffusionDitherer::TErrorDiffusionDitherer(int width, TColorLookup& lookup, int divisor, int guard, int rows)
    : TDitherEngine(width, lookup), divisor_(divisor), guard_(guard),
      rows_(size_t(rows), std::vector<TErrorTriple>(size_t(std::max(width, 0)) + 2 * size_t(guard)))
{
}

uint8_t TErrorDiffusionDitherer::ProcessPixel(uint8_t red, uint8_t green, uint8_t blue)
{
    const int x = column_;
    const TErrorTriple e = PixelError(x);
    const int half = divisor_ / 2;
    // Stored errors are already multiplied by their weights but not yet divided; half the divisor
    // is added to round. With divisor 16 a stored 40 gives 48 / 16 = 3.
    const int ar = clampByte(red + (e.r + half) / divisor_);
    const int ag = clampByte(green + (e.g + half) / divisor_);
    const int ab = clampByte(blue + (e.b + half) / divisor_);
    uint8_t r, g, b;
    uint8_t index = lookup_.MatchColor(uint8_t(ar), uint8_t(ag), uint8_t(ab), r, g, b);
    // The error is taken from the clamped value, so what clamping cut off is not carried on. It is
    // spread before column_ moves, since the weights are placed around x.
    SpreadError(x, direction_, ar - r, ag - g, ab - b);
    column_ += direction_;
    return index;
}

void TErrorDiffusionDitherer::SkipPixel()
{
    // A zero error: nothing spreads, and Floyd-Steinberg's running error starts afresh.
    SpreadError(column_, direction_, 0, 0, 0);
    column_ += direction_;
}

void TErrorDiffusionDitherer::EndRow()
{
    // The used row is cleared and moved to the end, where it becomes the lowest row; the one below
    // becomes current with its gathered errors.
    std::fill(rows_[0].begin(), rows_[0].end(), TErrorTriple{});
    std::rotate(rows_.begin(), rows_.begin() + 1, rows_.end());
    TDitherEngine::EndRow();
}

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int width, TColorLookup& lookup)
    : TErrorDiffusionDitherer(width, lookup, 16, 1, 2)
{
}

TErrorTriple TFloydSteinbergDitherer::PixelError(int x)
{
    const TErrorTriple& c = row(0)[x];
    return {c.r + 7 * last_.r, c.g + 7 * last_.g, c.b + 7 * last_.b};
}

void TFloydSteinbergDitherer::SpreadError(int x, int dir, int er, int eg, int eb)
{
    // Set before the early return, or the error of an older pixel would reach the next one.
    last_ = {er, eg, eb};
    if ((er | eg | eb) == 0)
        return;
    // dir mirrors the weights on backward rows. An error of 16 gives 7 to the next pixel through
    // last_, and 3, 5 and 1 to the row below, 16 in all.
    add(1, x - dir, 3, er, eg, eb);
    add(1, x, 5, er, eg, eb);
    add(1, x + dir, 1, er, eg, eb);
}

void TFloydSteinbergDitherer::EndRow()
{
    // Drops the 7/16 share of the row's last pixel, which has no neighbour left in its row.
    last_ = {};
    TErrorDiffusionDitherer::EndRow();
}

T5by3Ditherer::T5by3Ditherer(int width, TColorLookup& lookup, int divisor, int ahead1, int ahead2,
                             std::array<int, 5> next, std::array<int, 5> after)
    : TErrorDiffusionDitherer(width, lookup, divisor, 2, 3), ahead1_(ahead1), ahead2_(ahead2), next_(next),
      after_(after)
{
}

void T5by3Ditherer::SpreadError(int x, int dir, int er, int eg, int eb)
{
    if ((er | eg | eb) == 0)
        return;
    add(0, x + dir, ahead1_, er, eg, eb);
    add(0, x + 2 * dir, ahead2_, er, eg, eb);
    for (int k = -2; k <= 2; ++k) {
        add(1, x + k * dir, next_[size_t(k + 2)], er, eg, eb);
        add(2, x + k * dir, after_[size_t(k + 2)], er, eg, eb);
    }
}

// The weights 12 + 20 + 10 add up to the divisor 42, so the whole error is passed on. The other
// weight tables keep the same rule, and changing a weight needs a matching divisor.
TStuckiDitherer::TStuckiDitherer(int width, TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, 42, 8, 4, {2, 4, 8, 4, 2}, {1, 2, 4, 2, 1})
{
}

TSierraDitherer::TSierraDitherer(int width, TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, 32, 5, 3, {2, 4, 5, 4, 2}, {0, 2, 3, 2, 0})
{
}

TJaJuNiDitherer::TJaJuNiDitherer(int width, TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, 48, 7, 5, {3, 5, 7, 5, 3}, {1, 3, 5, 3, 1})
{
}

// Reaches three columns sideways and three rows down, hence guard 3 and four rows.
TSteveArcheDitherer::TSteveArcheDitherer(int width, TColorLookup& lookup)
    : TErrorDiffusionDitherer(width, lookup, 200, 3, 4)
{
}

void TSteveArcheDitherer::SpreadError(int x, int dir, int er, int eg, int eb)
{
    if ((er | eg | eb) == 0)
        return;
    add(0, x + 2 * dir, 32, er, eg, eb);
    add(1, x - 3 * dir, 12, er, eg, eb);
    add(1, x - dir, 26, er, eg, eb);
    add(1, x + dir, 30, er, eg, eb);
    add(1, x + 3 * dir, 16, er, eg, eb);
    add(2, x - 2 * dir, 12, er, eg, eb);
    add(2, x, 26, er, eg, eb);
    add(2, x + 2 * dir, 12, er, eg, eb);
    add(3, x - 3 * dir, 5, er, eg, eb);
    add(3, x - dir, 12, er, eg, eb);
    add(3, x + dir, 12, er, eg, eb);
    add(3, x + 3 * dir, 5, er, eg, eb);
}

TBurkesDitherer::TBurkesDitherer(int width, TColorLookup& lookup) : TErrorDiffusionDitherer(width, lookup, 32, 2, 2)
{
}

void TBurkesDitherer::SpreadError(int x, int dir, int er, int eg, int eb)
{
    if ((er | eg | eb) == 0)
        return;
    static constexpr int next[5] = {2, 4, 8, 4, 2};
    add(0, x + dir, 8, er, eg, eb);
    add(0, x + 2 * dir, 4, er, eg, eb);
    for (int k = -2; k <= 2; ++k)
        add(1, x + k * dir, next[k + 2], er, eg, eb);
}

std::unique_ptr<TDitherEngine> CreateDitherer(TDiffusionKind kind, int width, TColorLookup& lookup)
{
    switch (kind) {
    case dkNearestOnly: return std::make_unique<TDitherEngine>(width, lookup);
    case dkFloydSteinberg: return std::make_unique<TFloydSteinbergDitherer>(width, lookup);
    case dkStucki: return std::make_unique<TStuckiDitherer>(width, lookup);
    case dkSierra: return std::make_unique<TSierraDitherer>(width, lookup);
    case dkJarvisJudiceNinke: return std::make_unique<TJaJuNiDitherer>(width, lookup);
    case dkStevensonArce: return std::make_unique<TSteveArcheDitherer>(width, lookup);
    case dkBurkes: return std::make_unique<TBurkesDitherer>(width, lookup);
    }
    return nullptr;
}

// ---- octree ----

TColorQuantizer::TColorQuantizer(int maxColors) : maxColors_(std::max(maxColors, 1))
{
    nodes_.reserve(1024);
    root_ = newNode(0);
}

TColorQuantizer::~TColorQuantizer() = default;

int32_t TColorQuantizer::newNode(int level)
{
    int32_t n;
    if (!free_.empty()) {
        n = free_.back();
        free_.pop_back();
        nodes_[size_t(n)] = TOctreeNode{};
    } else {
        n = int32_t(nodes_.size());
        nodes_.emplace_back();
    }
    TOctreeNode& node = nodes_[size_t(n)];
    // Level 8 nodes are leaves at once, as the eight bits of a channel are then used up; shallower
    // ones go to the front of their level's list, where reduce finds them.
    if (level == 8) {
        node.leaf = true;
        ++leafCount_;
    } else {
        node.next = reducible_[level];
        reducible_[level] = n;
    }
    return n;
}

void TColorQuantizer::freeNode(int32_t n) { free_.push_back(n); }

void TColorQuantizer::AddColor(uint8_t red, uint8_t green, uint8_t blue)
{
    int32_t n = root_;
    for (int level = 0; !nodes_[size_t(n)].leaf; ++level) {
        const int shift = 7 - level;
        // One bit of each channel, highest first, picks the child: (255, 128, 0) takes child 6 at
        // level 0 and child 4 at level 1.
        const int index = (((red >> shift) & 1) << 2) | (((green >> shift) & 1) << 1) | ((blue >> shift) & 1);
        int32_t child = nodes_[size_t(n)].children[index];
        if (child < 0) {
            // newNode may enlarge nodes_ and move its elements, so the parent is looked up again
            // by index afterwards.
            child = newNode(level + 1);
            nodes_[size_t(n)].children[index] = child;
        }
        n = child;
    }
    TOctreeNode& leaf = nodes_[size_t(n)];
    ++leaf.pixelCount;
    leaf.redSum += red;
    leaf.greenSum += green;
    leaf.blueSum += blue;
    // One fold may remove no leaf, when the node has a single child, or up to seven, so the loop
    // repeats and the tree can end below the limit.
    while (leafCount_ > maxColors_ && reduce()) {
    }
}

void TColorQuantizer::ProcessRow(const uint8_t* bgr, int width)
{
    for (int x = 0; x < width; ++x, bgr += 3)
        AddColor(bgr[2], bgr[1], bgr[0]);
}

bool TColorQuantizer::reduce()
{
    // The deepest level goes first: its colours differ least, and with no inner node below, all
    // children of the chosen node are leaves.
    int level = 7;
    while (level >= 0 && reducible_[level] < 0)
        --level;
    if (level < 0)
        return false;
    const int32_t n = reducible_[level];
    reducible_[level] = nodes_[size_t(n)].next;
    int children = 0;
    for (int32_t& c : nodes_[size_t(n)].children) {
        if (c < 0)
            continue;
        const TOctreeNode child = nodes_[size_t(c)];
        TOctreeNode& node = nodes_[size_t(n)];
        node.pixelCount += child.pixelCount;
        node.redSum += child.redSum;
        node.greenSum += child.greenSum;
        node.blueSum += child.blueSum;
        freeNode(c);
        c = -1;
        ++children;
    }
    nodes_[size_t(n)].leaf = true;
    // The children vanish and their parent becomes a leaf: three children lower the count by two.
    leafCount_ -= children - 1;
    return true;
}

void TColorQuantizer::collect(int32_t n, TPalette& out) const
{
    const TOctreeNode& node = nodes_[size_t(n)];
    if (node.leaf) {
        if (node.pixelCount == 0)
            out.push_back({0, 0, 0, 0});
        else
            out.push_back({uint8_t(node.redSum / node.pixelCount), uint8_t(node.greenSum / node.pixelCount),
                           uint8_t(node.blueSum / node.pixelCount), 0});
        return;
    }
    for (int32_t c : node.children)
        if (c >= 0)
            collect(c, out);
}

TPalette TColorQuantizer::Palette(int count) const
{
    TPalette p;
    collect(root_, p);
    // Places beyond the leaves are black, so that equal pictures give equal palettes.
    p.resize(size_t(std::max(count, 0)), TPaletteEntry{0, 0, 0, 0});
    return p;
}

// ---- DIB access ----

TDIBReader::TDIBReader(TBitmap& bitmap, TPixelFormat pixelFormat) : TDIB(bitmap, pixelFormat)
{
    // Converts the caller's own bitmap, which keeps the new format after the reader is gone.
    bitmap_.SetPixelFormat(pixelFormat);
}

TDIBWriter::TDIBWriter(TBitmap& target, TPixelFormat pixelFormat, int width, int height, const TPalette& palette)
    : TDIB(target, pixelFormat), width_(width), height_(height), stride_(0), palette_(palette)
{
    if (pixelFormat != pf8bit && pixelFormat != pf24bit)
        throw EInvalidGraphic("Unsupported PixelFormat");
    if (width <= 0 || height <= 0)
        throw EInvalidGraphic("Invalid image dimensions");
    const int64_t bits = pixelFormat == pf8bit ? 8 : 24;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits give 151 / 32 = 4 words, 16 bytes. The
    // 64-bit types keep the size from overflowing before the limit is tested.
    const int64_t stride = ((int64_t(width) * bits + 31) / 32) * 4;
    const int64_t size = stride * int64_t(height);
    if (size > int64_t(kMaxPictureBytes))
        throw EOutOfMemory("Failed to allocate memory for GIF DIB");
    try {
        bits_.assign(size_t(size), 0);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Failed to allocate memory for GIF DIB");
    }
    stride_ = int(stride);
    if (palette_.size() > 256)
        palette_.resize(256);
}

TDIBWriter::~TDIBWriter()
{
    if (!finished_) {
        try {
            Finish();
        } catch (...) {
            // A destructor must not throw; callers that need the error call Finish.
        }
    }
}

uint8_t* TDIBWriter::RowPointer(int row)
{
    if (row < 0 || row >= height_)
        throw EInvalidGraphicOperation("Scan line index out of range");
    // Rows are stored bottom-up, so row 0 lies last in the buffer. The pointer is valid until
    // Finish, which releases the buffer.
    return bits_.data() + size_t(height_ - 1 - row) * size_t(stride_);
}

namespace {
void put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
}  // namespace

void TDIBWriter::Finish()
{
    if (finished_)
        return;
    // Set before the work, so the destructor does not try again when this call throws.
    finished_ = true;
    const bool paletted = pixelFormat_ == pf8bit;
    const uint32_t tableBytes = paletted ? 256 * 4 : 0;
    // File header, info header and table: the pixels start at 1078 for 8 bits and at 54 for 24.
    const uint32_t offset = 14 + 40 + tableBytes;
    std::vector<uint8_t> bmp;
    bmp.reserve(offset + bits_.size());
    bmp.push_back('B');
    bmp.push_back('M');
    put32(bmp, uint32_t(offset + bits_.size()));
    put32(bmp, 0);
    put32(bmp, offset);
    put32(bmp, 40);
    put32(bmp, uint32_t(width_));
    put32(bmp, uint32_t(height_));
    put16(bmp, 1);
    put16(bmp, paletted ? 8 : 24);
    put32(bmp, 0);
    put32(bmp, uint32_t(bits_.size()));
    put32(bmp, 0);
    put32(bmp, 0);
    // The table is written with all 256 places; the next field gives how many colours the palette
    // really has.
    put32(bmp, paletted ? 256 : 0);
    put32(bmp, paletted ? uint32_t(palette_.size()) : 0);
    if (paletted) {
        for (size_t i = 0; i < 256; ++i) {
            TPaletteEntry e = i < palette_.size() ? palette_[i] : TPaletteEntry{};
            bmp.push_back(e.peBlue);
            bmp.push_back(e.peGreen);
            bmp.push_back(e.peRed);
            bmp.push_back(0);
        }
    }
    bmp.insert(bmp.end(), bits_.begin(), bits_.end());
    std::vector<uint8_t>().swap(bits_);
    TReadOnlyMemoryStream stream(bmp.data(), int64_t(bmp.size()));
    bitmap_.LoadFromStream(stream);
}

// ---- reduction ----

std::unique_ptr<TBitmap> ReduceBitmapColors(TBitmap& bitmap, TPaletteChoice colorReduction,
                                            TDiffusionKind ditherMode, const TPalette* palette, int reductionBits)
{
    auto result = std::make_unique<TBitmap>();
    // Unusable arguments give a new, unfilled bitmap, not null.
    if (colorReduction > pcGivenPalette)
        return result;
    if (colorReduction == pcKeepTrueColor) {
        *result = bitmap;
        result->SetPixelFormat(pf24bit);
        return result;
    }
    if (ditherMode > dkBurkes)
        return result;
    if (colorReduction == pcGivenPalette && (palette == nullptr || palette->empty()))
        return result;

    TDIBReader reader(bitmap, pf24bit);
    const int width = bitmap.Width(), height = bitmap.Height();

    TPalette pal;
    std::unique_ptr<TColorLookup> lookup;
    switch (colorReduction) {
    case pcWindowsSystem20: pal = SystemPalette20(); break;
    case pcWindowsHalftone: pal = HalftonePalette(); break;
    case pcWindowsGray4: pal = Gray4Palette(); break;
    case pcBlackWhite:
        pal = BlackWhitePalette();
        lookup = std::make_unique<TMonochromeLookup>(pal);
        break;
    case pcGray256:
        pal = GrayPalette256();
        lookup = std::make_unique<TGrayScaleLookup>(pal);
        break;
    case pcColorCube216:
        pal = CubePalette216();
        lookup = std::make_unique<TNetscapeColorLookup>(pal);
        break;
    case pcOctree:
    case pcOctreeWithSystemColors: {
        // 4 bits give 16 colours. With system colours, 236 leaves room for the 20 fixed ones.
        const int count = colorReduction == pcOctree ? 1 << std::clamp(reductionBits, 1, 8) : 236;
        TColorQuantizer quantizer(count);
        for (int y = 0; y < height; ++y)
            quantizer.ProcessRow(reader.RowPointer(y), width);
        if (colorReduction == pcOctree) {
            pal = quantizer.Palette(count);
        } else {
            pal.assign(std::begin(kSystem20), std::begin(kSystem20) + 10);
            // Palette fills up 236 places even with fewer leaves, so the last ten system colours
            // begin at 246.
            TPalette q = quantizer.Palette(count);
            pal.insert(pal.end(), q.begin(), q.end());
            pal.insert(pal.end(), std::begin(kSystem20) + 10, std::end(kSystem20));
        }
        break;
    }
    case pcGivenPalette:
        pal.assign(palette->begin(), palette->begin() + std::min<size_t>(palette->size(), 256));
        break;
    default: break;
    }
    if (!lookup)
        lookup = std::make_unique<TFastColorLookup>(pal);

    std::unique_ptr<TDitherEngine> ditherer = CreateDitherer(ditherMode, width, *lookup);
    TDIBWriter writer(*result, pf8bit, width, height, pal);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = reader.RowPointer(y);
        uint8_t* dst = writer.RowPointer(y);
        // The ditherer moves the column in ProcessPixel, and the loop ends when it leaves the row
        // on either side.
        for (int x = ditherer->Column(); x >= 0 && x < width; x = ditherer->Column()) {
            const uint8_t* p = src + 3 * x;
            dst[x] = ditherer->ProcessPixel(p[2], p[1], p[0]);
        }
        ditherer->EndRow();
    }
    // Called here so that a failure reaches the caller; the destructor would swallow it.
    writer.Finish();
    return result;
}
