/*
 * Loads PCX, portable map and Dr. Halo pictures into the bitmap that each class is. Every
 * LoadFromStream runs the same course: it notes the start, lets ReadImageHeader fill
 * ImageProperties, goes back, and checks the declared size before SetSize. Then it sets format,
 * size and palette, writes the scan lines from the top and commits the load guard last, so an
 * exception on the way leaves the guard uncommitted. The portable map reader has a buffer of its
 * own and runs ahead in the stream, so moving the stream also calls for resetBuffer.
 */
#include "formats_ext/graphics/PCXGraphic.h"

#include "formats_ext/graphics/GraphicCompression.h"
#include "platform/filestreams/ByteOrder.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Zero and negative sizes fail before the casts to unsigned. The product needs uint64_t: a
// portable map may declare 2^31 - 1 in both directions, and at 24 bits that is nearly 3 x 2^62
// bytes, which still fits below 2^64 but not in a signed 64-bit value.
bool pictureFits(int64_t width, int64_t height, int64_t bitsPerPixel)
{
    return width > 0 && height > 0 &&
           (uint64_t(width) * uint64_t(bitsPerPixel) + 7) / 8 * uint64_t(height) <= kMaxPictureBytes;
}

// --- PCX ---

constexpr int kPCXHeader = 128;
constexpr int kPaletteTail = 769;  // the marker 12 and 256 colours
const char* const kPCXName = "PCX or SCR";

// The header's fields in native form. colours points into the bytes given to parsePCX, so that
// buffer must outlive the header.
struct PCXHeader {
    uint8_t manufacturer, version, encoding, bitsPerPlane;
    int32_t width, height;
    uint16_t xResolution, yResolution;
    const uint8_t* colours;  // 16 x red, green, blue
    uint8_t planes;
    uint16_t bytesPerLine, paletteType;
};

// The file stores inclusive corners, hence the + 1: a left edge of 0 and a right edge of 639 give
// a width of 640. A right edge left of the left one gives zero or less, which LoadFromStream turns
// away.
PCXHeader parsePCX(const uint8_t* b)
{
    return PCXHeader{b[0],
                     b[1],
                     b[2],
                     b[3],
                     int32_t(GetLE16(b + 8)) - GetLE16(b + 4) + 1,
                     int32_t(GetLE16(b + 10)) - GetLE16(b + 6) + 1,
                     GetLE16(b + 12),
                     GetLE16(b + 14),
                     b + 16,
                     b[65],
                     GetLE16(b + 66),
                     GetLE16(b + 68)};
}

bool knownManufacturer(uint8_t m) { return m == 10 || m == 205; }

// The class library's 16-colour system palette: the one a new 4-bit bitmap gets.
std::vector<TRGBQuad> systemPalette16()
{
    TBitmap b;
    b.SetPixelFormat(pf4bit);
    return b.Palette();
}

// --- portable maps ---

const char* const kPPMName = "PBM, PGM or PPM";
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// --- Dr. Halo ---

const char* const kCUTName = "CUT";
constexpr int kHaloBlock = 512;

}  // namespace

// --- ExtendedGraphics::TPCXGraphic ---

