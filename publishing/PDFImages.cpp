// PDF image XObjects (deflated RGB, JPEG, CCITT fax) and the CCITT T.4/T.6 encoder.
#include "publishing/PDF.h"

#include "platform/classlib/JPEG.h"
#include "publishing/Transparency.h"

#include <zlib.h>

#include <cstdlib>

namespace {

// ---- CCITT code tables (ITU-T T.4) --------------------------------------------------------------

struct TCode {
    // The code sits in the low bits, and Length keeps the leading zeros the value cannot show:
    // 0111 is stored as 7 with length 4. The longest code in the tables has 13 bits.
    uint16_t Bits;
    uint8_t Length;
};

// Codes as written: the bits of a code string, most significant first.
constexpr TCode C(const char* s)
{
    uint16_t bits = 0;
    uint8_t n = 0;
    // n is both index and bit count: C("011") passes through 0, 1 and 3 and ends with length 3.
    for (; s[n]; ++n)
        bits = uint16_t(bits << 1 | (s[n] == '1'));
    return {bits, n};
}

// Indexed by run length, 0 to 63. Entry 0 is needed too: for a row that starts black, and to close
// a run that is an exact multiple of 64.
constexpr TCode kWhiteTerm[64] = {
    C("00110101"), C("000111"),   C("0111"),     C("1000"),     C("1011"),     C("1100"),     C("1110"),
    C("1111"),     C("10011"),    C("10100"),    C("00111"),    C("01000"),    C("001000"),   C("000011"),
    C("110100"),   C("110101"),   C("101010"),   C("101011"),   C("0100111"),  C("0001100"),  C("0001000"),
    C("0010111"),  C("0000011"),  C("0000100"),  C("0101000"),  C("0101011"),  C("0010011"),  C("0100100"),
    C("0011000"),  C("00000010"), C("00000011"), C("00011010"), C("00011011"), C("00010010"), C("00010011"),
    C("00010100"), C("00010101"), C("00010110"), C("00010111"), C("00101000"), C("00101001"), C("00101010"),
    C("00101011"), C("00101100"), C("00101101"), C("00000100"), C("00000101"), C("00001010"), C("00001011"),
    C("01010010"), C("01010011"), C("01010100"), C("01010101"), C("00100100"), C("00100101"), C("01011000"),
    C("01011001"), C("01011010"), C("01011011"), C("01001010"), C("01001011"), C("00110010"), C("00110011"),
    C("00110100")};

constexpr TCode kBlackTerm[64] = {
    C("0000110111"),   C("010"),          C("11"),           C("10"),           C("011"),
    C("0011"),         C("0010"),         C("00011"),        C("000101"),       C("000100"),
    C("0000100"),      C("0000101"),      C("0000111"),      C("00000100"),     C("00000111"),
    C("000011000"),    C("0000010111"),   C("0000011000"),   C("0000001000"),   C("00001100111"),
    C("00001101000"),  C("00001101100"),  C("00000110111"),  C("00000101000"),  C("00000010111"),
    C("00000011000"),  C("000011001010"), C("000011001011"), C("000011001100"), C("000011001101"),
    C("000001101000"), C("000001101001"), C("000001101010"), C("000001101011"), C("000011010010"),
    C("000011010011"), C("000011010100"), C("000011010101"), C("000011010110"), C("000011010111"),
    C("000001101100"), C("000001101101"), C("000011011010"), C("000011011011"), C("000001010100"),
    C("000001010101"), C("000001010110"), C("000001010111"), C("000001100100"), C("000001100101"),
    C("000001010010"), C("000001010011"), C("000000100100"), C("000000110111"), C("000000111000"),
    C("000000100111"), C("000000101000"), C("000001011000"), C("000001011001"), C("000000101011"),
    C("000000101100"), C("000001011010"), C("000001100110"), C("000001100111")};

// Make-up codes for 64, 128, ... 1728.
constexpr TCode kWhiteMakeUp[27] = {
    C("11011"),     C("10010"),     C("010111"),    C("0110111"),   C("00110110"),  C("00110111"),
    C("01100100"),  C("01100101"),  C("01101000"),  C("01100111"),  C("011001100"), C("011001101"),
    C("011010010"), C("011010011"), C("011010100"), C("011010101"), C("011010110"), C("011010111"),
    C("011011000"), C("011011001"), C("011011010"), C("011011011"), C("010011000"), C("010011001"),
    C("010011010"), C("011000"),    C("010011011")};

constexpr TCode kBlackMakeUp[27] = {
    C("0000001111"),    C("000011001000"),  C("000011001001"),  C("000001011011"),  C("000000110011"),
    C("000000110100"),  C("000000110101"),  C("0000001101100"), C("0000001101101"), C("0000001001010"),
    C("0000001001011"), C("0000001001100"), C("0000001001101"), C("0000001110010"), C("0000001110011"),
    C("0000001110100"), C("0000001110101"), C("0000001110110"), C("0000001110111"), C("0000001010010"),
    C("0000001010011"), C("0000001010100"), C("0000001010101"), C("0000001011010"), C("0000001011011"),
    C("0000001100100"), C("0000001100101")};

// Make-up codes shared by both colours for 1792, 1856, ... 2560.
constexpr TCode kExtendedMakeUp[13] = {
    C("00000001000"),  C("00000001100"),  C("00000001101"),  C("000000010010"), C("000000010011"),
    C("000000010100"), C("000000010101"), C("000000010110"), C("000000010111"), C("000000011100"),
    C("000000011101"), C("000000011110"), C("000000011111")};

constexpr TCode kEOL = C("000000000001");
constexpr TCode kPass = C("0001");
constexpr TCode kHorizontal = C("001");
// Vertical codes by a1 - b1 + 3.
constexpr TCode kVertical[7] = {C("0000010"), C("000010"), C("010"), C("1"), C("011"), C("000011"), C("0000011")};

class TCCITTCompression {
public:
    // output is held by reference and appended to, so it must outlive the encoder. reference_
    // starts all white: the imaginary row above the first one, which two-dimensional coding
    // compares with.
    TCCITTCompression(std::vector<uint8_t>& output, int mode, int width)
        : out_(output), mode_(mode), width_(width), reference_(size_t(width), 0)
    {
    }

