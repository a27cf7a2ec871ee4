/*
 * Turns GIF bytes into a header, a list of frames with their extensions and one array of colour
 * indexes per frame, and writes the same objects back as GIF. Loading goes header, frames,
 * trailer; a frame takes the extension blocks in front of it, then its descriptor, its own colours
 * and its LZW pixels. Saving walks the same order and derives version and size fields from the
 * colour maps and extensions as they are then. A frame without colours of its own shares the
 * header's map, so edits to that map touch several frames. Painters have to be stopped before
 * frames are freed.
 */
#include "imaging/GIFImage.h"

#include "imaging/GIFPainter.h"
#include "imaging/LinarBitmap.h"
#include "platform/filestreams/ByteOrder.h"

#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

// These defaults are copied into an image when it is constructed; changing them later affects new
// images, not existing ones.
std::atomic<uint16_t> DefaultPaintOptions{0x060F};
std::atomic<uint8_t> DefaultReductionKind{6};
std::atomic<int> DefaultReductionDepth{8};
std::atomic<uint8_t> DefaultDiffusionKind{0};
std::atomic<int> DefaultPainterPriority{0};
std::atomic<int> DefaultSpeedPercent{100};
std::atomic<bool> PaletteDisplay{false};
// Loaded at each pixel allocation, so a new value takes effect with the next frame and does not
// touch arrays that exist already.
std::atomic<uint64_t> GIFPixelBudget{kMaxPictureBytes};

namespace {

// Every pixel array of one image together stays under the one-picture cap.
void CheckPixelBudget(TGIFImage* image, int64_t adding)
{
    // Counts the frames in the image's list plus the new array. Without an image the new array is
    // measured alone.
    int64_t total = adding;
    if (image)
        for (int i = 0; i < image->Frames.Count(); ++i)
            total += image->Frames[i]->PixelCount();
    // Loaded once, so that the comparison and the number in the message agree even if another
    // thread changes the budget.
    const uint64_t budget = GIFPixelBudget.load();
    if (adding < 0 || uint64_t(total) > budget)
        RaiseGIFError("Invalid GIF image size: frames exceed " + std::to_string(budget >> 20) + " MiB");
}

std::vector<uint8_t> AllocatePixels(TGIFImage* image, int width, int height, uint8_t fill)
{
    // The product needs 64 bits: 65535 x 65535 is 4294836225, more than an int can hold.
    int64_t n = int64_t(width) * height;
    // A frame without area gets an empty array, not an error; the rest of the code reads an empty
    // array as "no pixels yet".
    if (n <= 0)
        return {};
    // Checked before allocating, so an oversized claim is refused without asking for the memory.
    CheckPixelBudget(image, n);
    try {
        return std::vector<uint8_t>(size_t(n), fill);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory for a GIF frame of " + std::to_string(width) + " x " +
                           std::to_string(height));
    }
}

}  // namespace

int AlignedRowBytes(int pixels, int bits, int alignment)
{
    // Rounds the row's bits up to a multiple of alignment, which is in bits and has to be a power
    // of two for the mask to work. 10 pixels of 1 bit with alignment 32: 10 + 31 = 41, masked to
    // 32, which is 4 bytes.
    return int(((int64_t(pixels) * bits + alignment - 1) & ~int64_t(alignment - 1)) / 8);
}

// Writes text as length-prefixed blocks of at most 255 bytes. A line of 300 bytes becomes blocks
// of 255 and 45, which ReadStringList gives back as two lines. An empty line writes nothing,
// because a zero length would end the list.
void WriteStringList(TGIFOutput& out, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        size_t pos = 0;
        while (pos < line.size()) {
            size_t n = std::min<size_t>(255, line.size() - pos);
            out.push_back(uint8_t(n));
            out.insert(out.end(), line.begin() + ptrdiff_t(pos), line.begin() + ptrdiff_t(pos + n));
            pos += n;
        }
    }
    out.push_back(0);
}

// Reads blocks until a zero length or the end of the data. A last block cut short by the end is
// kept with the bytes that are there.
void ReadStringList(TGIFReader& reader, std::vector<std::string>& lines)
{
    lines.clear();
    for (;;) {
        int size = reader.GetByte();
        if (size <= 0)
            break;
        size_t n = std::min<size_t>(size_t(size), reader.Left());
        const char* p = reinterpret_cast<const char*>(reader.Current());
        // The text stops at the first NUL, while Skip below still passes the whole block so that
        // the next length byte is found.
        lines.emplace_back(p, strnlen(p, n));
        reader.Skip(n);
    }
}

// ---------------------------------------------------------------------------------------------
// Colour maps

int TGIFColorMap::BitsForColorCount(int n)
{
    // Gives the smallest number of bits whose power of two holds n colours, and at least 1 because
    // a GIF table has no fewer than two entries: 2 gives 1, 3 gives 2, 256 gives 8.
    if (n <= 0)
        return 0;
    int bits = 1;
    while ((1 << bits) < n)
        ++bits;
    return bits;
}

void TGIFColorMap::Clear()
{
    Entries.clear();
    SortedByUse = 0;
    Changed();
}

void TGIFColorMap::Assign(const TGIFColorMap& source)
{
    Entries = source.Entries;
    // Room only grows here, so a map that had reserved more than the source keeps its reservation.
    Room = std::max(Room, source.Room);
    SortedByUse = source.SortedByUse;
    Changed();
}

void TGIFColorMap::Reserve(int n)
{
    // At least 16 entries, then steps of 32 up to 256: 17 gives 32, 33 gives 64, 100 gives 128.
    int room = n <= 16 ? 16 : std::min(256, (n + 31) / 32 * 32);
    if (room > Room) {
        Room = room;
        Entries.reserve(size_t(Room));
    }
}

int TGIFColorMap::AddColor(TGIFColor color)
{
    // Pixels are single bytes, so index 255 is the last one a pixel can name.
    if (EntryCount() >= 256)
        RaiseGIFError("Color table overflow");
    if (EntryCount() >= Room)
        Reserve(EntryCount() + 1);
    Entries.push_back(color);
    // An appended colour may be used more than those before it, so the map no longer counts as
    // sorted.
    SortedByUse = 0;
    Changed();
    return EntryCount() - 1;
}

// Returns the index of an equal colour when there is one, so a full map still accepts colours it
// already holds.
int TGIFColorMap::AddColorOnce(TGIFColor color)
{
    int i = FindColor(color);
    return i >= 0 ? i : AddColor(color);
}

int TGIFColorMap::FindColor(TGIFColor color) const
{
    // A sorted map has its most used colours in front, so it is searched forwards; otherwise the
    // newest entries are tried first. With duplicate colours the direction decides the result: the
    // first index in a sorted map, the last one in an unsorted map.
    if (SortedByUse) {
        for (int i = 0; i < EntryCount(); ++i)
            if (Entries[size_t(i)] == color)
                return i;
    } else {
        for (int i = EntryCount() - 1; i >= 0; --i)
            if (Entries[size_t(i)] == color)
                return i;
    }
    return -1;
}

void TGIFColorMap::RemoveColor(int index)
{
    if (index < 0 || index >= EntryCount())
        RaiseGIFError("Invalid color index");
    // The entries behind index move down by one. Pixels are not renumbered here, so the caller has
    // to take care of those that point past it.
    Entries.erase(Entries.begin() + index);
    SortedByUse = 0;
    Changed();
}

TGIFColor TGIFColorMap::ColorAt(int index)
{
    if (Entries.empty())
        RaiseGIFError("Color table is empty");
    // A bad index is reported and answered with entry 0, so a damaged picture can still be shown;
    // only an empty table raises.
    if (index < 0 || index >= EntryCount()) {
        Warning(gsWarning, "Invalid color index");
        index = 0;
    }
    return Entries[size_t(index)];
}

