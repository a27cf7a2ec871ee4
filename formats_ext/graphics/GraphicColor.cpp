/*
 * Converts rows of pixel samples from one colour layout and bit depth to another, and builds the
 * palettes that go with indexed and grey targets. The setters record the two sides and mark a
 * change; the next ConvertLine then has selectRowConverter pick one row routine and fill the
 * lookup tables that routine needs, and later rows reuse both. The gamma curve is built apart from
 * this, by InitGamma, from the depths in force at that moment, so the depths belong before it.
 * Options, colour table and YCbCr coefficients likewise have to be in place before the first row.
 * The row routines share one masking rule: the target advances at each pixel, the source only at
 * pixels that are written.
 */
#include "formats_ext/graphics/GraphicColor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const char* const kBadDepth = "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
const char* const kBadSampleCount = "Sample count per pixel does not correspond to the given color scheme.";
const char* const kIndexedMix = "Conversion between indexed and non-indexed pixel formats is not supported.";
const char* const kNoConverter = "Color conversion failed. Could not find a proper method.";
const char* const kBadSubsampling = "Subsampling value is invalid. Allowed are 1, 2 and 4.";
const char* const kSubsamplingOrder = "Vertical subsampling value must be <= horizontal subsampling value.";

bool hasAlpha(uint8_t scheme) { return scheme == csGA || scheme == csRGBA || scheme == csBGRA; }
// Grey with alpha counts as indexed on the source side only. It can therefore be reduced to plain
// grey by dropping its alpha, but it is no valid indexed target.
bool isIndexedSource(uint8_t scheme) { return scheme == csIndexed || scheme == csG || scheme == csGA; }
bool isIndexedTarget(uint8_t scheme) { return scheme == csIndexed || scheme == csG; }
bool redFirst(uint8_t scheme) { return scheme == csRGB || scheme == csRGBA; }
bool blueFirst(uint8_t scheme) { return scheme == csBGR || scheme == csBGRA; }

// Interleaved samples a converter reads per source pixel.
int samplesOfScheme(uint8_t scheme)
{
    // The default of 3 covers the RGB, BGR, Lab and YCC kinds. convert compares this number with
    // the described sample count before a row routine reads interleaved data.
    switch (scheme) {
    case csIndexed:
    case csG: return 1;
    case csGA: return 2;
    case csRGBA:
    case csBGRA:
    case csCMYK: return 4;
    default: return 3;
    }
}

inline uint16_t swap16(uint16_t v) { return uint16_t(v << 8 | v >> 8); }
inline uint16_t load16(const uint8_t* p)
{
    // Copying through memcpy permits odd addresses, which 16-bit samples inside a packed row can
    // have. The value comes out in the byte order of the machine; callers apply swap16 when the
    // source differs.
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline uint8_t narrow16(uint16_t v) { return uint8_t(MulDivWord(v, 255, 65535)); }
inline uint16_t widen8(uint8_t v) { return MulDivWord(v, 65535, 255); }
// The shift is done in 32 bits, so a depth of 16 gives 65535 instead of overflowing.
inline uint16_t maxOf(int bits) { return uint16_t((1u << bits) - 1); }
// The row loops test bit 7 and then rotate right, so bit 0 arrives at pixel 1, bit 1 at pixel 2
// and so on, while bit 7 itself stands for pixel 0. A mask of 0x02 thus writes pixels 2, 10, 18
// and on, and 0xFF writes them all.
inline uint8_t rotate(uint8_t mask) { return uint8_t(mask >> 1 | mask << 7); }

// Where component c of pixel i lies: one plane per component, or one interleaved row.
struct Samples {
    const uint8_t* base[4] = {};
    // Bytes from one pixel to the next within a component: one sample in a plane, a whole pixel in
    // an interleaved row.
    size_t step = 0;
    Samples(const void* const* sources, size_t n, int components, int interleavedSamples, int sampleBytes)
    {
        // More than one source means separate planes. A component without a plane of its own falls
        // back to plane 0, so base never holds null for a component in use.
        if (n > 1) {
            for (int c = 0; c < components && c < 4; ++c)
                base[c] = static_cast<const uint8_t*>(sources[size_t(c) < n ? c : 0]);
            step = size_t(sampleBytes);
        } else {
            for (int c = 0; c < components && c < 4; ++c)
                base[c] = static_cast<const uint8_t*>(sources[0]) + c * sampleBytes;
            // The step counts the samples present, not those wanted, so extra samples are jumped
            // over. For 16-bit RGB with one extra sample it is 2 * 4 = 8 bytes, and green of pixel
            // 3 lies at 2 + 3 * 8 = 26.
            step = size_t(sampleBytes) * size_t(interleavedSamples);
        }
    }
    const uint8_t* at(int c, size_t i) const { return base[c] + i * step; }
};

// A source bit stream read most significant bit first.
struct BitReader {
    const uint8_t* p;
    // Position in bits from p. It has 64 bits so that pixels times bits per sample cannot wrap on
    // a wide row.
    uint64_t bit = 0;
    // Samples may cross byte borders, since the position moves bit by bit. From the byte 0xB4
    // (10110100), four calls of take(2) give 2, 3, 1 and 0.
    unsigned take(int bits)
    {
        unsigned v = 0;
        for (int k = 0; k < bits; ++k, ++bit)
            v = v << 1 | ((p[bit >> 3] >> (7 - (bit & 7))) & 1u);
        return v;
    }
};

// Packs target samples: a new byte after every 8 div bits samples, most significant bits first.
inline void putPacked(uint8_t* dst, uint32_t pixel, int bits, unsigned value)
{
    // The depth must lie between 1 and 8. A sample never crosses a byte here: with 3 bits, two
    // samples go in a byte and its two low bits stay unused.
    const unsigned perByte = 8u / unsigned(bits);
    uint8_t* b = dst + pixel / perByte;
    // Pixel 5 at 2 bits: four samples fit a byte, so it goes to byte 1 with shift 8 - 2 - 1 * 2 =
    // 4. Only the bits under m are replaced, which keeps neighbours written by an earlier masked
    // pass over the same row.
    const int shift = 8 - bits - int(pixel % perByte) * bits;
    const unsigned m = unsigned(maxOf(bits)) << shift;
    *b = uint8_t((*b & ~m) | ((value << shift) & m));
}

}  // namespace