namespace ExtendedGraphics {

// Leaves the stream where it found it, so that another format can be tried next. A file that is no
// longer than the header is refused.
bool TPCXGraphic::CanLoadStream(TStream& stream)
{
    const int64_t start = stream.Position();
    if (stream.Size() - start <= kPCXHeader)
        return false;
    uint8_t b[kPCXHeader];
    const bool read = stream.Read(b, kPCXHeader) == kPCXHeader;
    stream.SetPosition(start);
    const uint8_t v = b[1];
    return read && knownManufacturer(b[0]) && (v == 0 || v == 2 || v == 3 || v == 5) && b[2] <= 1;
}

// Tests nothing but the manufacturer; sizes and layouts go into ImageProperties as they stand and
// are checked in LoadFromStream. The colour scheme follows from bits times planes: 4 planes of 1
// bit make 4 and stay indexed, 3 planes of 8 bits make 24 and count as RGB.
bool TPCXGraphic::ReadImageHeader(TStream& stream, uint32_t index)
{
    TExtendedGraphic::ReadImageHeader(stream, index);
    uint8_t b[kPCXHeader];
    stream.ReadBuffer(b, kPCXHeader);
    const PCXHeader h = parsePCX(b);
    if (!knownManufacturer(h.manufacturer))
        return false;
    TImageProperties& p = ImageProperties;
    p.Version = h.version;
    p.Width = h.width;
    p.Height = h.height;
    p.SamplesPerPixel = h.planes;
    p.BitsPerSample = h.bitsPerPlane;
    p.BitsPerPixel = uint8_t(h.planes * h.bitsPerPlane);
    p.ColorScheme = h.planes * h.bitsPerPlane > 8 ? csRGB : csIndexed;
    p.Compression = h.encoding == 1 ? ctRLE : ctNone;
    p.XResolution = h.xResolution;
    p.YResolution = h.yResolution;
    return true;
}

void TPCXGraphic::LoadFromStream(TStream& stream)
{
    TLoadGuard guard(*this);
    basePosition_ = stream.Position();
    // A header that is not PCX would load as nothing.
    if (!ReadImageHeader(stream, 0))
        RaiseGraphicErrorFmt(gesInvalidImage, {kPCXName});
    stream.SetPosition(basePosition_);
    progressRect_ = Rect(0, 0, ImageProperties.Width, 1);
    Progress(psStarting, 0, false, "Preparing...");
    uint8_t b[kPCXHeader];
    stream.ReadBuffer(b, kPCXHeader);
    const PCXHeader h = parsePCX(b);
    const TImageProperties& p = ImageProperties;
    const int64_t width = h.width, height = h.height, bits = h.bitsPerPlane, planes = h.planes;

    // The stored rows must hold the width: shorter ones would make the converters read past them.
    const int64_t rowSize = planes * h.bytesPerLine;
    // bytesPerLine is for one plane, so it is compared with the width in bits of one sample: 10
    // pixels of 1 bit need 2 bytes, and a value of 1 is refused.
    if (width <= 0 || height <= 0 || int64_t(h.bytesPerLine) * 8 < width * bits ||
        uint64_t(rowSize) * uint64_t(height) > kMaxPictureBytes)
        RaiseGraphicErrorFmt(gesInvalidImage, {kPCXName});
    // The layouts a bitmap holds: 1, 2, 4 or 8 bits in one plane, 4 planes of 1 bit (16 colours)
    // and 3 planes of 8 bits (a fourth one, alpha, is not shown).
    TPixelFormat format;
    if (planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8))
        format = bits == 1 ? pf1bit : bits == 8 ? pf8bit : pf4bit;
    else if (planes == 4 && bits == 1)
        format = pf4bit;
    else if ((planes == 3 || planes == 4) && bits == 8)
        format = pf24bit;
    else
        RaiseGraphicErrorFmt(gesInvalidColorFormat, {"PCX"});
    if (!pictureFits(width, height, format == pf24bit ? 24 : 8))
        RaiseGraphicErrorFmt(gesInvalidImage, {kPCXName});

    const bool indexed = p.ColorScheme == csIndexed;
    TColorManager& cm = colorManager_;
    cm.SourceOptions = 0;
    cm.TargetOptions = 0;
    cm.SetSourceColorScheme(p.ColorScheme);
    cm.SetSourceSampleBits(uint8_t(bits));
    cm.SetSourceSampleCount(uint8_t(planes));
    cm.SetTargetColorScheme(indexed ? csIndexed : csBGR);
    // Samples of 2 bits are widened to 4, matching the pf4bit format chosen for them above.
    cm.SetTargetSampleBits(uint8_t(p.BitsPerPixel == 2 ? 4 : bits));
    cm.SetTargetSampleCount(uint8_t(planes));