void TGIFColorMap::ImportQuads(const std::vector<TRGBQuad>& quads)
{
    Entries.clear();
    // Further quads are dropped, since a colour map holds no more than 256 entries.
    size_t n = std::min<size_t>(quads.size(), 256);
    Reserve(int(n));
    for (size_t i = 0; i < n; ++i)
        Entries.push_back(TGIFColor{quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue});
    SortedByUse = 0;
    Changed();
}

std::vector<TRGBQuad> TGIFColorMap::ExportQuads() const
{
    std::vector<TRGBQuad> quads(Entries.size());
    // TRGBQuad lists blue first, so the channels are swapped on the way out; the reserved byte is
    // 0.
    for (size_t i = 0; i < Entries.size(); ++i)
        quads[i] = TRGBQuad{Entries[i].Blue, Entries[i].Green, Entries[i].Red, 0};
    return quads;
}

void TGIFColorMap::SaveToStream(TGIFOutput& out) const
{
    // Nothing at all is written for an empty map, and the packed field then carries no table flag.
    if (Entries.empty())
        return;
    for (const TGIFColor& c : Entries) {
        out.push_back(c.Red);
        out.push_back(c.Green);
        out.push_back(c.Blue);
    }
    // The format stores tables only in power-of-two sizes, so black entries fill up the rest. With
    // 5 entries and 3 entry bits, (8 - 5) * 3 = 9 zero bytes follow.
    size_t padded = size_t(1) << EntryBits();
    out.insert(out.end(), (padded - Entries.size()) * 3, 0);
}

void TGIFColorMap::LoadFromStream(TGIFReader& reader, int count)
{
    uint8_t data[768];
    // Together with the 768-byte buffer this bounds the read to 256 entries of three bytes.
    count = std::min(count, 256);
    // The read comes before Entries is resized, so the old colours are still in place if it
    // throws.
    reader.ReadExactly(data, size_t(count) * 3);
    Entries.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        Entries[size_t(i)] = TGIFColor{data[3 * i], data[3 * i + 1], data[3 * i + 2]};
    Reserve(count);
    SortedByUse = 0;
    Changed();
}

// Reorders the entries by how many pixels use them, renumbers the pixels to match and drops unused
// colours at the end. Returns false only for a map of fewer than two entries, which keeps its flag
// as it was.
bool TGIFColorMap::SortByUse()
{
    if (EntryCount() < 2)
        return false;
    // Set before the early returns below, so a map that is already in order is marked as sorted
    // too.
    SortedByUse = 1;
    std::vector<int64_t> counts(size_t(EntryCount()), 0);
    CountUse(counts);
    struct Pair {
        int64_t count;
        int entry;
    };
    // Already in decreasing order of use: nothing moves, unused entries stay.
    if (std::is_sorted(counts.begin(), counts.end(), std::greater<int64_t>()))
        return true;
    std::vector<Pair> pairs(counts.size());
    for (size_t i = 0; i < counts.size(); ++i)
        pairs[i] = Pair{counts[i], int(i)};
    // Middle-pivot quicksort, decreasing counts; the order of equal counts follows this scheme.
    std::function<void(int, int)> sort = [&](int left, int right) {
        int i;
        // The left part is sorted by a recursive call and the right part by another turn of this
        // loop.
        do {
            i = left;
            int j = right;
            // The count is copied, because the swaps below can move the pivot's pair to another
            // place.
            int64_t pivot = pairs[size_t((left + right) / 2)].count;
            do {
                while (pairs[size_t(i)].count > pivot)
                    ++i;
                while (pairs[size_t(j)].count < pivot)
                    --j;
                if (i <= j) {
                    std::swap(pairs[size_t(i)], pairs[size_t(j)]);
                    ++i;
                    --j;
                }
            } while (i <= j);
            if (left < j)
                sort(left, j);
            left = i;
        } while (i < right);
    };
    sort(0, int(pairs.size()) - 1);
    bool same = true;
    for (size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i].entry != int(i))
            same = false;
    if (same)
        return true;
    // Inverts the sorted order into a table from old index to new. Counts 2, 9, 5 sort to entries
    // 1, 2, 0, so newIndex becomes 2, 0, 1.
    std::vector<int> newIndex(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i)
        newIndex[size_t(pairs[i].entry)] = int(i);
    // Pixels are renumbered before the entries move, while both still follow the old order.
    Remap(newIndex);
    std::vector<TGIFColor> sorted(pairs.size());
    // Ends up just past the last entry with a nonzero count. Zero counts sort to the end, so the
    // resize cuts unused colours alone. At least one entry survives, because counts that are all
    // zero were already in order and returned above.
    size_t used = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        sorted[i] = Entries[size_t(pairs[i].entry)];
        if (pairs[i].count != 0)
            used = i + 1;
    }
    sorted.resize(used);
    Entries = std::move(sorted);
    Changed();
    return true;
}

void TGIFGlobalColorMap::Warning(TGIFSeverity severity, const std::string& message)
{
    header_->ReportProblem(severity, message);
}

void TGIFGlobalColorMap::Changed()
{
    // The header can exist without an image, and then there is no screen bitmap to drop.
    if (header_->Image)
        header_->Image->FreeScreenBitmap();
}

void TGIFGlobalColorMap::CountUse(std::vector<int64_t>& counts)
{
    TGIFImage* image = header_->Image;
    // Without an image the counts stay zero, which SortByUse takes as already in order.
    if (!image)
        return;
    for (int f = 0; f < image->Frames.Count(); ++f) {
        TGIFSubImage* frame = image->Frames[f];
        // Compares addresses: a frame with colours of its own gets its local map back from
        // EffectiveColorMap, and its pixels do not index this table.
        if (&frame->EffectiveColorMap() != this)
            continue;
        for (uint8_t p : frame->Pixels)
            if (p < counts.size())
                ++counts[p];
    }
}

// Renumbers the pixels of each frame that draws with this map, so that the same colours show after
// the entries have moved.
void TGIFGlobalColorMap::Remap(const std::vector<int>& newIndex)
{
    TGIFImage* image = header_->Image;
    if (!image)
        return;
    for (int f = 0; f < image->Frames.Count(); ++f) {
        TGIFSubImage* frame = image->Frames[f];
        if (&frame->EffectiveColorMap() != this)
            continue;
        for (uint8_t& p : frame->Pixels)
            if (p < newIndex.size())
                p = uint8_t(newIndex[p]);
        // The transparent index names an entry of the same table and has to move with the pixels,
        // or another colour would become see-through.
        if (frame->UsesTransparency && frame->ControlExtension &&
            frame->ControlExtension->TransparentColorIndex < newIndex.size())
            frame->ControlExtension->TransparentColorIndex =
                uint8_t(newIndex[frame->ControlExtension->TransparentColorIndex]);
        frame->FreeCaches();
    }
}

void TGIFLocalColorMap::Warning(TGIFSeverity severity, const std::string& message)
{
    frame_->ReportProblem(severity, message);
}

void TGIFLocalColorMap::Changed()
{
    frame_->FreeCaches();
}

// A local map belongs to one frame, so there is no need to look through the image's list as the
// global map does.
void TGIFLocalColorMap::CountUse(std::vector<int64_t>& counts)
{
    for (uint8_t p : frame_->Pixels)
        if (p < counts.size())
            ++counts[p];
}

void TGIFLocalColorMap::Remap(const std::vector<int>& newIndex)
{
    for (uint8_t& p : frame_->Pixels)
        if (p < newIndex.size())
            p = uint8_t(newIndex[p]);
    TGIFGraphicControlExtension* gce = frame_->ControlExtension;
    // Renumbered with the same table as the pixels, so the see-through pixels stay the same ones.
    if (frame_->UsesTransparency && gce && gce->TransparentColorIndex < newIndex.size())
        gce->TransparentColorIndex = uint8_t(newIndex[gce->TransparentColorIndex]);
    frame_->FreeCaches();
}

