// TGIFImage: a whole GIF file in memory as a tree of objects (header with the global colour
// table, frames with their extensions, local tables and 8-bit pixels), its 87a/89a stream form,
// frame rendering and drawing. The animation painter lives in GIFPainter.h.
#pragma once

#include "imaging/GIFLZW.h"
#include "platform/classlib/Graphics.h"

#include <QRect>

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QMimeData;
class QPainter;
class TGIFImage;
class TGIFSubImage;
class TGIFPainter;

// Bytes a GIF is written into before it goes to the target stream in one write.
using TGIFOutput = std::vector<uint8_t>;

// Paint options.
enum : uint16_t {
    gpoThreaded = 0x0001,
    gpoTransparent = 0x0002,
    gpoAnimate = 0x0004,
    gpoLoop = 0x0008,
    gpoLoopForever = 0x0010,
    gpoCheckCanvas = 0x0020,
    gpoDirectDraw = 0x0040,
    gpoClearOnLoop = 0x0080,
    gpoTile = 0x0100,
    gpoDither = 0x0200,
    gpoAutoDither = 0x0400,
};
using TGIFDrawOptions = uint16_t;

enum TGIFSeverity : uint8_t { gsInfo, gsWarning, gsError };
enum TGIFVersion : uint8_t { gvUnknown = 0, gv87a, gv89a };

// Unit defaults copied by every new image. The GIF loader changes them at start-up and when it
// writes a 24-bit picture; the stores are atomic because a worker thread may construct an image
// at the same moment.
extern std::atomic<uint16_t> DefaultPaintOptions;
extern std::atomic<uint8_t> DefaultReductionKind;
extern std::atomic<int> DefaultReductionDepth;
extern std::atomic<uint8_t> DefaultDiffusionKind;
extern std::atomic<int> DefaultPainterPriority;
extern std::atomic<int> DefaultSpeedPercent;
// True when the screen shows at most 8 bits per pixel; measured once by InitGIFUnit.
extern std::atomic<bool> PaletteDisplay;

// The most pixel bytes all frames of one image may hold, and the most pixels of a screen bitmap:
// the one-picture cap. Fuzzing lowers it to keep runs fast.
extern std::atomic<uint64_t> GIFPixelBudget;

struct TGIFColor {
    uint8_t Red = 0, Green = 0, Blue = 0;
    bool operator==(const TGIFColor&) const = default;
};

class TGIFColorMap {
public:
    TGIFColorMap() = default;
    virtual ~TGIFColorMap() = default;
    TGIFColorMap(const TGIFColorMap&) = delete;
    TGIFColorMap& operator=(const TGIFColorMap&) = delete;

    std::vector<TGIFColor> Entries;  // EntryCount colours
    int Room = 0;
    uint8_t SortedByUse = 0;

    int EntryCount() const { return int(Entries.size()); }
    int EntryBits() const { return BitsForColorCount(EntryCount()); }
    static int BitsForColorCount(int n);

    virtual void Warning(TGIFSeverity severity, const std::string& message) {}
    virtual void Changed() {}

    void Clear();
    void Assign(const TGIFColorMap& source);
    void Reserve(int n);
    // "Color table overflow" for a 257th colour.
    int AddColor(TGIFColor color);
    int AddColorOnce(TGIFColor color);
    int FindColor(TGIFColor color) const;
    // "Invalid color index" outside the table.
    void RemoveColor(int index);
    // Outside the table: warns "Invalid color index" and reads entry 0; "Color table is empty".
    TGIFColor ColorAt(int index);
    // Class-library palette entries (blue, green, red quads), at most 256.
    void ImportQuads(const std::vector<TRGBQuad>& quads);
    std::vector<TRGBQuad> ExportQuads() const;

    // On disk: the entries, then black up to 2^EntryBits entries; empty writes nothing.
    void SaveToStream(TGIFOutput& out) const;
    void LoadFromStream(TGIFReader& reader, int count);

    // Sorts by decreasing use and remaps the pixels that use this map; returns whether it ran.
    bool SortByUse();

protected:
    // Pixel counts per entry of the frames that use this map.
    virtual void CountUse(std::vector<int64_t>& counts) = 0;
    // Moves every user's pixels (and transparent index) to newIndex[old].
    virtual void Remap(const std::vector<int>& newIndex) = 0;
};