uint8_t ClampToByte(int value) { return value < 0 ? 0 : value > 255 ? 255 : uint8_t(value); }

// Gives the gamma table usable contents from the start, for a linear file and a display gamma of
// 2.2.
TColorManager::TColorManager() { InitGamma(1.0f, 2.2f); }

void TColorManager::SetSourceSampleBits(uint8_t bits)
{
    if (bits == 0 || bits > 16)
        throw EColorConversionError(kBadDepth);
    // Setting the same value again does not mark a change, so a reader may repeat its settings for
    // each row without having the converter chosen and its tables built anew.
    if (bits != sourceBPS_) {
        sourceBPS_ = bits;
        changed_ = true;
    }
}

void TColorManager::SetTargetSampleBits(uint8_t bits)
{
    if (bits == 0 || bits > 16)
        throw EColorConversionError(kBadDepth);
    if (bits != targetBPS_) {
        targetBPS_ = bits;
        changed_ = true;
    }
}

void TColorManager::SetSourceSampleCount(uint8_t count)
{
    if (count == 0 || count > 4)
        throw EColorConversionError(kBadSampleCount);
    if (count != sourceSPP_) {
        sourceSPP_ = count;
        changed_ = true;
    }
}

void TColorManager::SetTargetSampleCount(uint8_t count)
{
    if (count == 0 || count > 4)
        throw EColorConversionError(kBadSampleCount);
    if (count != targetSPP_) {
        targetSPP_ = count;
        changed_ = true;
    }
}

void TColorManager::SetSourceColorScheme(uint8_t scheme)
{
    if (scheme != sourceScheme_) {
        sourceScheme_ = TColorScheme(scheme);
        changed_ = true;
    }
}

void TColorManager::SetTargetColorScheme(uint8_t scheme)
{
    if (scheme != targetScheme_) {
        targetScheme_ = TColorScheme(scheme);
        changed_ = true;
    }
}

void TColorManager::InitGamma(float fileGamma, float displayGamma)
{
    // NaN fails both tests too.
    if (!(fileGamma > 0))
        fileGamma = 1.0f;
    if (!(displayGamma > 0))
        displayGamma = 2.2f;
    fileGamma_ = fileGamma;
    displayGamma_ = displayGamma;
    // The table index is a sample already scaled to 8 bits when the source has 8 bits or more,
    // otherwise a sample scaled to the target's depth. That is why a shallow source takes its
    // range from the target: 4-bit samples going to 8 bits are looked up over 0..255.
    const int m = sourceBPS_ >= 8 ? 255 : std::min<int>(255, maxOf(targetBPS_));
    const int top = targetBPS_ >= 8 ? 255 : maxOf(targetBPS_);
    // With file gamma 1.0 and display gamma 2.2 the exponent is about 0.4545, so an 8-bit level of
    // 64 becomes (64 / 255) ^ 0.4545 * 255, about 136.
    const double exponent = 1.0 / (double(fileGamma) * double(displayGamma));
    // Entries above m stay zero, so the table holds for the depths it was built with.
    gamma_.fill(0);
    for (int i = 0; i <= m; ++i)
        gamma_[size_t(i)] = uint8_t(std::clamp(std::nearbyint(std::pow(double(i) / m, exponent) * top), 0.0, 255.0));
}

// Palettes are 8-bit whatever the sample depth, so they take the gamma curve over 0..255; the
// table above is sized for the samples and would turn a low-depth palette black.
uint8_t TColorManager::gamma8(uint8_t v) const
{
    const double exponent = 1.0 / (double(fileGamma_) * double(displayGamma_));
    return uint8_t(std::clamp(std::nearbyint(std::pow(v / 255.0, exponent) * 255.0), 0.0, 255.0));
}

void TColorManager::SetYCbCr(const std::vector<float>& coefficients, uint8_t horizontal, uint8_t vertical)
{
    // A coefficient of 0 (or not a number) would divide by zero in the chroma tables.
    static const float defaults[3] = {0.299f, 0.587f, 0.114f};
    // A coefficient that is absent from a short list keeps its present value; one that is present
    // but zero or not finite is replaced by the default. This happens before the subsampling test,
    // so the coefficients are taken even when the call then throws.
    for (size_t i = 0; i < 3; ++i) {
        if (i < coefficients.size())
            yCbCrCoefficients_[i] =
                std::isfinite(coefficients[i]) && coefficients[i] != 0 ? coefficients[i] : defaults[i];
    }
    auto allowed = [](uint8_t v) { return v == 1 || v == 2 || v == 4; };
    if (!allowed(horizontal) || !allowed(vertical))
        throw EColorConversionError(kBadSubsampling);
    // Pairs such as 2 by 1 or 4 by 2 pass, 1 by 2 is refused.
    if (horizontal < vertical)
        throw EColorConversionError(kSubsamplingOrder);
    hSubsampling_ = horizontal;
    vSubsampling_ = vertical;
}

void TColorManager::SetColorTable(const std::vector<TRGBQuad>& entries)
{
    // Entries past 256 are dropped, as an index of 8 bits cannot reach them.
    colorTable_.assign(entries.begin(), entries.begin() + std::min<size_t>(entries.size(), 256));
    // Whether the table is empty decides if indices may become colour pixels, and the lookup is a
    // copy made at selection, so a new table needs a new selection.
    changed_ = true;
}