    // The trailing palette counts only with its marker; without it the bytes are image data.
    const int64_t end = stream.Size();
    bool tailPalette = false;
    std::vector<TRGBQuad> palette;
    // The palette sits in the last 769 bytes, so the stream jumps there and then back to the byte
    // after the header, where the image data begins. A file too short for both header and palette
    // is not searched.
    if (format == pf8bit && end - basePosition_ >= kPCXHeader + kPaletteTail) {
        uint8_t tail[kPaletteTail];
        stream.SetPosition(end - kPaletteTail);
        stream.ReadBuffer(tail, kPaletteTail);
        stream.SetPosition(basePosition_ + kPCXHeader);
        if (tail[0] == 12) {
            tailPalette = true;
            palette = cm.MakeColorMapPalette({tail + 1}, 768, 0, 256, false);
        }
    }
    // The first case that fits wins: version 3 takes the system colours, then come the grey
    // palettes, then the 16 header colours. An 8-bit picture that fits none leaves palette empty
    // and keeps what SetPixelFormat gives it.
    if (format != pf24bit && !tailPalette) {
        if (h.version == 3 && format != pf1bit)
            palette = systemPalette16();
        else if (format == pf1bit || (h.paletteType == 2 && format != pf24bit))
            palette = cm.MakeGreyPalette(false);
        else if (format == pf4bit)
            palette = cm.MakeColorMapPalette({h.colours}, 48, 0, 16, false);
    }

    const int64_t dataSize = end - stream.Position() - (tailPalette ? kPaletteTail : 0);
    const int64_t imageSize = rowSize * height;
    std::vector<uint8_t> data;
    // At 320 x 200 in 8 bits imageSize is 64000, so at least 1016 pairs or 2032 bytes must be
    // there before the picture's memory is taken.
    if (p.Compression == ctRLE) {
        // A packed pair makes at most 63 bytes: less data than that cannot fill the picture.
        if (dataSize < (imageSize + 62) / 63 * 2)
            throw EReadError("Stream read error");
        std::vector<uint8_t> packed(static_cast<size_t>(dataSize));
        stream.ReadBuffer(packed.data(), dataSize);
        data.assign(size_t(imageSize), 0);
        TPCXRLEDecoder decoder;
        const uint8_t* source = packed.data();
        uint8_t* target = data.data();
        // The whole picture is unpacked in one call, so a run may cross from one row or plane into
        // the next.
        decoder.Decode(source, target, dataSize, imageSize);
    } else {
        // Rows the file does not hold stay black.
        data.resize(size_t(std::min(dataSize, imageSize)));
        stream.ReadBuffer(data.data(), int64_t(data.size()));
    }

    SetPixelFormat(format);
    SetSize(int(width), int(height));
    // The palette is set after the format, which brings one of its own. The resize makes it fit
    // the format exactly: surplus entries go and absent ones become black.
    if (!palette.empty()) {
        palette.resize(format == pf1bit ? 2 : format == pf4bit ? 16 : 256);
        Palette() = std::move(palette);
    }
    Progress(psEnding, 0, false);
    Progress(psStarting, 0, false, "Transfering...");

    // Counts complete rows only; a partial last row is not shown. rowSize cannot be zero here,
    // since a positive width and at least 1 bit have forced bytesPerLine to be 1 or more.
    const int64_t rows = int64_t(data.size()) / rowSize;
    for (int64_t y = 0; y < rows; ++y) {
        const uint8_t* row = data.data() + y * rowSize;
        uint8_t* line = ScanLine(int(y));
        if (planes == 4 && bits == 1) {
            // Plane k gives bit k of each 4-bit value; two values a byte, the first one high.
            std::memset(line, 0, size_t((width * 4 + 7) / 8));
            // The planes of a row follow one another, bytesPerLine apart. Pixel 9 is bit 6 of byte
            // 1 in each plane; if planes 0, 2 and 3 have it set, v is 1 + 4 + 8 = 13, and as 9 is
            // odd it goes into the low half of line[4].
            for (int64_t x = 0; x < width; ++x) {
                uint8_t v = 0;
                for (int k = 0; k < 4; ++k)
                    v |= uint8_t(((row[k * h.bytesPerLine + x / 8] >> (7 - x % 8)) & 1) << k);
                line[x / 2] |= uint8_t(x % 2 ? v : v << 4);
            }
        } else if (format == pf24bit) {
            cm.ConvertLine({row, row + h.bytesPerLine, row + 2 * h.bytesPerLine}, line, uint32_t(width));
        } else {
            cm.ConvertLine(row, line, uint32_t(width));
        }
        RowProgress(int(y), int(height));
    }
    Progress(psEnding, 100, false);
    guard.Commit();
}

}  // namespace ExtendedGraphics

