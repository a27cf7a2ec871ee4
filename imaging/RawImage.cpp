/*
 * Reads and writes uncompressed or simply packed pixels whose size, pixel mode, layout and data
 * offset are held in a TRawImageSettings. For the known formats, a header reader turns the file's
 * first bytes into settings and TRAW::LoadFromBytes decodes the pixels; when saving, a header
 * writer produces both the bytes and the matching settings, and TRAW::EncodeOver appends the
 * pixels. TRAW can also be used directly, with settings from the caller or from a ".header" side
 * file. The settings must be in place before either decoding or encoding, since both rely on them
 * entirely for the pixel format.
 */
#include "imaging/RawImage.h"

#include "platform/filestreams/ByteOrder.h"
#include "imaging/LinarBitmap.h"
#include "imaging/UColorModes.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes each stored pixel takes in the plain layout, by pixel mode.
int StoredPixelBytes(uint8_t mode)
{
    // Zero stands for an unknown mode: LoadFromBytes then leaves the picture blank, while
    // EncodeOver refuses to write.
    switch (mode) {
    case rpmGray: return 1;
    case rpmRGB:
    case rpmBGR:
    case rpmCMY: return 3;
    case rpmCMYK: return 4;
    default: return 0;
    }
}

void AppendText(std::vector<uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// The least number of data bytes that can describe the whole picture. A file that is cut short
// still loads (the missing pixels stay as the new bitmap had them), but only while it holds at
// least half of that: a small file may not make the reader allocate a picture it cannot fill.
int64_t MinimumDataBytes(const TRawImageSettings& s)
{
    int64_t pixels = int64_t(s.Width) * s.Height;
    int bytes = StoredPixelBytes(s.PixelMode);
    // One four-byte packet covers at most 255 pixels, so the count is rounded up: 1000 pixels need
    // at least 4 packets, or 16 bytes.
    if (s.Layout == rlRunLength && bytes == 3)
        return (pixels + 254) / 255 * 4;
    return pixels * bytes;
}

// The last gate for every header reader: settings come back unchanged or not at all. The size is
// checked first so that the later products stay small, and the offset next so that the remaining
// length cannot be negative.
std::optional<TRawImageSettings> Checked(const TRawImageSettings& s, size_t fileSize)
{
    if (s.Width <= 0 || s.Height <= 0 || !PictureSizeOk(s.Width, s.Height, 3))
        return std::nullopt;
    if (s.DataOffset < 0 || int64_t(s.DataOffset) > int64_t(fileSize))
        return std::nullopt;
    // A 100 x 100 RGB picture needs 30000 bytes, so at least 15000 must follow the offset.
    if (MinimumDataBytes(s) > 2 * (int64_t(fileSize) - s.DataOffset))
        return std::nullopt;
    return s;
}

// Run-length packets: a count byte and one three-byte pixel repeated count times. Expansion stops
// at the picture's size so that a small file cannot grow without bound.
std::vector<uint8_t> ExpandRunLength(const uint8_t* data, size_t size, int64_t pixels)
{
    std::vector<uint8_t> out;
    // The reservation is bounded by the input as well as by the picture: 8 bytes of data reserve
    // at most 2 * 255 + 255 = 765 pixels.
    out.reserve(size_t(std::min<int64_t>(pixels, int64_t(size) / 4 * 255 + 255)) * 3);
    int64_t produced = 0;
    size_t i = 0;
    // A trailing packet of fewer than four bytes is ignored. A count of 0 adds nothing, but i
    // still advances, so the loop ends.
    while (i + 4 <= size && produced < pixels) {
        // Clips the last packet: with 300 pixels wanted, two packets of 255 give 255 and then 45.
        int64_t count = std::min<int64_t>(data[i], pixels - produced);
        for (int64_t k = 0; k < count; ++k)
            out.insert(out.end(), data + i + 1, data + i + 4);
        produced += count;
        i += 4;
    }
    return out;
}

// Three planes of `pixels` bytes regrouped into three-byte pixels; missing bytes stay 0.
std::vector<uint8_t> GatherPlanes(const uint8_t* data, size_t size, int64_t pixels)
{
    std::vector<uint8_t> out(size_t(pixels) * 3, 0);
    for (int plane = 0; plane < 3; ++plane) {
        int64_t start = int64_t(plane) * pixels;
        // Planes are found by the full pixel count even in short data. With 100 pixels and 250
        // bytes, the first two planes are complete and the third gets 50 bytes; a plane that
        // starts past the end is clamped to 0.
        int64_t avail = std::clamp<int64_t>(int64_t(size) - start, 0, pixels);
        for (int64_t k = 0; k < avail; ++k)
            out[size_t(k * 3 + plane)] = data[start + k];
    }
    return out;
}

std::string ExtensionOf(const std::filesystem::path& fileName)
{
    // The result is upper case and keeps its dot, so callers compare with ".PAT" and the like.
    return UpperCase(fileName.extension().string());
}

void WriteBytes(const std::filesystem::path& fileName, const std::vector<uint8_t>& bytes)
{
    TFileStream out(fileName, fmCreate);
    out.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

} // namespace

std::array<uint8_t, TRawImageSettings::kRecordSize> TRawImageSettings::ToBytes() const
{
    // The record's layout is the side file's format, so these offsets must stay in step with
    // FromBytes. Bytes 9 to 11 and those after 17 are filler and stay 0.
    std::array<uint8_t, kRecordSize> b{};
    PutLE32(&b[0], Width);
    PutLE32(&b[4], Height);
    b[8] = PixelMode;
    PutLE32(&b[12], DataOffset);
    b[16] = BottomUp;
    b[17] = Layout;
    return b;
}

TRawImageSettings TRawImageSettings::FromBytes(const uint8_t* b)
{
    // Reads up to b[17] without a length check, so the caller must supply a full record. The
    // values are taken as they are; LoadFromBytes checks the size and offset before using them.
    TRawImageSettings s;
    s.Width = GetLE32(&b[0]);
    s.Height = GetLE32(&b[4]);
    s.PixelMode = b[8];
    s.DataOffset = GetLE32(&b[12]);
    s.BottomUp = b[16];
    s.Layout = b[17];
    return s;
}

TRAW::TRAW() : Bitmap(std::make_unique<TBitmap>()) {}

void TRAW::LoadFromFile(const std::filesystem::path& fileName)
{
    if (UseHeaderFile) {
        // The suffix is added to the whole name, so "a.raw" goes with "a.raw.header". The record
        // replaces whatever Settings held.
        std::vector<uint8_t> side = ReadFileBytes(fileName.string() + ".header");
        if (side.size() < size_t(TRawImageSettings::kRecordSize))
            throw ERawImage("RAW: the header file is shorter than 20 bytes");
        Settings = TRawImageSettings::FromBytes(side.data());
    }
    LoadFromBytes(ReadFileBytes(fileName));
}

void TRAW::LoadFromBytes(const std::vector<uint8_t>& data)
{
    if (!Bitmap)
        Bitmap = std::make_unique<TBitmap>();
    const TRawImageSettings& s = Settings;
    TBitmap& bmp = *Bitmap;
    // Emptied before the format is set, so there are no old pixels to convert, and an early return
    // or a refused size leaves an empty bitmap and not the previous picture.
    bmp.SetSize(0, 0);
    bmp.SetPixelFormat(pf24bit);
    if (s.Width <= 0 || s.Height <= 0)
        return;
    // Width and height may come from the user: check them before sizing anything.
    if (!PictureSizeOk(s.Width, s.Height, 4))
        throw ERawImage("RAW: invalid image size " + IntToStr(s.Width) + " x " + IntToStr(s.Height));
    if (s.DataOffset < 0)
        throw ERawImage("RAW: invalid data offset " + IntToStr(s.DataOffset));
    bmp.SetSize(s.Width, s.Height);

    const int bytes = StoredPixelBytes(s.PixelMode);
    if (bytes == 0)
        return;  // unknown pixel mode: the blank picture of the requested size

    const int64_t w = s.Width, h = s.Height, pixels = w * h;
    // An offset past the end leaves no data, which gives a blank picture and not an error.
    const size_t start = std::min<size_t>(size_t(s.DataOffset), data.size());
    const uint8_t* src = data.data() + start;
    size_t avail = data.size() - start;

    // Declared outside the branches because src points into it until the last row is decoded.
    std::vector<uint8_t> regrouped;
    // Both special layouts are first turned into plain three-byte pixels, so the row loop needs
    // only one form. Grey and CMYK data are read as plain whatever the layout says.
    if (bytes == 3 && s.Layout == rlRunLength) {
        regrouped = ExpandRunLength(src, avail, pixels);
        src = regrouped.data();
        avail = regrouped.size();
    } else if (bytes == 3 && s.Layout == rlPlanar) {
        regrouped = GatherPlanes(src, avail, pixels);
        src = regrouped.data();
        avail = regrouped.size();
    }

    // Stored rows follow one another without padding.
    const int64_t rowBytes = w * bytes;
    for (int64_t r = 0; r < h; ++r) {
        int64_t offset = r * rowBytes;
        if (offset >= int64_t(avail))
            break;  // short data: the remaining rows stay as the new bitmap had them
        // Counts only complete pixels. With w = 10 in RGB and 50 bytes, row 0 is full, row 1 has
        // 20 bytes left and gets 6 pixels, and row 2 would start at 60, so the loop stops there.
        int64_t whole = std::min<int64_t>(w, (int64_t(avail) - offset) / bytes);
        const uint8_t* in = src + offset;
        // Bottom-up data puts its first stored row on the last scan line, so when data runs short
        // the blank rows are at the top.
        uint8_t* out = bmp.ScanLine(int(s.BottomUp ? h - 1 - r : r));
        for (int64_t x = 0; x < whole; ++x, in += bytes, out += 3) {
            switch (s.PixelMode) {
            case rpmGray:
                out[0] = out[1] = out[2] = in[0];
                break;
            case rpmRGB:
                out[0] = in[2], out[1] = in[1], out[2] = in[0];
                break;
            case rpmBGR:
                out[0] = in[0], out[1] = in[1], out[2] = in[2];
                break;
            case rpmCMY:
                // Inverts each ink value and swaps the order, as the first stored byte gives red
                // and the bitmap keeps blue first.
                out[0] = uint8_t(255 - in[2]), out[1] = uint8_t(255 - in[1]), out[2] = uint8_t(255 - in[0]);
                break;
            case rpmCMYK:
                // The first stored byte becomes the low byte of the value, the order EncodeOver
                // writes.
                CMYKToRGB(GetLE32(in), out);
                break;
            }
        }
    }
}

// Takes the header or the old file's bytes, keeps the part before the data offset and returns it
// with the pixels appended. The picture's size comes from the bitmap; Width and Height in Settings
// are not consulted.
std::vector<uint8_t> TRAW::EncodeOver(std::vector<uint8_t> out) const
{
    const TRawImageSettings& s = Settings;
    if (s.DataOffset < 0)
        throw ERawImage("RAW: invalid data offset " + IntToStr(s.DataOffset));
    const int bytes = StoredPixelBytes(s.PixelMode);
    if (bytes == 0)
        throw ERawImage("RAW: unknown pixel mode " + IntToStr(s.PixelMode));
    // Keep exactly the bytes before the data offset. An offset beyond the existing bytes would
    // pad the file with up to 2 GiB of zeros: refused.
    if (size_t(s.DataOffset) > out.size())
        throw ERawImage("RAW: the data offset " + IntToStr(s.DataOffset) + " lies beyond the end of the file");
    // Also drops what lies after the offset, such as the old pixels of a file being rewritten or
    // the final 0 byte of the PAT header.
    out.resize(size_t(s.DataOffset));

    // The conversion to 24 bits is done on a copy, leaving Bitmap in its own format. With no
    // bitmap or an empty one, just the kept prefix is returned.
    TBitmap copy = Bitmap ? *Bitmap : TBitmap();
    copy.SetPixelFormat(pf24bit);
    const int64_t w = copy.Width(), h = copy.Height();
    if (w <= 0 || h <= 0)
        return out;
    out.reserve(out.size() + size_t(w * h * bytes));
    for (int64_t r = 0; r < h; ++r) {
        // Mirrors LoadFromBytes: the first row written is the last scan line when BottomUp is set.
        const uint8_t* p = copy.ScanLine(int(s.BottomUp ? h - 1 - r : r));
        for (int64_t x = 0; x < w; ++x, p += 3) {
            const uint8_t b = p[0], g = p[1], red = p[2];
            switch (s.PixelMode) {
            case rpmGray:
                // The red byte stands for all three channels; nothing is lost when they are equal,
                // as they are after loading grey data.
                out.push_back(red);
                break;
            case rpmRGB:
                out.insert(out.end(), {red, g, b});
                break;
            case rpmBGR:
                out.insert(out.end(), {b, g, red});
                break;
            case rpmCMY:
                out.insert(out.end(), {uint8_t(255 - red), uint8_t(255 - g), uint8_t(255 - b)});
                break;
            case rpmCMYK: {
                uint32_t cmyk = RGBToCMYK(uint32_t(red) << 16 | uint32_t(g) << 8 | b);
                out.insert(out.end(), {uint8_t(cmyk), uint8_t(cmyk >> 8), uint8_t(cmyk >> 16), uint8_t(cmyk >> 24)});
                break;
            }
            }
        }
    }
    // Regrouping waits until all pixels are written, because each plane spans the whole picture.
    // Two pixels R0 G0 B0 R1 G1 B1 become R0 R1 G0 G1 B0 B1, which GatherPlanes undoes.
    if (s.Layout == rlPlanar && bytes == 3) {
        const size_t base = size_t(s.DataOffset);
        const size_t pixels = size_t(w * h);
        std::vector<uint8_t> planes(pixels * 3);
        for (size_t k = 0; k < pixels; ++k)
            for (size_t c = 0; c < 3; ++c)
                planes[c * pixels + k] = out[base + k * 3 + c];
        std::copy(planes.begin(), planes.end(), out.begin() + std::ptrdiff_t(base));
    }
    return out;
}

void TRAW::SaveToFile(const std::filesystem::path& fileName)
{
    if (UseHeaderFile) {
        auto record = Settings.ToBytes();
        WriteBytes(fileName.string() + ".header", std::vector<uint8_t>(record.begin(), record.end()));
    }
    std::vector<uint8_t> existing;
    // With an offset, the bytes before it must survive, so the file has to exist and is read
    // before WriteBytes recreates it. With offset 0 it need not exist.
    if (Settings.DataOffset != 0)
        existing = ReadFileBytes(fileName);
    WriteBytes(fileName, EncodeOver(std::move(existing)));
}

// GIMP pattern: six big-endian int32 (header size, version, width, height, bytes per pixel,
// "GPAT"), then the pattern's name up to the header size.
std::optional<TRawImageSettings> ReadPATHeader(const std::vector<uint8_t>& data)
{
    if (data.size() < 24)
        return std::nullopt;
    const uint8_t* p = data.data();
    const uint32_t headerSize = GetBE32(p), version = GetBE32(p + 4), bpp = GetBE32(p + 16);
    if (version != 1 || std::memcmp(p + 20, "GPAT", 4) != 0 || (bpp != 1 && bpp != 3))
        return std::nullopt;
    // The header cannot be shorter than its six fixed fields, nor can it reach past the file.
    if (headerSize < 24 || headerSize > data.size())
        return std::nullopt;
    TRawImageSettings s;
    // A value above the int32 range turns negative here and is refused by Checked.
    s.Width = int32_t(GetBE32(p + 8));
    s.Height = int32_t(GetBE32(p + 12));
    s.PixelMode = bpp == 3 ? rpmRGB : rpmGray;
    s.DataOffset = int32_t(headerSize);
    return Checked(s, data.size());
}

// MTV: "width height" and a line feed; the program's own files follow it with one 0 byte.
std::optional<TRawImageSettings> ReadMTVHeader(const std::vector<uint8_t>& data)
{
    size_t i = 0;
    // Reads up to the end character, consuming but not returning it. Successive calls share i, so
    // width must be read before height. The limit of 256 characters stops the search in a file
    // that has no separator.
    auto field = [&](char end) {
        std::string text;
        for (int n = 0; n < 256 && i < data.size(); ++n) {
            char c = char(data[i++]);
            if (c == end)
                break;
            text += c;
        }
        return text;
    };
    std::string width = field(' ');
    std::string height = field('\n');
    // For "640 480", a line feed and the 0 byte, i is now 8 and the pixels start at 9. Without the
    // 0 byte the file is refused.
    if (i >= data.size() || data[i] != 0)
        return std::nullopt;
    TRawImageSettings s;
    s.Width = StrToInt(width);
    s.Height = StrToInt(height);
    s.PixelMode = rpmRGB;
    s.DataOffset = int32_t(i + 1);
    return Checked(s, data.size());
}

// Alias PIX / Vivid IMG: big-endian uint16 width, height, two skipped values, bits per pixel 24;
// run-length packets of blue, green, red.
std::optional<TRawImageSettings> ReadPIXHeader(const std::vector<uint8_t>& data)
{
    // The last two header bytes are the big-endian bit depth, so 0 and 24 are the only pair
    // accepted.
    if (data.size() < 10 || data[8] != 0 || data[9] != 24)
        return std::nullopt;
    TRawImageSettings s;
    // The high byte comes first: 0x02 and 0x80 give 640. Two bytes each keep both sides within
    // 65535.
    s.Width = data[0] << 8 | data[1];
    s.Height = data[2] << 8 | data[3];
    s.PixelMode = rpmBGR;
    s.DataOffset = 10;
    s.Layout = rlRunLength;
    return Checked(s, data.size());
}

// MIFF: text lines up to a line that is exactly ":"; "columns" and "rows" give the size.
std::optional<TRawImageSettings> ReadMIFHeader(const std::vector<uint8_t>& data)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    bool found = false;
    while (pos < data.size()) {
        size_t end = pos;
        while (end < data.size() && data[end] != '\n')
            ++end;
        if (end == data.size())
            break;  // a line without its line feed cannot end the header
        std::string line(data.begin() + std::ptrdiff_t(pos), data.begin() + std::ptrdiff_t(end));
        // Lines ending in CR LF are accepted too; otherwise ":" followed by a CR would not match.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        pos = end + 1;
        if (line == ":") {
            found = true;
            break;
        }
        lines.push_back(std::move(line));
    }
    if (!found)
        return std::nullopt;
    // Uses the first line containing the word and reads the first run of digits after it, so both
    // values may share a line: "columns=640 rows=480" gives 640 and 480. A missing word, no digits
    // or a value too large gives 0, which Checked refuses.
    auto number = [&](const char* word) -> int64_t {
        for (const std::string& line : lines) {
            size_t at = line.find(word);
            if (at == std::string::npos)
                continue;
            size_t d = line.find_first_of("0123456789", at);
            if (d == std::string::npos)
                return 0;
            int64_t v = 0;
            for (; d < line.size() && line[d] >= '0' && line[d] <= '9'; ++d) {
                v = v * 10 + (line[d] - '0');
                // Tested at each digit, so v stays far below the int64 limit however long the run
                // is.
                if (v > INT32_MAX)
                    return 0;
            }
            return v;
        }
        return 0;
    };
    TRawImageSettings s;
    s.Width = int32_t(number("columns"));
    s.Height = int32_t(number("rows"));
    s.PixelMode = rpmRGB;
    // pos is just past the ":" line, where the pixels begin.
    s.DataOffset = int32_t(pos);
    return Checked(s, data.size());
}