// ---------------------------------------------------------------------------------------------
// Items, header, trailer

void TGIFItem::ReportProblem(TGIFSeverity severity, const std::string& message)
{
    // An item without an image has nobody to tell, and the message is dropped.
    if (Image)
        Image->ReportProblem(severity, message);
}

TGIFHeader::TGIFHeader(TGIFImage* image) : TGIFItem(image) {}

void TGIFHeader::Clear()
{
    ColorMap.Clear();
    Descriptor = TLogicalScreenDescriptor{};
    // The fresh descriptor's packed byte is rebuilt to agree with the map that was just emptied.
    BuildPackedFields();
}

void TGIFHeader::Assign(const TGIFHeader& source)
{
    ColorMap.Assign(source.ColorMap);
    // The packed byte is copied as it is; SaveToStream rebuilds it from the colour map before
    // writing.
    Descriptor = source.Descriptor;
}

// Packs the table flag (0x80), the sort flag (0x08), the colour resolution (bits 4 to 6) and the
// table size (bits 0 to 2) into one byte. An unsorted table of 8 entry bits with resolution 7
// gives 0x80 | 0x70 | 0x07 = 0xF7.
void TGIFHeader::BuildPackedFields()
{
    int pixelBits = Image ? Image->PixelBits() : ColorMap.EntryBits();
    int resolution = Image ? Image->ColorResolution() : std::max(0, ColorMap.EntryBits() - 1);
    uint8_t packed = 0;
    int sizeField;
    if (ColorMap.EntryCount() > 0) {
        packed = ColorMap.SortedByUse ? 0x88 : 0x80;
        sizeField = ColorMap.EntryBits() - 1;
    } else {
        // Without a global table the size field has no table to describe and carries the image's
        // pixel depth instead; the clamp below turns a depth of 0, giving -1, into 0.
        sizeField = pixelBits - 1;
    }
    packed |= uint8_t((std::clamp(resolution, 0, 7) << 4) | std::clamp(sizeField, 0, 7));
    Descriptor.PackedFields = packed;
}

void TGIFHeader::SaveToStream(TGIFOutput& out)
{
    // A header without an image is written as 87a. An image without frames has no version and is
    // refused before any byte goes out.
    TGIFVersion version = Image ? Image->RequiredVersion() : gv87a;
    if (version == gvUnknown)
        RaiseGIFError("Unsupported GIF version");
    const char* signature = version == gv89a ? "GIF89a" : "GIF87a";
    out.insert(out.end(), signature, signature + 6);
    // Has to come right before the write: a reader takes from this byte whether a table follows
    // and how long it is, so it must match the map saved below.
    BuildPackedFields();
    AppendLE16(out, Descriptor.ScreenWidth);
    AppendLE16(out, Descriptor.ScreenHeight);
    out.push_back(Descriptor.PackedFields);
    out.push_back(Descriptor.BackgroundColorIndex);
    out.push_back(Descriptor.AspectRatio);
    ColorMap.SaveToStream(out);
}

static bool IsGIFSignature(const uint8_t* p)
{
    // Setting bit 0x20 turns capital letters into small ones, so "GIF" and "gif" both pass. The
    // three version characters after them are not checked.
    return (p[0] | 0x20) == 'g' && (p[1] | 0x20) == 'i' && (p[2] | 0x20) == 'f';
}

void TGIFHeader::LoadFromStream(TGIFReader& reader)
{
    size_t start = reader.Position();
    uint8_t signature[6];
    reader.ReadExactly(signature, 6);
    if (!IsGIFSignature(signature)) {
        // Data preceded by a 32-bit length.
        reader.SetPosition(start);
        reader.Skip(4);
        reader.ReadExactly(signature, 6);
        if (!IsGIFSignature(signature))
            RaiseGIFError("Invalid GIF signature");
    }
    uint8_t d[7];
    reader.ReadExactly(d, 7);
    Descriptor.ScreenWidth = GetLE16(d);
    Descriptor.ScreenHeight = GetLE16(d + 2);
    Descriptor.PackedFields = d[4];
    Descriptor.BackgroundColorIndex = d[5];
    Descriptor.AspectRatio = d[6];
    // The size field n means 2 << n entries: 0 gives 2 and 7 gives 256.
    if (Descriptor.PackedFields & 0x80)
        ColorMap.LoadFromStream(reader, 2 << (Descriptor.PackedFields & 7));
    else
        ColorMap.Clear();
}

void TGIFTrailer::LoadFromStream(TGIFReader& reader)
{
    int b = reader.GetByte();
    // A missing trailer passes silently and a wrong byte only warns, because the frames are loaded
    // by then.
    if (b >= 0 && b != 0x3B)
        ReportProblem(gsWarning, "Invalid Image trailer");
}

// ---------------------------------------------------------------------------------------------
// Extensions and their registries

TGIFExtension::TGIFExtension(TGIFSubImage* frame) : TGIFItem(frame ? frame->Image : nullptr), Frame(frame) {}

TGIFExtension::~TGIFExtension() = default;

// The introducer and the label are the same for all extensions; what follows them comes from the
// subclass through SaveBody.
void TGIFExtension::SaveToStream(TGIFOutput& out)
{
    out.push_back(0x21);
    out.push_back(ExtensionLabel());
    SaveBody(out);
}