    // row: one byte per pixel, 0 white, 1 black.
    void EncodeRow(const std::vector<uint8_t>& row)
    {
        // Mode 0 codes a row by itself and leaves reference_ alone. Modes 1 and 2 code it against
        // the row above.
        if (mode_ == 0) {
            encode1D(row);
            return;
        }
        if (mode_ == 1) {
            put(kEOL);
            // The tag bit after the end-of-line code: 0 announces a two-dimensional row.
            putBits(0, 1);
        }
        encode2D(row);
        // Has to follow encode2D, which still needs the row above.
        reference_ = row;
    }

    void Finish()
    {
        // Two end-of-line codes in a row are the end-of-block mark of T.6.
        if (mode_ == 2) {
            put(kEOL);
            put(kEOL);
        }
        // The decoder's default /EndOfBlock true looks for the end of the block after the rows:
        // without one, a reader may lose a last row that ends on a byte boundary.
        if (mode_ == 0)
            for (int i = 0; i < 6; ++i)
                put(kEOL);
        // free_ is 8 when no bits are waiting. Otherwise the last byte goes out with its unused
        // low bits at 0.
        if (free_ != 8)
            out_.push_back(buffer_);
        buffer_ = 0;
        free_ = 8;
    }

private:
    // Fills bytes from the top bit down and splits a code where a byte ends. With 3 bits free, the
    // code 10110 puts 101 into this byte, sends it out, and places 10 at the top of the next.
    // Between calls free_ stays within 1 to 8.
    void putBits(uint32_t bits, int length)
    {
        while (length > 0) {
            int take = std::min(length, free_);
            uint32_t part = (bits >> (length - take)) & ((1u << take) - 1);
            buffer_ = uint8_t(buffer_ | part << (free_ - take));
            free_ -= take;
            length -= take;
            if (free_ == 0) {
                out_.push_back(buffer_);
                buffer_ = 0;
                free_ = 8;
            }
        }
    }
    void put(TCode code) { putBits(code.Bits, code.Length); }