// --- TPPMGraphic ---

char TPPMGraphic::ReadChar()
{
    if (index_ >= filled_) {
        const int64_t got = stream_ ? stream_->Read(buffer_.data(), int64_t(buffer_.size())) : 0;
        if (got <= 0)
            RaiseGraphicErrorFmt(gesStreamReadError, {"PPM"});
        filled_ = size_t(got);
        index_ = 0;
    }
    return char(buffer_[index_++]);
}

// The counterpart of ReadChar that does not raise at the end of the stream, which lets a number be
// the last thing in a file.
bool TPPMGraphic::more()
{
    if (index_ < filled_)
        return true;
    const int64_t got = stream_ ? stream_->Read(buffer_.data(), int64_t(buffer_.size())) : 0;
    filled_ = size_t(std::max<int64_t>(got, 0));
    index_ = 0;
    return filled_ > 0;
}

char TPPMGraphic::PeekChar() const { return index_ < filled_ ? char(buffer_[index_]) : 0; }

std::string TPPMGraphic::ReadLine()
{
    std::string line;
    for (;;) {
        const char c = ReadChar();
        if (c == '\n')
            break;
        if (c == '\r') {
            if (PeekChar() == '\n')
                ReadChar();
            break;
        }
        line += c;
    }
    const size_t comment = line.find('#');
    if (comment != std::string::npos)
        line.resize(comment);
    return line;
}

// Taking the character after the digits matters for the binary types: in "P5 640 480 255" plus a
// line feed, the last call also takes the line feed, and the next byte is the first sample.
int TPPMGraphic::ReadNumber()
{
    char c = ReadChar();
    while (!isDigit(c)) {
        if (c == '#') {
            while (c != '\n' && c != '\r')
                c = ReadChar();
        }
        c = ReadChar();
    }
    int64_t value = c - '0';
    // The number may end the file: then there is no character after it to take.
    while (more()) {
        c = ReadChar();
        if (!isDigit(c))
            break;
        // Limiting at every digit keeps the product far inside 64 bits however long the number is.
        value = std::min<int64_t>(value * 10 + (c - '0'), INT_MAX);
    }
    return int(value);
}

// Copies what the buffer holds in one block. When it is empty, ReadChar fetches up to 4096 bytes
// and hands over the first; the next round copies from the rest.
void TPPMGraphic::readBytes(uint8_t* target, int64_t count)
{
    while (count > 0) {
        if (index_ >= filled_) {
            // ReadChar refills the buffer, or says the stream has ended.
            *target++ = uint8_t(ReadChar());
            --count;
            continue;
        }
        const int64_t take = std::min<int64_t>(count, int64_t(filled_ - index_));
        std::memcpy(target, buffer_.data() + index_, size_t(take));
        index_ += size_t(take);
        target += take;
        count -= take;
    }
}

// The stream stands behind the buffered bytes, so those not yet taken are added to what it still
// holds.
int64_t TPPMGraphic::bytesLeft() { return int64_t(filled_ - index_) + stream_->Size() - stream_->Position(); }