// Answers which bitmap format fits one side of the conversion; pfCustom means that none does.
// Depths of 2 to 4 bits share the 4-bit format, because there is no format for 2 or 3 bits.
TPixelFormat TColorManager::PixelFormatFor(TConvertSide side) const
{
    if (side == csSource) {
        const int spp = sourceSPP_, bps = sourceBPS_;
        if (spp == 1)
            return bps == 1 ? pf1bit : bps <= 4 ? pf4bit : bps >= 8 ? pf8bit : pfCustom;
        if (spp == 3)
            return bps <= 5 ? pf15bit : pf24bit;
        if (spp == 4 && bps >= 8)
            return pf32bit;
        return pfCustom;
    }
    // What the converter for this target writes: packed indices or grey levels, or three or four
    // colour samples.
    const int bps = targetBPS_;
    if (isIndexedTarget(targetScheme_))
        return bps == 1 ? pf1bit : bps <= 4 ? pf4bit : bps == 8 ? pf8bit : pfCustom;
    if (targetScheme_ >= csRGB && targetScheme_ <= csBGRA && targetSPP_ == 3 && bps <= 5)
        return pf15bit;
    // Colour targets of 8 bits take four bytes a pixel with alpha and three without, the same
    // pixel sizes as the row routines step by.
    if (bps == 8)
        return hasAlpha(targetScheme_) ? pf32bit : pf24bit;
    return pfCustom;
}

// Builds an even ramp from black upwards for a grey target. The grey row copies apply no gamma
// themselves, so the curve goes into the palette instead.
std::vector<TRGBQuad> TColorManager::MakeGreyPalette(bool reversed) const
{
    // Capped at 8 bits, so a 16-bit target still gets 256 entries.
    const int n = std::min(8, int(targetBPS_) * int(targetSPP_));
    const int entries = 1 << n;
    const int k = entries - 1;
    std::vector<TRGBQuad> palette(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        // The step is a whole number: 255, 85, 17 and 1 for depths of 1, 2, 4 and 8 bits, all of
        // which end exactly on 255. At 4 bits, entry 5 is 5 * 17 = 85.
        uint8_t v = uint8_t(i * (255 / k));
        if (TargetOptions & coApplyGamma)
            v = gamma8(v);
        // Reversal serves images whose lowest value is white. At 4 bits the level 85 of entry 5
        // then goes to slot 10.
        const int slot = reversed ? k - i : i;
        palette[size_t(slot)] = TRGBQuad{v, v, v, 0};
    }
    return palette;
}

// Turns a colour map as a file stores it into palette entries. The layout code works by bits: 4
// and up means 16-bit samples, a value of 2 or 3 in the low two bits means one plane per colour,
// and otherwise the lowest bit tells four samples per entry from three. The bgr flag matters only
// for interleaved maps. Arguments that cannot be read give an empty palette.
std::vector<TRGBQuad> TColorManager::MakeColorMapPalette(const std::vector<const void*>& planes, size_t dataBytes,
                                                         int layout, int count, bool bgr) const
{
    if (planes.empty() || count <= 0 || layout < 0 || layout > 7)
        return {};
    const bool wide = layout >= 4;
    const int sampleBytes = wide ? 2 : 1;
    const bool planar = (layout & 3) >= 2;
    const int perEntry = planar ? 1 : ((layout & 1) ? 4 : 3);
    // Only entries that the data holds, and never more than a palette takes.
    size_t entries = std::min<size_t>(size_t(count), 256);
    // For planar maps dataBytes is measured against a single plane, as perEntry is 1 there. With
    // layout 4 an entry takes 2 * 3 = 6 bytes, so 96 bytes give at most 16 entries whatever count
    // says.
    entries = std::min(entries, dataBytes / size_t(sampleBytes * perEntry));
    if (planar && planes.size() < 3)
        return {};

    auto sample = [&](int component, size_t i) -> uint8_t {
        const uint8_t* p;
        if (planar)
            p = static_cast<const uint8_t*>(planes[size_t(component)]) + i * size_t(sampleBytes);
        else {
            // Callers ask for 0 as red and 2 as blue; in a blue-first map the two change places.
            const int c = bgr ? 2 - component : component;
            p = static_cast<const uint8_t*>(planes[0]) + (i * size_t(perEntry) + size_t(c)) * size_t(sampleBytes);
        }
        uint8_t v;
        if (wide) {
            uint16_t w = load16(p);
            if (SourceOptions & coNeedByteSwap)
                w = swap16(w);
            v = narrow16(w);
        } else {
            v = *p;
        }
        return (TargetOptions & coApplyGamma) ? gamma8(v) : v;
    };
    std::vector<TRGBQuad> read(entries);
    // The quad is filled blue first, hence components 2, 1, 0.
    for (size_t i = 0; i < entries; ++i)
        read[i] = TRGBQuad{sample(2, i), sample(1, i), sample(0, i), 0};

    // Samples widened or narrowed by the packed converter pick the entry they came from.
    if (targetBPS_ <= 8 && sourceBPS_ != targetBPS_) {
        // The packed converter scales indices when the depths differ, so the palette has to be
        // spread by the inverse ratio. From 2 to 4 bits, index 1 is written as 1 * 15 / 3 = 5, and
        // slot 5 here takes entry 5 * 3 / 15 = 1, so the pixel keeps its colour.
        const uint32_t f = maxOf(sourceBPS_), n = maxOf(targetBPS_);
        std::vector<TRGBQuad> spread(static_cast<size_t>(n) + 1);
        for (uint32_t k = 0; k <= n; ++k) {
            const size_t from = size_t(uint64_t(k) * f / n);
            // A slot whose source entry is not in the data keeps its initial value.
            if (from < read.size())
                spread[k] = read[from];
        }
        return spread;
    }
    return read;
}

