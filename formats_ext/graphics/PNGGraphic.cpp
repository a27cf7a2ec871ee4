/*
 * Decodes a PNG file chunk by chunk into the bitmap. header_ describes the current chunk, and the
 * loop in LoadFromStream depends on each branch taking or skipping that chunk's data before it
 * reads the next header. Chunks ahead of the image data only gather state: palette, gamma,
 * background and transparency. The first IDAT starts loadImageData, which settles the pixel format
 * and then sends each row through inflateRow, the PNG filter and the colour manager into its scan
 * line.
 */
#include "formats_ext/graphics/PNGGraphic.h"

#include "formats_ext/graphics/GraphicCompression.h"
#include "platform/classlib/PNGFilters.h"
#include "platform/filestreams/ByteOrder.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

const char* const kFormatName = "PNG";
const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr int kIHDRSize = 13;
// Deflate packs at most about 1032 bytes into one: a file shorter than its image data over that
// cannot hold the image, and its declared size is not allocated.
constexpr int64_t kMaxDeflateRatio = 1032;

// The Adam7 passes: start column, column step, start row, row step, and the mask that picks the
// pass's columns out of every 8 pixels.
struct Pass {
    int column, columnStep, row, rowStep;
    uint8_t mask;
};
// The highest mask bit is the leftmost of 8 pixels: 136 is binary 10001000 and picks columns 0 and
// 4, just what start 0 and step 4 say. Both forms must agree, as the steps size the row and the
// mask places its pixels.
constexpr Pass kPasses[7] = {
    {0, 8, 0, 8, 128}, {4, 8, 0, 8, 8}, {0, 4, 4, 8, 136}, {2, 4, 0, 4, 34},
    {0, 2, 2, 4, 170}, {1, 2, 0, 2, 85}, {0, 1, 1, 2, 255},
};

