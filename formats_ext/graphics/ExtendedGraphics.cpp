/*
 * Gives the image readers their common tools and keeps the list of file extensions with the
 * graphic classes that load them. TFileFormatList holds one entry per extension and one per class,
 * where the class entry counts the extensions pointing to it, and passes registrations on to
 * TPicture. RegisterExtendedFormats fills the list from a fixed table on its first call, and
 * UnregisterExtendedFormats takes it down when the last matching call arrives. For the readers
 * there are error raising, peeking, byte swapping, progress by rows and a guard that restores the
 * old picture when a load does not finish.
 */
#include "formats_ext/graphics/ExtendedGraphics.h"

#include "formats_ext/graphics/PCDGraphic.h"
#include "formats_ext/graphics/PCXGraphic.h"
#include "formats_ext/graphics/PNGGraphic.h"
#include "formats_ext/graphics/PSDGraphic.h"
#include "formats_ext/graphics/PSPGraphic.h"
#include "formats_ext/graphics/SGIGraphic.h"
#include "formats_ext/graphics/TIFFGraphic.h"
#include "formats_ext/graphics/TargaGraphic.h"
#include "platform/classlib/JPEG.h"

#include <algorithm>
#include <memory>

// The texts are filled in by RaiseGraphicErrorFmt, one argument per %s from left to right.
// gesUnsupportedFeature takes two, the feature and then the file type: {"A", "B"} gives "Cannot
// load image. A not supported for B files."
const char* const gesInvalidImage = "Cannot load image. Invalid or unexpected %s image format.";
const char* const gesInvalidColorFormat = "Invalid color format in %s file.";
const char* const gesStreamReadError = "Stream read error in %s file.";
const char* const gesUnsupportedFeature = "Cannot load image. %s not supported for %s files.";
const char* const gesInvalidCRC = "Cannot load image. CRC error found in %s file.";
const char* const gesCompression = "Cannot load image. Compression error found in %s file.";
const char* const gesExtraCompressedData = "Cannot load image. Extra compressed data found in %s file.";
const char* const gesInvalidPalette = "Cannot load image. Palette in %s file is invalid.";
const char* const gesUnknownCriticalChunk = "Cannot load PNG image. Unexpected but critical chunk detected.";
const char* const gesRegistration = "Attempt to register %s twice.";

// --- shared helpers ---

void RaiseGraphicError(const std::string& message) { throw EInvalidGraphic(message); }

// Knows %s only; any other use of % is copied as it stands. A %s without an argument left becomes
// nothing, and surplus arguments are ignored. Inserted text is not searched for %s again.
void RaiseGraphicErrorFmt(const std::string& format, const std::vector<std::string>& arguments)
{
    std::string text;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            if (next < arguments.size())
                text += arguments[next++];
            ++i;
        } else {
            text += format[i];
        }
    }
    throw EInvalidGraphic(text);
}

// Looks ahead without moving the stream, so several formats can be tried on the same data. More
// than least bytes must remain: with least 128, exactly 128 remaining bytes are refused. After a
// short read the result is false, but the buffer may be partly filled.
bool PeekBytes(TStream& stream, void* buffer, int64_t count, int64_t least)
{
    const int64_t start = stream.Position();
    if (stream.Size() - start <= least)
        return false;
    const bool read = stream.Read(buffer, count) == count;
    stream.SetPosition(start);
    return read;
}

// Swaps the two bytes of each word in place. The shift is done in int, and the cast drops what
// rises above 16 bits: 0x1234 becomes 0x123412 and then 0x3412.
void ReverseWords(uint16_t* words, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        words[i] = uint16_t(words[i] << 8 | words[i] >> 8);
}