// Fills, for each chroma byte, what it adds to red, green and blue, so that convertYCC needs only
// additions per pixel. The two branches use different units: Photo-CD entries are scaled by 65536,
// YCbCr entries are whole levels. convertYCC must tell them apart by the same scheme.
void TColorManager::buildChromaTables()
{
    crToRed_.resize(256);
    cbToBlue_.resize(256);
    crToGreen_.resize(256);
    cbToGreen_.resize(256);
    if (sourceScheme_ == csPhotoYCC) {
        // Photo-CD's own conversion, as its 16-bit path computes it: luma and chroma carry gains
        // (a white of Y = 188 is full white), which YCbCr coefficients leave out.
        photoLuma_.resize(256);
        for (int i = 0; i < 256; ++i) {
            // Chroma is neutral at 156 and 137 here, not at 128, so a grey pixel gets zero from
            // all four chroma tables.
            const double c1 = 2.2179 * (i - 156), c2 = 1.8215 * (i - 137);
            photoLuma_[size_t(i)] = int32_t(std::lround(1.3584 * i * 65536));
            crToRed_[size_t(i)] = int32_t(std::lround(c2 * 65536));
            cbToBlue_[size_t(i)] = int32_t(std::lround(c1 * 65536));
            crToGreen_[size_t(i)] = -int32_t(std::lround(0.509 * c2 * 65536));
            cbToGreen_[size_t(i)] = -int32_t(std::lround(0.194 * c1 * 65536));
        }
        return;
    }
    const double kr = yCbCrCoefficients_[0], kg = yCbCrCoefficients_[1], kb = yCbCrCoefficients_[2];
    const int o1 = 128, o2 = 128;
    for (int i = 0; i < 256; ++i) {
        // With a red coefficient of 0.299 the factor is 1.402, so a Cr of 228 adds 140 to red. The
        // green entries are stored negative, which lets convertYCC add throughout.
        crToRed_[size_t(i)] = int32_t(std::nearbyint((2 - 2 * kr) * (i - o2)));
        cbToBlue_[size_t(i)] = int32_t(std::nearbyint((2 - 2 * kb) * (i - o1)));
        crToGreen_[size_t(i)] = -int32_t(std::nearbyint(kr * (2 - 2 * kr) / kg * (i - o2)));
        cbToGreen_[size_t(i)] = -int32_t(std::nearbyint(kb * (2 - 2 * kb) / kg * (i - o1)));
    }
}

// Chooses the row routine from the two schemes and depths. If no routine fits, the choice stays
// None and convert throws for the rows that follow until a setter changes something.
void TColorManager::selectRowConverter()
{
    // Reset first, so that a refused combination does not leave the previous routine in force. The
    // throw below also leaves changed_ set, so the next row is checked again.
    converter_ = Converter::None;
    const uint8_t target = targetScheme_;
    const bool colourTarget = redFirst(target) || blueFirst(target);
    // Grey levels and indices with a colour table may also become colour pixels (with alpha).
    const bool greyToColour = (sourceScheme_ == csG || sourceScheme_ == csGA) && colourTarget;
    const bool indexToColour = sourceScheme_ == csIndexed && !colorTable_.empty() && colourTarget;
    if (!greyToColour && !indexToColour && isIndexedSource(sourceScheme_) != isIndexedTarget(targetScheme_))
        throw EColorConversionError(kIndexedMix);
    // The alpha bits follow the schemes, whatever the caller put there. The row routines read
    // these bits rather than the schemes.
    SourceOptions = hasAlpha(sourceScheme_) ? (SourceOptions | coAlpha) : (SourceOptions & ~coAlpha);
    TargetOptions = hasAlpha(targetScheme_) ? (TargetOptions | coAlpha) : (TargetOptions & ~coAlpha);
    const int s = sourceBPS_, t = targetBPS_;
    if (greyToColour) {
        if ((s == 8 || s == 16) && t == 8)
            converter_ = Converter::GreyToColour;
        changed_ = false;
        return;
    }
    if (indexToColour) {
        if (s <= 8 && t == 8) {
            for (size_t i = 0; i < colorLookup_.size(); ++i) {
                // An index beyond the colour table becomes black with 255 in the alpha position.
                TRGBQuad c = i < colorTable_.size() ? colorTable_[i] : TRGBQuad{0, 0, 0, 255};
                // Gamma is worked into the lookup here, once for each entry, so
                // convertIndexToColour applies none. The alpha value is left out of it.
                if (TargetOptions & coApplyGamma)
                    c = TRGBQuad{gamma8(c.rgbBlue), gamma8(c.rgbGreen), gamma8(c.rgbRed), c.rgbReserved};
                colorLookup_[i] = c;
            }
            converter_ = blueFirst(target) ? Converter::IndexToColour : Converter::IndexToColourSwap;
        }
        changed_ = false;
        return;
    }
    switch (sourceScheme_) {
    // Indices are scaled when the depth changes, and equal depths of 16 bits are copied. Up to 8
    // bits on both sides the packed routine does either.
    case csIndexed:
        if (s == 16 && t == 16)
            converter_ = Converter::Index16Copy;
        else if (s == 16)
            converter_ = Converter::Index16Reduce;
        else if (t == 16)
            converter_ = Converter::IndexWiden16;
        else
            converter_ = Converter::Packed;
        break;
    case csG:
        // Grey with extra samples (TIFF's alpha) steps over them.
        if (sourceSPP_ > 1 && (s == 8 || s == 16) && (t == 8 || t == 16))
            converter_ = Converter::GreyCopy;
        else if (s != 16 && t != 16)
            converter_ = Converter::Packed;
        else if (s >= 8 && t >= 8)
            converter_ = Converter::GreyCopy;
        break;
    case csGA:
        if ((s == 8 || s == 16) && (t == 8 || t == 16))
            converter_ = Converter::GreyCopy;
        break;
    case csRGB:
    case csRGBA:
        // A plain copy serves when both sides have the same order, RGB to RGB as well as BGR to
        // BGR; the swapping routine exchanges the first and third samples.
        if (redFirst(target))
            converter_ = Converter::RGBCopy;
        else if (blueFirst(target))
            converter_ = Converter::RGBCopySwap;
        break;
    case csBGR:
    case csBGRA:
        if (redFirst(target))
            converter_ = Converter::RGBCopySwap;
        else if (blueFirst(target))
            converter_ = Converter::RGBCopy;
        break;
    case csCMYK:
        if (redFirst(target))
            converter_ = Converter::CMYK;
        else if (blueFirst(target))
            converter_ = Converter::CMYKSwap;
        break;
    case csCIELab:
        if (redFirst(target))
            converter_ = Converter::Lab;
        else if (blueFirst(target))
            converter_ = Converter::LabSwap;
        break;
    case csYCbCr:
    case csPhotoYCC:
        if (redFirst(target) || blueFirst(target)) {
            // The tables capture the coefficients now, so SetYCbCr has to come before the row that
            // triggers this selection.
            buildChromaTables();
            converter_ = redFirst(target) ? Converter::YCC : Converter::YCCSwap;
        }
        break;
    default:
        break;
    }
    changed_ = false;
}