void TGIFExtension::LoadFromStream(TGIFReader& reader)
{
    // The list's loader steps back to the introducer before calling this, so both bytes are read
    // again here. A label that differs means the registry picked the wrong class.
    if (reader.GetByte() != 0x21)
        RaiseGIFError("Invalid extension introducer");
    if (reader.GetByte() != ExtensionLabel())
        RaiseGIFError("Internal error: Extension Instance does not match Extension Label");
    LoadBody(reader);
}

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* frame) : TGIFExtension(frame)
{
    // The first control extension of a frame becomes the active one; later ones are kept in the
    // list but do not replace it.
    if (Frame && !Frame->ControlExtension)
        Frame->ControlExtension = this;
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension()
{
    // Takes back what the constructor and the setters left in the frame, so that the frame keeps
    // no pointer to a freed extension.
    if (!Frame)
        return;
    if (Transparent())
        Frame->UsesTransparency = false;
    if (Frame->ControlExtension == this)
        Frame->ControlExtension = nullptr;
}

// Changes the packed bit and the frame's flag together, because TransparentIndex gives an index
// only when both are set. The frame's caches go as well, since they were made with the old
// setting.
void TGIFGraphicControlExtension::SetTransparent(bool on)
{
    PackedFields = on ? (PackedFields | 0x01) : (PackedFields & ~0x01);
    if (Frame) {
        Frame->UsesTransparency = on;
        Frame->FreeCaches();
    }
}

void TGIFGraphicControlExtension::SaveBody(TGIFOutput& out)
{
    out.push_back(BlockSize);
    out.push_back(PackedFields);
    AppendLE16(out, DelayTime);
    out.push_back(TransparentColorIndex);
    out.push_back(0);
}

void TGIFGraphicControlExtension::LoadBody(TGIFReader& reader)
{
    // The six bytes are the block size, the packed byte, the delay (two bytes), the transparent
    // index and the closing zero. Zeroing them first means that fields missing from short data
    // read as 0; this case only warns.
    uint8_t d[6] = {};
    size_t got = reader.Read(d, 6);
    if (got < 6)
        ReportProblem(gsWarning, "Premature end of data");
    BlockSize = d[0];
    PackedFields = d[1];
    DelayTime = GetLE16(d + 2);
    TransparentColorIndex = d[4];
    // The flag is only ever set here. Clear has reset it before a frame loads its extensions.
    if (Transparent() && Frame)
        Frame->UsesTransparency = true;
}

void TGIFTextExtension::SaveBody(TGIFOutput& out)
{
    out.push_back(BlockSize);
    AppendLE16(out, GridLeft);
    AppendLE16(out, GridTop);
    AppendLE16(out, GridWidth);
    AppendLE16(out, GridHeight);
    out.push_back(CellWidth);
    out.push_back(CellHeight);
    out.push_back(ForegroundColorIndex);
    out.push_back(BackgroundColorIndex);
    WriteStringList(out, Lines);
}

void TGIFTextExtension::LoadBody(TGIFReader& reader)
{
    // One size byte, four 16-bit grid values and four single bytes: 1 + 8 + 4 = 13.
    uint8_t d[13];
    reader.ReadExactly(d, 13);
    BlockSize = d[0];
    GridLeft = GetLE16(d + 1);
    GridTop = GetLE16(d + 3);
    GridWidth = GetLE16(d + 5);
    GridHeight = GetLE16(d + 7);
    CellWidth = d[9];
    CellHeight = d[10];
    ForegroundColorIndex = d[11];
    BackgroundColorIndex = d[12];
    ReadStringList(reader, Lines);
}

void TGIFCommentExtension::SaveBody(TGIFOutput& out)
{
    WriteStringList(out, Lines);
}

void TGIFCommentExtension::LoadBody(TGIFReader& reader)
{
    ReadStringList(reader, Lines);
}

void TGIFApplicationExtension::SetIdentifier(const char* text11)
{
    // Copies exactly 11 bytes without a terminator, so the text has to be at least that long.
    std::memcpy(Identifier.data(), text11, 11);
}

void TGIFApplicationExtension::SaveBody(TGIFOutput& out)
{
    // The length is written as 11 even if the block was read with 10 bytes; the eleventh is then
    // the zero left by LoadBody.
    out.push_back(11);
    out.insert(out.end(), Identifier.begin(), Identifier.end());
    WriteBody(out);
}

void TGIFApplicationExtension::LoadBody(TGIFReader& reader)
{
    int size = reader.GetByte();
    if (size < 0)
        RaiseGIFError("Premature end of data");
    if (size < 10)
        RaiseGIFError("Unsupported Application Extension block size");
    // Cleared first, so that a 10-byte identifier leaves a defined zero in the last place.
    Identifier.fill(0);
    if (size == 10) {
        reader.ReadExactly(Identifier.data(), 10);
    } else {
        reader.ReadExactly(Identifier.data(), 11);
        // Longer identifier blocks: the bytes past 11 carry nothing we keep.
        if (size_t(size - 11) > reader.Left())
            RaiseGIFError("Premature end of data");
        reader.Skip(size_t(size - 11));
    }
    ReadBody(reader);
}

void TGIFUnknownAppExtension::WriteBody(TGIFOutput& out)
{
    for (const TGIFBlock& block : DataBlocks) {
        // The length has to fit one byte and must not be 0, which would end the list early.
        // ReadBody makes blocks of 1 to 255 bytes, so what it loaded can be written back
        // unchanged.
        out.push_back(uint8_t(block.Data.size()));
        out.insert(out.end(), block.Data.begin(), block.Data.end());
    }
    out.push_back(0);
}

void TGIFUnknownAppExtension::ReadBody(TGIFReader& reader)
{
    DataBlocks.clear();
    for (;;) {
        int size = reader.GetByte();
        if (size <= 0)
            break;
        size_t n = std::min<size_t>(size_t(size), reader.Left());
        // The data ended right after a length byte. Leaving here avoids storing an empty block.
        if (n == 0)
            break;
        TGIFBlock block;
        block.Data.assign(reader.Current(), reader.Current() + n);
        reader.Skip(n);
        DataBlocks.push_back(std::move(block));
    }
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* frame) : TGIFApplicationExtension(frame)
{
    // This is the identifier for a newly made extension. LoadBody overwrites it, so one loaded as
    // "ANIMEXTS1.0" is saved under that name again.
    SetIdentifier("NETSCAPE2.0");
}

void TGIFAppExtNSLoop::WriteBody(TGIFOutput& out)
{
    // The loop block has 3 bytes: the id 1 and the 16-bit repeat count.
    out.push_back(3);
    out.push_back(1);
    AppendLE16(out, Repeats);
    // A zero buffering size is left out. Otherwise a block of 5 bytes follows: the id 2 and the
    // 32-bit size, low half first.
    if (BufferingSize != 0) {
        out.push_back(5);
        out.push_back(2);
        AppendLE16(out, uint16_t(BufferingSize));
        AppendLE16(out, uint16_t(BufferingSize >> 16));
    }
    out.push_back(0);
}

void TGIFAppExtNSLoop::ReadBody(TGIFReader& reader)
{
    // Sub-blocks may come in any order, and if one kind occurs twice the later values win.
    for (;;) {
        int size = reader.GetByte();
        if (size <= 0)
            break;
        // The length comes from one byte, so 255 bytes hold the largest block. It is read whole,
        // which lets unknown kinds be passed over without further skipping.
        uint8_t block[255];
        reader.ReadExactly(block, size_t(size));
        switch (block[0] & 7) {
        case 1:
            if (size < 3)
                RaiseGIFError("Invalid GIF data");
            Repeats = GetLE16(block + 1);
            break;
        case 2:
            if (size < 5)
                RaiseGIFError("Invalid GIF data");
            // The top byte is widened to unsigned before its shift, because 128 << 24 does not fit
            // an int. Bytes 0, 0, 1, 0 give 65536.
            BufferingSize = uint32_t(block[1] | (block[2] << 8) | (block[3] << 16)) | (uint32_t(block[4]) << 24);
            break;
        default:
            break;
        }
    }
}

namespace {

// One factory per extension class, so that the class tables below can hold plain function
// pointers.
template <class T>
std::unique_ptr<TGIFExtension> CreateExtension(TGIFSubImage* frame)
{
    return std::make_unique<T>(frame);
}

// A class that returns itself tells the loader that the search is over; the reader is not needed
// for that.
const TGIFExtensionClass* FindSelfGCE(TGIFReader&) { return &TGIFGraphicControlExtension::ClassInfo; }
const TGIFExtensionClass* FindSelfText(TGIFReader&) { return &TGIFTextExtension::ClassInfo; }
const TGIFExtensionClass* FindSelfComment(TGIFReader&) { return &TGIFCommentExtension::ClassInfo; }
const TGIFExtensionClass* FindSelfUnknownApp(TGIFReader&) { return &TGIFUnknownAppExtension::ClassInfo; }
const TGIFExtensionClass* FindSelfLoop(TGIFReader&) { return &TGIFAppExtNSLoop::ClassInfo; }

// The application class picks its subclass from the identifier.
const TGIFExtensionClass* FindAppSubclass(TGIFReader& reader)
{
    // The reader stands on the block's length byte. It may be moved freely here, because the
    // caller sets the position again after each lookup.
    int size = reader.GetByte();
    if (size < 0)
        return nullptr;
    if (size >= 11) {
        if (reader.Left() < 11)
            return nullptr;
        // Find compares the 11 bytes in place, which is why at least that many had to be left.
        const TGIFExtensionClass* found = AppExtensionRegistry().Find(reader.Current());
        return found ? found : &TGIFUnknownAppExtension::ClassInfo;
    }
    if (size == 10 && reader.Left() < 10)
        return nullptr;
    // Shorter blocks are refused by the unknown extension's own read.
    return &TGIFUnknownAppExtension::ClassInfo;
}

// Stands in the table of the general application class, which is not created itself:
// FindAppSubclass leads to a more specific class each time it returns one.
std::unique_ptr<TGIFExtension> CreateNone(TGIFSubImage*)
{
    return nullptr;
}

}  // namespace

const TGIFExtensionClass TGIFGraphicControlExtension::ClassInfo = {
    "TGIFGraphicControlExtension", 0xF9, &CreateExtension<TGIFGraphicControlExtension>, &FindSelfGCE};
const TGIFExtensionClass TGIFTextExtension::ClassInfo = {"TGIFTextExtension", 0x01,
                                                         &CreateExtension<TGIFTextExtension>, &FindSelfText};
const TGIFExtensionClass TGIFCommentExtension::ClassInfo = {
    "TGIFCommentExtension", 0xFE, &CreateExtension<TGIFCommentExtension>, &FindSelfComment};
// Shares label 0xFF with its subclasses, so the label check in LoadFromStream holds for whichever
// of them is created. Only this entry is in the label registry; the others are reached through
// FindAppSubclass.
const TGIFExtensionClass TGIFApplicationExtension::ClassInfo = {"TGIFApplicationExtension", 0xFF, &CreateNone,
                                                                &FindAppSubclass};
const TGIFExtensionClass TGIFUnknownAppExtension::ClassInfo = {
    "TGIFUnknownAppExtension", 0xFF, &CreateExtension<TGIFUnknownAppExtension>, &FindSelfUnknownApp};
const TGIFExtensionClass TGIFAppExtNSLoop::ClassInfo = {"TGIFAppExtNSLoop", 0xFF,
                                                        &CreateExtension<TGIFAppExtNSLoop>, &FindSelfLoop};

const TGIFExtensionClass* TExtensionList::Find(uint8_t label) const
{
    // Searched from the back, so an entry added later takes precedence over an earlier one with
    // the same label.
    for (auto it = Items.rbegin(); it != Items.rend(); ++it)
        if ((*it)->Label == label)
            return *it;
    return nullptr;
}

const TGIFExtensionClass* TAppExtensionList::Find(const uint8_t* identifier) const
{
    // Also from the back. All 11 bytes have to match, case included.
    for (auto it = Items.rbegin(); it != Items.rend(); ++it)
        if (std::memcmp(it->Identifier.data(), identifier, 11) == 0)
            return it->Class;
    return nullptr;
}

const TExtensionList& ExtensionRegistry()
{
    // Built at the first call, which C++ guards against several threads, and constant afterwards,
    // so lookups need no lock.
    static const TExtensionList registry = [] {
        TExtensionList list;
        list.Items = {&TGIFTextExtension::ClassInfo, &TGIFGraphicControlExtension::ClassInfo,
                      &TGIFCommentExtension::ClassInfo, &TGIFApplicationExtension::ClassInfo};
        return list;
    }();
    return registry;
}

const TAppExtensionList& AppExtensionRegistry()
{
    static const TAppExtensionList registry = [] {
        TAppExtensionList list;
        // Both identifiers carry the same loop data and lead to the same class.
        for (const char* id : {"NETSCAPE2.0", "ANIMEXTS1.0"}) {
            TAppExtensionList::Entry e;
            std::memcpy(e.Identifier.data(), id, 11);
            e.Class = &TGIFAppExtNSLoop::ClassInfo;
            list.Items.push_back(e);
        }
        return list;
    }();
    return registry;
}

// Takes ownership and ties the extension to this list's frame. The returned pointer stays valid
// while the extension is in the list, even when the vector grows.
TGIFExtension* TGIFExtensionList::Add(std::unique_ptr<TGIFExtension> extension)
{
    extension->Frame = frame_;
    items_.push_back(std::move(extension));
    return items_.back().get();
}

void TGIFExtensionList::Delete(int index)
{
    // Take it out first so its destructor sees a consistent list.
    std::unique_ptr<TGIFExtension> item = std::move(items_[size_t(index)]);
    items_.erase(items_.begin() + index);
}

void TGIFExtensionList::Clear()
{
    // Goes through Delete one by one, so each destructor runs when its extension has already left
    // the list.
    while (!items_.empty())
        Delete(0);
}

// Hands the extension over to the caller without destroying it, or gives null when it is not in
// this list. Its Frame pointer still names the old frame until Add sets another.
std::unique_ptr<TGIFExtension> TGIFExtensionList::Extract(TGIFExtension* extension)
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == extension) {
            std::unique_ptr<TGIFExtension> item = std::move(items_[i]);
            items_.erase(items_.begin() + ptrdiff_t(i));
            return item;
        }
    return nullptr;
}