// A type digit outside 1 to 6 returns true with sizes of 0, so callers must test type as well.
// Types 1 and 4 carry no maximum and leave it 0.
bool TPPMGraphic::readHeader(char& type, int& width, int& height, int& maximum)
{
    type = 0;
    width = height = maximum = 0;
    if (ReadChar() != 'P')
        return false;
    type = ReadChar();
    if (type < '1' || type > '6')
        return true;
    // The numbers follow the type digit, on its line or on later ones.
    width = ReadNumber();
    height = ReadNumber();
    if (type != '1' && type != '4')
        maximum = ReadNumber();
    return true;
}

bool TPPMGraphic::CanLoadStream(TStream& stream)
{
    const int64_t start = stream.Position();
    if (stream.Size() - start <= 10)
        return false;
    uint8_t b[2];
    const bool read = stream.Read(b, 2) == 2;
    stream.SetPosition(start);
    return read && b[0] == 'P' && b[1] >= '1' && b[1] <= '6';
}

bool TPPMGraphic::ReadImageHeader(TStream& stream, uint32_t index)
{
    TExtendedGraphic::ReadImageHeader(stream, index);
    stream_ = &stream;
    resetBuffer();
    char type;
    int width, height, maximum;
    if (!readHeader(type, width, height, maximum))
        return false;
    TImageProperties& p = ImageProperties;
    if (type < '1' || type > '6')
        return true;
    p.Width = width;
    p.Height = height;
    p.Compression = ctNone;
    switch (type) {
    case '1':
    case '4':
        p.SamplesPerPixel = 1;
        p.BitsPerSample = 1;
        p.ColorScheme = csIndexed;
        break;
    case '2':
    case '5':
        p.SamplesPerPixel = 1;
        p.BitsPerSample = 8;
        p.ColorScheme = csIndexed;
        break;
    default:
        p.SamplesPerPixel = 3;
        p.BitsPerSample = 8;
        p.ColorScheme = csRGB;
        break;
    }
    p.BitsPerPixel = uint8_t(p.SamplesPerPixel * p.BitsPerSample);
    return true;
}

