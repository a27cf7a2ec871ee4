// The extended graphics: readers of raster formats the class library does not know, all derived
// from one bitmap class, and the list that registers them in the picture registry.
// This library sits below imaging/: it uses only the class-library stand-ins, zlib and libjpeg.
#pragma once

#include "formats_ext/graphics/GraphicColor.h"
#include "platform/classlib/Graphics.h"
#include "platform/classlib/Types.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Image property flags.
enum TImageFlag : uint8_t {
    ifTiled = 1,
    ifBigEndian = 2,
    ifMinIsWhite = 4,
    ifReversed = 8,  // bits of each byte in reversed order (TIFF fill order 2)
    ifGamma = 16,    // gamma correction applied during loading
};

// Compression codes; the numbers are fixed.
enum TCompressionType : uint8_t {
    ctUnknown = 0,
    ctNone = 1,
    ctRLE = 2,  // the format's own run-length kind
    ctPackedBits = 3,
    ctLZW = 4,
    ctFax3 = 5,
    ctFaxRLE = 6,
    ctFax4 = 7,
    ctFaxRLEW = 8,
    ctLZ77 = 9,
    ctJPEG = 10,
    ctOJPEG = 11,
    ctThunderscan = 12,
    ctNext = 13,
    ctIT8CTPAD = 14,
    ctIT8LW = 15,
    ctIT8MP = 16,
    ctIT8BL = 17,
    ctPixarFilm = 18,
    ctPixarLog = 19,
    ctDCS = 20,
    ctJBIG = 21,
    ctPCDHuffmann = 22,
};

// The header facts of one image; fields a format does not have stay zero.
struct TImageProperties {
    uint32_t Version = 0;
    uint8_t Options = 0;  // TImageFlag bits
    int32_t Width = 0;
    int32_t Height = 0;
    uint8_t ColorScheme = csUnknown;
    uint8_t BitsPerSample = 0;
    uint8_t SamplesPerPixel = 0;
    uint8_t BitsPerPixel = 0;
    uint8_t Compression = ctUnknown;
    float FileGamma = 0;
    float XResolution = 0;
    float YResolution = 0;
    bool Interlaced = false;
    bool HasAlpha = false;
    uint32_t FirstIFD = 0;
    uint32_t PlanarConfig = 0;
    uint32_t CurrentRow = 0;
    uint32_t TileWidth = 0;
    uint32_t TileLength = 0;
    uint32_t BytesPerLine = 0;
    std::vector<uint32_t> RowsPerStrip;
    std::vector<uint8_t> YCbCrSubSampling;
    std::vector<uint8_t> JPEGTables;
    uint32_t CurrentStrip = 0;
    uint32_t StripCount = 0;
    uint32_t Predictor = 0;
    bool Overview = false;
    uint8_t Rotation = 0;
    uint16_t ImageCount = 0;
    bool BottomUp = false;
    uint8_t Channels = 0;
    uint8_t FilterMode = 0;
};

class TExtendedGraphic : public TBitmap {
public:
    TExtendedGraphic() = default;
    const char* ClassName() const override { return "TExtendedGraphic"; }

    // From another extended graphic the image properties come along; then the bitmap is copied.
    void Assign(const TGraphic& source) override;

    // Opens the file read-only and asks CanLoadStream.
    bool CanLoadFile(const std::filesystem::path& file);
    // True when the bytes at the stream's position look like this class's format; the position
    // is restored. Nothing in the program calls it: the format is chosen by extension.
    virtual bool CanLoadStream(TStream& stream);
    // Reads the header of image number index at the stream's position into ImageProperties. The
    // base clears the properties (file gamma 1.0) and answers false; every override calls it first.
    virtual bool ReadImageHeader(TStream& stream, uint32_t index);

    TColorManager& ColorManager() { return colorManager_; }
    TImageProperties ImageProperties;

protected:
    // Empties the bitmap for a load and gives the old picture and properties back unless the load
    // commits: a reader that fails leaves the object as it was.
    class TLoadGuard {
    public:
        explicit TLoadGuard(TExtendedGraphic& graphic);
        ~TLoadGuard();
        TLoadGuard(const TLoadGuard&) = delete;
        TLoadGuard& operator=(const TLoadGuard&) = delete;
        void Commit() { committed_ = true; }

    private:
        TExtendedGraphic& graphic_;
        TBitmap oldBitmap_;
        TImageProperties oldProperties_;
        bool committed_ = false;
    };