void TGIFExtensionList::SaveToStream(TGIFOutput& out)
{
    for (auto& item : items_)
        item->SaveToStream(out);
}

// Reads extensions up to the first byte that starts something else, then gives that byte back for
// the frame or the trailer. For each one it finds the class, steps back and lets the new object
// read itself.
void TGIFExtensionList::LoadFromStream(TGIFReader& reader)
{
    for (;;) {
        int b = reader.GetByte();
        // Nothing was read in this case, so the Back at the end has to be passed by.
        if (b < 0)
            return;
        if (b == 0x2C || b == 0x3B)
            break;
        if (b != 0x21) {
            frame_->ReportProblem(gsWarning, "Invalid extension introducer");
            break;
        }
        // The introducer has been consumed already, so its place is one byte back.
        size_t introducer = reader.Position() - 1;
        int label = reader.GetByte();
        if (label < 0)
            RaiseGIFError("Premature end of data");
        const TGIFExtensionClass* cls = ExtensionRegistry().Find(uint8_t(label));
        if (!cls)
            RaiseGIFError("Unknown extension type");
        size_t afterLabel = reader.Position();
        // Follows the classes until one names itself. For 0xFF with "NETSCAPE2.0" the first turn
        // goes from the application class to the loop class, and the second gets the loop class
        // again and stops. The depth bound ends a chain that would go round in circles.
        for (int depth = 0;; ++depth) {
            reader.SetPosition(afterLabel);
            const TGIFExtensionClass* sub = cls->FindSubclass(reader);
            if (!sub)
                RaiseGIFError("Premature end of data");
            if (sub == cls || depth > 8)
                break;
            cls = sub;
        }
        reader.SetPosition(introducer);
        std::unique_ptr<TGIFExtension> extension = cls->Create(frame_);
        if (!extension)
            RaiseGIFError("Unknown extension type");
        // If this throws, the unfinished extension is freed, and a control extension's destructor
        // then removes the links it had already made with the frame.
        extension->LoadFromStream(reader);
        Add(std::move(extension));
    }
    reader.Back();
}

// ---------------------------------------------------------------------------------------------
// Frames

TGIFSubImage::TGIFSubImage(TGIFImage* image) : TGIFItem(image) {}

TGIFSubImage::~TGIFSubImage()
{
    // Done while the frame's members still exist, because a control extension's destructor writes
    // to the frame's flag and pointer.
    ExtensionBlocks.Clear();
}

int TGIFSubImage::BoundsValue(int index) const
{
    switch (index) {
    case 1: return Descriptor.Left;
    case 2: return Descriptor.Top;
    case 3: return Descriptor.Width;
    case 4: return Descriptor.Height;
    default: return 0;
    }
}

void TGIFSubImage::SetBoundsValue(int index, int value)
{
    int l = Descriptor.Left, t = Descriptor.Top, w = Descriptor.Width, h = Descriptor.Height;
    switch (index) {
    case 1: l = value; break;
    case 2: t = value; break;
    case 3: w = value; break;
    case 4: h = value; break;
    default: return;
    }
    // SetGeometry takes the height before the width.
    SetGeometry(l, t, h, w);
}