void TPPMGraphic::LoadFromStream(TStream& stream)
{
    TLoadGuard guard(*this);
    basePosition_ = stream.Position();
    stream_ = &stream;
    if (!ReadImageHeader(stream, 0))
        RaiseGraphicErrorFmt(gesInvalidImage, {kPPMName});
    // The two calls belong together: ReadImageHeader has filled the buffer from beyond the header,
    // and without the reset the second reading would go on from there.
    stream.SetPosition(basePosition_);
    resetBuffer();
    progressRect_ = Rect(0, 0, ImageProperties.Width, 1);
    Progress(psStarting, 0, false, "Transfering...");

    char type;
    int width, height, maximum;
    readHeader(type, width, height, maximum);
    // Other type digits, or no picture at all, would load as nothing.
    const int bits = (type == '1' || type == '4') ? 1 : (type == '3' || type == '6') ? 24 : 8;
    if (type < '1' || type > '6' || !pictureFits(width, height, bits) || maximum > 65535)
        RaiseGraphicErrorFmt(gesInvalidImage, {kPPMName});
    const bool plain = type <= '3';
    const int samples = bits == 24 ? 3 : 1;
    // Binary samples above a maximum of 255 take two bytes, most significant first.
    const int sampleBytes = !plain && maximum > 255 ? 2 : 1;
    // Type 4 packs 8 pixels into a byte and pads each row, so 10 pixels take 2 bytes. Type 6 with
    // a maximum of 65535 takes 100 x 3 x 2 = 600 bytes for 100 pixels.
    const int64_t rowBytes = type == '4' ? (int64_t(width) + 7) / 8 : int64_t(width) * samples * sampleBytes;
    // Every sample takes at least one byte of the file; the picture is made only for data that
    // can fill it.
    const int64_t least = plain ? int64_t(width) * height * samples : rowBytes * height;
    if (bytesLeft() < least)
        RaiseGraphicErrorFmt(gesStreamReadError, {"PPM"});

    SetPixelFormat(bits == 1 ? pf1bit : bits == 8 ? pf8bit : pf24bit);
    SetSize(width, height);
    TColorManager& cm = colorManager_;
    cm.TargetOptions = 0;
    if (bits == 1) {
        cm.SetTargetSampleCount(1);
        cm.SetTargetSampleBits(1);
        // In these bitmaps a 1 is black, so the palette is asked for with true where the grey maps
        // pass false.
        Palette() = cm.MakeGreyPalette(true);
    } else if (bits == 8) {
        cm.SetTargetSampleCount(1);
        cm.SetTargetSampleBits(8);
        Palette() = cm.MakeGreyPalette(false);
    }

    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (int y = 0; y < height; ++y) {
        uint8_t* line = ScanLine(y);
        switch (type) {
        case '1':
            // Plain bitmaps may run their digits together: one digit is one pixel.
            std::memset(line, 0, size_t((width + 7) / 8));
            for (int x = 0; x < width; ++x) {
                char c = ReadChar();
                while (c != '0' && c != '1') {
                    if (c == '#')
                        while (c != '\n' && c != '\r')
                            c = ReadChar();
                    c = ReadChar();
                }
                if (c == '1')
                    line[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
            break;
        case '2':
            for (int x = 0; x < width; ++x)
                line[x] = uint8_t(ReadNumber());
            break;
        case '3':
            for (int x = 0; x < width; ++x) {
                // Separate declarators are evaluated from left to right, so the numbers are taken
                // in file order. As arguments of one call their order would not be fixed.
                const uint8_t r = uint8_t(ReadNumber()), g = uint8_t(ReadNumber()), b = uint8_t(ReadNumber());
                line[3 * x] = b;
                line[3 * x + 1] = g;
                line[3 * x + 2] = r;
            }
            break;
        case '4':
            // The file has the bitmap's own layout, leftmost pixel in the highest bit, so the row
            // goes straight into the scan line.
            readBytes(line, rowBytes);
            break;
        default:
            readBytes(row.data(), rowBytes);
            // i counts samples, not pixels. In a pixel map i = 3 is the red of pixel 1 and lands
            // in line[5]. Two-byte samples are scaled by the maximum: 512 of 1023 gives 127, and
            // values above the maximum are held at 255.
            for (int64_t i = 0; i < int64_t(width) * samples; ++i) {
                const uint8_t v = sampleBytes == 1
                                      ? row[size_t(i)]
                                      : ClampToByte(int(int64_t(row[size_t(2 * i)] << 8 | row[size_t(2 * i + 1)]) *
                                                        255 / std::max(maximum, 1)));
                // Pixel maps store red, green, blue; the bitmap blue, green, red.
                const int64_t x = i / samples, c = i % samples;
                line[samples == 3 ? 3 * x + 2 - c : x] = v;
            }
            break;
        }
        RowProgress(y, height);
    }
    Progress(psEnding, 100, false);
    guard.Commit();
}

// --- TCUTGraphic ---

std::vector<TRGBQuad> ReadHaloPalette(TStream& stream)
{
    // 256 entries fill less than four blocks.
    std::vector<uint8_t> data(size_t(std::clamp<int64_t>(stream.Size() - stream.Position(), 0, 8 * kHaloBlock)));
    data.resize(size_t(stream.Read(data.data(), int64_t(data.size()))));
    std::vector<TRGBQuad> palette(256);
    if (data.size() < 14)
        return palette;
    // Files that claim more than 256 entries give the first 256.
    const size_t count = std::min<size_t>(size_t(GetLE16(&data[12])) + 1, 256);
    size_t at = 40;
    for (size_t i = 0; i < count; ++i, at += 6) {
        // An entry of 6 bytes does not straddle two blocks. The first block holds 78 entries after
        // its 40 header bytes; the next would start at 508, so it moves to 512.
        if (at % kHaloBlock > kHaloBlock - 6)
            at = (at / kHaloBlock + 1) * kHaloBlock;
        if (at + 6 > data.size())
            break;
        // Red, green and blue take two bytes each, of which the first is used; TRGBQuad wants blue
        // first.
        palette[i] = TRGBQuad{data[at + 4], data[at + 2], data[at], 0};
    }
    return palette;
}

// With no signature to test, this returns true for whatever 4 bytes it reads. The header is 6
// bytes long, so LoadFromStream sets the position itself.
bool TCUTGraphic::ReadImageHeader(TStream& stream, uint32_t index)
{
    TExtendedGraphic::ReadImageHeader(stream, index);
    uint8_t b[4];
    stream.ReadBuffer(b, 4);
    TImageProperties& p = ImageProperties;
    p.Width = GetLE16(b);
    p.Height = GetLE16(b + 2);
    p.ColorScheme = csIndexed;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    p.BitsPerPixel = 8;
    p.Compression = ctRLE;
    SetPixelFormat(pf8bit);
    return true;
}

void TCUTGraphic::LoadFromFile(const std::filesystem::path& file)
{
    paletteFile_ = file;
    paletteFile_.replace_extension(".pal");
    // Case matters here: "NAME.CUT" may come with "NAME.PAL".
    if (!std::filesystem::exists(paletteFile_)) {
        std::filesystem::path upper = file;
        upper.replace_extension(".PAL");
        if (std::filesystem::exists(upper))
            paletteFile_ = upper;
    }
    // Clears the name on return and on an exception alike, so that a later LoadFromStream without
    // a file name does not pick up the palette of this picture.
    struct Forget {
        std::filesystem::path& name;
        ~Forget() { name.clear(); }
    } forget{paletteFile_};
    TExtendedGraphic::LoadFromFile(file);
}

void TCUTGraphic::LoadFromStream(TStream& stream)
{
    TLoadGuard guard(*this);
    basePosition_ = stream.Position();
    ReadImageHeader(stream, 0);
    stream.SetPosition(basePosition_ + 6);
    const int64_t width = ImageProperties.Width, height = ImageProperties.Height;
    // An empty picture would load as nothing.
    if (!pictureFits(width, height, 8))
        RaiseGraphicErrorFmt(gesInvalidImage, {kCUTName});
    progressRect_ = Rect(0, 0, int(width), 1);
    Progress(psStarting, 0, false, "Transfering...");

    // Each row holds its length and packets of at most 127 pixels of two bytes or more: a file
    // shorter than that cannot hold the picture it declares.
    const int64_t size = stream.Size() - stream.Position();
    // A width of 320 needs 3 packets, so at least 2 + 6 = 8 bytes a row, or 1600 for 200 rows.
    if (size < height * (2 + (width + 126) / 127 * 2))
        throw EReadError("Stream read error");
    std::vector<TRGBQuad> palette;
    if (!paletteFile_.empty() && std::filesystem::exists(paletteFile_)) {
        TFileStream file(paletteFile_, fmOpenRead);
        palette = ReadHaloPalette(file);
    } else {
        colorManager_.TargetOptions = 0;
        colorManager_.SetTargetSampleCount(1);
        colorManager_.SetTargetSampleBits(8);
        palette = colorManager_.MakeGreyPalette(false);
    }
    std::vector<uint8_t> packed(static_cast<size_t>(size));
    stream.ReadBuffer(packed.data(), size);
    SetPixelFormat(pf8bit);
    SetSize(int(width), int(height));
    Palette() = std::move(palette);

    TCUTRLEDecoder decoder;
    const uint8_t* source = packed.data();
    const uint8_t* const end = packed.data() + packed.size();
    for (int64_t y = 0; y < height; ++y) {
        uint8_t* target = ScanLine(int(y));
        // The loop does not move source itself: Decode takes it by reference and has to leave it
        // at the start of the next row, while target is set anew for each row.
        decoder.Decode(source, target, end - source, width);
        RowProgress(int(y), int(height));
    }
    Progress(psEnding, 100, false);
    guard.Commit();
}
