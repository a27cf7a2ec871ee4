// The colour manager of the extended graphics: turns one row of samples as a file stores them
// (twelve colour schemes, 1 to 16 bits per sample, interleaved or planar, either byte order) into
// one row of a class-library bitmap, and builds the matching palettes.
#pragma once

#include "platform/classlib/Graphics.h"

#include <array>
#include <cstdint>
#include <vector>

QN_DECLARE_EXCEPTION(EColorConversionError, Exception)

// Colour scheme codes; the numbers are stored in image properties and fixed.
enum TColorScheme : uint8_t {
    csUnknown = 0,
    csIndexed = 1,
    csG = 2,
    csGA = 3,  // grey with alpha, also indexed with alpha: the first sample is used
    csRGB = 4,
    csRGBA = 5,
    csBGR = 6,  // the bitmap's own order
    csBGRA = 7,
    csCMY = 8,
    csCMYK = 9,
    csCIELab = 10,
    csYCbCr = 11,
    csPhotoYCC = 12,
};

// Conversion options, one set per side.
enum TConvertOption : uint8_t {
    coAlpha = 1,             // the side carries alpha (set by the manager from the scheme)
    coApplyGamma = 2,        // target: samples pass through the gamma table
    coNeedByteSwap = 4,      // source: 16-bit samples are stored big-endian
    coLabByteRange = 8,      // source L*a*b*: L* stored as 0..255
    coLabChromaOffset = 16,  // source L*a*b*: a* and b* stored unsigned with an offset of 128
};
using TConvertOptions = uint8_t;

enum TConvertSide : uint8_t { csSource = 0, csTarget = 1 };

uint8_t ClampToByte(int value);
// (a x b) div c with a 32-bit product, truncated to 16 bits: rescales samples between depths.
inline uint16_t MulDivWord(uint16_t a, uint16_t b, uint16_t c) { return uint16_t(uint32_t(a) * b / c); }

class TColorManager {
public:
    TColorManager();

    TConvertOptions SourceOptions = 0;
    TConvertOptions TargetOptions = 0;

    uint8_t SourceBitsPerSample() const { return sourceBPS_; }
    uint8_t TargetBitsPerSample() const { return targetBPS_; }
    uint8_t SourceSamplesPerPixel() const { return sourceSPP_; }
    uint8_t TargetSamplesPerPixel() const { return targetSPP_; }
    TColorScheme SourceColorScheme() const { return sourceScheme_; }
    TColorScheme TargetColorScheme() const { return targetScheme_; }
    float FileGamma() const { return fileGamma_; }
    float DisplayGamma() const { return displayGamma_; }

    void SetSourceSampleBits(uint8_t bits);
    void SetTargetSampleBits(uint8_t bits);
    void SetSourceSampleCount(uint8_t count);
    void SetTargetSampleCount(uint8_t count);
    void SetSourceColorScheme(uint8_t scheme);
    void SetTargetColorScheme(uint8_t scheme);

    // Converts count pixels of one row. One source is an interleaved row; several are planes.
    // The mask selects the pixels written: 128 for pixel 0, rotating right for each following
    // pixel; a skipped pixel advances the target only.
    void ConvertLine(const void* source, void* target, uint32_t count, uint8_t mask = 0xFF);
    void ConvertLine(const std::vector<const void*>& sources, void* target, uint32_t count, uint8_t mask = 0xFF);

    // The bitmap pixel format for a side's description. For the target it is the format of the
    // pixels the converter writes, pfCustom where no bitmap format holds them (16-bit targets).
    TPixelFormat PixelFormatFor(TConvertSide side) const;

    // 2^n grey levels for n = target bits x target samples (at most 8); reversed puts white first.
    std::vector<TRGBQuad> MakeGreyPalette(bool reversed) const;
    // A palette from a colour map of count entries. Layouts: 0 interleaved 8-bit triplets, 1 the
    // same with a fourth byte, 2 and 3 three 8-bit planes (red, green, blue), 4 and 5 the 16-bit
    // interleaved forms, 6 and 7 three 16-bit planes. dataBytes is the size of each plane (or of
    // the interleaved data): entries beyond it are not read.
    std::vector<TRGBQuad> MakeColorMapPalette(const std::vector<const void*>& planes, size_t dataBytes, int layout,
                                              int count, bool bgr) const;
    void InitGamma(float fileGamma, float displayGamma);
    // The colours of an indexed source that is converted to colour pixels (blue, green, red, and
    // alpha in rgbReserved), as the file stores them: the converter applies the gamma curve to
    // the colours, never to alpha. Indices beyond the table show opaque black. Without a table
    // indexed sources convert to indexed targets only.
    void SetColorTable(const std::vector<TRGBQuad>& entries);
    // Coefficients Kr, Kg, Kb (one to three given; 0 keeps the default) and the subsampling.
    void SetYCbCr(const std::vector<float>& coefficients, uint8_t horizontal, uint8_t vertical);
    uint8_t HorizontalSubsampling() const { return hSubsampling_; }
    uint8_t VerticalSubsampling() const { return vSubsampling_; }
    const std::array<uint8_t, 256>& GammaTable() const { return gamma_; }

private:
    enum class Converter : uint8_t {
        None, Index16Copy, Index16Reduce, IndexWiden16, Packed, GreyCopy, RGBCopy, RGBCopySwap,
        CMYK, CMYKSwap, Lab, LabSwap, YCC, YCCSwap, GreyToColour, IndexToColour, IndexToColourSwap,
    };
    void selectRowConverter();
    void buildChromaTables();
    uint8_t gamma8(uint8_t v) const;

    void convertPacked(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask) const;
    void convertIndex16(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask) const;
    void convertIndex16Reduce(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask) const;
    void convertIndexWiden16(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask) const;
    void convertGrey(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask) const;
    void convertRGB(const void* const* sources, size_t n, uint8_t* dst, uint32_t count, uint8_t mask, bool swapRB) const;
    void convertCMYK(const void* const* sources, size_t n, uint8_t* dst, uint32_t count, uint8_t mask, bool bgr) const;
    void convertLab(const void* const* sources, size_t n, uint8_t* dst, uint32_t count, uint8_t mask, bool bgr) const;
    void convertYCC(const void* const* sources, size_t n, uint8_t* dst, uint32_t count, uint8_t mask, bool bgr) const;
    void convertGreyToColour(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask) const;
    void convertIndexToColour(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask, bool bgr) const;
    void convert(const void* const* sources, size_t n, void* target, uint32_t count, uint8_t mask);

    bool changed_ = true;
    uint8_t sourceBPS_ = 8, targetBPS_ = 8, sourceSPP_ = 3, targetSPP_ = 3;
    float fileGamma_ = 1.0f, displayGamma_ = 2.2f;
    std::array<uint8_t, 256> gamma_{};
    float yCbCrCoefficients_[3] = {0.299f, 0.587f, 0.114f};
    uint8_t hSubsampling_ = 1, vSubsampling_ = 1;
    std::vector<int32_t> crToRed_, cbToBlue_, crToGreen_, cbToGreen_;
    // PhotoYCC: the luma gain, and all five tables in 1/65536 steps.
    std::vector<int32_t> photoLuma_;
    std::vector<TRGBQuad> colorTable_;
    std::array<TRGBQuad, 256> colorLookup_{};
    TColorScheme sourceScheme_ = csRGB, targetScheme_ = csBGR;
    Converter converter_ = Converter::None;
};