// Moves or resizes the frame. A move keeps the pixels; a new size replaces them with zeros,
// nothing is scaled. The right and bottom edges must fit 16 bits too: left 65000 with width 600
// gives 65600 and is refused.
void TGIFSubImage::SetGeometry(int left, int top, int height, int width)
{
    if (left < 0 || top < 0 || width < 0 || height < 0 || left > 0xFFFF || top > 0xFFFF || width > 0xFFFF ||
        height > 0xFFFF || left + width > 0xFFFF || top + height > 0xFFFF)
        RaiseGIFError("Invalid GIF image size: " + std::to_string(width) + " x " + std::to_string(height));
    if (width != Descriptor.Width || height != Descriptor.Height || Pixels.empty()) {
        FreeCaches();
        Pixels.clear();
        // Gives the old array back first, so that the old and the new pixels are not held side by
        // side.
        Pixels.shrink_to_fit();
        Pixels = AllocatePixels(Image, width, height, 0);
    }
    // Written after the allocation, so the descriptor keeps the old values if that throws.
    Descriptor.Left = uint16_t(left);
    Descriptor.Top = uint16_t(top);
    Descriptor.Width = uint16_t(width);
    Descriptor.Height = uint16_t(height);
    if (!Image)
        return;
    TLogicalScreenDescriptor& screen = Image->Header.Descriptor;
    bool grown = false;
    // The screen grows to hold the frame and is not shrunk again: width 100 with a frame at 40
    // that is 80 wide becomes 120. A width of 0 counts as not set yet and skips the first of the
    // two warnings.
    if (screen.ScreenWidth < left + width) {
        if (screen.ScreenWidth >= 1)
            ReportProblem(gsWarning, "Image width too small for contained frames");
        screen.ScreenWidth = uint16_t(left + width);
        grown = true;
    }
    if (screen.ScreenHeight < top + height) {
        if (screen.ScreenHeight > 0)
            ReportProblem(gsWarning, "Image height too small for contained frames");
        screen.ScreenHeight = uint16_t(top + height);
        grown = true;
    }
    if (grown) {
        ReportProblem(gsWarning, "Image exceeds Logical Screen size");
        Image->FreeScreenBitmap();
    }
}

uint8_t* TGIFSubImage::RowAt(int y)
{
    if (y < 0 || y >= Height())
        RaiseGIFError("Invalid pixel coordinates");
    // Pixels are allocated on first access if the frame has a size but no array yet, filled with
    // index 0.
    if (Pixels.empty()) {
        if (Width() == 0 || Height() == 0)
            RaiseGIFError("Image is empty");
        Pixels = AllocatePixels(Image, Width(), Height(), 0);
    }
    // Rows lie one after another without padding, so row 2 of a frame 100 wide starts at 200.
    return Pixels.data() + int64_t(y) * Width();
}

uint8_t TGIFSubImage::PixelAt(int x, int y)
{
    // Only x is checked here; RowAt checks y.
    if (x < 0 || x >= Width())
        RaiseGIFError("Invalid pixel coordinates");
    return RowAt(y)[x];
}

TGIFColorMap& TGIFSubImage::EffectiveColorMap()
{
    // The header's map is used only when it has colours and the frame has none. With both empty
    // the answer is the local map, so colours added through it go to the frame.
    if (LocalMap.EntryCount() > 0 || !Image || Image->Header.ColorMap.EntryCount() == 0)
        return LocalMap;
    return Image->Header.ColorMap;
}

void TGIFSubImage::SetInterlaced(bool on)
{
    // Changes the flag alone. The pixels keep their order in memory, and the encoder is told of
    // the flag when saving.
    Descriptor.PackedFields = on ? (Descriptor.PackedFields | 0x40) : (Descriptor.PackedFields & ~0x40);
}

int TGIFSubImage::TransparentIndex() const
{
    // All three have to agree: the frame's flag, an active control extension and its packed bit.
    // Otherwise -1, which no pixel can equal.
    return UsesTransparency && ControlExtension && ControlExtension->Transparent()
               ? ControlExtension->TransparentColorIndex
               : -1;
}

int TGIFSubImage::Delay() const
{
    return ControlExtension ? ControlExtension->DelayTime : 0;
}

int TGIFSubImage::Disposal() const
{
    return ControlExtension ? ControlExtension->Disposal() : 0;
}

void TGIFSubImage::Clear()
{
    FreeCaches();
    ExtensionBlocks.Clear();
    LocalMap.Clear();
    Pixels.clear();
    // clear alone would keep the memory reserved.
    Pixels.shrink_to_fit();
    Descriptor = TImageDescriptor{};
    UsesTransparency = false;
    ControlExtension = nullptr;
    maskNeeded_ = true;
}

TGIFVersion TGIFSubImage::NeededVersion() const
{
    // Extension blocks and the sort flag of a local table came with 89a; a frame without them fits
    // 87a.
    return LocalMap.SortedByUse || ExtensionBlocks.Count() > 0 ? gv89a : gv87a;
}

void TGIFSubImage::SaveToStream(TGIFOutput& out)
{
    ExtensionBlocks.SaveToStream(out);
    // A frame of extensions alone ends here, in the same form that LoadFromStream accepts.
    if (Pixels.empty())
        return;
    // The encoder is handed a bare pointer and the two sizes, so they have to describe the array
    // exactly.
    if (int64_t(Pixels.size()) != int64_t(Width()) * Height())
        RaiseGIFError("Invalid GIF image size");
    int colorCount, bits;
    if (LocalMap.EntryCount() > 0) {
        Descriptor.PackedFields = uint8_t((LocalMap.SortedByUse ? 0xA0 : 0x80) | (LocalMap.EntryBits() - 1));
        colorCount = LocalMap.EntryCount();
        bits = LocalMap.EntryBits();
    } else {
        // Keeps the interlace bit 0x40 and the two reserved bits 0x18, and clears the table flag,
        // the sort flag and the size.
        Descriptor.PackedFields &= 0x58;
        // Takes the widest depth in the image, and at least 1 bit, so that the code size can be
        // worked out without a local table: 4 bits give 16 colours.
        bits = Image ? Image->PixelBits() : 8;
        if (bits <= 0)
            bits = 1;
        colorCount = 1 << bits;
    }
    out.push_back(0x2C);
    AppendLE16(out, Descriptor.Left);
    AppendLE16(out, Descriptor.Top);
    AppendLE16(out, Descriptor.Width);
    AppendLE16(out, Descriptor.Height);
    out.push_back(Descriptor.PackedFields);
    LocalMap.SaveToStream(out);
    TLZWEncoder encoder;
    encoder.EncodePixels(out, Pixels.data(), Width(), Height(), IsInterlaced(), colorCount, bits);
}

void TGIFSubImage::LoadFromStream(TGIFReader& reader)
{
    Clear();
    ExtensionBlocks.LoadFromStream(reader);
    int next = reader.PeekByte();
    // The byte was only peeked at, so the list's loader finds it again: it skips zeros and stops
    // at the trailer.
    if (next < 0 || next == 0x3B || next == 0)
        return;  // a frame of extensions only
    uint8_t d[10];
    reader.ReadExactly(d, 10);
    Descriptor.Separator = d[0];
    Descriptor.Left = GetLE16(d + 1);
    Descriptor.Top = GetLE16(d + 3);
    Descriptor.Width = GetLE16(d + 5);
    Descriptor.Height = GetLE16(d + 7);
    Descriptor.PackedFields = d[9];
    // A frame without width or height takes both from the screen instead of being dropped.
    if ((Descriptor.Width == 0 || Descriptor.Height == 0) && Image) {
        Descriptor.Width = Image->Header.Descriptor.ScreenWidth;
        Descriptor.Height = Image->Header.Descriptor.ScreenHeight;
        ReportProblem(gsWarning, "Image exceeds Logical Screen size");
    }
    // Without the flag the map stays empty from Clear, and EffectiveColorMap falls back to the
    // header's.
    if (Descriptor.PackedFields & 0x80)
        LocalMap.LoadFromStream(reader, 2 << (Descriptor.PackedFields & 7));
    ReadImageData(reader);
}