std::vector<uint8_t> WritePATHeader(int32_t width, int32_t height, TRawImageSettings& settings)
{
    std::vector<uint8_t> h;
    AppendBE32(h, 39);  // counts the name without its terminator; the pixels overwrite the 0 byte
    AppendBE32(h, 1);
    AppendBE32(h, uint32_t(width));
    AppendBE32(h, uint32_t(height));
    AppendBE32(h, 3);
    AppendText(h, "GPAT");
    AppendText(h, "Lorvantica QN 6");
    h.push_back(0);
    // 24 bytes of fields and 15 of name make 39, the same value as the header size above. The two
    // must change together if the name does.
    settings = TRawImageSettings{width, height, rpmRGB, 39, 0, rlPlain};
    return h;
}

std::vector<uint8_t> WriteMTVHeader(int32_t width, int32_t height, TRawImageSettings& settings)
{
    std::vector<uint8_t> h;
    AppendText(h, IntToStr(width) + " " + IntToStr(height) + "\n");
    h.push_back(0);
    // The offset includes the 0 byte that ReadMTVHeader requires.
    settings = TRawImageSettings{width, height, rpmRGB, int32_t(h.size()), 0, rlPlain};
    return h;
}

std::vector<uint8_t> WriteMIFHeader(int32_t width, int32_t height, TRawImageSettings& settings)
{
    std::vector<uint8_t> h;
    // ReadMIFHeader finds the size through the words "columns" and "rows" and the end through the
    // line holding just ":", so these parts must stay as they are.
    AppendText(h, "{\n  Created with Lorvantica\n}\nid=ImageMagick\nclass=DirectClass\ncolumns=" + IntToStr(width) +
                      " rows=" + IntToStr(height) + "\n\n:\n");
    settings = TRawImageSettings{width, height, rpmRGB, int32_t(h.size()), 0, rlPlain};
    return h;
}

