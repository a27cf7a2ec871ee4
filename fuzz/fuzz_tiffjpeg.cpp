// JPEG-compressed TIFF strips through the libjpeg decompressor: the properties the TIFF reader
// would pass come first, then the JPEG tables, then one strip.
#include "DecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzdecoder::Input in{data, size};
    TImageProperties p;
    p.Width = int32_t(in.take(2) & 0xFFF);
    p.Height = int32_t(in.take(1));
    p.RowsPerStrip = {in.take(1)};
    const uint8_t flags = uint8_t(in.take(1));
    static const uint8_t kSampling[4] = {1, 2, 4, 1};
    p.ColorScheme = (flags & 1) ? csYCbCr : csRGB;
    p.YCbCrSubSampling = {kSampling[(flags >> 1) & 3], kSampling[(flags >> 3) & 3]};
    p.PlanarConfig = (flags & 32) ? 2 : 1;
    p.SamplesPerPixel = uint8_t(1 + (in.take(1) & 3));
    p.BitsPerSample = (flags & 64) ? 12 : 8;
    p.BytesPerLine = uint32_t((int64_t(p.Width) * p.SamplesPerPixel * p.BitsPerSample + 7) / 8);
    const size_t tables = std::min<size_t>(in.take(2), in.size);
    p.JPEGTables.assign(in.data, in.data + tables);
    in.data += tables;
    in.size -= tables;
    const int64_t rows = std::min<int64_t>(p.RowsPerStrip[0], p.Height);
    TTIFFJPEGDecoder decoder(p);
    fuzzdecoder::run(decoder, in, rows * p.BytesPerLine, rows * p.BytesPerLine);
    return 0;
}