void TColorManager::ConvertLine(const void* source, void* target, uint32_t count, uint8_t mask)
{
    // One pointer stands for an interleaved row, which is how the count of 1 is read further down.
    const void* sources[1] = {source};
    convert(sources, 1, target, count, mask);
}

void TColorManager::ConvertLine(const std::vector<const void*>& sources, void* target, uint32_t count, uint8_t mask)
{
    if (sources.empty())
        throw EColorConversionError(kBadSampleCount);
    convert(sources.data(), sources.size(), target, count, mask);
}

// Common end of both ConvertLine forms: brings the choice of converter up to date, checks that the
// source delivers enough samples, then dispatches. The count is in target pixels; under a mask the
// source holds fewer.
void TColorManager::convert(const void* const* sources, size_t n, void* target, uint32_t count, uint8_t mask)
{
    // Choosing here rather than in the setters lets these be called in any order, without an
    // exception over a combination that is only half set.
    if (changed_)
        selectRowConverter();
    if (converter_ == Converter::None)
        throw EColorConversionError(kNoConverter);
    // The converter reads as many samples as the scheme has: a description that promises fewer
    // would let it read past the rows the reader sized.
    const bool rgb = converter_ == Converter::RGBCopy || converter_ == Converter::RGBCopySwap;
    const bool cmyk = converter_ == Converter::CMYK || converter_ == Converter::CMYKSwap;
    if (n > 1 && (rgb || (cmyk && n >= 4))) {
        // The fourth RGB plane is needed only if alpha is both present and wanted; otherwise three
        // planes are enough, even for a source with alpha.
        const size_t planes = cmyk || ((SourceOptions & coAlpha) && (TargetOptions & coAlpha)) ? 4 : 3;
        if (n < planes)
            throw EColorConversionError(kBadSampleCount);
    } else if (sourceSPP_ < samplesOfScheme(sourceScheme_)) {
        throw EColorConversionError(kBadSampleCount);
    }
    const auto* src = static_cast<const uint8_t*>(sources[0]);
    auto* dst = static_cast<uint8_t*>(target);
    switch (converter_) {
    case Converter::Packed: convertPacked(src, dst, count, mask); break;
    case Converter::Index16Copy: convertIndex16(src, dst, count, mask); break;
    case Converter::Index16Reduce: convertIndex16Reduce(src, dst, count, mask); break;
    case Converter::IndexWiden16: convertIndexWiden16(src, dst, count, mask); break;
    case Converter::GreyCopy: convertGrey(src, dst, count, mask); break;
    case Converter::RGBCopy: convertRGB(sources, n, dst, count, mask, false); break;
    case Converter::RGBCopySwap: convertRGB(sources, n, dst, count, mask, true); break;
    case Converter::CMYK: convertCMYK(sources, n, dst, count, mask, false); break;
    case Converter::CMYKSwap: convertCMYK(sources, n, dst, count, mask, true); break;
    case Converter::Lab: convertLab(sources, n, dst, count, mask, false); break;
    case Converter::LabSwap: convertLab(sources, n, dst, count, mask, true); break;
    case Converter::YCC: convertYCC(sources, n, dst, count, mask, false); break;
    case Converter::YCCSwap: convertYCC(sources, n, dst, count, mask, true); break;
    case Converter::GreyToColour: convertGreyToColour(src, dst, count, mask); break;
    case Converter::IndexToColour: convertIndexToColour(src, dst, count, mask, true); break;
    case Converter::IndexToColourSwap: convertIndexToColour(src, dst, count, mask, false); break;
    case Converter::None: break;
    }
}

void TColorManager::convertPacked(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask) const
{
    const int s = sourceBPS_, t = targetBPS_;
    if (s > 8 || t > 8)
        return;
    // Grey levels followed by extra samples (TIFF's alpha): the extra ones are stepped over.
    const int extra = sourceScheme_ == csG && sourceSPP_ > 1 ? (sourceSPP_ - 1) * s : 0;
    // Nothing to scale, mask or skip, so whole bytes are copied. The length is rounded up: 10
    // samples of 1 bit take (10 + 7) / 8 = 2 bytes, and the unused bits of the last byte come
    // along.
    if (s == t && mask == 0xFF && extra == 0) {
        std::memcpy(dst, src, (uint64_t(count) * unsigned(s) + 7) / 8);
        return;
    }
    BitReader in{src};
    const uint16_t fs = maxOf(s), ft = maxOf(t);
    for (uint32_t i = 0; i < count; ++i, mask = rotate(mask)) {
        // A masked pixel takes nothing from the source: the bits of an interlaced pass hold only
        // the pixels to be written.
        if (!(mask & 0x80))
            continue;
        // Scales by the ratio of the largest values, so that full stays full: a 2-bit 2 becomes 2
        // * 15 / 3 = 10 at 4 bits.
        putPacked(dst, i, t, MulDivWord(uint16_t(in.take(s)), ft, fs));
        in.bit += uint64_t(extra);
    }
}

void TColorManager::convertIndex16(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask) const
{
    const bool swap = SourceOptions & coNeedByteSwap;
    for (uint32_t i = 0; i < count; ++i, mask = rotate(mask), dst += 2) {
        if (!(mask & 0x80))
            continue;
        const uint16_t v = load16(src);
        store16(dst, swap ? swap16(v) : v);
        // Moved only after a written pixel, unlike dst, which the loop header moves each time.
        src += 2;
    }
}

void TColorManager::convertIndex16Reduce(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask) const
{
    const int t = targetBPS_;
    if (t > 8)
        return;
    const bool swap = SourceOptions & coNeedByteSwap;
    for (uint32_t i = 0; i < count; ++i, mask = rotate(mask)) {
        if (!(mask & 0x80))
            continue;
        uint16_t v = load16(src);
        src += 2;
        if (swap)
            v = swap16(v);
        // The full 16-bit range is mapped onto the target's, so 65535 becomes 15 at 4 bits.
        // putPacked gets the pixel number, not an advancing pointer, since several pixels share a
        // byte.
        putPacked(dst, i, t, MulDivWord(v, maxOf(t), 65535));
    }
}