    void putRun(int run, bool black)
    {
        // 2624 is 2560 + 64. Stopping below it keeps units at 40 or less, the last entry of the
        // shared table. A run of 2600 skips this loop, takes make-up code 2560 and ends with the
        // code for 40.
        while (run >= 2624) {
            put(kExtendedMakeUp[12]);
            run -= 2560;
        }
        if (run >= 64) {
            const int units = run / 64;  // 1..40
            if (units >= 28)
                put(kExtendedMakeUp[units - 28]);
            else
                put(black ? kBlackMakeUp[units - 1] : kWhiteMakeUp[units - 1]);
            run -= units * 64;
        }
        // Written even when nothing is left, since the terminating code is what ends a run: 64 is
        // the make-up code for 64 followed by the code for 0.
        put((black ? kBlackTerm : kWhiteTerm)[run]);
    }

    void encode1D(const std::vector<uint8_t>& row)
    {
        // A coded row begins with white, so one that starts black opens with a white run of 0:
        // pixels 1, 1, 0 give white 0, black 2, white 1.
        int x = 0;
        uint8_t colour = 0;
        while (x < width_) {
            int end = x;
            while (end < width_ && row[size_t(end)] == colour)
                ++end;
            putRun(end - x, colour);
            x = end;
            colour ^= 1;
        }
    }

    // The first changing element after x (a pixel whose colour differs from the one before it,
    // with an imaginary white pixel before the row); width when there is none.
    int nextChange(const std::vector<uint8_t>& line, int x) const
    {
        if (x >= width_)
            return width_;
        int i = x < 0 ? 0 : x + 1;
        uint8_t before = i == 0 ? 0 : line[size_t(i - 1)];
        for (; i < width_; ++i) {
            if (line[size_t(i)] != before)
                return i;
        }
        return width_;
    }

    void encode2D(const std::vector<uint8_t>& row)
    {
        // A position before the row, so that a change at pixel 0 can still be found.
        int a0 = -1;
        uint8_t colour = 0;
        // With a white reference row of 8 and the row 0 0 0 1 1 0 0 0, a1 is 3 and b1 is 8, too
        // far apart for a vertical code, so white 3 and black 2 are written and a0 becomes 5. Then
        // a1 and b1 are both 8, and the single bit 1 ends the row.
        while (a0 < width_) {
            int a1 = nextChange(row, a0);
            int b1 = nextChange(reference_, a0);
            // b1 has to be a change away from the current colour. Changes alternate, so when the
            // first one found goes to the current colour, the next one fits.
            if (b1 < width_ && reference_[size_t(b1)] == colour)
                b1 = nextChange(reference_, b1);
            int b2 = nextChange(reference_, b1);
            // The reference run from b1 to b2 ends before this row changes, so it is passed over.
            // The colour stays, because the row's own run goes on.
            if (b2 < a1) {
                put(kPass);
                a0 = b2;
            } else if (std::abs(a1 - b1) <= 3) {
                put(kVertical[a1 - b1 + 3]);
                a0 = a1;
                colour ^= 1;
            } else {
                // Two runs are coded at once, which brings the colour back to what it was. The max
                // makes the first run count from pixel 0 while a0 is still -1.
                int a2 = nextChange(row, a1);
                put(kHorizontal);
                putRun(a1 - std::max(a0, 0), colour);
                putRun(a2 - a1, !colour);
                a0 = a2;
            }
        }
    }

    std::vector<uint8_t>& out_;
    int mode_, width_;
    std::vector<uint8_t> reference_;
    uint8_t buffer_ = 0;
    int free_ = 8;
};

void deflateRows(const TBitmap& source, std::vector<uint8_t>& out)
{
    TBitmap bitmap(source);
    bitmap.SetPixelFormat(pf24bit);
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK)
        throw TPDFException("Cannot compress image");
    const size_t rowBytes = size_t(bitmap.Width()) * 3;
    std::vector<uint8_t> row(rowBytes);
    std::vector<uint8_t> chunk(1 << 16);
    auto pump = [&](int flush) {
        // Repeats while deflate fills the whole chunk. Room left over means it has taken in all
        // the input, or with Z_FINISH ended the stream, so the row buffer can be refilled once
        // pump returns.
        do {
            z.next_out = chunk.data();
            z.avail_out = uInt(chunk.size());
            int rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) {
                // No destructor frees the memory behind z, so it is released before the throw.
                deflateEnd(&z);
                throw TPDFException("Cannot compress image");
            }
            out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* s = bitmap.ScanLine(y);
        // Scan lines hold blue, green, red; /DeviceRGB expects red first.
        for (size_t x = 0; x < rowBytes; x += 3) {
            row[x] = s[x + 2];
            row[x + 1] = s[x + 1];
            row[x + 2] = s[x];
        }
        z.next_in = row.data();
        z.avail_in = uInt(rowBytes);
        pump(Z_NO_FLUSH);
    }
    pump(Z_FINISH);
    deflateEnd(&z);
}

