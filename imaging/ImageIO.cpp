#include "imaging/ImageIO.h"

#include "imaging/AdvancedImage.h"
#include "imaging/GIFLoader.h"
#include "imaging/ILBMLoad.h"
#include "imaging/ImageDLLLoader.h"
#include "imaging/JPEGComment.h"
#include "imaging/PCXLoader.h"
#include "imaging/PNGLoader.h"
#include "imaging/RSBLoad.h"
#include "imaging/RasGraphic.h"
#include "imaging/RawImage.h"
#include "imaging/WBMP.h"
#include "imaging/WMFLoader.h"
#include "imaging/XPM.h"
#include "imaging/pngimage.h"
#include "imaging/HIPSLoader.h"
#include "imaging/ICOLoader.h"
#include "imaging/Icon32.h"
#include "imaging/JPEGLoader.h"
#include "imaging/SGIWriter.h"
#include "imaging/TIFFImage.h"
#include "formats_ext/graphics/ExtendedGraphics.h"
#include "formats_ext/graphics/TargaGraphic.h"
#include "platform/classlib/JPEG.h"
#include "platform/filestreams/SafeWrite.h"

#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string upperExtension(const std::string& fileName)
{
    size_t p = fileName.rfind('.');
    if (p == std::string::npos)
        return "";
    return UpperCase(fileName.substr(p));
}


// A format whose reader or writer is not part of the program yet.
[[noreturn]] void notBuiltYet(const std::string& extension)
{
    throw EUnsupportedFileFormat("Unsupported file format: " + extension.substr(extension.empty() ? 0 : 1));
}

TImages::SaveDialogHook& saveDialog()
{
    static TImages::SaveDialogHook hook;
    return hook;
}

} // namespace

// --- TImages ---

TImages::TImages()
{
    // Start-up registers the formats once, before any picture is loaded (see ImagingUnits.h).
    if (!ImagingUnitsInitialized())
        throw Exception("The image formats are not registered: InitializeImagingUnits must run at start-up");
}
TImages::~TImages() = default;

std::string TImages::PixelFormatNameOf(TPixelFormat pf)
{
    switch (pf) {
    case pfDevice: return "Device Colors";
    case pf1bit: return "1 bit Black && White";
    case pf4bit: return "4 bit Pal Colors";
    case pf8bit: return "8 bit Pal Colors";
    case pf15bit: return "15 bit High Colors";
    case pf16bit: return "16 bit High Colors";
    case pf24bit: return "24 bit True Colors";
    case pf32bit: return "32 bit True Colors";
    default: return "Undefined Mode";
    }
}

void TImages::SetPixelFormatName(TBitmap& bitmap)
{
    PixelFormatName = PixelFormatNameOf(bitmap.PixelFormat());
    if (bitmap.PixelFormat() != pf32bit)
        bitmap.SetPixelFormat(pf24bit);
}