void TColorManager::convertIndexWiden16(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask) const
{
    const int s = sourceBPS_;
    if (s > 8)
        return;
    const bool swap = SourceOptions & coNeedByteSwap;
    BitReader in{src};
    for (uint32_t i = 0; i < count; ++i, mask = rotate(mask), dst += 2) {
        if (!(mask & 0x80))
            continue;
        // The shallow range is stretched to the full 16 bits: a 4-bit 15 becomes 65535 and 1
        // becomes 4369.
        const uint16_t v = MulDivWord(uint16_t(in.take(s)), 65535, maxOf(s));
        store16(dst, swap ? swap16(v) : v);
    }
}

// Copies the grey level and drops alpha and other extra samples. No gamma is applied to the
// samples, as the grey palette carries it.
void TColorManager::convertGrey(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask) const
{
    const int s = sourceBPS_, t = targetBPS_;
    if ((s != 8 && s != 16) || (t != 8 && t != 16))
        return;
    const bool swap = SourceOptions & coNeedByteSwap;
    // The larger of what the scheme implies and what the file declares: 16-bit grey with alpha
    // steps 2 * 2 = 4 bytes, even if more samples were described it still lands on the next grey
    // level.
    const size_t step = size_t(s / 8) * size_t(std::max<int>((SourceOptions & coAlpha) ? 2 : 1, sourceSPP_));
    const size_t out = size_t(t / 8);
    for (uint32_t i = 0; i < count; ++i, mask = rotate(mask), dst += out) {
        if (!(mask & 0x80))
            continue;
        if (s == 8) {
            if (t == 8)
                *dst = *src;
            else
                store16(dst, widen8(*src));
        } else {
            uint16_t v = load16(src);
            if (swap)
                v = swap16(v);
            if (t == 8)
                *dst = narrow16(v);
            else
                store16(dst, v);
        }
        src += step;
    }
}

void TColorManager::convertGreyToColour(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask) const
{
    const int s = sourceBPS_;
    if ((s != 8 && s != 16) || targetBPS_ != 8)
        return;
    const bool srcAlpha = SourceOptions & coAlpha, dstAlpha = TargetOptions & coAlpha;
    const bool gamma = TargetOptions & coApplyGamma;
    const bool swap = SourceOptions & coNeedByteSwap;
    const size_t sampleBytes = size_t(s / 8);
    const size_t step = sampleBytes * size_t(std::max<int>(srcAlpha ? 2 : 1, sourceSPP_));
    const size_t outBytes = dstAlpha ? 4 : 3;
    auto level = [&](const uint8_t* p) -> uint8_t {
        if (s == 8)
            return *p;
        const uint16_t v = load16(p);
        return narrow16(swap ? swap16(v) : v);
    };
    for (uint32_t i = 0; i < count; ++i, mask = rotate(mask), dst += outBytes) {
        if (!(mask & 0x80))
            continue;
        uint8_t v = level(src);
        // The index is already an 8-bit level, which fits because InitGamma spans 0..255 for
        // sources of 8 bits and more.
        if (gamma)
            v = gamma_[v];
        dst[0] = dst[1] = dst[2] = v;
        // Alpha never passes the gamma table; a target alpha without a source one stays as it was.
        if (srcAlpha && dstAlpha)
            dst[3] = level(src + sampleBytes);
        src += step;
    }
}

void TColorManager::convertIndexToColour(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask,
                                         bool bgr) const
{
    const int s = sourceBPS_;
    if (s > 8 || targetBPS_ != 8)
        return;
    const bool dstAlpha = TargetOptions & coAlpha;
    const size_t outBytes = dstAlpha ? 4 : 3;
    BitReader in{src};
    for (uint32_t i = 0; i < count; ++i, mask = rotate(mask), dst += outBytes) {
        if (!(mask & 0x80))
            continue;
        // A single lookup gives all the target samples; colours and alpha were prepared by
        // selectRowConverter.
        const TRGBQuad& c = colorLookup_[in.take(s)];
        dst[0] = bgr ? c.rgbBlue : c.rgbRed;
        dst[1] = c.rgbGreen;
        dst[2] = bgr ? c.rgbRed : c.rgbBlue;
        if (dstAlpha)
            dst[3] = c.rgbReserved;
    }
}