class TGIFHeader;

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader* header) : header_(header) {}
    void Warning(TGIFSeverity severity, const std::string& message) override;
    void Changed() override;

protected:
    void CountUse(std::vector<int64_t>& counts) override;
    void Remap(const std::vector<int>& newIndex) override;

private:
    TGIFHeader* header_;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage* frame) : frame_(frame) {}
    void Warning(TGIFSeverity severity, const std::string& message) override;
    void Changed() override;

protected:
    void CountUse(std::vector<int64_t>& counts) override;
    void Remap(const std::vector<int>& newIndex) override;

private:
    TGIFSubImage* frame_;
};

// Any part of a file.
class TGIFItem {
public:
    explicit TGIFItem(TGIFImage* image) : Image(image) {}
    virtual ~TGIFItem() = default;
    TGIFItem(const TGIFItem&) = delete;
    TGIFItem& operator=(const TGIFItem&) = delete;

    TGIFImage* Image;
    virtual TGIFVersion NeededVersion() const { return gv87a; }
    virtual void ReportProblem(TGIFSeverity severity, const std::string& message);
    virtual void SaveToStream(TGIFOutput& out) = 0;
    virtual void LoadFromStream(TGIFReader& reader) = 0;
};

#pragma pack(push, 1)
struct TLogicalScreenDescriptor {
    uint16_t ScreenWidth = 0;
    uint16_t ScreenHeight = 0;
    uint8_t PackedFields = 0;
    uint8_t BackgroundColorIndex = 0;
    uint8_t AspectRatio = 0;
};
struct TImageDescriptor {
    uint8_t Separator = 0x2C;
    uint16_t Left = 0;
    uint16_t Top = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t PackedFields = 0;
};
#pragma pack(pop)
static_assert(sizeof(TLogicalScreenDescriptor) == 7 && sizeof(TImageDescriptor) == 10);

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(TGIFImage* image);
    TGIFGlobalColorMap ColorMap{this};
    TLogicalScreenDescriptor Descriptor;

    void Clear();
    void Assign(const TGIFHeader& source);
    // Packed byte from the colour maps, as written.
    void BuildPackedFields();
    void SaveToStream(TGIFOutput& out) override;
    void LoadFromStream(TGIFReader& reader) override;
};

class TGIFExtension;
class TGIFGraphicControlExtension;

// One frame's extensions; it owns them.
class TGIFExtensionList {
public:
    explicit TGIFExtensionList(TGIFSubImage* frame) : frame_(frame) {}
    ~TGIFExtensionList() { Clear(); }
    int Count() const { return int(items_.size()); }
    TGIFExtension* operator[](int i) const { return items_[size_t(i)].get(); }
    TGIFExtension* Add(std::unique_ptr<TGIFExtension> extension);
    void Delete(int index);
    void Clear();
    // Takes the extension out of the list without freeing it.
    std::unique_ptr<TGIFExtension> Extract(TGIFExtension* extension);
    void SaveToStream(TGIFOutput& out);
    void LoadFromStream(TGIFReader& reader);

private:
    TGIFSubImage* frame_;
    std::vector<std::unique_ptr<TGIFExtension>> items_;
};