    void Progress(TProgressStage stage, uint8_t percent, bool redraw, const std::string& message = {});
    // A running event for row of height rows that moves the progress rectangle down one row.
    void RowProgress(int row, int height);

    TColorManager colorManager_;
    int64_t basePosition_ = 0;
    TStream* stream_ = nullptr;
    TRect progressRect_{};
};

[[noreturn]] void RaiseGraphicError(const std::string& message);
// Replaces each %s of the format with the next argument.
[[noreturn]] void RaiseGraphicErrorFmt(const std::string& format, const std::vector<std::string>& arguments);
// Reads count bytes at the stream's position when more than least bytes remain, and puts the
// position back: how every format test looks at a header.
bool PeekBytes(TStream& stream, void* buffer, int64_t count, int64_t least);
// Reverse the byte order in place (count at least 1).
void ReverseWords(uint16_t* words, size_t count);
void ReverseLongs(uint32_t* values, size_t count);
uint32_t ReverseLong(uint32_t value);

// Message texts of the readers; %s takes the format name.
extern const char* const gesInvalidImage;
extern const char* const gesInvalidColorFormat;
extern const char* const gesStreamReadError;
extern const char* const gesUnsupportedFeature;
extern const char* const gesInvalidCRC;
extern const char* const gesCompression;
extern const char* const gesExtraCompressedData;
extern const char* const gesInvalidPalette;
extern const char* const gesUnknownCriticalChunk;
extern const char* const gesRegistration;

// A graphic class as the picture registry knows it: its name (unique in the registry, so the
// extended PCX reader needs a name of its own beside the imaging/ loaders' TPCXGraphic) and a factory.
struct TGraphicClass {
    std::string Name;
    std::function<std::unique_ptr<TGraphic>()> Create;
};

template <class T>
TGraphicClass GraphicClassOf()
{
    return TGraphicClass{T().ClassName(), [] { return std::make_unique<T>(); }};
}

// Format-type bits, stored only.
enum TFormatType : uint8_t { ftLayered = 2, ftMultiImage = 4, ftRaster = 8, ftVector = 16 };

struct TClassEntry {
    TGraphicClass GraphicClass;
    std::string Description;
    int Count = 0;
};

struct TExtensionEntry {
    std::string Extension;  // without dot, compared case-insensitively
    std::string Description;
    uint8_t FormatTypes = 0;
    TClassEntry* ClassReference = nullptr;
};

class TFileFormatList {
public:
    TFileFormatList() = default;
    ~TFileFormatList();
    TFileFormatList(const TFileFormatList&) = delete;
    TFileFormatList& operator=(const TFileFormatList&) = delete;

    // Lists the extension and registers it in the picture registry. An extension already listed
    // raises "Attempt to register %s twice." unless replace is set. flag is not read.
    void AddFormat(const std::string& extension, const std::string& commonDescription,
                   const std::string& individualDescription, uint8_t formatTypes, bool replace, int flag,
                   const TGraphicClass& graphicClass);
    // With an extension, that extension; with an empty one, every extension of the class.
    void RemoveFormat(const std::string& extension, const std::string& className);
    int IndexOfExtension(const std::string& extension) const;
    int IndexOfClass(const std::string& className) const;
    // Unregisters every listed class from the picture registry and drops all entries.
    void RemoveAll();

    const std::vector<std::unique_ptr<TExtensionEntry>>& Extensions() const { return extensions_; }
    const std::vector<std::unique_ptr<TClassEntry>>& Classes() const { return classes_; }

private:
    TClassEntry* bindClass(const TGraphicClass& graphicClass, const std::string& commonDescription);
    void releaseClass(TClassEntry* entry, bool unregister);
    std::vector<std::unique_ptr<TClassEntry>> classes_;
    std::vector<std::unique_ptr<TExtensionEntry>> extensions_;
};

// The class-library graphics that live above this library and are registered again here.
struct TClassLibraryGraphics {
    TGraphicClass Icon;
    TGraphicClass Metafile;
};

// The single list; null before RegisterExtendedFormats and after the last UnregisterExtendedFormats.
TFileFormatList* GraphicFormatRegistry();
// Registers the whole table once (a counter pairs the calls); the picture registry's latest
// registration wins, so this runs after the imaging/ loaders' classes and before the plug-in scan.
void RegisterExtendedFormats(const TClassLibraryGraphics& classLibrary);
void UnregisterExtendedFormats();