std::vector<uint8_t> WritePSDHeader(int32_t width, int32_t height, TRawImageSettings& settings)
{
    std::vector<uint8_t> h;
    AppendText(h, "8BPS");
    AppendBE16(h, 1);
    h.insert(h.end(), 6, 0);
    AppendBE16(h, 3);  // channels
    // Height comes before width in this format, unlike in the other headers here.
    AppendBE32(h, uint32_t(height));
    AppendBE32(h, uint32_t(width));
    AppendBE16(h, 8);  // bits per channel
    AppendBE16(h, 3);  // RGB
    AppendBE32(h, 0);  // colour-mode data
    // Must equal the total of the three resources below. Each has 12 bytes of header, so 28 + 20 +
    // 22 = 70; adding or resizing one means changing this number.
    AppendBE32(h, 70); // image resources
    // The data lengths used here, 16, 8 and 10, are even, so no padding byte is needed between
    // resources.
    auto resource = [&](uint16_t id, std::initializer_list<uint8_t> bytes) {
        AppendText(h, "8BIM");
        AppendBE16(h, id);
        AppendBE16(h, 0);  // empty name
        AppendBE32(h, uint32_t(bytes.size()));
        h.insert(h.end(), bytes);
    };
    // 150 pixels per inch both ways
    resource(1005, {0x00, 0x96, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x96, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05});
    resource(1011, {0, 0, 0, 0, 0, 0, 0, 0});
    resource(10000, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02});
    AppendBE32(h, 0);  // layers and masks
    AppendBE16(h, 0);  // raw data
    // The channels follow one another as whole planes, which EncodeOver produces for rlPlanar. The
    // header is 110 bytes long.
    settings = TRawImageSettings{width, height, rpmRGB, int32_t(h.size()), 0, rlPlanar};
    return h;
}

