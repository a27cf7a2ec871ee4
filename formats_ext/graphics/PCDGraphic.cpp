/*
 * Recognises Photo-CD streams by their signature and loads one uncompressed 768 by 512 picture,
 * turned a quarter where the header's rotation bits are 1 or 3. LoadFromStream runs
 * ReadImageHeader first, because the rotation and the start sector of the pixel data depend on
 * what it stores in ImageProperties. Luma and two half-size chroma planes are then read in full,
 * the chroma is doubled in place by UpsampleByTwo, and the colour manager merges the planes row by
 * row into 24-bit pixels.
 */
#include "formats_ext/graphics/PCDGraphic.h"

#include <cstring>
#include <vector>

namespace {

constexpr int64_t kSector = 2048;
constexpr int64_t kHeaderBytes = 3 * kSector;
constexpr int kWidth = 768, kHeight = 512;
constexpr int kChromaWidth = kWidth / 2;
const char* const kFormatName = "PCD";
// Where the Base image starts, in sectors: an image pack's and, as read here, an overview pack's.
constexpr int64_t kImagePackBase = 96, kOverviewBase = 5;
// Per pair of rows: two luma rows and one row of each chroma plane.
constexpr int64_t kPairBytes = 2 * kWidth + 2 * kChromaWidth;

bool isOverview(const uint8_t* b) { return std::memcmp(b, "PCD_OPA", 7) == 0; }
// The signature opens the second sector, so the buffer must hold at least kSector + 3 bytes.
bool isImagePack(const uint8_t* b) { return std::memcmp(b + kSector, "PCD", 3) == 0; }

}  // namespace

bool TPCDGraphic::CanLoadStream(TStream& stream)
{
    uint8_t b[kSector + 3];
    return PeekBytes(stream, b, sizeof b, kHeaderBytes) && (isOverview(b) || isImagePack(b));
}

bool TPCDGraphic::ReadImageHeader(TStream& stream, uint32_t index)
{
    TExtendedGraphic::ReadImageHeader(stream, index);
    std::vector<uint8_t> b(kHeaderBytes);
    stream.ReadBuffer(b.data(), kHeaderBytes);
    const bool overview = isOverview(b.data());
    if (!overview && !isImagePack(b.data()))
        return false;
    TImageProperties& p = ImageProperties;
    // An overview pack is always described at the smallest size; otherwise the index is capped at
    // 5. Index 2 gives 192 << 2 = 768 by 128 << 2 = 512, and index 5 gives 6144 by 4096.
    const uint32_t resolution = overview ? 0 : std::min<uint32_t>(index, 5);
    p.Overview = overview;
    p.Rotation = b[3586] & 3;
    p.Width = 192 << resolution;
    p.Height = 128 << resolution;
    if (p.Rotation == 1 || p.Rotation == 3)
        std::swap(p.Width, p.Height);
    p.ColorScheme = csPhotoYCC;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
    p.BitsPerPixel = 24;
    p.Compression = resolution < 3 ? ctNone : ctPCDHuffmann;
    // Stored high byte first: bytes 1 and 2 give 258.
    p.ImageCount = uint16_t(b[10] << 8 | b[11]);
    return true;
}

// Doubles a width by height plane in place. The stride must be at least 2 * width and the plane
// must have room for 2 * height rows.
void UpsampleByTwo(int width, int height, int stride, uint8_t* plane)
{
    if (width <= 0 || height <= 0)
        return;
    const size_t s = size_t(stride);
    // Rows from the bottom and samples from the right, so no source sample is overwritten
    // before it is read.
    for (int r = height - 1; r >= 0; --r) {
        const uint8_t* src = plane + size_t(r) * s;
        uint8_t* dst = plane + size_t(2 * r) * s;
        for (int x = width - 1; x >= 0; --x) {
            const int a = src[x];
            // The last sample has no right neighbour and is repeated: 10, 20 becomes 10, 15, 20,
            // 20.
            const int b = x + 1 < width ? src[x + 1] : a;
            dst[2 * x + 1] = uint8_t((a + b + 1) / 2);
            dst[2 * x] = uint8_t(a);
        }
    }
    const int w2 = 2 * width;
    // The even rows are complete now, so each odd row is averaged from the rows above and below.
    // Odd columns go back to the four source samples around them instead of averaging values that
    // were already rounded.
    for (int r = 0; r + 1 < height; ++r) {
        const uint8_t* a = plane + size_t(2 * r) * s;
        const uint8_t* b = a + 2 * s;
        uint8_t* mid = plane + size_t(2 * r + 1) * s;
        for (int x = 0; x + 2 < w2; x += 2) {
            mid[x] = uint8_t((a[x] + b[x] + 1) / 2);
            mid[x + 1] = uint8_t((a[x] + a[x + 2] + b[x] + b[x + 2] + 2) / 4);
        }
        mid[w2 - 2] = uint8_t((a[w2 - 2] + b[w2 - 2] + 1) / 2);
        mid[w2 - 1] = uint8_t((a[w2 - 1] + b[w2 - 1] + 1) / 2);
    }
    // The bottom row has nothing below it to average with, so it copies the row above.
    std::memcpy(plane + size_t(2 * height - 1) * s, plane + size_t(2 * height - 2) * s, size_t(w2));
}

