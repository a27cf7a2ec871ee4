/*
 * Converts pictures to XPM text and back. Encoding widens a copy to 24 bits, numbers the distinct
 * colours in first-seen order and writes the values line, the colour table and the pixel rows,
 * with the numbers spelled as symbols of fixed length. Decoding pulls quoted lines from one
 * forward-only reader, so values, colours and rows must be taken in that order. The symbol length
 * from the values line governs how the later lines are cut. The file functions wrap these two
 * steps.
 */
#include "imaging/XPM.h"

#include "imaging/LinarBitmap.h"
#include "imaging/UniColors.h"

#include <unordered_map>

namespace {

// The digits used by Symbol, in order of value. None is a double quote or a backslash, either of
// which would upset the C string around it.
constexpr char kSymbols[] = " 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ&#";

[[noreturn]] void XPMError(const std::string& what) { throw EInvalidGraphic("XPM: " + what); }

// Writes index in base 64 with the last character least significant, padded on the left with
// spaces, the zero digit. With two characters, 64 gives "0" and a space, and 65 gives "00".
std::string Symbol(int index, int charsPerPixel)
{
    std::string s(size_t(charsPerPixel), ' ');
    for (int i = charsPerPixel - 1; i >= 0; --i, index /= 64)
        s[size_t(i)] = kSymbols[index % 64];
    return s;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;  // not a hexadecimal digit (the text is lower-cased already)
}

// Reads lines in order; only lines beginning with a double quote count.
class TLines {
public:
    explicit TLines(const std::vector<uint8_t>& data) : data_(data) {}
    // The returned line still has its opening quote, so the content starts at index 1, and the
    // closing quote and what follows stay too. On false, line may hold text that was not quoted.
    bool NextQuoted(std::string& line)
    {
        while (pos_ < data_.size()) {
            size_t end = pos_;
            while (end < data_.size() && data_[end] != '\n')
                ++end;
            line.assign(data_.begin() + std::ptrdiff_t(pos_), data_.begin() + std::ptrdiff_t(end));
            pos_ = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty() && line[0] == '"')
                return true;
        }
        return false;
    }

private:
    // Held by reference: the bytes must outlive the reader.
    const std::vector<uint8_t>& data_;
    size_t pos_ = 0;
};

TColor ParseColor(const std::string& line, int charsPerPixel)
{
    // The search starts behind the opening quote, the symbol and one separator, so a "c" within
    // the symbol is not taken for the colour key.
    const size_t c = line.find('c', size_t(charsPerPixel) + 2);
    if (c == std::string::npos)
        return clBlack;
    const std::string spec = AsciiLowerCase(line.substr(c + 1));
    const size_t hash = spec.find('#');
    if (hash != std::string::npos) {
        // Two digits at thirds of the rest of the line: the high bytes of 4-digit channels too.
        const std::string hex = spec.substr(hash + 1);
        // The rest of the line includes the closing quote and comma, which the integer division
        // absorbs. For ff8000 that is 8 characters, a third is 2, and the channels start at 0, 2
        // and 4. For ffff80000000 it is 14, a third is 4, and the starts are 0, 4 and 8.
        const size_t third = hex.size() / 3;
        auto channel = [&](size_t at) {
            int hi = at < hex.size() ? HexDigit(hex[at]) : 0;
            int lo = at + 1 < hex.size() ? HexDigit(hex[at + 1]) : 0;
            return uint8_t(hi * 16 + lo);
        };
        return RGB(channel(0), channel(third), channel(2 * third));
    }
    std::string name = AsciiLowerCase(TextBefore(spec, "\""));
    size_t b = name.find_first_not_of(' '), e = name.find_last_not_of(' ');
    name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
    // Starts at black, which remains the result if the lookup sets nothing.
    uint8_t r = 0, g = 0, bl = 0;
    LookupColorName(name, r, g, bl);
    return RGB(r, g, bl);
}

} // namespace

std::string AsciiLowerCase(const std::string& text)
{
    std::string r(text);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return r;
}

std::string TextBefore(const std::string& text, const std::string& separator)
{
    size_t at = text.find(separator);
    return at == std::string::npos ? std::string() : text.substr(0, at);
}

std::string XPMTooLargeMessage(int width, int height)
{
    return "Image is too large for XPM (" + IntToStr(width) + " x " + IntToStr(height) + ")!\nSupported: up to " +
           IntToStr(kMaxXPMSide) + " x " + IntToStr(kMaxXPMSide) + " pixels";
}