class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFImage* image);
    ~TGIFSubImage() override;

    TGIFExtensionList ExtensionBlocks{this};
    TGIFLocalColorMap LocalMap{this};
    TImageDescriptor Descriptor;
    std::vector<uint8_t> Pixels;
    bool UsesTransparency = false;
    TGIFGraphicControlExtension* ControlExtension = nullptr;

    int64_t PixelCount() const { return int64_t(Pixels.size()); }
    int Left() const { return Descriptor.Left; }
    int Top() const { return Descriptor.Top; }
    int Width() const { return Descriptor.Width; }
    int Height() const { return Descriptor.Height; }
    // 1..4: left, top, width, height.
    int BoundsValue(int index) const;
    void SetBoundsValue(int index, int value);
    // Frees caches and pixels on a size change, allocates zeroed pixels, grows the logical screen.
    void SetGeometry(int left, int top, int height, int width);

    uint8_t* RowAt(int y);
    uint8_t PixelAt(int x, int y);
    TGIFColorMap& EffectiveColorMap();
    bool IsInterlaced() const { return (Descriptor.PackedFields & 0x40) != 0; }
    void SetInterlaced(bool on);
    bool IsEmptyFrame() const { return Pixels.empty() || Descriptor.Width == 0 || Descriptor.Height == 0; }
    // Transparent index of the control extension, -1 without transparency.
    int TransparentIndex() const;
    // The delay in hundredths of a second of the control extension, 0 without one.
    int Delay() const;
    int Disposal() const;

    void Clear();
    TGIFVersion NeededVersion() const override;
    void SaveToStream(TGIFOutput& out) override;
    void LoadFromStream(TGIFReader& reader) override;

    // Conversions into this frame.
    void Assign(const TGIFSubImage& source);
    void Assign(const TGraphic& source);
    void Assign(const TBitmap& source);
    void Assign(const TPicture& source);

    // Rendering: the cached 8-bit bitmap of the frame, rendered on demand.
    const TBitmap* FrameBitmap();
    // The colour table the frame is rendered with.
    std::vector<TRGBQuad> FramePalette();
    // The 1-bit mask (1 where the pixel is transparent), or none.
    const TBitmap* Mask();
    bool EnsureMask();
    // Paints the frame into rect, which stands for the whole logical screen.
    void PaintTo(QPainter& painter, const QRect& rect, bool tile, bool transparent);
    // A 32-bit picture of the frame, transparent pixels with alpha 0 when asked.
    QImage FrameImage(bool transparent);
    void FreeCaches();
    // Makes the pixels that mask marks (one byte per pixel, non-zero) transparent. Unlike a
    // transparent colour of a bitmap, this always finds an entry: in a full table the colour that
    // the other pixels use least gives up its entry and its pixels take the nearest other colour.
    void SetTransparentPixels(const std::vector<uint8_t>& mask);

private:
    friend class TGIFLocalColorMap;
    friend class TGIFGraphicControlExtension;
    void Render();
    void ReadImageData(TGIFReader& reader);
    void MaskToTransparency(const TBitmap& mask);
    void SetTransparencyFromMask(const std::vector<uint8_t>& maskPixels);

    std::unique_ptr<TBitmap> bitmap_;
    std::unique_ptr<TBitmap> mask_;
    bool maskNeeded_ = true;
};

class TGIFTrailer : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    void SaveToStream(TGIFOutput& out) override { out.push_back(0x3B); }
    void LoadFromStream(TGIFReader& reader) override;
};

// Extension class descriptors stand in for class references in the label registries.
struct TGIFExtensionClass {
    const char* Name;
    uint8_t Label;
    std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage* frame);
    // Given the stream just after the label, the class to create (nullptr when none).
    const TGIFExtensionClass* (*FindSubclass)(TGIFReader& reader);
};

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage* frame);
    ~TGIFExtension() override;
    TGIFSubImage* Frame;
    virtual uint8_t ExtensionLabel() const = 0;
    virtual const TGIFExtensionClass& Class() const = 0;
    TGIFVersion NeededVersion() const override { return gv89a; }
    void SaveToStream(TGIFOutput& out) override;
    void LoadFromStream(TGIFReader& reader) override;

protected:
    virtual void SaveBody(TGIFOutput& out) = 0;
    virtual void LoadBody(TGIFReader& reader) = 0;
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    explicit TGIFGraphicControlExtension(TGIFSubImage* frame);
    ~TGIFGraphicControlExtension() override;
    static const TGIFExtensionClass ClassInfo;
    uint8_t BlockSize = 4;
    uint8_t PackedFields = 0;
    uint16_t DelayTime = 0;
    uint8_t TransparentColorIndex = 0;

    uint8_t ExtensionLabel() const override { return 0xF9; }
    const TGIFExtensionClass& Class() const override { return ClassInfo; }
    bool Transparent() const { return PackedFields & 0x01; }
    void SetTransparent(bool on);
    bool UserInput() const { return PackedFields & 0x02; }
    int Disposal() const { return (PackedFields >> 2) & 7; }
    void SetDisposal(int method) { PackedFields = uint8_t((PackedFields & ~0x1C) | ((method & 7) << 2)); }