// Loads through the loader registry into a bitmap.
namespace {

// What a reader hands back; TImages takes it over only when the whole load succeeded.
struct TLoaded {
    TBitmap bitmap;
    uint8_t animated = 0;
    int frames = 1;
    const char* frameKind = "frame";
    std::string comment;
    std::string jpegSegments;
    std::string warning;
};

void takeLoaded(TImageRead& read, TLoaded&& loaded)
{
    read.Bitmap = std::move(loaded.bitmap);
    read.Animated = loaded.animated;
    read.Frames = loaded.frames;
    read.FrameKind = loaded.frameKind;
    read.Comment = std::move(loaded.comment);
    read.JPEGSegments = std::move(loaded.jpegSegments);
    read.Warning = std::move(loaded.warning);
}

// A picture-registry or raw reader's graphic becomes the loaded bitmap.
void takePicture(TPicture& loaded, TBitmap& bitmap)
{
    if (!dynamic_cast<TBitmap*>(loaded.Graphic()))
        loaded.Graphic()->AssignTo(bitmap);
    else
        bitmap = std::move(loaded.Bitmap());
}

void loadThroughRegistry(const std::string& fileName, TBitmap& bitmap)
{
    TLinearBitmap image;
    image.LoadFromFile(fileName);
    image.AssignTo(bitmap);
}

void loadADA(const std::string& fileName, const std::string&, TLoaded& out)
{
    TFileStream file(fileName, fmOpenRead);
    // A file that does not open or holds no picture is an error, not an empty success.
    if (!ReadADAStream(file, out.bitmap))
        throw EInvalidGraphic("ADA: not a Quendrix Advanced Image file");
    if (out.bitmap.Empty())
        throw EInvalidGraphic("ADA: the file holds no picture");
}

void loadBMP(const std::string& fileName, const std::string&, TLoaded& out) { out.bitmap.LoadFromFile(fileName); }

// What a JPEG read carries beside its pixels, however they were decoded.
void takeJPEGExtras(const std::string& fileName, const TJPEGImage& jpeg, TLoaded& out)
{
    out.warning = jpeg.DecodeWarning();
    out.comment = LoadedJPEGComment(fileName);
    out.jpegSegments = ReadJPEGCarriedSegments(fileName);
}

void loadJPEG(const std::string& fileName, const std::string&, TLoaded& out)
{
    TJPEGImage jpeg;
    jpeg.LoadFromFile(fileName);
    jpeg.DecodeTo(out.bitmap);
    takeJPEGExtras(fileName, jpeg, out);
}

void loadTIFF(const std::string& fileName, const std::string&, TLoaded& out)
{
    LoadTIFF(fileName, out.bitmap, &out.frames);
    out.frameKind = "page";
}

void loadGIF(const std::string& fileName, const std::string&, TLoaded& out)
{
    // The frame count marks an animation; the picture itself comes through the registry.
    out.frames = std::max(1, CountGIFFrames(fileName));
    out.animated = out.frames > 1 ? 1 : 0;
    loadThroughRegistry(fileName, out.bitmap);
}

void loadSunRaster(const std::string& fileName, const std::string&, TLoaded& out)
{
    TRASGraphic ras;
    ras.LoadFromFile(fileName);
    out.bitmap = std::move(static_cast<TBitmap&>(ras));
}

void loadLoaderRegistry(const std::string& fileName, const std::string&, TLoaded& out)
{
    loadThroughRegistry(fileName, out.bitmap);
}

void loadPictureRegistry(const std::string& fileName, const std::string&, TLoaded& out)
{
    TPicture loaded;
    loaded.LoadFromFile(fileName);
    takePicture(loaded, out.bitmap);
}

void loadRawHeader(const std::string& fileName, const std::string& extension, TLoaded& out)
{
    TPicture loaded;
    if (!LoadRawFormat(fileName, loaded))
        throw EInvalidGraphic("Invalid " + extension.substr(1) + " header");
    takePicture(loaded, out.bitmap);
}

void loadWBMP(const std::string& fileName, const std::string&, TLoaded& out)
{
    if (!LoadWBMPFile(&out.bitmap, fileName))
        throw EInvalidGraphic("WBMP: unsupported type or empty image in " + fileName);
}

void loadXPM(const std::string& fileName, const std::string&, TLoaded& out)
{
    TPicture loaded;
    LoadXPMFile(fileName, loaded);
    takePicture(loaded, out.bitmap);
}

void loadRSB(const std::string& fileName, const std::string&, TLoaded& out)
{
    TPicture loaded;
    LoadRSBFile(fileName, loaded);
    takePicture(loaded, out.bitmap);
}

void loadILBM(const std::string& fileName, const std::string&, TLoaded& out) { LoadILBMFile(fileName, out.bitmap); }

void loadIcon(const std::string& fileName, const std::string&, TLoaded& out)
{
    TIcon32 icon;
    icon.LoadFromFile(fileName);
    out.frames = std::max(1, icon.ImageCount());
    out.frameKind = "image";
    if (icon.IsAlpha) {
        icon.AssignTo(out.bitmap);
        return;
    }
    loadThroughRegistry(fileName, out.bitmap);
    // The mask came as the icon loader's colour: marked, it is shown and published as transparent.
    out.bitmap.SetTransparent(true);
    out.bitmap.SetTransparentColor(TICOLoader::TransparentColor);
}

struct TLoadEntry {
    TLoadCode code;
    std::initializer_list<const char*> extensions;  // upper case, with the dot
    void (*load)(const std::string& fileName, const std::string& extension, TLoaded& out);
};

// The load codes, compared in this order.
const TLoadEntry kLoadTable[] = {
    {lcADA, {".ADA"}, loadADA},
    {lcBMP, {".BMP", ".DIB"}, loadBMP},
    {lcJPEG, {".JPG", ".JPEG", ".JFIF"}, loadJPEG},
    {lcTIFF, {".TIF", ".TIFF"}, loadTIFF},
    {lcGIF, {".GIF"}, loadGIF},
    {lcSunRaster, {".RAS"}, loadSunRaster},
    {lcLoaderRegistry, {".JP2", ".JPC", ".J2K", ".MNG", ".PNM", ".PGM", ".PPM", ".PCX", ".WMF", ".EMF", ".HIPS"},
     loadLoaderRegistry},
    {lcPictureRegistry, {".PNG", ".TGA", ".VST", ".ICB", ".VDA", ".WIN", ".RLE", ".EPS", ".FAX", ".PBM", ".PSD",
                         ".PDD", ".PSP", ".RLA", ".RPF", ".CEL", ".PIC", ".PCC", ".SCR", ".BW", ".RGB", ".RGBA",
                         ".SGI", ".CUT", ".PCD"},
     loadPictureRegistry},
    {lcRawHeader, {".MTV", ".IMG", ".PAT", ".MIF", ".PIX"}, loadRawHeader},
    {lcWBMP, {".WBMP"}, loadWBMP},
    {lcXPM, {".XPM"}, loadXPM},
    {lcRSB, {".RSB"}, loadRSB},
    {lcILBM, {".IFF", ".LBM"}, loadILBM},
    {lcIcon, {".ICO"}, loadIcon},
};

// Saves a 24-bit copy of the picture through the loader registry's saver for the extension.
void saveLoaderRegistry(TImages&, const std::string& fileName, TBitmap& bitmap)
{
    TBitmap copy = bitmap;
    copy.SetPixelFormat(pf24bit);
    TLinearBitmap image;
    image.Assign(copy);
    SafeWriteFile(fileName, [&](const std::filesystem::path& temp) { image.SaveToFile(temp); });
}

void saveBMP(TImages&, const std::string& fileName, TBitmap& bitmap)
{
    SafeWriteFile(fileName, [&](const std::filesystem::path& temp) { bitmap.SaveToFile(temp); });
}

// PNG through TPNGObject; a 32-bit picture keeps its fourth byte as alpha.
void savePNG(TImages&, const std::string& fileName, TBitmap& bitmap)
{
    TPNGObject png;
    png.Assign(bitmap);
    if (bitmap.PixelFormat() == pf32bit) {
        png.AddAlphaChannel();
        for (int y = 0; y < bitmap.Height(); ++y) {
            uint8_t* alpha = png.AlphaScanline(y);
            const uint8_t* src = bitmap.ScanLine(y);
            for (int x = 0; x < bitmap.Width(); ++x)
                alpha[x] = src[4 * x + 3];
        }
    }
    SafeWriteFile(fileName, [&](const std::filesystem::path& temp) { png.SaveToFile(temp); });
}

// A 24-bit copy, or the 32-bit picture itself when it has transparent pixels for the GIF's
// transparent index.
void saveGIF(TImages&, const std::string& fileName, TBitmap& bitmap)
{
    TBitmap copy(bitmap);
    if (GIFTransparentPixels(copy).empty())
        copy.SetPixelFormat(pf24bit);
    TLinearBitmap image;
    image.Assign(copy);
    SafeWriteFile(fileName, [&](const std::filesystem::path& temp) { image.SaveToFile(temp); });
}

void saveSunRaster(TImages& images, const std::string& fileName, TBitmap&)
{
    SafeWriteFile(fileName, [&](const std::filesystem::path& temp) {
        TRASGraphic ras;
        static_cast<TBitmap&>(ras) = CopyAsBitmap(images.Picture);
        ras.SaveToFile(temp);
    });
}

// Always run-length encoded, from the picture's 24- or 32-bit form.
void saveTarga(TImages&, const std::string& fileName, TBitmap& bitmap)
{
    SafeWriteFile(fileName, [&](const std::filesystem::path& temp) {
        TTargaGraphic targa;
        targa.Assign(bitmap);
        if (targa.PixelFormat() != pf32bit)
            targa.SetPixelFormat(pf24bit);
        targa.SaveToFile(temp);
    });
}

void saveRaw(TImages& images, const std::string& fileName, TBitmap&)
{
    SafeWriteFile(fileName, [&](const std::filesystem::path& temp) { SaveRawFormat(temp, images.Picture); });
}

void saveSGI(TImages&, const std::string& fileName, TBitmap& bitmap)
{
    TBitmap copy = bitmap;
    copy.SetPixelFormat(pf24bit);
    SafeWriteFile(fileName, [&](const std::filesystem::path& temp) { SaveSGI(temp, copy); });
}

void saveSGIAlpha(TImages&, const std::string& fileName, TBitmap& bitmap)
{
    SafeWriteFile(fileName, [&](const std::filesystem::path& temp) { SaveSGI(temp, bitmap); });
}

void saveWBMP(TImages&, const std::string& fileName, TBitmap& bitmap)
{
    SafeWriteFile(fileName, [&](const std::filesystem::path& temp) {
        if (!SaveWBMPFile(&bitmap, temp))
            throw EInvalidGraphic("WBMP: cannot save an empty image");
    });
}

void saveXPM(TImages& images, const std::string& fileName, TBitmap&)
{
    // The C variable is named after the target, not the temporary file; a picture the format
    // cannot hold is refused before any file is made.
    const std::string text = EncodeXPM(images.Picture, fileName);
    SafeWriteFile(fileName, [&](const std::filesystem::path& temp) {
        TFileStream out(temp, fmCreate);
        out.WriteBuffer(text.data(), int64_t(text.size()));
    });
}

void saveRSB(TImages& images, const std::string& fileName, TBitmap&)
{
    SafeWriteFile(fileName, [&](const std::filesystem::path& temp) { SaveRSBFile(temp, images.Picture); });
}

void saveIcon32(TImages&, const std::string& fileName, TBitmap& bitmap)
{
    // The size check of the icon writer is reported, not passed off as a saved file.
    SafeWriteFile(fileName, [&](const std::filesystem::path& temp) {
        if (!SaveIcon32File(temp, bitmap))
            throw Exception(kInvalidIconSizeMessage);
    });
}

using OptionsWriter = void (*)(const std::string& fileName, TBitmap& bitmap, const TSaveOptions& options);

struct TSaveEntry {
    TSaveCode code;
    std::initializer_list<const char*> extensions;  // upper case, with the dot
    void (*save)(TImages& images, const std::string& fileName, TBitmap& bitmap);
    OptionsWriter options;  // formats saved through the save-options step (save is null)
};

// The save codes, compared in this order.
const TSaveEntry kSaveTable[] = {
    {scADA, {".ADA"}, nullptr, TImages::WriteADA},
    {scBMP, {".BMP", ".DIB"}, saveBMP, nullptr},
    {scJPEG, {".JPG", ".JPEG", ".JFIF"}, nullptr, TImages::WriteJPEG},
    {scPNG, {".PNG"}, savePNG, nullptr},
    {scTIFF, {".TIF", ".TIFF"}, nullptr, TImages::WriteTIFF},
    {scGIF, {".GIF"}, saveGIF, nullptr},
    {scJPEG2000, {".JP2", ".JPC", ".J2K"}, nullptr, TImages::WriteJPEG2000},
    {scLoaderRegistry, {".MNG", ".PCX", ".WMF", ".EMF"}, saveLoaderRegistry, nullptr},
    {scSunRaster, {".RAS"}, saveSunRaster, nullptr},
    {scTarga, {".TGA"}, saveTarga, nullptr},
    {scRaw, {".PSD", ".MTV", ".PAT", ".MIF", ".RAW"}, saveRaw, nullptr},
    {scSGI, {".SGI", ".RGB"}, saveSGI, nullptr},
    {scSGIAlpha, {".RGBA"}, saveSGIAlpha, nullptr},
    {scWBMP, {".WBMP"}, saveWBMP, nullptr},
    {scXPM, {".XPM"}, saveXPM, nullptr},
    {scRSB, {".RSB"}, saveRSB, nullptr},
    {scIcon32, {".ICO"}, saveIcon32, nullptr},
};

template <typename Entry, size_t N>
const Entry* findEntry(const Entry (&table)[N], const std::string& ext)
{
    for (const Entry& entry : table)
        for (const char* e : entry.extensions)
            if (ext == e)
                return &entry;
    return nullptr;
}

template <typename Entry, size_t N>
const Entry* findCode(const Entry (&table)[N], int code)
{
    for (const Entry& entry : table)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

} // namespace

int TImages::GetLoadFormat(const std::string& fileName, std::string* extension)
{
    std::string ext = upperExtension(fileName);
    const TLoadEntry* entry = findEntry(kLoadTable, ext);
    if (extension)
        *extension = std::move(ext);
    return entry ? entry->code : lcNone;
}

int TImages::GetSaveFormat(const std::string& fileName, std::string* extension)
{
    std::string ext = upperExtension(fileName);
    const TSaveEntry* entry = findEntry(kSaveTable, ext);
    if (extension)
        *extension = std::move(ext);
    return entry ? entry->code : scNone;
}

bool TImages::HasSaveOptions(const std::string& fileName)
{
    const TSaveEntry* entry = findCode(kSaveTable, GetSaveFormat(fileName));
    return entry && entry->options;
}

TImageRead TImages::ReadImageFile(const std::string& fileName)
{
    TImageRead read;
    read.FileName = fileName;
    read.LoadFormat = uint8_t(GetLoadFormat(fileName, &read.Extension));
    if (read.LoadFormat == lcNone)
        return read;
    TLoaded loaded;
    findCode(kLoadTable, read.LoadFormat)->load(fileName, read.Extension, loaded);
    read.PixelFormatName = PixelFormatNameOf(loaded.bitmap.PixelFormat());
    if (loaded.bitmap.PixelFormat() != pf32bit)
        loaded.bitmap.SetPixelFormat(pf24bit);
    takeLoaded(read, std::move(loaded));
    return read;
}

bool TImages::readJPEGShown(const std::string& fileName, TImageRead& read, const TShownTarget& allocate)
{
    TImageRead r;
    r.FileName = fileName;
    r.LoadFormat = uint8_t(GetLoadFormat(fileName, &r.Extension));
    if (r.LoadFormat != lcJPEG)
        return false;
    // The load switch's JPEG reader with the same decoder settings, so the colours are its own.
    TJPEGImage jpeg;
    jpeg.LoadFromFile(fileName);
    if (!jpeg.DecodeIntoBGRA([&](int w, int h, bool, ptrdiff_t& stride) { return allocate(w, h, stride); }))
        return false;
    TLoaded loaded; // its bitmap stays empty
    takeJPEGExtras(fileName, jpeg, loaded);
    r.PixelFormatName = PixelFormatNameOf(pf24bit);
    takeLoaded(r, std::move(loaded));
    read = std::move(r);
    return true;
}

bool TImages::ReadsWithoutGui(const std::string& fileName)
{
    std::string ext;
    switch (GetLoadFormat(fileName, &ext)) {
    case lcLoaderRegistry:
        // The registry's metafile loader plays the records with Qt's painter, whose fonts need
        // the GUI application.
        return ext != ".WMF" && ext != ".EMF";
    case lcADA: case lcBMP: case lcJPEG: case lcTIFF: case lcGIF: case lcSunRaster:
    case lcWBMP: case lcXPM: case lcRSB: case lcILBM: case lcIcon:
        return true;
    default: // picture classes (metafiles among them), raw pixel files with their header
        return false;
    }
}

bool TImages::TakeImage(TImageRead&& read)
{
    Extension = std::move(read.Extension);
    LoadFormat = read.LoadFormat;
    Animated = read.Animated;
    Comment = std::move(read.Comment);
    if (read.LoadFormat == lcNone)
        return false;
    JPEGSegments = std::move(read.JPEGSegments);
    LoadWarning = std::move(read.Warning);
    Picture.Bitmap() = std::move(read.Bitmap);
    PixelFormatName = std::move(read.PixelFormatName);
    SourceFile = std::move(read.FileName);
    OtherFrames = std::max(0, read.Frames - 1);
    FrameKind = read.FrameKind;
    Turned = false;
    return true;
}

int TImages::FramesLostOnReplacing(const std::string& target) const
{
    std::error_code ec;
    if (OtherFrames == 0 || SourceFile.empty() || !std::filesystem::equivalent(target, SourceFile, ec))
        return 0;
    return OtherFrames;
}

void TImages::ForgetFile()
{
    Comment.clear();
    JPEGSegments.clear();
    SourceFile.clear();
    OtherFrames = 0;
    Turned = false;
}

bool TImages::LoadImageFile(const std::string& fileName)
{
    // Read into a local and taken over only on success: a reader that throws leaves the picture
    // and every field as they were.
    return TakeImage(ReadImageFile(fileName));
}

int TImages::SaveImageFile(const std::string& fileName)
{
    const int code = GetSaveFormat(fileName, &Extension);
    if (code == scNone)
        return 0;
    const TSaveEntry* entry = findCode(kSaveTable, code);
    TBitmap& bitmap = Picture.Bitmap();
    // A photo saved as JPEG keeps its EXIF, colour profile, IPTC data and comment, also when the
    // save-options dialog reaches JPEG from the format asked for.
    struct Carry {
        TSaveOptions& options;
        ~Carry()
        {
            options.JPEGSegments.clear();
            options.JPEGComment.clear();
        }
    } carry{SaveOptions};
    SaveOptions.JPEGSegments = FitJPEGCarriedSegments(JPEGSegments, bitmap.Width(), bitmap.Height(), Turned);
    SaveOptions.JPEGComment = Comment;
    std::string written = fileName;
    if (entry->options) {
        if (!SaveWithOptions(written, bitmap, code))
            return -1;
    } else {
        entry->save(*this, written, bitmap);
    }
    SavedFileName = written;
    // The file read holds the picture alone now.
    if (FramesLostOnReplacing(written) > 0)
        OtherFrames = 0;
    return 1;
}

void TImages::SetSaveDialog(SaveDialogHook hook) { saveDialog() = std::move(hook); }

bool TImages::SaveWithOptions(std::string& fileName, TBitmap& bitmap, int saveCode)
{
    const TSaveEntry* entry = findCode(kSaveTable, saveCode);
    if (!entry || !entry->options)
        notBuiltYet(Extension);
    if (AskOptions == 1 && saveDialog()) {
        TSaveDialogRequest request{fileName, saveCode, bitmap, SaveOptions,
                                   [this](const std::string& target) { return FramesLostOnReplacing(target); },
                                   FrameKind};
        if (!saveDialog()(request))
            return false;
        fileName = request.FileName;
        return true;
    }
    SaveOptions.Preview = 0;
    SafeWriteFile(fileName, [&](const std::filesystem::path& temp) { entry->options(temp.string(), bitmap, SaveOptions); });
    return true;
}

void TImages::WriteADA(const std::string& fileName, TBitmap& bitmap, const TSaveOptions& options)
{
    TMemoryStream stream;
    WriteADAStream(stream, bitmap, options.AdaDescriptor, options.JPEGQuality, options.JPEGProgressive,
                   options.AdaAlpha != 0);
    if (options.Preview) {
        const TPixelFormat remembered = bitmap.PixelFormat();
        stream.SetPosition(0);
        TMultipleImage preview;
        preview.LoadFromStream(stream);
        TNode node;
        preview.ReadNode(node);
        bitmap = std::move(preview.Bitmap);
        bitmap.SetPixelFormat(remembered);
    } else {
        stream.SaveToFile(fileName);
    }
}
void TImages::WriteJPEG(const std::string& fileName, TBitmap& bitmap, const TSaveOptions& options)
{
    // Compressed straight from the picture: a TJPEGImage would take a copy of it first.
    TMemoryStream stream(CompressJPEG(bitmap, options.JPEGQuality, options.JPEGProgressive != 0, false));
    if (options.Preview) {
        TJPEGImage back;
        back.LoadFromBytes(std::move(stream.Data()));
        back.DecodeTo(bitmap);
        return;
    }
    // The picture's own comment stays; only a picture without one gets the program's line.
    const std::vector<uint8_t>& bytes = stream.Data();
    const std::string with = ReplaceJPEGComment(
        InsertJPEGSegments(std::string(bytes.begin(), bytes.end()), options.JPEGSegments),
        options.JPEGComment.empty() ? ProgramJPEGComment() : options.JPEGComment, fileName);
    stream.Data().assign(with.begin(), with.end());
    stream.SaveToFile(fileName);
}
void TImages::WriteTIFF(const std::string& fileName, TBitmap& bitmap, const TSaveOptions& options)
{
    SaveTIFF(fileName, bitmap, options.TIFFNoAlpha, options.TIFFCompressionCode);
}

// Always the JP2 file format, whatever the file's own extension. The rate travels with this call
// only: a thumbnail thread loading through the same plug-ins never sees it.
void TImages::WriteJPEG2000(const std::string& fileName, TBitmap& bitmap, const TSaveOptions& options)
{
    TLinearBitmap image;
    image.Assign(bitmap);
    if (image.PixelFormat != pf24bitCode)
        image.ChangePixelFormat(pf24bitCode);
    FormatPlugins().SaveToFileWithOptions(fileName, "JP2", image, "rate=" + options.J2KRate);
}