// Serves RGB and BGR in either direction, interleaved or planar. Alpha is carried over if both
// sides have it. If only the target has it, the fourth sample of each pixel is stepped over and
// keeps its former value.
void TColorManager::convertRGB(const void* const* sources, size_t n, uint8_t* dst, uint32_t count, uint8_t mask,
                               bool swapRB) const
{
    const int s = sourceBPS_, t = targetBPS_;
    const bool srcAlpha = SourceOptions & coAlpha, dstAlpha = TargetOptions & coAlpha;
    const bool copyAlpha = srcAlpha && dstAlpha;
    const bool gamma = TargetOptions & coApplyGamma;
    const bool swap = SourceOptions & coNeedByteSwap;
    const int components = copyAlpha ? 4 : 3;
    // Where source component c goes within the target pixel. With a swap red goes to place 2 and
    // blue to place 0; green and alpha stay.
    const int order[4] = {swapRB ? 2 : 0, 1, swapRB ? 0 : 2, 3};
    if (s < 8 && t == 8 && n == 1) {
        // Samples of fewer than 8 bits, packed (TIFF writes RGB of 4 bits and less): each is
        // widened to 8 bits as the packed converter widens grey levels.
        BitReader in{static_cast<const uint8_t*>(sources[0])};
        // Counts every sample stored for a pixel. The loop below has to take even those it does
        // not write, or the bit position would drift and the next pixel would start in the middle
        // of this one.
        const int perPixel = std::max<int>(srcAlpha ? 4 : 3, sourceSPP_);
        const uint16_t top = maxOf(s);
        const size_t outBytes = dstAlpha ? 4 : 3;
        for (uint32_t i = 0; i < count; ++i, mask = rotate(mask), dst += outBytes) {
            if (!(mask & 0x80))
                continue;
            for (int c = 0; c < perPixel; ++c) {
                const uint8_t v = uint8_t(MulDivWord(uint16_t(in.take(s)), 255, top));
                if (c < components)
                    dst[order[c]] = gamma && c != 3 ? gamma_[v] : v;
            }
        }
        return;
    }
    if ((s != 8 && s != 16) || (t != 8 && t != 16))
        return;
    const Samples in(sources, n, components, std::max<int>(srcAlpha ? 4 : 3, sourceSPP_), s / 8);
    const size_t outBytes = size_t(t / 8) * (dstAlpha ? 4 : 3);

    // The common cases get their own loops: they are what photographs take.
    if (mask == 0xFF && s == 8 && t == 8 && !gamma) {
        for (uint32_t i = 0; i < count; ++i, dst += outBytes)
            for (int c = 0; c < components; ++c)
                dst[order[c]] = *in.at(c, i);
        return;
    }
    // Restricted to one interleaved row, because p walks it directly and finds each component at p
    // + 2 * c.
    if (mask == 0xFF && s == 16 && t == 8 && !gamma && n == 1) {
        const uint8_t* p = static_cast<const uint8_t*>(sources[0]);
        const size_t step = in.step;
        for (uint32_t i = 0; i < count; ++i, dst += outBytes, p += step)
            for (int c = 0; c < components; ++c) {
                uint16_t v = load16(p + 2 * c);
                dst[order[c]] = narrow16(swap ? swap16(v) : v);
            }
        return;
    }

    // Counts source pixels separately from i: under a mask the third pixel written comes from the
    // third source pixel, wherever it lands in the target.
    size_t pixel = 0;
    for (uint32_t i = 0; i < count; ++i, mask = rotate(mask), dst += outBytes) {
        if (!(mask & 0x80))
            continue;
        for (int c = 0; c < components; ++c) {
            const uint8_t* p = in.at(c, pixel);
            const bool isAlpha = c == 3;
            if (s == 8) {
                uint8_t v = *p;
                if (gamma && !isAlpha)
                    v = gamma_[v];
                if (t == 8)
                    dst[order[c]] = v;
                else {
                    const uint16_t w = widen8(v);
                    store16(dst + 2 * order[c], swap ? swap16(w) : w);
                }
            } else {
                uint16_t v = load16(p);
                if (swap)
                    v = swap16(v);
                if (t == 8) {
                    uint8_t b = narrow16(v);
                    dst[order[c]] = gamma && !isAlpha ? gamma_[b] : b;
                } else {
                    store16(dst + 2 * order[c], v);
                }
            }
        }
        ++pixel;
    }
}

void TColorManager::convertCMYK(const void* const* sources, size_t n, uint8_t* dst, uint32_t count, uint8_t mask,
                                bool bgr) const
{
    const int s = sourceBPS_, t = targetBPS_;
    if ((s != 8 && s != 16) || (t != 8 && t != 16))
        return;
    const bool swap = SourceOptions & coNeedByteSwap;
    // Fewer than four planes are treated as one interleaved row; convert has then checked the
    // sample count instead of the number of planes.
    const Samples in(sources, n < 4 ? 1 : n, 4, std::max<int>(4, sourceSPP_), s / 8);
    const size_t outBytes = size_t(t / 8) * ((TargetOptions & coAlpha) ? 4 : 3);
    size_t pixel = 0;
    for (uint32_t i = 0; i < count; ++i, mask = rotate(mask), dst += outBytes) {
        if (!(mask & 0x80))
            continue;
        for (int c = 0; c < 3; ++c) {
            // Red from cyan, green from magenta, blue from yellow.
            const int slot = bgr ? 2 - c : c;
            if (s == 8) {
                const int x = *in.at(c, pixel), k = *in.at(3, pixel);
                // This is (255 - x) * (255 - k) / 255 multiplied out, with x the ink and k the
                // black. No ink gives 255, full ink or full black gives 0, and 128 with 128 gives
                // 64 - 256 + 255 = 63.
                const uint8_t v = ClampToByte(x * k / 255 - x - k + 255);
                if (t == 8)
                    dst[slot] = v;
                else
                    store16(dst + 2 * slot, widen8(v));
            } else {
                uint16_t xs = load16(in.at(c, pixel)), ks = load16(in.at(3, pixel));
                if (swap) {
                    xs = swap16(xs);
                    ks = swap16(ks);
                }
                // The product of two 16-bit samples can exceed a signed 32-bit integer, so the
                // sums are done in 64 bits.
                const int64_t x = xs, k = ks;
                if (t == 8) {
                    // Total coverage of ink and black together; the light that remains is its
                    // complement, taken after narrowing to 8 bits.
                    const int64_t ink = std::clamp<int64_t>(x + k - x * k / 65535, 0, 65535);
                    dst[slot] = ClampToByte(255 - narrow16(uint16_t(ink)));
                } else {
                    // Subtracting 1 and keeping 16 bits equals adding 65535, so this too is the
                    // complement of the coverage: no ink gives -1, stored as 65535, and full ink
                    // without black gives -65536, stored as 0.
                    store16(dst + 2 * slot, uint16_t((x * k / 65535 - x - k - 1) & 0xFFFF));
                }
            }
        }
        ++pixel;
    }
}