protected:
    void SaveBody(TGIFOutput& out) override;
    void LoadBody(TGIFReader& reader) override;
};

class TGIFTextExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    static const TGIFExtensionClass ClassInfo;
    uint8_t BlockSize = 12;
    uint16_t GridLeft = 0, GridTop = 0, GridWidth = 0, GridHeight = 0;
    uint8_t CellWidth = 0, CellHeight = 0, ForegroundColorIndex = 0, BackgroundColorIndex = 0;
    std::vector<std::string> Lines;
    uint8_t ExtensionLabel() const override { return 0x01; }
    const TGIFExtensionClass& Class() const override { return ClassInfo; }

protected:
    void SaveBody(TGIFOutput& out) override;
    void LoadBody(TGIFReader& reader) override;
};

class TGIFCommentExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    static const TGIFExtensionClass ClassInfo;
    std::vector<std::string> Lines;
    uint8_t ExtensionLabel() const override { return 0xFE; }
    const TGIFExtensionClass& Class() const override { return ClassInfo; }

protected:
    void SaveBody(TGIFOutput& out) override;
    void LoadBody(TGIFReader& reader) override;
};

class TGIFApplicationExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    static const TGIFExtensionClass ClassInfo;
    std::array<uint8_t, 11> Identifier{};  // 8 identifier bytes, 3 authentication bytes
    uint8_t ExtensionLabel() const override { return 0xFF; }
    void SetIdentifier(const char* text11);
    std::string IdentifierText() const { return std::string(Identifier.begin(), Identifier.end()); }

protected:
    void SaveBody(TGIFOutput& out) override;
    void LoadBody(TGIFReader& reader) override;
    virtual void WriteBody(TGIFOutput& out) = 0;
    virtual void ReadBody(TGIFReader& reader) = 0;
};

struct TGIFBlock {
    std::vector<uint8_t> Data;  // 1-255 bytes
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    using TGIFApplicationExtension::TGIFApplicationExtension;
    static const TGIFExtensionClass ClassInfo;
    std::vector<TGIFBlock> DataBlocks;
    const TGIFExtensionClass& Class() const override { return ClassInfo; }

protected:
    void WriteBody(TGIFOutput& out) override;
    void ReadBody(TGIFReader& reader) override;
};

class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    explicit TGIFAppExtNSLoop(TGIFSubImage* frame);
    static const TGIFExtensionClass ClassInfo;
    uint16_t Repeats = 0;        // 0 = forever
    uint32_t BufferingSize = 0;  // 0 = absent
    const TGIFExtensionClass& Class() const override { return ClassInfo; }

protected:
    void WriteBody(TGIFOutput& out) override;
    void ReadBody(TGIFReader& reader) override;
};

// The registries from label byte and from application identifier to class, built once (thread-safe
// first use; InitGIFUnit builds them before any worker starts) and read-only afterwards.
// Both are searched from the last entry to the first.
class TExtensionList {
public:
    std::vector<const TGIFExtensionClass*> Items;
    const TGIFExtensionClass* Find(uint8_t label) const;
};
class TAppExtensionList {
public:
    struct Entry {
        std::array<uint8_t, 11> Identifier;
        const TGIFExtensionClass* Class;
    };
    std::vector<Entry> Items;
    const TGIFExtensionClass* Find(const uint8_t* identifier) const;
};
const TExtensionList& ExtensionRegistry();
const TAppExtensionList& AppExtensionRegistry();

// The frames; it owns them.
class TGIFImageList {
public:
    explicit TGIFImageList(TGIFImage* image) : image_(image) {}
    ~TGIFImageList() { Clear(); }
    int Count() const { return int(items_.size()); }
    TGIFSubImage* operator[](int i) const { return items_[size_t(i)].get(); }
    int Add(std::unique_ptr<TGIFSubImage> frame);
    void Delete(int index);
    // Clears from the front.
    void Clear();
    void SaveToStream(TGIFOutput& out);
    void LoadFromStream(TGIFReader& reader);

private:
    TGIFImage* image_;
    std::vector<std::unique_ptr<TGIFSubImage>> items_;
};