// Returns false when the extension has no reader or the header is refused. The picture is replaced
// only after the pixels have been decoded, so it keeps its graphic in those cases.
bool LoadRawFormat(const std::filesystem::path& fileName, TPicture& picture)
{
    const std::string ext = ExtensionOf(fileName);
    std::optional<TRawImageSettings> (*reader)(const std::vector<uint8_t>&) = nullptr;
    if (ext == ".PAT")
        reader = ReadPATHeader;
    else if (ext == ".MTV")
        reader = ReadMTVHeader;
    else if (ext == ".PIX" || ext == ".IMG")
        reader = ReadPIXHeader;
    else if (ext == ".MIF")
        reader = ReadMIFHeader;
    else
        return false;
    std::vector<uint8_t> data = ReadFileBytes(fileName);
    std::optional<TRawImageSettings> settings = reader(data);
    if (!settings)
        return false;
    TRAW raw;
    raw.Settings = *settings;
    // The whole file is passed, header included, because DataOffset counts from its start.
    raw.LoadFromBytes(data);
    // Moves the pixels out instead of copying them; raw is not used afterwards.
    picture.SetGraphic(std::make_unique<TBitmap>(std::move(*raw.Bitmap)));
    return true;
}

void SaveRawFormat(const std::filesystem::path& fileName, TPicture& picture)
{
    // An empty picture is skipped quietly and no file is created.
    if (!picture.Graphic() || picture.Graphic()->Empty())
        return;
    const std::string ext = ExtensionOf(fileName);
    const int32_t w = picture.Width(), h = picture.Height();
    TRAW raw;
    std::vector<uint8_t> header;
    // Each writer also fills raw.Settings, whose offset never exceeds the header it returns, as
    // EncodeOver requires. Plain ".RAW" has no header and starts at 0. Any other extension throws
    // before the file is touched.
    if (ext == ".PAT")
        header = WritePATHeader(w, h, raw.Settings);
    else if (ext == ".MTV")
        header = WriteMTVHeader(w, h, raw.Settings);
    else if (ext == ".MIF")
        header = WriteMIFHeader(w, h, raw.Settings);
    else if (ext == ".PSD")
        header = WritePSDHeader(w, h, raw.Settings);
    else if (ext == ".RAW")
        raw.Settings = TRawImageSettings{w, h, rpmRGB, 0, 0, rlPlain};
    else
        throw ERawImage("RAW: no raw writer for " + ext);
    *raw.Bitmap = CopyAsBitmap(picture);
    raw.Bitmap->SetPixelFormat(pf24bit);
    // The pixels are encoded before the file is created, so an encoding error does not destroy an
    // existing one.
    WriteBytes(fileName, raw.EncodeOver(std::move(header)));
}