// The number of colour components and whether the frame is baseline/extended sequential, from
// the first start-of-frame marker; false when none is found.
bool jpegFrame(const std::vector<uint8_t>& data, int& components, bool& sequential)
{
    // Starts after the two-byte start-of-image marker.
    size_t i = 2;
    while (i + 4 <= data.size()) {
        if (data[i] != 0xFF) {
            ++i;
            continue;
        }
        uint8_t marker = data[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        size_t length = size_t(data[i + 2]) << 8 | data[i + 3];
        // C4, C8 and CC lie in the range without starting a frame: Huffman tables, a reserved
        // marker and arithmetic coding conditions.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (i + 9 >= data.size())
                return false;
            // Marker and length take 4 bytes, precision 1, height and width 2 each, which puts the
            // component count at offset 9.
            components = data[i + 9];
            sequential = marker == 0xC0 || marker == 0xC1;
            return true;
        }
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
        // followed by one at 20. Even a length of 0 moves on by 2, so the loop ends.
        i += 2 + length;
    }
    return false;
}

}  // namespace

void CompressCCITT(const TBitmap& bitmap, std::vector<uint8_t>& output, int mode)
{
    if (bitmap.PixelFormat() != pf1bit)
        throw Exception("Not b/w image.");
    if (bitmap.Width() == 0 || bitmap.Height() == 0)
        return;
    // Set bits are white when palette entry 1 is the lighter one (the usual black-and-white
    // palette); a bitmap whose palette runs the other way is coded with its colours as shown.
    bool setIsWhite = true;
    const auto& palette = bitmap.Palette();
    if (palette.size() >= 2) {
        // Brightness in whole thousandths. Two equally light entries leave set bits white.
        auto light = [](const TRGBQuad& q) { return q.rgbRed * 299 + q.rgbGreen * 587 + q.rgbBlue * 114; };
        setIsWhite = light(palette[1]) >= light(palette[0]);
    }
    TCCITTCompression encoder(output, mode, bitmap.Width());
    std::vector<uint8_t> row(size_t(bitmap.Width()));
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* s = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            // The leftmost pixel is the top bit of its byte: x = 10 is bit 5 of byte 1.
            bool set = (s[x >> 3] >> (7 - (x & 7))) & 1;
            row[size_t(x)] = set == setIsWhite ? 0 : 1;
        }
        encoder.EncodeRow(row);
    }
    encoder.Finish();
}

bool SequentialJPEG(const std::vector<uint8_t>& data)
{
    int components = 0;
    bool sequential = false;
    return jpegFrame(data, components, sequential) && sequential;
}

// ---- TPDFImage ----------------------------------------------------------------------------------

TPDFImage::TPDFImage(int width, int height, std::vector<uint8_t> jpegData)
    : Kind(1), Width(width), Height(height), BitsPerComponent(8), Data(std::move(jpegData))
{
}