// Goes from Lab through X, Y and Z, each relative to its white, to RGB. The two source options
// state how the file encodes lightness and chroma.
void TColorManager::convertLab(const void* const* sources, size_t n, uint8_t* dst, uint32_t count, uint8_t mask,
                               bool bgr) const
{
    const int s = sourceBPS_, t = targetBPS_;
    if ((s != 8 && s != 16) || (t != 8 && t != 16))
        return;
    const bool swap = SourceOptions & coNeedByteSwap;
    const Samples in(sources, n < 3 ? 1 : n, 3, std::max<int>(3, sourceSPP_), s / 8);
    const size_t outBytes = size_t(t / 8) * ((TargetOptions & coAlpha) ? 4 : 3);
    // Of a 16-bit sample only its high byte is used.
    auto byteAt = [&](const uint8_t* p) -> uint8_t {
        if (s == 8)
            return *p;
        const uint16_t v = load16(p);
        return uint8_t((swap ? swap16(v) : v) >> 8);
    };
    size_t pixel = 0;
    for (uint32_t i = 0; i < count; ++i, mask = rotate(mask), dst += outBytes) {
        if (!(mask & 0x80))
            continue;
        double l = byteAt(in.at(0, pixel));
        // Brings a lightness stored as 0..255 to the range 0..100 that the formulas expect;
        // without the option the byte is taken as it is.
        if (SourceOptions & coLabByteRange)
            l /= 2.55;
        double a, b;
        // The same byte means different colours in the two encodings: 200 is 72 with the offset,
        // but -56 as a signed byte.
        if (SourceOptions & coLabChromaOffset) {
            a = byteAt(in.at(1, pixel)) - 128.0;
            b = byteAt(in.at(2, pixel)) - 128.0;
        } else {
            a = int8_t(byteAt(in.at(1, pixel)));
            b = int8_t(byteAt(in.at(2, pixel)));
        }
        ++pixel;
        double x, y, z;
        // Dark colours use the linear part of the CIE Lab curve, where the cube would not hold.
        // The divisors 3893.5 and 1557.4 are 7.787 * 500 and 7.787 * 200, the slope of that part
        // times the usual chroma scales.
        if (l < 7.9996) {
            y = l / 903.3;
            x = y + a / 3893.5;
            z = y - b / 1557.4;
        } else {
            const double f = (l + 16) / 116;
            x = std::pow(f + a / 500, 3);
            y = f * f * f;
            z = std::pow(f - b / 200, 3);
        }
        // Each row of factors adds up to about 1, so neutral colours stay neutral: lightness 100
        // without chroma gives x = y = z = 1 and, after rounding, 255 in all three samples.
        const double rgb[3] = {2.998 * x - 1.458 * y - 0.541 * z, -0.952 * x + 1.893 * y + 0.059 * z,
                               0.099 * x - 0.198 * y + 1.099 * z};
        for (int c = 0; c < 3; ++c) {
            // Limiting to -1..256 first keeps the conversion to int within range for extreme
            // colours; ClampToByte then settles the ends at 0 and 255.
            const uint8_t v = ClampToByte(int(std::clamp(std::nearbyint(rgb[c] * 255), -1.0, 256.0)));
            const int slot = bgr ? 2 - c : c;
            if (t == 8)
                dst[slot] = v;
            else
                store16(dst + 2 * slot, s == 8 ? widen8(v) : uint16_t(v));
        }
    }
}

// Mostly works in 8-bit levels through the tables of buildChromaTables, narrowing 16-bit sources
// and widening for 16-bit targets. A conversion from 16 to 16 bits is computed directly, so that
// no precision is lost on the way.
void TColorManager::convertYCC(const void* const* sources, size_t n, uint8_t* dst, uint32_t count, uint8_t mask,
                               bool bgr) const
{
    const int s = sourceBPS_, t = targetBPS_;
    if ((s != 8 && s != 16) || (t != 8 && t != 16))
        return;
    const bool swap = SourceOptions & coNeedByteSwap;
    const Samples in(sources, n < 3 ? 1 : n, 3, std::max<int>(3, sourceSPP_), s / 8);
    const size_t outBytes = size_t(t / 8) * ((TargetOptions & coAlpha) ? 4 : 3);
    auto sample16 = [&](const uint8_t* p) {
        const uint16_t v = load16(p);
        return swap ? swap16(v) : v;
    };
    const bool photo = sourceScheme_ == csPhotoYCC;
    size_t pixel = 0;
    for (uint32_t i = 0; i < count; ++i, mask = rotate(mask), dst += outBytes) {
        if (!(mask & 0x80))
            continue;
        const uint8_t* p0 = in.at(0, pixel);
        const uint8_t* p1 = in.at(1, pixel);
        const uint8_t* p2 = in.at(2, pixel);
        ++pixel;
        int rgb[3];
        if (s == 16 && t == 16) {
            // The offsets are the Photo-CD neutral values widened to 16 bits: 156 * 257 = 40092
            // and 137 * 257 = 35209.
            const double y = 1.3584 * sample16(p0), c1 = sample16(p1) - 40092.0, c2 = sample16(p2) - 35209.0;
            // The green factors are the products that the tables use, 0.509 * 1.8215 and 0.194 *
            // 2.2179.
            const double v[3] = {y + 1.8215 * c2, y - 0.9271435 * c2 - 0.4302726 * c1, y + 2.2179 * c1};
            for (int c = 0; c < 3; ++c)
                store16(dst + 2 * (bgr ? 2 - c : c), uint16_t(std::clamp(std::nearbyint(v[c]), 0.0, 65535.0)));
            continue;
        }
        int y, c1, c2;
        if (s == 8) {
            y = *p0;
            c1 = *p1;
            c2 = *p2;
        } else {
            y = narrow16(sample16(p0));
            c1 = narrow16(sample16(p1));
            c2 = narrow16(sample16(p2));
        }
        if (photo) {
            const int32_t luma = photoLuma_[size_t(y)];
            // Adding half of 65536 before the shift rounds to the nearest level. A neutral luma of
            // 100 is 135.84 and becomes 136.
            auto level = [](int32_t v) { return ClampToByte((v + 32768) >> 16); };
            rgb[0] = level(luma + crToRed_[size_t(c2)]);
            rgb[1] = level(luma + cbToGreen_[size_t(c1)] + crToGreen_[size_t(c2)]);
            rgb[2] = level(luma + cbToBlue_[size_t(c1)]);
        } else {
            // These tables hold whole levels, so no shift is needed: a luma of 100 with a Cr of
            // 228 gives 100 + 140 = 240 with the default coefficients. Sums outside a byte are
            // clamped.
            rgb[0] = ClampToByte(y + crToRed_[size_t(c2)]);
            rgb[1] = ClampToByte(y + cbToGreen_[size_t(c1)] + crToGreen_[size_t(c2)]);
            rgb[2] = ClampToByte(y + cbToBlue_[size_t(c1)]);
        }
        for (int c = 0; c < 3; ++c) {
            const int slot = bgr ? 2 - c : c;
            if (t == 8)
                dst[slot] = uint8_t(rgb[c]);
            else
                store16(dst + 2 * slot, widen8(uint8_t(rgb[c])));
        }
    }
}