void TGIFSubImage::ReadImageData(TGIFReader& reader)
{
    // Checked before the pixels are allocated, because the index also serves as their fill value.
    // With 16 colours an index of 200 becomes 0.
    int transparent = TransparentIndex();
    if (ControlExtension && transparent >= 0) {
        int count = EffectiveColorMap().EntryCount();
        if (count > 0 && transparent >= count) {
            ReportProblem(gsWarning, "Invalid color index");
            ControlExtension->TransparentColorIndex = 0;
            transparent = 0;
        }
    }
    // An LZW code spells at most 4096 pixels, so the data left bounds what a frame can hold: a
    // frame far beyond it would only let a tiny file claim a huge picture.
    const int64_t pixels = int64_t(Width()) * Height();
    // The added 16777216 pixels leave room for ordinary frames with damaged or short data. With
    // 100 bytes left the limit is 409600 + 16777216 = 17186816 pixels.
    if (pixels > int64_t(reader.Left()) * 4096 + (int64_t(1) << 24))
        RaiseGIFError("Invalid GIF image size: " + std::to_string(Width()) + " x " + std::to_string(Height()));
    // Starts with the transparent index where there is one, so pixels that broken data does not
    // reach stay see-through.
    Pixels = AllocatePixels(Image, Width(), Height(), uint8_t(transparent >= 0 ? transparent : 0));
    // Passes the decoder's messages on as warnings of this frame, so they do not stop the load.
    TGIFWarningHandler warn = [this](const std::string& message) { ReportProblem(gsWarning, message); };
    DecodeGIFImageData(reader, Pixels.data(), Width(), Height(), IsInterlaced(), warn);
}

// ---------------------------------------------------------------------------------------------
// Frame list

int TGIFImageList::Add(std::unique_ptr<TGIFSubImage> frame)
{
    // Sets the owner, so a frame made without an image or for another one reports to this image
    // from now on.
    frame->Image = image_;
    items_.push_back(std::move(frame));
    return int(items_.size()) - 1;
}

void TGIFImageList::Delete(int index)
{
    // The frame is destroyed at the end of the function, when the list has already closed the gap.
    std::unique_ptr<TGIFSubImage> item = std::move(items_[size_t(index)]);
    items_.erase(items_.begin() + index);
}

void TGIFImageList::Clear()
{
    while (!items_.empty())
        Delete(0);
}

void TGIFImageList::SaveToStream(TGIFOutput& out)
{
    for (size_t i = 0; i < items_.size(); ++i) {
        items_[i]->SaveToStream(out);
        if (image_)
            image_->Progress(psRunning, int((i + 1) * 100 / items_.size()), "Saving...");
    }
}

void TGIFImageList::LoadFromStream(TGIFReader& reader)
{
    // Zero bytes between blocks are passed over. This also takes the zero at which a frame of
    // extensions alone has stopped, so that the loop moves on.
    auto skipZeros = [&] {
        while (reader.PeekByte() == 0)
            reader.GetByte();
    };
    skipZeros();
    for (;;) {
        int b = reader.PeekByte();
        if (b < 0 || b == 0x3B)
            break;
        // Reading stops at an unknown byte with a warning, and the frames read so far are kept.
        if (b != 0x21 && b != 0x2C) {
            image_->ReportProblem(gsWarning, "Unknown GIF block type");
            break;
        }
        auto frame = std::make_unique<TGIFSubImage>(image_);
        // The object does not move when its unique_ptr does, so this pointer stays good after Add.
        TGIFSubImage* raw = frame.get();
        // Keep the frame in the list while it reads, so that a failure keeps what came before it
        // and the pixel budget sees the earlier frames.
        Add(std::move(frame));
        try {
            raw->LoadFromStream(reader);
        } catch (...) {
            // The frame that failed is the last one in the list, and the error goes on to the
            // caller.
            Delete(Count() - 1);
            throw;
        }
        if (image_)
            image_->Progress(psRunning, int(reader.Position() * 100 / std::max<size_t>(1, reader.Size())), "Loading...");
        skipZeros();
    }
}

// ---------------------------------------------------------------------------------------------
// The image

TGIFImage::TGIFImage()
    : PaintOptions(DefaultPaintOptions.load()),
      ReductionKind(DefaultReductionKind.load()),
      ReductionDepth(DefaultReductionDepth.load()),
      DiffusionKind(DefaultDiffusionKind.load()),
      PainterPriority(DefaultPainterPriority.load()),
      SpeedPercent(DefaultSpeedPercent.load())
{
    Reset();
}

TGIFImage::~TGIFImage()
{
    // Painters are stopped and gone before any frame they paint is freed.
    StopAllPainters();
    // Handlers are cut off before the frames go, so nothing reported during their destruction
    // reaches outside code with a half-destroyed image.
    OnWarning = nullptr;
    OnChange = nullptr;
    Frames.Clear();
}

void TGIFImage::ReportProblem(TGIFSeverity severity, const std::string& message)
{
    if (OnWarning)
        OnWarning(this, severity, message);
}

void TGIFImage::Changed()
{
    if (OnChange)
        OnChange(this);
}

void TGIFImage::Reset()
{
    // Painters first, since they work on the frames freed below.
    StopAllPainters();
    FreeScreenBitmap();
    // Comes before the header, whose Clear works out its packed byte from the frames that are
    // still in the list.
    Frames.Clear();
    Header.Clear();
}

void TGIFImage::SetWidth(int w)
{
    // Checks every frame before changing anything, so a refused width leaves the image as it was.
    // A frame at 40 that is 80 wide needs at least 120.
    for (int i = 0; i < Frames.Count(); ++i)
        if (Frames[i]->Left() + Frames[i]->Width() > w)
            RaiseGIFError("Image width too small for contained frames");
    Header.Descriptor.ScreenWidth = uint16_t(std::clamp(w, 0, 0xFFFF));
    FreeScreenBitmap();
    Changed();
}

void TGIFImage::SetHeight(int h)
{
    // The same rule for the bottom edges.
    for (int i = 0; i < Frames.Count(); ++i)
        if (Frames[i]->Top() + Frames[i]->Height() > h)
            RaiseGIFError("Image height too small for contained frames");
    Header.Descriptor.ScreenHeight = uint16_t(std::clamp(h, 0, 0xFFFF));
    FreeScreenBitmap();
    Changed();
}

void TGIFImage::LoadFromReader(TGIFReader& reader)
{
    TProgressScope progress(*this, "Loading...");
    // The old picture is gone from here on, also when the load fails later.
    Reset();
    Header.LoadFromStream(reader);
    Frames.LoadFromStream(reader);
    TGIFTrailer trailer(this);
    trailer.LoadFromStream(reader);
}

void TGIFImage::LoadFromMemory(const uint8_t* data, size_t size)
{
    TGIFReader reader(data, size);
    LoadFromReader(reader);
}

void TGIFImage::LoadFromStream(TStream& stream)
{
    const int64_t start = stream.Position();
    const int64_t size = stream.Size() - start;
    // Refused before the buffer is allocated. The size counts from the current position, so a GIF
    // can lie behind other data in the stream.
    if (size < 0 || uint64_t(size) > kMaxPictureBytes)
        RaiseGIFError("Invalid GIF data size");
    std::vector<uint8_t> data(static_cast<size_t>(size));
    int64_t got = 0;
    while (got < size) {
        // A stream may deliver less than asked, so reading goes on until it gives nothing more;
        // the buffer is then cut to what came.
        int64_t n = stream.Read(data.data() + got, size - got);
        if (n <= 0)
            break;
        got += n;
    }
    data.resize(size_t(got));
    TGIFReader reader(data.data(), data.size());
    try {
        LoadFromReader(reader);
    } catch (...) {
        // After a failure the stream stands where it started, so the caller can try something else
        // with the same data.
        stream.Seek(start, soBeginning);
        throw;
    }
    // Leaves the stream behind the bytes the reader used and not at its end, so that data after
    // the GIF can be read next.
    stream.Seek(start + int64_t(reader.Position()), soBeginning);
}

