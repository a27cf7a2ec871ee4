// Colour reduction: palettes, nearest-colour lookups, error-diffusion ditherers, the octree
// quantiser and `ReduceBitmapColors`, which turns a bitmap of any depth into an 8-bit one.
#pragma once

#include "platform/classlib/Graphics.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Reduction kinds.
enum TPaletteChoice : uint8_t {
    pcKeepTrueColor = 0,
    pcWindowsSystem20 = 1,
    pcWindowsHalftone = 2,
    pcWindowsGray4 = 3,
    pcBlackWhite = 4,
    pcGray256 = 5,
    pcColorCube216 = 6,
    pcOctree = 7,
    pcOctreeWithSystemColors = 8,
    pcGivenPalette = 9,
};

enum TDiffusionKind : uint8_t {
    dkNearestOnly = 0,
    dkFloydSteinberg = 1,
    dkStucki = 2,
    dkSierra = 3,
    dkJarvisJudiceNinke = 4,
    dkStevensonArce = 5,
    dkBurkes = 6,
};

// A logical palette entry (red, green, blue, flags) and a palette of up to 256 of them.
constexpr uint8_t PC_NOCOLLAPSE = 0x04;
struct TPaletteEntry {
    uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
    bool operator==(const TPaletteEntry&) const = default;
};
using TPalette = std::vector<TPaletteEntry>;

// The fixed palettes. The system and halftone tables are this program's own (the desktop has none).
TPalette SystemPalette20();
TPalette HalftonePalette();
TPalette Gray4Palette();
TPalette BlackWhitePalette();
TPalette GrayPalette256();
TPalette CubePalette216();

// Nearest palette entry for a colour.
class TColorLookup {
public:
    explicit TColorLookup(const TPalette& palette) : palette_(palette) {}
    virtual ~TColorLookup() = default;
    // Returns the entry index and its colour.
    virtual uint8_t MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                               uint8_t& outBlue) = 0;
    int ColorCount() const { return int(palette_.size()); }

protected:
    TPalette palette_;
};

// Any palette: the first entry with the smallest |dr| + |dg| + |db|, cached per 5-bit colour cell.
class TFastColorLookup : public TColorLookup {
public:
    explicit TFastColorLookup(const TPalette& palette);
    uint8_t MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override;

private:
    std::vector<int16_t> cache_;  // 32768 cells, -1 = not known yet
};

// The 216-colour cube of CubePalette216.
class TNetscapeColorLookup : public TColorLookup {
public:
    explicit TNetscapeColorLookup(const TPalette& palette) : TColorLookup(palette) {}
    uint8_t MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override;
};

// 256 greys: the index is the luma.
class TGrayScaleLookup : public TColorLookup {
public:
    explicit TGrayScaleLookup(const TPalette& palette) : TColorLookup(palette) {}
    uint8_t MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override;
};

// Black (0) and white (1).
class TMonochromeLookup : public TColorLookup {
public:
    explicit TMonochromeLookup(const TPalette& palette) : TColorLookup(palette) {}
    uint8_t MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override;
};

// Maps pixels of one row after the other, alternating the direction per row. The base class maps
// without diffusion. ProcessPixel handles the pixel at Column() and steps the column.
class TDitherEngine {
public:
    TDitherEngine(int width, TColorLookup& lookup) : lookup_(lookup), width_(width) {}
    virtual ~TDitherEngine() = default;
    virtual uint8_t ProcessPixel(uint8_t red, uint8_t green, uint8_t blue);
    // Steps over the pixel at Column() without mapping it; it spreads no error.
    virtual void SkipPixel() { column_ += direction_; }
    virtual void EndRow();
    int Column() const { return column_; }
    int Direction() const { return direction_; }
    int Width() const { return width_; }

protected:
    TColorLookup& lookup_;
    int width_;
    int direction_ = 1;
    int column_ = 0;
};

// Error rows of one colour channel triple, with guard cells on each side so that errors spread
// past the row's ends land there and are dropped.
struct TErrorTriple {
    int32_t r = 0, g = 0, b = 0;
};

// Shared machinery of the kernels: a ring of error rows, the first being the current row.
class TErrorDiffusionDitherer : public TDitherEngine {
public:
    uint8_t ProcessPixel(uint8_t red, uint8_t green, uint8_t blue) override;
    void SkipPixel() override;
    void EndRow() override;

protected:
    TErrorDiffusionDitherer(int width, TColorLookup& lookup, int divisor, int guard, int rows);
    // Adds the error of the pixel at column x, going in direction dir, to the rows' cells.
    virtual void SpreadError(int x, int dir, int er, int eg, int eb) = 0;
    // The error accumulated for the pixel at column x (before dividing).
    virtual TErrorTriple PixelError(int x) { return row(0)[x]; }
    TErrorTriple* row(int n) { return rows_[n].data() + guard_; }
    void add(int n, int x, int weight, int er, int eg, int eb)
    {
        TErrorTriple& c = row(n)[x];
        c.r += weight * er;
        c.g += weight * eg;
        c.b += weight * eb;
    }
    int divisor_;
    int guard_;
    std::vector<std::vector<TErrorTriple>> rows_;
};