std::string EncodeXPM(const TPicture& picture, const std::filesystem::path& name)
{
    // Longer rows would not fit the 800 characters of a line the reader takes: a larger picture
    // is refused rather than written cut.
    if (picture.Width() > kMaxXPMSide || picture.Height() > kMaxXPMSide)
        throw Exception(XPMTooLargeMessage(picture.Width(), picture.Height()));
    TBitmap bmp = CopyAsBitmap(picture);
    bmp.SetPixelFormat(pf24bit);
    const int w = bmp.Width(), h = bmp.Height();
    if (w <= 0 || h <= 0)
        XPMError("the picture is empty");

    std::vector<uint32_t> colors;
    std::unordered_map<uint32_t, int> indexOf;
    std::vector<int> pixels(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = bmp.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            // Red is placed highest so that the table loop below, shifting by 16, 8 and 0, writes
            // the channels in the order red, green, blue.
            const uint32_t rgb = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            auto [it, added] = indexOf.emplace(rgb, int(colors.size()));
            if (added)
                colors.push_back(rgb);
            pixels[size_t(y) * w + x] = it->second;
        }
    }
    // Finds the shortest symbol that can number all colours: 64 need one character, 65 need two,
    // 4097 need three. A picture of 180 x 180 has at most 32400 colours, so a row takes at most
    // 540 characters plus its punctuation.
    int cpp = 1;
    for (int64_t capacity = 64; capacity < int64_t(colors.size()); capacity *= 64)
        ++cpp;

    std::string varName = name.filename().string();
    varName = varName.substr(0, varName.find('.'));
    std::string out = "/* XPM */\r\nstatic char *" + varName + "_xpm[]={\r\n";
    out += "\"" + IntToStr(w) + " " + IntToStr(h) + " " + IntToStr(int64_t(colors.size())) + " " + IntToStr(cpp) + "\",\r\n";
    static const char* hex = "0123456789ABCDEF";
    for (size_t i = 0; i < colors.size(); ++i) {
        std::string sym = Symbol(int(i), cpp);
        // Pads short symbols to six places so the colour keys line up. The decoder is not misled,
        // as it cuts the symbol by the length in the values line.
        sym.resize(std::max<size_t>(sym.size(), 6), ' ');
        out += "\"" + sym + "c #";
        for (int shift = 16; shift >= 0; shift -= 8) {
            out += hex[(colors[i] >> (shift + 4)) & 15];
            out += hex[(colors[i] >> shift) & 15];
        }
        out += "\",\r\n";
    }
    for (int y = 0; y < h; ++y) {
        out += '"';
        for (int x = 0; x < w; ++x)
            out += Symbol(pixels[size_t(y) * w + x], cpp);
        // The last row closes the array instead of adding a comma.
        out += y + 1 < h ? "\",\r\n" : "\"};\r\n";
    }
    return out;
}

void SaveXPMFile(const std::filesystem::path& fileName, TPicture& picture)
{
    // The text is complete before the file is created, so a refused picture does not wipe out an
    // existing file.
    const std::string text = EncodeXPM(picture, fileName);
    TFileStream out(fileName, fmCreate);
    out.WriteBuffer(text.data(), int64_t(text.size()));
}

TBitmap DecodeXPM(const std::vector<uint8_t>& data)
{
    TLines lines(data);
    std::string line;
    if (!lines.NextQuoted(line))
        XPMError("no values line");
    int64_t values[4] = {0, 0, 0, 0};
    {
        // Without a closing quote the numbers run to the end of the line. Values after the fourth
        // are ignored, and missing ones stay 0, which the checks below reject. A line reading "16
        // 8 3 1" gives width 16, height 8, three colours and one character per pixel.
        const size_t end = std::min(line.find('"', 1), line.size());
        int n = 0;
        size_t i = 1;
        while (i < end) {
            while (i < end && line[i] == ' ')
                ++i;
            size_t j = i;
            while (j < end && line[j] != ' ')
                ++j;
            if (j > i && n < 4)
                values[n++] = StrToInt(line.substr(i, j - i));
            i = j;
        }
    }
    const int64_t w = values[0], h = values[1], ncolors = values[2], cpp = values[3];
    const int64_t fileSize = int64_t(data.size());
    if (w <= 0 || h <= 0 || !PictureSizeOk(w, h, 4))
        XPMError("invalid size " + IntToStr(w) + " x " + IntToStr(h));
    if (ncolors <= 0)
        XPMError("no colours");
    if (cpp <= 0 || cpp > fileSize)
        XPMError("invalid characters per pixel " + IntToStr(cpp));
    // Each colour and each pixel takes text in the file: a header asking for more is refused
    // before anything is sized.
    if (ncolors * (cpp + 1) > fileSize || w * h * cpp > fileSize)
        XPMError("the file is shorter than its header says");

    std::vector<TColor> colors;
    std::unordered_map<std::string, int> bySymbol;
    for (int64_t i = 0; i < ncolors; ++i) {
        if (!lines.NextQuoted(line))
            XPMError("the file ends in the colour table");
        if (int64_t(line.size()) < 1 + cpp)
            XPMError("a colour line is shorter than its symbol");
        // A repeated symbol keeps its first colour, because emplace does not overwrite. The later
        // colour is still appended, so indexes and table stay in step.
        bySymbol.emplace(line.substr(1, size_t(cpp)), int(colors.size()));
        colors.push_back(ParseColor(line, int(cpp)));
    }

    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(int(w), int(h));
    // Rows the file does not hold stay black.
    for (int y = 0; y < h && lines.NextQuoted(line); ++y) {
        uint8_t* out = bmp.ScanLine(y);
        for (int64_t x = 0; x < w; ++x, out += 3) {
            // The 1 skips the opening quote: at two characters per pixel, pixel 3 starts at index
            // 7.
            const size_t at = size_t(1 + x * cpp);
            // The table cannot be empty here, since a colour count below 1 was refused above.
            TColor c = colors.back();  // a symbol found nowhere, or missing from a short row
            if (at + size_t(cpp) <= line.size()) {
                auto it = bySymbol.find(line.substr(at, size_t(cpp)));
                if (it != bySymbol.end())
                    c = colors[size_t(it->second)];
            }
            out[0] = GetBValue(c);
            out[1] = GetGValue(c);
            out[2] = GetRValue(c);
        }
    }
    return bmp;
}

void LoadXPMFile(const std::filesystem::path& fileName, TPicture& picture)
{
    // Decoding finishes before the picture is touched, so a file that raises an error leaves the
    // old graphic in place.
    TBitmap bmp = DecodeXPM(ReadFileBytes(fileName));
    picture.SetGraphic(std::make_unique<TBitmap>(std::move(bmp)));
}