// Samples per pixel as the image data stores them, by colour type.
int channelsOf(uint8_t colorType)
{
    switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

// Bytes of n pixels of one row, without the filter byte.
int64_t bytesOfPixels(int64_t n, int depth, uint8_t colorType) { return (n * depth + 7) / 8 * channelsOf(colorType); }

// Case is ignored, so "idat" matches "IDAT"; what the case of the first letter means is looked at
// separately in LoadFromStream.
bool sameType(const char* a, const char* b)
{
    for (int i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

[[noreturn]] void raise(const char* format) { RaiseGraphicErrorFmt(format, {kFormatName}); }

// A bKGD or tRNS grey level (or colour component) on the 8-bit scale the chunk's depth gives it.
int scaledLevel(uint16_t value, int depth)
{
    if (depth == 2)
        return value * 15 / 3;
    if (depth == 16)
        return MulDivWord(value, 255, 65535);
    return value;
}

}  // namespace

TPNGGraphic::TPNGGraphic() { transparency_.fill(255); }

TPNGGraphic::~TPNGGraphic() = default;

bool TPNGGraphic::CanLoadStream(TStream& stream)
{
    const int64_t start = stream.Position();
    if (stream.Size() - start <= 8)
        return false;
    uint8_t b[8];
    const bool read = stream.Read(b, 8) == 8;
    stream.SetPosition(start);
    return read && std::memcmp(b, kSignature, 8) == 0;
}

bool TPNGGraphic::isChunk(const char* type) const { return sameType(header_.Type, type); }

// Starts the checksum with the four type bytes, because a PNG checksum covers type and data but
// not the length. readChunkData carries it on.
void TPNGGraphic::readChunkHeader()
{
    uint8_t b[8];
    stream_->ReadBuffer(b, 8);
    header_.Length = GetBE32(b);
    std::memcpy(header_.Type, b + 4, 4);
    runningCRC_ = uint32_t(crc32(0, b + 4, 4));
}

// The sum is made in 64 bits, so a length near 2^32 cannot wrap past the test; the 4 is the stored
// checksum. The buffer grows but does not shrink between chunks, so header_.Length, not the
// buffer's size, says how many bytes are valid.
void TPNGGraphic::readChunkData()
{
    // A length beyond the file is a short read, found before the buffer grows to it.
    if (int64_t(header_.Length) + 4 > streamSize_ - stream_->Position())
        throw EReadError("Stream read error");
    if (chunkBuffer_.size() < header_.Length)
        chunkBuffer_.resize(header_.Length);
    stream_->ReadBuffer(chunkBuffer_.data(), header_.Length);
    uint8_t stored[4];
    stream_->ReadBuffer(stored, 4);
    runningCRC_ = uint32_t(crc32(runningCRC_, chunkBuffer_.data(), header_.Length));
    if (runningCRC_ != GetBE32(stored))
        raise(gesInvalidCRC);
}

// Passes over the data and its 4 checksum bytes unread, so a damaged chunk that is skipped goes
// unnoticed.
void TPNGGraphic::skipChunk() { stream_->Seek(int64_t(header_.Length) + 4, soCurrent); }

// Fills ImageProperties from IHDR, which must be the first chunk, and then looks ahead for the
// gamma. False means no usable header; damaged or short chunks raise instead. The stream ends up
// well past the header, so LoadFromStream sets it back.
bool TPNGGraphic::ReadImageHeader(TStream& stream, uint32_t index)
{
    TExtendedGraphic::ReadImageHeader(stream, index);
    stream_ = &stream;
    // Asked once: a buffered stream answers by seeking to its end and dropping its buffer.
    streamSize_ = stream.Size();
    uint8_t signature[8];
    if (stream.Read(signature, 8) != 8 || std::memcmp(signature, kSignature, 8) != 0)
        return false;
    readChunkHeader();
    if (!isChunk("IHDR") || header_.Length < kIHDRSize)
        return false;
    TImageProperties& p = ImageProperties;
    p.Options |= ifBigEndian;
    readChunkData();
    const uint8_t* d = chunkBuffer_.data();
    const uint32_t width = GetBE32(d), height = GetBE32(d + 4);
    // Sizes beyond 2^31 - 1 are not PNG sizes and would turn negative.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return false;
    p.Width = int32_t(width);
    p.Height = int32_t(height);
    const uint8_t depth = d[8], colorType = d[9];
    switch (colorType) {
    case 0: p.ColorScheme = csG; p.SamplesPerPixel = 1; break;
    case 2: p.ColorScheme = csRGB; p.SamplesPerPixel = 3; break;
    case 3: p.ColorScheme = csIndexed; p.SamplesPerPixel = 1; break;
    case 4: p.ColorScheme = csGA; p.SamplesPerPixel = 1; break;
    case 6: p.ColorScheme = csRGBA; p.SamplesPerPixel = 4; break;
    default: p.ColorScheme = csUnknown; p.SamplesPerPixel = 1; break;
    }
    p.BitsPerSample = depth;
    p.BitsPerPixel = uint8_t(p.SamplesPerPixel * depth);
    p.Compression = d[10] == 0 ? ctLZ77 : ctUnknown;
    p.FilterMode = d[11];
    p.Interlaced = d[12] != 0;
    p.HasAlpha = p.ColorScheme == csGA || p.ColorScheme == csRGBA || p.ColorScheme == csBGRA;

    for (;;) {
        readChunkHeader();
        if (isChunk("IEND"))
            break;
        if (isChunk("gAMA") && header_.Length >= 4) {
            readChunkData();
            // The chunk holds the gamma times 100000: 45455 stands for 0.45455.
            p.FileGamma = float(GetBE32(chunkBuffer_.data()) / 100000.0);
            break;
        }
        skipChunk();
    }
    return true;
}

// Checks the depth against the colour type, tells the colour manager what comes in and what goes
// out, and takes the bitmap's format from it. The result is the distance in bytes to the same
// sample of the pixel on the left, which the row filters need: 3 for 8-bit RGB, 8 for 16-bit RGBA,
// and 1 where pixels are smaller than a byte.
int TPNGGraphic::setUpColours()
{
    TColorManager& cm = colorManager_;
    const int depth = bitDepth_;
    uint8_t source = csUnknown, target = csUnknown, targetBits = 8, sourceSamples = 1, targetSamples = 1;
    int bytesPerPixel = 1;
    bool grey = false;
    switch (colorType_) {
    case 0:
        if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
            raise(gesInvalidColorFormat);
        source = target = csG;
        // No bitmap format has 2 bits, so those levels are widened to 4; 16-bit levels are reduced
        // to 8.
        targetBits = uint8_t(depth == 2 ? 4 : depth == 16 ? 8 : depth);
        grey = true;
        bytesPerPixel = (depth + 7) / 8;
        break;
    case 2:
        if (depth != 8 && depth != 16)
            raise(gesInvalidColorFormat);
        source = csRGB;
        target = csBGR;
        sourceSamples = targetSamples = 3;
        bytesPerPixel = depth * 3 / 8;
        break;
    case 3:
        if (depth != 1 && depth != 2 && depth != 4 && depth != 8)
            raise(gesInvalidColorFormat);
        source = target = csIndexed;
        targetBits = uint8_t(depth == 2 ? 4 : depth);
        if (hasTransparencyTable_) {
            // A tRNS table gives each index an alpha of its own, which no palette bitmap holds.
            target = csBGRA;
            targetBits = 8;
            targetSamples = 4;
            // All 256 entries exist, so any 8-bit index finds one: those beyond the palette are
            // black, with the alpha that transparency_ gives them.
            std::vector<TRGBQuad> table(256, TRGBQuad{0, 0, 0, 255});
            for (size_t i = 0; i < table.size(); ++i) {
                if (i < plte_.size())
                    table[i] = plte_[i];
                table[i].rgbReserved = transparency_[i];
            }
            cm.SetColorTable(table);
        }
        break;
    case 4:
        if (depth != 8 && depth != 16)
            raise(gesInvalidColorFormat);
        // Grey levels (through the gamma table) in red, green and blue, and the alpha sample.
        source = csGA;
        target = csBGRA;
        sourceSamples = 2;
        targetSamples = 4;
        bytesPerPixel = depth * 2 / 8;
        break;
    case 6:
        if (depth != 8 && depth != 16)
            raise(gesInvalidColorFormat);
        source = csRGBA;
        target = csBGRA;
        sourceSamples = targetSamples = 4;
        bytesPerPixel = depth * 4 / 8;
        break;
    default:
        raise(gesInvalidColorFormat);
    }
    cm.SetSourceColorScheme(source);
    cm.SetTargetColorScheme(target);
    cm.SetSourceSampleBits(uint8_t(depth));
    cm.SetTargetSampleBits(targetBits);
    cm.SetSourceSampleCount(sourceSamples);
    cm.SetTargetSampleCount(targetSamples);
    // The format follows from the target settings, so it is asked for after all of them are made.
    SetPixelFormat(cm.PixelFormatFor(csTarget));
    if (grey) {
        palette_ = cm.MakeGreyPalette(false);
        hasPalette_ = true;
    }
    return std::max(1, bytesPerPixel);
}

// Samples in this chunk take two bytes whatever the picture's depth. A chunk too short for its
// colour type is passed over and the white set by LoadFromStream stays.
void TPNGGraphic::readBackground()
{
    const uint8_t* d = chunkBuffer_.data();
    const uint32_t n = header_.Length;
    switch (colorType_) {
    case 0:
    case 4:
        if (n >= 2)
            backgroundColor_ = TColor(scaledLevel(be16(d), bitDepth_));
        break;
    case 2:
    case 6:
        if (n >= 6) {
            // The depth is not yet checked when this chunk is read, so anything but 16 is treated
            // as 8.
            auto c = [&](int i) { return ClampToByte(scaledLevel(be16(d + 2 * i), bitDepth_ == 16 ? 16 : 8)); };
            backgroundColor_ = RGB(c(0), c(1), c(2));
        }
        break;
    case 3:
        if (n >= 1)
            backgroundColor_ = TColor(d[0]);
        break;
    default:
        break;
    }
}

void TPNGGraphic::readTransparency()
{
    const uint8_t* d = chunkBuffer_.data();
    const uint32_t n = header_.Length;
    switch (colorType_) {
    case 0:
        if (n >= 2) {
            const uint8_t v = ClampToByte(scaledLevel(be16(d), bitDepth_));
            transparentColor_ = RGB(v, v, v);
        }
        break;
    case 2:
        if (n >= 6) {
            auto c = [&](int i) { return ClampToByte(scaledLevel(be16(d + 2 * i), bitDepth_ == 16 ? 16 : 8)); };
            transparentColor_ = RGB(c(0), c(1), c(2));
        }
        break;
    case 3:
        // The chunk may be shorter than the palette; indices it does not mention stay opaque at
        // 255. Entries beyond 256 are dropped.
        transparency_.fill(255);
        std::copy_n(d, std::min<uint32_t>(n, 256), transparency_.begin());
        hasTransparencyTable_ = true;
        break;
    default:
        break;
    }
}

// What a canvas fill with the background colour leaves in the rows from fromRow on: palette
// pictures take the nearest entry.
void TPNGGraphic::fillBackground(int fromRow)
{
    const TColor c = ColorToRGB(backgroundColor_);
    const uint8_t r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    const TPixelFormat pf = PixelFormat();
    const int bits = BitsOfPixelFormat(pf);
    std::vector<uint8_t> pattern;
    if (pf == pf1bit || pf == pf4bit || pf == pf8bit) {
        const auto& pal = Palette();
        // The start value lies above the largest possible distance, 3 x 255 x 255 = 195075, so the
        // first entry is taken at once; among equals the earlier one stays.
        int best = 0, bestDistance = 1 << 30;
        for (size_t i = 0; i < pal.size() && i < (size_t(1) << bits); ++i) {
            const int dr = pal[i].rgbRed - r, dg = pal[i].rgbGreen - g, db = pal[i].rgbBlue - b;
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = int(i);
            }
        }
        // The index is repeated to fill a byte: entry 5 of a 4-bit palette gives 0x55, entry 1 of
        // a 1-bit palette 0xFF.
        uint8_t byte = uint8_t(best);
        if (pf == pf1bit)
            byte = best ? 0xFF : 0;
        else if (pf == pf4bit)
            byte = uint8_t(best << 4 | best);
        pattern.assign(1, byte);
    } else if (pf == pf32bit) {
        pattern = {b, g, r, 0};
    } else {
        pattern = {b, g, r};
    }
    const size_t rowBytes = (size_t(Width()) * size_t(bits) + 7) / 8;
    if (fromRow >= Height() || rowBytes == 0)
        return;
    uint8_t* first = ScanLine(fromRow);
    if (pattern.size() == 1 || std::all_of(pattern.begin(), pattern.end(), [&](uint8_t v) { return v == pattern[0]; })) {
        std::memset(first, pattern[0], rowBytes);
    } else {
        for (size_t i = 0; i < rowBytes; ++i)
            first[i] = pattern[i % pattern.size()];
    }
    for (int y = fromRow + 1; y < Height(); ++y)
        std::memcpy(ScanLine(y), first, rowBytes);
}

// Fills row with size bytes, fetching image data chunks as the input runs out; a row may begin in
// one chunk and end in another. Input left over stays in currentSource_ and inputLeft_ for the
// next row. If no further IDAT follows, it returns without an error and the rest of the row is
// what the buffer held before.
void TPNGGraphic::inflateRow(uint8_t* row, int64_t size)
{
    uint8_t* target = row;
    int64_t space = size;
    while (space > 0) {
        if (inputLeft_ == 0) {
            if (!isChunk("IDAT"))
                return;
            // After these steps the buffer holds this chunk's data while header_ already describes
            // the chunk behind it. The length must therefore be saved before the next header
            // overwrites it.
            readChunkData();
            currentSource_ = chunkBuffer_.data();
            inputLeft_ = header_.Length;
            readChunkHeader();
            // An empty IDAT chunk is legal and gives nothing to inflate.
            continue;
        }
        decoder_->Decode(currentSource_, target, inputLeft_, space);
        inputLeft_ = decoder_->AvailableInput();
        space = decoder_->AvailableOutput();
        const int result = decoder_->ZLibResult();
        // The end of the compressed stream has to coincide with a full row and a used-up chunk;
        // bytes missing or left over raise an error.
        if (result == Z_STREAM_END) {
            if (space > 0 || inputLeft_ > 0)
                raise(gesExtraCompressedData);
            return;
        }
        if (result != Z_OK)
            raise(gesCompression);
    }
}

void TPNGGraphic::loadImageData()
{
    Progress(psEnding, 0, false);
    Progress(psStarting, 0, false, "Transfering...");
    // A palette image set up at its PLTE chunk becomes 32-bit when a tRNS chunk followed.
    if (PixelFormat() == pfDevice || (colorType_ == 3 && hasTransparencyTable_))
        sourceBPP_ = setUpColours();

    const int64_t width = ImageProperties.Width, height = ImageProperties.Height;
    const int64_t rowSize = bytesOfPixels(width, bitDepth_, colorType_) + 1;
    // With 976 bytes left in the file the budget is 2000 x 1032 = 2064000 bytes, so a picture 1000
    // rows high may have rows of 2064. Dividing by the height, instead of multiplying the row size
    // by it, avoids an overflow.
    const int64_t budget = (streamSize_ - stream_->Position() + 1024) * kMaxDeflateRatio;
    if (rowSize - 1 > budget / height)
        raise(gesInvalidImage);

    // Palette pictures without a palette of their own keep the one their format brought.
    std::vector<TRGBQuad> palette = hasPalette_ ? palette_ : Palette();
    const TPixelFormat pf = PixelFormat();
    AllocateForOverwrite(int(width), int(height), pf);
    if (pf == pf1bit || pf == pf4bit || pf == pf8bit) {
        // Indices beyond a short palette show black.
        palette.resize(size_t(1) << BitsOfPixelFormat(pf));
        Palette() = std::move(palette);
    }
    // Plain images write every row in order, so the background shows only below a row that
    // failed: it is filled there, not first under the whole picture.
    if (ImageProperties.Interlaced)
        fillBackground(0);
    if (transparentColor_ != clNone) {
        SetTransparentColor(transparentColor_);
        SetTransparent(true);
    }

    std::vector<uint8_t> current(size_t(rowSize), 0), previous(size_t(rowSize), 0);
    // The first byte of a row names its filter. The filter works on raw bytes and refers to the
    // row above, so it runs before the colours are converted, and the swap keeps the unfiltered
    // row as previous for the next call.
    auto decodeRow = [&](int64_t y, int64_t size, uint8_t mask) {
        inflateRow(current.data(), size);
        UnfilterPNGRow(current[0], current.data() + 1, previous.data() + 1, size_t(size - 1), size_t(sourceBPP_));
        colorManager_.ConvertLine(current.data() + 1, ScanLine(int(y)), uint32_t(width), mask);
        std::swap(current, previous);
    };
    if (!ImageProperties.Interlaced) {
        int64_t written = 0;
        try {
            for (int64_t y = 0; y < height; ++y) {
                decodeRow(y, rowSize, 0xFF);
                written = y + 1;
                RowProgress(int(y), int(height));
            }
        } catch (...) {
            fillBackground(int(written));
            throw;
        }
    } else {
        for (int p = 0; p < 7; ++p) {
            const Pass& pass = kPasses[p];
            if (pass.column >= width)
                continue;
            // Rounds up the columns the pass touches: for a width of 10, the second pass (column
            // 4, step 8) gets 13 / 8 = 1 pixel. Passes that start beyond the width have no rows in
            // the data at all and are left out above.
            const int64_t pixels = (width + pass.columnStep - pass.column - 1) / pass.columnStep;
            const int64_t size = bytesOfPixels(pixels, bitDepth_, colorType_) + 1;
            // Each pass is filtered as a picture of its own, whose first row has zeros above it;
            // rows of the pass before would spoil the result.
            std::fill(previous.begin(), previous.end(), 0);
            for (int64_t y = pass.row; y < height; y += pass.rowStep) {
                decodeRow(y, size, pass.mask);
                if (p == 6)
                    RowProgress(int(y), int(height));
            }
        }
    }
    // Goes through image data chunks that the rows did not need, still checking their checksums,
    // so that header_ arrives at the first chunk of another type. LoadFromStream goes on from that
    // header without reading a new one.
    while (isChunk("IDAT")) {
        readChunkData();
        readChunkHeader();
    }
    // Input the stream did not use pointed into the chunk buffer, which the next chunk reuses: a
    // later image data section starts from its own chunks.
    inputLeft_ = 0;
    currentSource_ = nullptr;
}

void TPNGGraphic::LoadFromStream(TStream& stream)
{
    // Drops the pixels, palette and format of an earlier picture. loadImageData takes pfDevice as
    // the sign that no palette chunk has set the colours up yet.
    static_cast<TBitmap&>(*this) = TBitmap();
    basePosition_ = stream.Position();
    decoder_.reset();
    if (!ReadImageHeader(stream, 0))
        raise(gesInvalidImage);

    stream.SetPosition(basePosition_ + 8);
    progressRect_ = Rect(0, 0, ImageProperties.Width, 1);
    Progress(psStarting, 0, false, "Preparing...");
    palette_.clear();
    hasPalette_ = false;
    plte_.clear();
    transparency_.fill(255);
    hasTransparencyTable_ = false;
    backgroundColor_ = clWhite;
    transparentColor_ = clNone;
    inputLeft_ = 0;
    currentSource_ = nullptr;

    try {
        readChunkHeader();
        readChunkData();
        const uint8_t* d = chunkBuffer_.data();
        bitDepth_ = d[8];
        colorType_ = d[9];
        // A fresh manager for every file: options and gamma of a file this object read before
        // must not reach this one, and the alpha option is set only when a converter is chosen.
        colorManager_ = TColorManager();
        colorManager_.SourceOptions = coNeedByteSwap;
        if (ImageProperties.Compression != ctLZ77)
            RaiseGraphicErrorFmt(gesUnsupportedFeature, {"The compression scheme is", kFormatName});
        // One decoder serves the whole picture, because the IDAT chunks together hold a single
        // zlib stream that may be cut at any byte.
        decoder_ = std::make_unique<TLZ77Decoder>(1, false);
        decoder_->StartDecoding();

        readChunkHeader();
        for (;;) {
            if (isChunk("IDAT")) {
                loadImageData();
            } else if (isChunk("PLTE")) {
                if (header_.Length % 3 != 0)
                    raise(gesInvalidPalette);
                readChunkData();
                // For other colour types the palette is only a suggestion, so it is read for its
                // checksum and not used. plte_ keeps the entries for the alpha table in
                // setUpColours, palette_ those the bitmap shows.
                if (colorType_ == 3) {
                    const uint8_t* e = chunkBuffer_.data();
                    plte_.clear();
                    for (uint32_t i = 0; i + 3 <= header_.Length && plte_.size() < 256; i += 3)
                        plte_.push_back(TRGBQuad{e[i + 2], e[i + 1], e[i], 255});
                    sourceBPP_ = setUpColours();
                    palette_ = colorManager_.MakeColorMapPalette({chunkBuffer_.data()}, header_.Length, 0,
                                                                 int(header_.Length / 3), false);
                    hasPalette_ = true;
                }
                readChunkHeader();
                continue;
            } else if (isChunk("gAMA")) {
                readChunkData();
                const uint32_t value = header_.Length >= 4 ? GetBE32(chunkBuffer_.data()) : 0;
                colorManager_.InitGamma(float(value / 100000.0), 2.2f);
                colorManager_.TargetOptions |= coApplyGamma;
                ImageProperties.Options |= ifGamma;
                readChunkHeader();
                continue;
            } else if (isChunk("bKGD")) {
                readChunkData();
                readBackground();
                readChunkHeader();
                continue;
            } else if (isChunk("tRNS")) {
                readChunkData();
                readTransparency();
                readChunkHeader();
                continue;
            }
            // Any other chunk, also the one after the image data.
            if (isChunk("IEND"))
                break;
            // A capital first letter marks a chunk that a reader must understand, so an unknown
            // one ends the load. Others, such as "tEXt", are skipped.
            if (std::isupper(static_cast<unsigned char>(header_.Type[0])))
                RaiseGraphicError(gesUnknownCriticalChunk);
            skipChunk();
            readChunkHeader();
        }
    } catch (...) {
        // An error from finishing the decoder is swallowed here so that the caller gets the first
        // one, which is thrown again below.
        try {
            if (decoder_)
                decoder_->FinishDecoding();
        } catch (...) {
        }
        decoder_.reset();
        chunkBuffer_ = {};
        Progress(psEnding, 0, false);
        throw;
    }
    decoder_->FinishDecoding();
    decoder_.reset();
    chunkBuffer_ = {};
    Progress(psEnding, 100, false);
}
