/*
 * Turns a 24- or 32-bit bitmap into an uncompressed SGI image: a 512-byte header with big-endian
 * fields, then one whole plane per channel. SaveSGI encodes the picture completely in memory
 * before it creates the target, so a graphic of the wrong class, depth or size throws while an
 * existing file is still untouched.
 */
#include "imaging/SGIWriter.h"

#include "platform/filestreams/ByteOrder.h"

std::vector<uint8_t> EncodeSGI(const TBitmap& bitmap)
{
    int channels;
    if (bitmap.PixelFormat() == pf24bit)
        channels = 3;
    else if (bitmap.PixelFormat() == pf32bit)
        channels = 4;
    else
        // The format would allow it, but an empty file reported as saved helps nobody.
        throw EInvalidGraphic("SGI: unsupported pixel format (24 or 32 bits per pixel needed)");
    const int w = bitmap.Width(), h = bitmap.Height();
    // The header stores each side in 16 bits, so 65535 is the largest that fits.
    if (w < 1 || h < 1 || w > 0xFFFF || h > 0xFFFF)
        throw EInvalidGraphic("SGI: invalid image size " + std::to_string(w) + " x " + std::to_string(h));
    const size_t plane = size_t(w) * size_t(h);
    std::vector<uint8_t> out(512 + plane * size_t(channels), 0);
    PutBE16(&out[0], 474);
    out[2] = 0;
    out[3] = 1;
    PutBE16(&out[4], 3);
    PutBE16(&out[6], uint32_t(w));
    PutBE16(&out[8], uint32_t(h));
    PutBE16(&out[10], uint32_t(channels));
    PutBE32(&out[12], 0);
    PutBE32(&out[16], 255);
    // Planes red, green, blue (, alpha), rows bottom to top.
    static const int kByteOfChannel[4] = {2, 1, 0, 3};
    for (int c = 0; c < channels; ++c) {
        uint8_t* d = &out[512 + plane * size_t(c)];
        for (int y = h - 1; y >= 0; --y) {
            const uint8_t* s = bitmap.ScanLine(y) + kByteOfChannel[c];
            // channels is also the source's bytes per pixel, so the step stays on one colour: in a
            // 24-bit row, red comes from offsets 2, 5, 8.
            for (int x = 0; x < w; ++x, s += channels)
                *d++ = *s;
        }
    }
    return out;
}

void SaveSGI(const std::filesystem::path& file, const TGraphic& graphic)
{
    const auto* bitmap = dynamic_cast<const TBitmap*>(&graphic);
    if (!bitmap)
        throw EInvalidGraphic(std::string("SGI: cannot write a ") + graphic.ClassName());
    const std::vector<uint8_t> bytes = EncodeSGI(*bitmap);
    TFileStream out(file, fmCreate);
    out.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    out.Flush();
}