void TPCDGraphic::LoadFromStream(TStream& stream)
{
    TLoadGuard guard(*this);
    basePosition_ = stream.Position();
    // A stream without either signature holds no picture: that is an error, not an empty image.
    if (!ReadImageHeader(stream, 2))
        RaiseGraphicErrorFmt(gesInvalidImage, {kFormatName});
    // Sector offsets count from where the picture began, so it may sit anywhere inside a larger
    // stream.
    stream.SetPosition(basePosition_);
    progressRect_ = Rect(0, 0, kWidth, 1);
    Progress(psStarting, 0, false, "Preparing...");
    // Replaces the header's size, which may be swapped for rotation or be the overview's 192 by
    // 128: the block read below is always 768 by 512, stored unrotated.
    ImageProperties.Width = kWidth;
    ImageProperties.Height = kHeight;
    const int64_t start = basePosition_ + (ImageProperties.Overview ? kOverviewBase : kImagePackBase) * kSector;
    // 256 pairs of 2304 bytes make 589824 bytes; a shorter stream is refused before any plane is
    // allocated.
    if (start + kPairBytes * (kHeight / 2) > stream.Size())
        throw EReadError("Stream read error");
    stream.SetPosition(start);

    TColorManager& cm = colorManager_;
    cm.SourceOptions = 0;
    cm.TargetOptions = 0;
    cm.SetSourceColorScheme(csPhotoYCC);
    cm.SetSourceSampleBits(8);
    cm.SetSourceSampleCount(3);
    cm.SetTargetColorScheme(csBGR);
    cm.SetTargetSampleBits(8);
    cm.SetTargetSampleCount(3);
    cm.SetYCbCr({0.2125f, 0.7154f, 0.0721f}, 2, 2);
    Progress(psEnding, 0, false);

    const size_t planeBytes = size_t(kWidth) * kHeight;
    std::vector<uint8_t> luma(planeBytes), c1(planeBytes), c2(planeBytes);
    Progress(psStarting, 0, false, "Loading data...");
    for (int pair = 0; pair < kHeight / 2; ++pair) {
        stream.ReadBuffer(&luma[size_t(2 * pair) * kWidth], 2 * kWidth);
        // Chroma rows keep the full row distance, so the planes can be doubled in place.
        stream.ReadBuffer(&c1[size_t(pair) * kWidth], kChromaWidth);
        stream.ReadBuffer(&c2[size_t(pair) * kWidth], kChromaWidth);
        Progress(psRunning, uint8_t(pair * 100 / (kHeight / 2)), false);
    }
    Progress(psEnding, 0, false);

    Progress(psStarting, 0, false, "Upsampling...");
    // Afterwards the chroma planes match luma in size, so one offset addresses all three in the
    // conversion loop.
    UpsampleByTwo(kChromaWidth, kHeight / 2, kWidth, c1.data());
    Progress(psRunning, 40, false);
    UpsampleByTwo(kChromaWidth, kHeight / 2, kWidth, c2.data());
    Progress(psEnding, 100, false);

    Progress(psStarting, 0, false, "Transfering...");
    const uint8_t rotation = ImageProperties.Rotation;
    const bool upright = rotation == 1 || rotation == 3;
    SetPixelFormat(pf24bit);
    SetSize(upright ? kHeight : kWidth, upright ? kWidth : kHeight);
    std::vector<uint8_t> row(upright ? size_t(kWidth) * 3 : 0);
    for (int y = 0; y < kHeight; ++y) {
        const size_t at = size_t(y) * kWidth;
        const std::vector<const void*> sources{&luma[at], &c1[at], &c2[at]};
        if (!upright) {
            cm.ConvertLine(sources, ScanLine(y), kWidth);
        } else {
            cm.ConvertLine(sources, row.data(), kWidth);
            for (int x = 0; x < kWidth; ++x) {
                // Rotation 1 turns counter-clockwise: the first stored pixel lands at the bottom
                // left. Rotation 3 turns clockwise and puts it at the top right.
                uint8_t* pixel = rotation == 1 ? ScanLine(kWidth - 1 - x) + 3 * y
                                               : ScanLine(x) + 3 * (kHeight - 1 - y);
                std::memcpy(pixel, &row[3 * size_t(x)], 3);
            }
        }
        RowProgress(y, kHeight);
    }
    Progress(psEnding, 100, false);
    guard.Commit();
}