// Kind 0 deflates RGB, 1 stores JPEG, and 2 to 4 are CCITT modes 0 to 2. document may be null;
// JPEG quality is then 80.
TPDFImage::TPDFImage(const TGraphic& graphic, TPDFDocument* document, int kind) : Kind(kind)
{
    const TBitmap* bitmap = dynamic_cast<const TBitmap*>(&graphic);
    const TJPEGImage* jpeg = dynamic_cast<const TJPEGImage*>(&graphic);
    if ((!bitmap && !jpeg) || kind < 0 || kind > 4)
        throw TPDFException("Not valid image.");
    Width = graphic.Width();
    Height = graphic.Height();
    // Transparent pixels lie on white paper, not on the black their colour bytes may hold.
    TBitmap flattened;
    if (bitmap && (bitmap->PixelFormat() == pf32bit || bitmap->Transparent()) && kind < 2) {
        // flattened is declared outside this block because bitmap points to it until the data is
        // encoded.
        flattened = *bitmap;
        FlattenTransparency(flattened, clWhite);
        bitmap = &flattened;
    } else if (bitmap && bitmap->PixelFormat() == pf1bit && bitmap->Transparent()) {
        flattened = *bitmap;
        ReduceToBlackAndWhite(flattened);
        bitmap = &flattened;
    }
    if (kind == 1) {
        const int quality = document ? document->JPEGQuality : 80;
        int components = 0;
        bool sequential = false;
        if (jpeg && !jpeg->Data().empty() && jpegFrame(jpeg->Data(), components, sequential) && sequential &&
            (components == 1 || components == 3)) {
            // A sequential JPEG of one or three components goes in as it is.
            Data = jpeg->Data();
            Gray = components == 1;
        } else if (jpeg) {
            // Progressive or CMYK data is decoded and compressed again as baseline RGB.
            TBitmap decoded;
            jpeg->DecodeTo(decoded);
            Gray = jpeg->Grayscale();
            Data = CompressJPEG(decoded, quality, false, Gray);
        } else {
            Data = CompressJPEG(*bitmap, quality, false, false);
        }
        BitsPerComponent = 8;
    } else if (kind == 0) {
        TBitmap copy;
        if (bitmap)
            copy = *bitmap;
        else
            jpeg->DecodeTo(copy);
        deflateRows(copy, Data);
        BitsPerComponent = 8;
    } else {
        if (!bitmap)
            throw TPDFException("CCITT compression work only for bitmap");
        // CompressCCITT throws for a bitmap that is not 1 bit deep, so colour images must be
        // reduced before they get here.
        CompressCCITT(*bitmap, Data, kind - 2);
        BitsPerComponent = 1;
    }
}

void TPDFImage::Save(TPDFDocument& d)
{
    // An image used several times is written once; later calls keep its ObjNumber.
    if (Written)
        return;
    ObjNumber = 0;
    d.BeginObj(ObjNumber);
    d.WriteString("/Type /XObject");
    d.WriteString("/Subtype /Image");
    d.WriteString(BitsPerComponent == 1 || Gray ? "/ColorSpace /DeviceGray" : "/ColorSpace /DeviceRGB");
    d.WriteString("/BitsPerComponent " + std::to_string(BitsPerComponent));
    d.WriteString("/Width " + std::to_string(Width));
    d.WriteString("/Height " + std::to_string(Height));
    d.WriteString(Kind == 0 ? "/Filter /FlateDecode" : Kind == 1 ? "/Filter /DCTDecode" : "/Filter [/CCITTFaxDecode]");
    d.WriteString("/Length " + std::to_string(Data.size()));
    // /K names the scheme to the decoder: 0, 1 and -1 for kinds 2, 3 and 4. By default it delivers
    // white as 1, which is white in /DeviceGray, so /BlackIs1 is not needed.
    if (Kind >= 2)
        d.WriteString(std::string("/DecodeParms [<</K ") + (Kind == 2 ? "0" : Kind == 3 ? "1" : "-1") +
                      " /Columns " + std::to_string(Width) + " /Rows " + std::to_string(Height) + ">>]");
    d.EndDict();
    d.BeginStream();
    d.EncryptStream(ObjNumber, Data);
    d.WriteBytes(Data.data(), Data.size());
    d.EndStream();
    d.EndObj();
    // The swap gives the memory back at once, which clear would not. Written then guards against a
    // second Save with no data left.
    std::vector<uint8_t>().swap(Data);
    Written = true;
}

// ---- TPDFImages ---------------------------------------------------------------------------------

TPDFImage& TPDFImages::Add(const TGraphic& graphic, int kind)
{
    return Add(std::make_unique<TPDFImage>(graphic, &document_, kind));
}

TPDFImage& TPDFImages::Add(std::unique_ptr<TPDFImage> image)
{
    // Named before the push, so the first image is Im0. The list holds pointers, so the returned
    // reference stays valid as it grows.
    image->ResourceName = "Im" + std::to_string(items_.size());
    items_.push_back(std::move(image));
    return *items_.back();
}