// Reverses the four bytes: 0x11223344 gives 0x11, 0x2200, 0x330000 and 0x44000000, together
// 0x44332211.
uint32_t ReverseLong(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

void ReverseLongs(uint32_t* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        values[i] = ReverseLong(values[i]);
}

// --- TExtendedGraphic ---

void TExtendedGraphic::Assign(const TGraphic& source)
{
    // Only another TExtendedGraphic carries ImageProperties; with any other source just the bitmap
    // part is taken over.
    if (const auto* other = dynamic_cast<const TExtendedGraphic*>(&source))
        ImageProperties = other->ImageProperties;
    TBitmap::Assign(source);
}

bool TExtendedGraphic::CanLoadFile(const std::filesystem::path& file)
{
    // Opened for reading only, and judged by CanLoadStream from the contents, not by the file's
    // extension.
    TFileStream stream(file, fmOpenRead);
    return CanLoadStream(stream);
}

bool TExtendedGraphic::CanLoadStream(TStream&) { return false; }

bool TExtendedGraphic::ReadImageHeader(TStream&, uint32_t)
{
    // Clears what an earlier header left behind, so a reader that starts here fills in only what
    // its file states. The result is false because nothing has been read.
    ImageProperties = TImageProperties{};
    ImageProperties.FileGamma = 1.0f;
    return false;
}

// Adds progressRect_ to the report, so readers need not pass the area that has changed.
void TExtendedGraphic::Progress(TProgressStage stage, uint8_t percent, bool redraw, const std::string& message)
{
    TGraphic::Progress(stage, percent, redraw, progressRect_, message);
}

void TExtendedGraphic::RowProgress(int row, int height)
{
    // The product is formed in 64 bits, since row * 100 could overflow an int for a huge row
    // number. Row 50 of 200 reports 25; a height of 0 reports 100 instead of dividing by zero.
    Progress(psRunning, uint8_t(height > 0 ? int64_t(row) * 100 / height : 100), true);
    // The rectangle moves down after the report, so it stays in step only if the reader calls this
    // once per row, from top to bottom.
    progressRect_.Top += 1;
    progressRect_.Bottom += 1;
}

// Moves the current picture and its properties into the guard, so the load starts on an empty
// graphic without copying pixels. Only the TBitmap part is moved; the graphic's other members
// stay. The guard holds a reference and must not outlive the graphic.
TExtendedGraphic::TLoadGuard::TLoadGuard(TExtendedGraphic& graphic)
    : graphic_(graphic), oldBitmap_(std::move(static_cast<TBitmap&>(graphic))),
      oldProperties_(std::move(graphic.ImageProperties))
{
    static_cast<TBitmap&>(graphic_) = TBitmap();
    graphic_.ImageProperties = TImageProperties{};
}

TExtendedGraphic::TLoadGuard::~TLoadGuard()
{
    // Without a commit, as when an exception leaves the reader, the half-loaded picture is
    // replaced by the one held since the constructor.
    if (committed_)
        return;
    static_cast<TBitmap&>(graphic_) = std::move(oldBitmap_);
    graphic_.ImageProperties = std::move(oldProperties_);
}

// --- TFileFormatList ---

TFileFormatList::~TFileFormatList() { RemoveAll(); }

int TFileFormatList::IndexOfExtension(const std::string& extension) const
{
    // An empty extension matches nothing. The others are compared without regard to case, so "TIF"
    // finds "tif".
    if (extension.empty())
        return -1;
    for (size_t i = 0; i < extensions_.size(); ++i)
        if (SameText(extensions_[i]->Extension, extension))
            return int(i);
    return -1;
}

int TFileFormatList::IndexOfClass(const std::string& className) const
{
    for (size_t i = 0; i < classes_.size(); ++i)
        if (classes_[i]->GraphicClass.Name == className)
            return int(i);
    return -1;
}

// Finds or creates the class entry and counts one more extension for it. An empty description
// keeps the earlier one: "jfif" brings "JPG images", and "jpg", "jpe" and "jpeg" then share it,
// with Count at 4.
TClassEntry* TFileFormatList::bindClass(const TGraphicClass& graphicClass, const std::string& commonDescription)
{
    TClassEntry* entry;
    const int index = IndexOfClass(graphicClass.Name);
    if (index >= 0) {
        entry = classes_[size_t(index)].get();
    } else {
        // Entries are held by pointer because the extension entries store their addresses, which
        // must stay valid while the vector grows.
        classes_.push_back(std::make_unique<TClassEntry>(TClassEntry{graphicClass, {}, 0}));
        entry = classes_.back().get();
    }
    if (!commonDescription.empty())
        entry->Description = commonDescription;
    ++entry->Count;
    return entry;
}

// Gives up one extension's hold on the class. When the last one goes, the entry is deleted and the
// caller's pointer to it is no longer valid.
void TFileFormatList::releaseClass(TClassEntry* entry, bool unregister)
{
    if (--entry->Count > 0)
        return;
    if (unregister)
        TPicture::UnregisterGraphicClass(entry->GraphicClass.Name);
    std::erase_if(classes_, [&](const auto& c) { return c.get() == entry; });
}

void TFileFormatList::AddFormat(const std::string& extension, const std::string& commonDescription,
                                const std::string& individualDescription, uint8_t formatTypes, bool replace, int,
                                const TGraphicClass& graphicClass)
{
    if (extension.empty())
        return;
    TExtensionEntry* entry;
    const int index = IndexOfExtension(extension);
    if (index < 0) {
        extensions_.push_back(std::make_unique<TExtensionEntry>(
            TExtensionEntry{extension, individualDescription, formatTypes, nullptr}));
        entry = extensions_.back().get();
        // Bound at once, because other methods use ClassReference without a null check.
        entry->ClassReference = bindClass(graphicClass, commonDescription);
    } else {
        if (!replace)
            RaiseGraphicErrorFmt(gesRegistration, {extension});
        entry = extensions_[size_t(index)].get();
        if (entry->ClassReference->GraphicClass.Name != graphicClass.Name) {
            TClassEntry* old = entry->ClassReference;
            // The new class is bound before the old one is released, since the release may delete
            // the old entry while the extension would still point to it.
            entry->ClassReference = bindClass(graphicClass, commonDescription);
            releaseClass(old, false);
        }
    }
    // Without a description of its own, an extension takes that of its class: "vst" gets
    // "Truevision images", which "win" brought along earlier.
    const std::string& description =
        entry->Description.empty() ? entry->ClassReference->Description : entry->Description;
    TPicture::RegisterFileFormat(extension, description, graphicClass.Name, graphicClass.Create);
}

void TFileFormatList::RemoveFormat(const std::string& extension, const std::string& className)
{
    // With an extension given, only that one is removed and className is ignored. Without one, the
    // class goes together with all its extensions. Unknown names are passed over silently.
    if (!extension.empty()) {
        const int index = IndexOfExtension(extension);
        if (index < 0)
            return;
        TExtensionEntry* entry = extensions_[size_t(index)].get();
        // Released first, while the extension entry that holds the class pointer still exists.
        releaseClass(entry->ClassReference, true);
        extensions_.erase(extensions_.begin() + index);
        return;
    }
    const int classIndex = IndexOfClass(className);
    if (classIndex < 0)
        return;
    TClassEntry* entry = classes_[size_t(classIndex)].get();
    // Runs backwards so that erasing does not shift entries still to be checked, and stops once
    // the count shows that no extension is left. The class entry itself must last until the loop
    // ends, so it is erased afterwards.
    for (size_t i = extensions_.size(); i-- > 0 && entry->Count > 0;) {
        if (extensions_[i]->ClassReference == entry) {
            extensions_.erase(extensions_.begin() + std::ptrdiff_t(i));
            --entry->Count;
        }
    }
    TPicture::UnregisterGraphicClass(className);
    classes_.erase(classes_.begin() + classIndex);
}

// Works through the classes, so each is unregistered once however many extensions it has. The
// destructor relies on this for whatever is still listed.
void TFileFormatList::RemoveAll()
{
    for (const auto& entry : classes_)
        TPicture::UnregisterGraphicClass(entry->GraphicClass.Name);
    extensions_.clear();
    classes_.clear();
}

// --- registration ---

namespace {

using ClassSource = TGraphicClass (*)(const TClassLibraryGraphics&);

// Lets the program's own classes fit the ClassSource signature. Icons and metafiles come from the
// caller's class library instead.
template <class T>
TGraphicClass own(const TClassLibraryGraphics&)
{
    return GraphicClassOf<T>();
}
TGraphicClass icon(const TClassLibraryGraphics& c) { return c.Icon; }
TGraphicClass metafile(const TClassLibraryGraphics& c) { return c.Metafile; }

struct Registration {
    const char* extension;
    // Description for the whole class; when empty, the one from an earlier row of the same class
    // stays, so the row that carries it comes first.
    const char* common;
    const char* individual;
    uint8_t types;
    int flag;
    ClassSource graphicClass;  // null: the reader is not part of the program yet
};

// In this order: the picture registry finds the latest registration of an extension.
const Registration kRegistrations[] = {
    {"bmp", "Windows bitmaps", "", ftRaster, 0, &own<TBitmap>},
    {"ico", "Windows icons", "", ftRaster, 0, &icon},
    {"wmf", "Windows metafiles", "", ftVector, 0, &metafile},
    {"emf", "Windows metafiles", "Windows enhanced meta files", ftVector, 0, &metafile},
    {"jfif", "JPG images", "JFIF images", ftRaster, 0, &own<TJPEGImage>},
    {"jpg", "", "JPG images", ftRaster, 0, &own<TJPEGImage>},
    {"jpe", "", "JPE images", ftRaster, 0, &own<TJPEGImage>},
    {"jpeg", "", "JPEG images", ftRaster, 0, &own<TJPEGImage>},
    {"rle", "Windows bitmaps", "Run length encoded Windows bitmaps", ftRaster, 1, &own<TBitmap>},
    {"dib", "", "Device independant Windows bitmaps", ftRaster, 1, &own<TBitmap>},
    {"win", "Truevision images", "", ftRaster, 1, &own<TTargaGraphic>},
    {"vst", "", "", ftRaster, 1, &own<TTargaGraphic>},
    {"vda", "", "", ftRaster, 1, &own<TTargaGraphic>},
    {"tga", "", "", ftRaster, 1, &own<TTargaGraphic>},
    {"icb", "", "", ftRaster, 1, &own<TTargaGraphic>},
    {"tiff", "Tagged image file format images", "Macintosh TIFF images", ftRaster | ftMultiImage, 1, &own<TTIFFGraphic>},
    {"tif", "", "PC TIF images", ftRaster | ftMultiImage, 1, &own<TTIFFGraphic>},
    {"fax", "", "GFI fax images", ftRaster | ftMultiImage, 1, &own<TTIFFGraphic>},
    {"eps", "Encapsulated Postscript images", "", ftRaster, 1, &own<TEPSGraphic>},
    {"pcx", "ZSoft Paintbrush images", "", ftRaster, 1, &own<ExtendedGraphics::TPCXGraphic>},
    {"pcc", "", "", ftRaster, 1, &own<ExtendedGraphics::TPCXGraphic>},
    {"scr", "", "Word 5.x screen capture images", ftRaster, 1, &own<ExtendedGraphics::TPCXGraphic>},
    {"rpf", "Alias/Wavefront images", "", ftRaster, 1, &own<TRLAGraphic>},
    {"rla", "", "", ftRaster, 1, &own<TRLAGraphic>},
    {"sgi", "SGI images", "SGI true color images", ftRaster, 1, &own<TSGIGraphic>},
    {"rgba", "", "SGI true color images with alpha", ftRaster, 1, &own<TSGIGraphic>},
    {"rgb", "", "SGI true color images", ftRaster, 1, &own<TSGIGraphic>},
    {"bw", "", "SGI black/white images", ftRaster, 1, &own<TSGIGraphic>},
    {"psd", "Photoshop images", "", ftRaster | ftLayered, 1, &own<TPSDGraphic>},
    {"pdd", "", "", ftRaster | ftLayered, 1, &own<TPSDGraphic>},
    {"ppm", "Portable map images", "Portable pixel map images", ftRaster, 1, &own<TPPMGraphic>},
    {"pgm", "", "Portable gray map images", ftRaster, 1, &own<TPPMGraphic>},
    {"pbm", "", "Portable bitmap images", ftRaster, 1, &own<TPPMGraphic>},
    {"cel", "Autodesk images", "", ftRaster, 1, &own<TAutodeskGraphic>},
    {"pic", "Autodesk images", "", ftRaster, 1, &own<TAutodeskGraphic>},
    {"pcd", "Kodak Photo-CD images", "", ftRaster, 1, &own<TPCDGraphic>},
    {"cut", "Dr. Halo images", "", ftRaster, 1, &own<TCUTGraphic>},
    {"psp", "Paintshop Pro images", "", ftRaster | ftVector, 1, &own<TPSPGraphic>},
    {"png", "Portable network graphic images", "", ftRaster, 1, &own<TPNGGraphic>},
};

// Unregistered class by class, in this order, before the list goes.
const char* const kUnregisterOrder[] = {
    "TPSPGraphic", "TPSDGraphic", "TTargaGraphic", "TTIFFGraphic", "TSGIGraphic", "ExtendedGraphics.TPCXGraphic",
    "TAutodeskGraphic", "TPCDGraphic", "TPPMGraphic", "TCUTGraphic", "TRLAGraphic",
};

// Not a static object: at process exit it must not outlive the picture registry it unregisters
// from. Only UnregisterExtendedFormats frees it.
TFileFormatList* registry = nullptr;
// Number of registrations not yet undone; the list exists while it is above zero.
int unitCounter = 0;

}  // namespace

// Null before the first registration and after the last one is undone.
TFileFormatList* GraphicFormatRegistry() { return registry; }

void RegisterExtendedFormats(const TClassLibraryGraphics& classLibrary)
{
    // Later calls only raise the counter, so the class library given with the first call is the
    // one in use.
    if (unitCounter++ > 0)
        return;
    registry = new TFileFormatList;
    for (const Registration& r : kRegistrations)
        if (r.graphicClass)
            registry->AddFormat(r.extension, r.common, r.individual, r.types, false, r.flag,
                                r.graphicClass(classLibrary));
}

void UnregisterExtendedFormats()
{
    // A call without a matching registration does nothing, so the counter cannot fall below zero.
    // After two registrations, the first call here only lowers it to 1.
    if (unitCounter == 0 || --unitCounter > 0)
        return;
    for (const char* name : kUnregisterOrder)
        registry->RemoveFormat("", name);
    // Removed by extension, not by class, because TBitmap also serves "bmp", which stays until the
    // list is deleted.
    registry->RemoveFormat("rle", "TBitmap");
    registry->RemoveFormat("dib", "TBitmap");
    registry->RemoveFormat("", "TPNGGraphic");
    // The destructor unregisters the classes still listed, such as those for icons, metafiles and
    // JPEG.
    delete registry;
    registry = nullptr;
}