class TFloydSteinbergDitherer : public TErrorDiffusionDitherer {
public:
    TFloydSteinbergDitherer(int width, TColorLookup& lookup);
    void EndRow() override;

protected:
    void SpreadError(int x, int dir, int er, int eg, int eb) override;
    TErrorTriple PixelError(int x) override;

private:
    TErrorTriple last_;  // error of the previous pixel of this row
};

// Kernels of 5 columns by up to 3 rows with a divisor.
class T5by3Ditherer : public TErrorDiffusionDitherer {
protected:
    // ahead1/ahead2 for the current row; next and after are 5 weights from 2 behind to 2 ahead.
    T5by3Ditherer(int width, TColorLookup& lookup, int divisor, int ahead1, int ahead2,
                  std::array<int, 5> next, std::array<int, 5> after);
    void SpreadError(int x, int dir, int er, int eg, int eb) override;

private:
    int ahead1_, ahead2_;
    std::array<int, 5> next_, after_;
};

class TStuckiDitherer : public T5by3Ditherer {
public:
    TStuckiDitherer(int width, TColorLookup& lookup);
};

class TSierraDitherer : public T5by3Ditherer {
public:
    TSierraDitherer(int width, TColorLookup& lookup);
};

class TJaJuNiDitherer : public T5by3Ditherer {
public:
    TJaJuNiDitherer(int width, TColorLookup& lookup);
};

class TSteveArcheDitherer : public TErrorDiffusionDitherer {
public:
    TSteveArcheDitherer(int width, TColorLookup& lookup);

protected:
    void SpreadError(int x, int dir, int er, int eg, int eb) override;
};

class TBurkesDitherer : public TErrorDiffusionDitherer {
public:
    TBurkesDitherer(int width, TColorLookup& lookup);

protected:
    void SpreadError(int x, int dir, int er, int eg, int eb) override;
};

std::unique_ptr<TDitherEngine> CreateDitherer(TDiffusionKind kind, int width, TColorLookup& lookup);

// Octree colour quantiser with 8 levels below the root.
class TColorQuantizer {
public:
    explicit TColorQuantizer(int maxColors);
    ~TColorQuantizer();
    TColorQuantizer(const TColorQuantizer&) = delete;
    TColorQuantizer& operator=(const TColorQuantizer&) = delete;

    void AddColor(uint8_t red, uint8_t green, uint8_t blue);
    // Adds every pixel of a row of blue, green, red triples.
    void ProcessRow(const uint8_t* bgr, int width);
    int LeafCount() const { return leafCount_; }
    // The leaves' colours in depth-first order, padded with black to count entries.
    TPalette Palette(int count) const;

private:
    struct TOctreeNode {
        bool leaf = false;
        uint32_t pixelCount = 0;
        // 64-bit sums: a big picture of one bright colour overflows 32 bits.
        uint64_t redSum = 0, greenSum = 0, blueSum = 0;
        int32_t next = -1;  // next node of the same level's reducible list
        int32_t children[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    };
    int32_t newNode(int level);
    void freeNode(int32_t n);
    bool reduce();
    void collect(int32_t n, TPalette& out) const;

    std::vector<TOctreeNode> nodes_;
    std::vector<int32_t> free_;
    int32_t root_;
    int leafCount_ = 0;
    int32_t reducible_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int maxColors_;
};

// Reads the rows of a bitmap after setting its pixel format.
class TDIB {
public:
    TDIB(TBitmap& bitmap, TPixelFormat pixelFormat) : bitmap_(bitmap), pixelFormat_(pixelFormat) {}
    virtual ~TDIB() = default;

protected:
    TBitmap& bitmap_;
    TPixelFormat pixelFormat_;
};

class TDIBReader : public TDIB {
public:
    TDIBReader(TBitmap& bitmap, TPixelFormat pixelFormat);
    uint8_t* RowPointer(int row) { return bitmap_.ScanLine(row); }
};

// Builds a device-independent bitmap (8 or 24 bits, rows bottom-up padded to 4 bytes) and puts it
// into the target bitmap as a BMP image on Finish (or when destroyed without Finish).
class TDIBWriter : public TDIB {
public:
    TDIBWriter(TBitmap& target, TPixelFormat pixelFormat, int width, int height, const TPalette& palette);
    ~TDIBWriter() override;
    uint8_t* RowPointer(int row);
    void Finish();

private:
    int width_, height_, stride_;
    TPalette palette_;
    std::vector<uint8_t> bits_;
    bool finished_ = false;
};

// The caller owns the result. palette is read for pcGivenPalette only (may be null otherwise).
std::unique_ptr<TBitmap> ReduceBitmapColors(TBitmap& bitmap, TPaletteChoice colorReduction,
                                            TDiffusionKind ditherMode, const TPalette* palette, int reductionBits);
