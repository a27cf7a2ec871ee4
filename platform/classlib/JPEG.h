// Class-library stand-in: the JPEG graphic `TJPEGImage` over libjpeg-turbo's IJG API.
// It keeps the compressed bytes and a decoded bitmap, decoding or compressing on demand.
// libjpeg errors become EJPEG exceptions; warnings (damaged or truncated data) are ignored, so a
// truncated file shows what could be decoded. Nothing is printed and nothing exits.
#pragma once

#include "platform/classlib/Graphics.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

QN_DECLARE_EXCEPTION(EJPEG, EInvalidGraphic)

enum TJPEGPerformance : uint8_t { jpBestQuality, jpBestSpeed };
enum TJPEGScale : uint8_t { jsFullSize, jsHalf, jsQuarter, jsEighth };
enum TJPEGPixelFormat : uint8_t { jf24Bit, jf8Bit };

// Given the decoded size and whether the output is 8-bit grey (else 24-bit blue, green, red),
// returns the first row of a buffer the decoder fills and sets the distance between rows.
using TJPEGTarget = std::function<uint8_t*(int width, int height, bool gray, ptrdiff_t& stride)>;

class TJPEGImage : public TGraphic {
public:
    // Compression settings, used when the image is compressed from a bitmap.
    int CompressionQuality = 90;  // 1..100
    bool ProgressiveEncoding = false;
    // Decoding settings.
    TJPEGPerformance Performance = jpBestQuality;
    TJPEGScale Scale = jsFullSize;
    TJPEGPixelFormat PixelFormat = jf24Bit;

    const char* ClassName() const override { return "TJPEGImage"; }
    void Draw(QPainter& painter, const QRect& rect) const override;
    bool Empty() const override { return data_.empty() && bitmap_.Empty(); }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}

    // Reads the whole stream from its position as JPEG data and its header; the pixels are
    // decoded when first needed. EJPEG when the header cannot be read.
    void LoadFromStream(TStream& stream) override;
    void LoadFromBytes(std::vector<uint8_t> data);
    // Writes the compressed data, compressing the bitmap first when needed.
    void SaveToStream(TStream& stream) override;

    // A TJPEGImage is copied; a TBitmap becomes the picture to compress.
    void Assign(const TGraphic& source) override;
    void AssignTo(TBitmap& target) const override;

    // True for a single-component JPEG once loaded; when set before compressing, the image is
    // written as a single-component (greyscale) JPEG.
    bool Grayscale() const { return grayscale_; }
    void SetGrayscale(bool gray);
    bool Progressive() const { return progressive_; }

    // The decoded picture: 24-bit blue, green, red, or 8-bit with a grey ramp for greyscale files
    // (and for jf8Bit output).
    const TBitmap& Bitmap();
    // Decodes straight into target, without keeping a copy here.
    void DecodeTo(TBitmap& target) const;
    // Decodes into memory of the caller's own (a linear bitmap, for instance).
    void DecodeInto(const TJPEGTarget& allocate) const;
    // The same in 32 bits per pixel (blue, green, red, 255), the colour values exactly those of
    // the 24-bit decode. False, with nothing allocated or decoded, for a grey, CMYK or YCCK file or
    // one whose 32-bit picture would pass the size cap.
    bool DecodeIntoBGRA(const TJPEGTarget& allocate) const;
    // The decoder's first warning of the last decode (a truncated or damaged file decoded as far
    // as it goes); "" when the data was whole.
    const std::string& DecodeWarning() const { return warning_; }
    void DIBNeeded();
    void JPEGNeeded();
    void Compress();
    const std::vector<uint8_t>& Data() const { return data_; }

private:
    void readHeader();
    std::vector<uint8_t> data_;
    TBitmap bitmap_;
    bool haveBitmap_ = false;
    int width_ = 0, height_ = 0;
    bool grayscale_ = false;
    bool progressive_ = false;
    mutable std::string warning_;
};

// Compresses a bitmap (any pixel format) into JPEG bytes.
std::vector<uint8_t> CompressJPEG(const TBitmap& bitmap, int quality, bool progressive, bool grayscale);

// Decodes JPEG data as TJPEGImage::DecodeTo does (24-bit, full size, best quality; greyscale and
// CMYK data as their 24-bit pictures) and compresses it again as CompressJPEG(bitmap, quality,
// false, false) would, a band of rows at a time: the same bytes without the decoded picture in
// memory. Refuses what decoding into a bitmap would refuse, with the same exceptions. warning, when
// given, gets the decoder's first warning ("" when the data was whole).
std::vector<uint8_t> TranscodeJPEG(const uint8_t* data, size_t size, int quality, std::string* warning = nullptr);

struct TJPEGTranscode {
    std::vector<uint8_t> Data;
    int Width = 0, Height = 0;
    std::string Warning;
};
// TranscodeJPEG of a file read a block at a time, never whole; the file's errors are those of
// TJPEGImage::LoadFromFile.
TJPEGTranscode TranscodeJPEGFile(const std::filesystem::path& file, int quality);