void TGIFImage::SaveToBytes(TGIFOutput& out)
{
    // An image without frames has no version and cannot be saved. This is checked before progress
    // starts and before out gets a byte.
    if (RequiredVersion() == gvUnknown)
        RaiseGIFError("Unsupported GIF version");
    TProgressScope progress(*this, "Saving...");
    Header.SaveToStream(out);
    Frames.SaveToStream(out);
    TGIFTrailer trailer(this);
    trailer.SaveToStream(out);
}

void TGIFImage::SaveToStream(TStream& stream)
{
    TGIFOutput out;
    // The whole file is built in memory first, so an error while encoding leaves the target stream
    // untouched.
    SaveToBytes(out);
    stream.WriteBuffer(out.data(), int64_t(out.size()));
}

int TGIFImage::AppendFrame(std::unique_ptr<TGIFSubImage> frame)
{
    int index = Frames.Add(std::move(frame));
    FreeScreenBitmap();
    Changed();
    return index;
}

int TGIFImage::AppendFrame(const TGraphic& source)
{
    auto frame = std::make_unique<TGIFSubImage>(this);
    TGIFSubImage* raw = frame.get();
    int index = Frames.Add(std::move(frame));
    try {
        raw->Assign(source);
    } catch (...) {
        // Takes the new frame out again, so the image keeps the frames it had.
        Frames.Delete(index);
        throw;
    }
    FreeScreenBitmap();
    Changed();
    return index;
}

void TGIFImage::Assign(const TGraphic& source)
{
    // Reset below would otherwise empty the very image that is to be copied.
    if (&source == this)
        return;
    if (auto* gif = dynamic_cast<const TGIFImage*>(&source)) {
        Reset();
        Header.Assign(gif->Header);
        PainterPriority = gif->PainterPriority;
        BackdropColor = gif->BackdropColor;
        PaintOptions = gif->PaintOptions;
        ReductionKind = gif->ReductionKind;
        DiffusionKind = gif->DiffusionKind;
        // The copy reports to the source's handler when it has one.
        TProgressEvent own = OnProgress;
        if (gif->OnProgress)
            OnProgress = gif->OnProgress;
        // Puts the image's own progress handler back on every way out, also when copying a frame
        // throws.
        struct Restore {
            TGIFImage& image;
            TProgressEvent handler;
            ~Restore() { image.OnProgress = std::move(handler); }
        } restore{*this, std::move(own)};
        // Declared after restore and therefore destroyed before it, so the closing report still
        // goes to the handler used for the copy.
        TProgressScope progress(*this, "Copying...");
        const int count = gif->Frames.Count();
        for (int i = 0; i < count; ++i) {
            auto frame = std::make_unique<TGIFSubImage>(this);
            TGIFSubImage* raw = frame.get();
            Frames.Add(std::move(frame));
            raw->Assign(*gif->Frames[i]);
            progress.Report((i + 1) * 100 / count);
        }
        Changed();
        return;
    }
    // Any other graphic becomes a GIF with a single frame.
    Reset();
    AppendFrame(source);
}

void TGIFImage::AssignTo(TBitmap& target) const
{
    // The cast is needed because ScreenBitmap is not const. Without a screen bitmap the target
    // becomes empty.
    const TBitmap* screen = const_cast<TGIFImage*>(this)->ScreenBitmap();
    if (screen)
        target = *screen;
    else
        target = TBitmap();
}

bool TGIFImage::HasTransparency() const
{
    for (int i = 0; i < Frames.Count(); ++i)
        if (Frames[i]->ControlExtension && Frames[i]->ControlExtension->Transparent())
            return true;
    return false;
}

TGIFVersion TGIFImage::RequiredVersion() const
{
    TGIFVersion v = gvUnknown;
    for (int i = 0; i < Frames.Count(); ++i) {
        // Relies on the versions being ordered unknown, 87a, 89a. The highest one ends the search,
        // and without frames the answer stays unknown, which the save methods refuse.
        v = std::max(v, Frames[i]->NeededVersion());
        if (v == gv89a)
            break;
    }
    return v;
}

// The widest colour table decides: a header map of 4 bits and one frame with 8 give 8.
int TGIFImage::PixelBits() const
{
    int bits = Header.ColorMap.EntryBits();
    for (int i = 0; i < Frames.Count(); ++i)
        bits = std::max(bits, Frames[i]->LocalMap.EntryBits());
    return bits;
}

int TGIFImage::ColorResolution() const
{
    // The header stores the resolution as bits minus one, so 8 bits give 7.
    return std::max(0, PixelBits() - 1);
}

bool TGIFImage::ShouldDither() const
{
    // With the automatic option dithering happens only on a palette display; without it the dither
    // option alone decides.
    return (PaintOptions & gpoDither) && (!(PaintOptions & gpoAutoDither) || PaletteDisplay);
}

std::vector<TRGBQuad> TGIFImage::GetPalette()
{
    // A call that comes back here while one is still running raises an error instead of recursing
    // without end.
    if (paletteQuery_)
        RaiseGIFError("No global or local color table defined");
    paletteQuery_ = true;
    // Clears the flag on every return below and when something throws.
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{paletteQuery_};
    // The palette of an existing screen bitmap comes first; then follow the dither palette, the
    // header's colours and those of the first frame.
    if (screenBitmap_ && !screenBitmap_->Palette().empty())
        return screenBitmap_->Palette();
    if (ShouldDither())
        return CubePaletteQuads();
    if (Header.ColorMap.EntryCount() > 0)
        return Header.ColorMap.ExportQuads();
    if (Frames.Count() > 0)
        return Frames[0]->FramePalette();
    return {};
}

const char* const GIFClipboardFormat = "image/gif";

void TGIFImage::SaveToClipboardFormat(QMimeData& data)
{
    if (Empty())
        return;
    TGIFOutput out;
    SaveToBytes(out);
    // QByteArray makes its own copy, so out may go away when the function returns.
    data.setData(GIFClipboardFormat, QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size())));
    // Offered beside the GIF data for programs that take only a still image.
    if (const TBitmap* screen = ScreenBitmap())
        data.setImageData(screen->ToQImage());
}

void TGIFImage::LoadFromClipboardFormat(const QMimeData& data)
{
    // Preferred over the plain image, because it keeps all frames and their timing.
    if (data.hasFormat(GIFClipboardFormat)) {
        const QByteArray bytes = data.data(GIFClipboardFormat);
        LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
        return;
    }
    if (data.hasImage()) {
        TBitmap bitmap;
        bitmap.FromQImage(qvariant_cast<QImage>(data.imageData()));
        Assign(bitmap);
        return;
    }
    throw EInvalidGraphic("Unsupported clipboard format");
}

void TGIFImage::FreeScreenBitmap()
{
    screenBitmap_.reset();
}

void InitGIFUnit()
{
    static std::once_flag once;
    // Later calls do nothing, so the display depth is looked at once and PaletteDisplay is not
    // updated here afterwards.
    std::call_once(once, [] {
        ExtensionRegistry();
        AppExtensionRegistry();
        // Screens may only be asked on the GUI thread; elsewhere the display counts as true colour.
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (app && QThread::currentThread() == app->thread())
            if (QScreen* screen = app->primaryScreen())
                PaletteDisplay = screen->depth() <= 8;
        TPicture::RegisterFileFormat("gif", "GIF Image", "TGIFImage",
                                     [] { return std::unique_ptr<TGraphic>(new TGIFImage()); });
    });
}