class TGIFImage : public TGraphic {
public:
    TGIFImage();
    ~TGIFImage() override;
    const char* ClassName() const override { return "TGIFImage"; }

    TGIFImageList Frames{this};
    TGIFHeader Header{this};

    uint16_t PaintOptions;
    uint8_t ReductionKind;
    int ReductionDepth;
    uint8_t DiffusionKind;
    int PainterPriority;
    int SpeedPercent;
    TColor BackdropColor = clNone;

    // Warnings during reads and writes; none set means they are dropped.
    std::function<void(TGIFImage* sender, TGIFSeverity severity, const std::string& message)> OnWarning;
    // The painter's notifications (sender, active frame).
    std::function<void(TGIFImage*)> OnAnimationStart, OnAnimationLoop, OnAnimationEnd;
    std::function<void(TGIFImage*, int frame)> OnBeforeFrame, OnAfterFrame;
    // An exception caught in a painter, handed to the owner on the GUI thread.
    std::function<void(TGIFImage*, std::exception_ptr)> OnPainterError;
    // Any change of the picture.
    std::function<void(TGIFImage*)> OnChange;

    void ReportProblem(TGIFSeverity severity, const std::string& message);
    void Reset();
    void Changed();

    // TGraphic
    void Draw(QPainter& painter, const QRect& rect) const override;
    bool Empty() const override { return Frames.Count() == 0; }
    int Width() const override { return Header.Descriptor.ScreenWidth; }
    int Height() const override { return Header.Descriptor.ScreenHeight; }
    void SetWidth(int w) override;
    void SetHeight(int h) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void Assign(const TGraphic& source) override;
    void AssignTo(TBitmap& target) const override;

    // The stream format on memory.
    void LoadFromMemory(const uint8_t* data, size_t size);
    // Consumed bytes are left in the reader's position.
    void LoadFromReader(TGIFReader& reader);
    void SaveToBytes(TGIFOutput& out);

    int AppendFrame(const TGraphic& source);
    int AppendFrame(std::unique_ptr<TGIFSubImage> frame);
    bool HasTransparency() const;
    TGIFVersion RequiredVersion() const;
    int ColorResolution() const;
    int PixelBits() const;
    bool ShouldDither() const;
    // The colour table the image shows with; "No global or local color table defined" re-entered.
    std::vector<TRGBQuad> GetPalette() override;

    // Clipboard data: the GIF stream under GIFClipboardFormat and the screen bitmap as an image.
    // Loading takes the GIF stream, else an image; anything else raises "Unsupported clipboard format".
    void SaveToClipboardFormat(QMimeData& data) override;
    void LoadFromClipboardFormat(const QMimeData& data) override;

    // The first frame on the logical screen; none for an image without frames.
    const TBitmap* ScreenBitmap();
    void FreeScreenBitmap();

    // Painters (GUI thread only).
    TGIFPainter* StartPainter(QImage* canvas, TGIFDrawOptions options, const QRect& rect);
    void StopDrawPainter();
    void StopAllPainters();
    TGIFPainter* CurrentPainter() const { return drawPainter_; }
    int PainterCount() const { return int(painters_.size()); }

private:
    friend class TGIFPainter;
    void RemovePainter(TGIFPainter* painter);

    std::unique_ptr<TBitmap> screenBitmap_;
    std::vector<TGIFPainter*> painters_;
    TGIFPainter* drawPainter_ = nullptr;
    std::unique_ptr<QImage> animationBuffer_;
    mutable bool drawing_ = false;
    bool paletteQuery_ = false;
};

// The clipboard format of GIF streams ("GIF Image" on the system the format comes from).
extern const char* const GIFClipboardFormat;

// Registers "GIF" in the picture registry, builds the extension registries and measures the
// display; idempotent. Called from InitializeImagingUnits.
void InitGIFUnit();

// The 216-colour cube, entry 36r + 6g + b = (51r, 51g, 51b).
std::vector<TRGBQuad> CubePaletteQuads();
// Bytes per row of pixels bits deep, aligned to alignment bits.
int AlignedRowBytes(int pixels, int bits, int alignment);
// Sub-block strings.
void WriteStringList(TGIFOutput& out, const std::vector<std::string>& lines);
void ReadStringList(TGIFReader& reader, std::vector<std::string>& lines);
