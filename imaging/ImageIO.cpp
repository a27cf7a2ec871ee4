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
#include "platform/classlib/JPEG.h"
#include "platform/filestreams/SafeWrite.h"

#include <QPainter>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct CodeEntry {
    int code;
    const char* const* extensions;
};

// Load codes by upper-case extension with its dot.
const char* const load1[] = {".ADA", nullptr};
const char* const load2[] = {".BMP", ".DIB", nullptr};
const char* const load3[] = {".JPG", ".JPEG", ".JFIF", nullptr};
const char* const load4[] = {".TIF", ".TIFF", nullptr};
const char* const load5[] = {".GIF", nullptr};
const char* const load6[] = {".RAS", nullptr};
const char* const load7[] = {".JP2", ".JPC", ".J2K", ".MNG", ".PNM", ".PGM", ".PPM", ".PCX", ".WMF", ".EMF", ".HIPS", nullptr};
const char* const load8[] = {".PNG", ".TGA", ".VST", ".ICB", ".VDA", ".WIN", ".RLE", ".EPS", ".FAX", ".PBM", ".PSD",
                             ".PDD", ".PSP", ".RLA", ".RPF", ".CEL", ".PIC", ".PCC", ".SCR", ".BW", ".RGB", ".RGBA",
                             ".SGI", ".CUT", ".PCD", nullptr};
const char* const load9[] = {".MTV", ".IMG", ".PAT", ".MIF", ".PIX", nullptr};
const char* const load10[] = {".WBMP", nullptr};
const char* const load11[] = {".XPM", nullptr};
const char* const load12[] = {".RSB", nullptr};
const char* const load13[] = {".IFF", ".LBM", nullptr};
const char* const load14[] = {".ICO", nullptr};
const CodeEntry loadCodes[] = {{1, load1}, {2, load2}, {3, load3}, {4, load4}, {5, load5}, {6, load6}, {7, load7},
                               {8, load8}, {9, load9}, {10, load10}, {11, load11}, {12, load12}, {13, load13},
                               {14, load14}};

// Save codes, in the order the comparisons run.
const char* const save1[] = {".ADA", nullptr};
const char* const save2[] = {".BMP", ".DIB", nullptr};
const char* const save3[] = {".JPG", ".JPEG", ".JFIF", nullptr};
const char* const save5[] = {".PNG", nullptr};
const char* const save6[] = {".TIF", ".TIFF", nullptr};
const char* const save7[] = {".GIF", nullptr};
const char* const save4[] = {".JP2", ".JPC", ".J2K", nullptr};
const char* const save10[] = {".MNG", ".PCX", ".WMF", ".EMF", nullptr};
const char* const save8[] = {".RAS", nullptr};
const char* const save9[] = {".TGA", nullptr};
const char* const save11[] = {".PSD", ".MTV", ".PAT", ".MIF", ".RAW", nullptr};
const char* const save12[] = {".SGI", ".RGB", nullptr};
const char* const save13[] = {".RGBA", nullptr};
const char* const save14[] = {".WBMP", nullptr};
const char* const save15[] = {".XPM", nullptr};
const char* const save16[] = {".RSB", nullptr};
const char* const save17[] = {".ICO", nullptr};
const CodeEntry saveCodes[] = {{1, save1}, {2, save2}, {3, save3}, {5, save5}, {6, save6}, {7, save7},
                               {4, save4}, {10, save10}, {8, save8}, {9, save9}, {11, save11}, {12, save12},
                               {13, save13}, {14, save14}, {15, save15}, {16, save16}, {17, save17}};

std::string upperExtension(const std::string& fileName)
{
    size_t p = fileName.rfind('.');
    if (p == std::string::npos)
        return "";
    return UpperCase(fileName.substr(p));
}

int lookup(const CodeEntry* table, size_t n, const std::string& ext)
{
    for (size_t i = 0; i < n; ++i)
        for (const char* const* e = table[i].extensions; *e; ++e)
            if (ext == *e)
                return table[i].code;
    return 0;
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

// --- start-up registration, in the program's order ---

void InitializeImagingUnits()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Loader registry, first acceptor wins: PNG/MNG, WMF/EMF, PCX, ICO, GIF, JPEG, HIPS, plug-ins.
        RegisterPNGLoaderUnit();
        RegisterWMFLoaderUnit();
        RegisterPCXUnit();
        RegisterICOLoader();
        InitGIFLoaderUnit();
        RegisterJPEGLoader();
        RegisterHIPSLoader();
        // Picture registry: the GIF, PNG, MNG, Sun raster, PCX and HIPS graphic classes.
        RegisterPNGImageUnit();
        RegisterRasUnit();
        RegisterHIPSGraphic();
        // The extended graphics: their "png" and "pcx" are the latest registrations so far.
        RegisterExtendedFormats({GraphicClassOf<TIcon>(), GraphicClassOf<TMetafile>()});

        // Plug-in libraries: registered last so that they serve only extensions no built-in loader
        // takes, and their picture-registry entries are the latest ones.
        RegisterLoader(&FormatPlugins());
        for (const auto& folder : PluginFolders())
            FormatPlugins().AddDLLs(folder.string());
    });
}

// --- TImages ---

TImages::TImages() { InitializeImagingUnits(); }
TImages::~TImages() = default;

int TImages::GetLoadFormat(const std::string& fileName, std::string* extension)
{
    std::string ext = upperExtension(fileName);
    if (extension)
        *extension = ext;
    return lookup(loadCodes, std::size(loadCodes), ext);
}

int TImages::GetSaveFormat(const std::string& fileName, std::string* extension)
{
    std::string ext = upperExtension(fileName);
    if (extension)
        *extension = ext;
    return lookup(saveCodes, std::size(saveCodes), ext);
}

bool TImages::HasSaveOptions(const std::string& fileName)
{
    int code = GetSaveFormat(fileName);
    return code == 1 || code == 3 || code == 4 || code == 6;
}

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
static void loadThroughRegistry(const std::string& fileName, TBitmap& bitmap)
{
    TLinearBitmap image;
    image.LoadFromFile(fileName);
    image.AssignTo(bitmap);
}

// Saves a 24-bit copy of the picture through the loader registry's saver for the extension.
static void saveThroughRegistry(const std::string& fileName, const TBitmap& bitmap)
{
    TBitmap copy = bitmap;
    copy.SetPixelFormat(pf24bit);
    TLinearBitmap image;
    image.Assign(copy);
    SafeWriteFile(fileName, [&](const std::filesystem::path& temp) { image.SaveToFile(temp); });
}

// PNG through TPNGObject; a 32-bit picture keeps its fourth byte as alpha.
static void savePNG(const std::string& fileName, const TBitmap& bitmap)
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

bool TImages::LoadImageFile(const std::string& fileName)
{
    std::string extension;
    const int code = GetLoadFormat(fileName, &extension);
    if (code == 0) {
        Extension = extension;
        LoadFormat = 0;
        Animated = 0;
        Comment.clear();
        return false;
    }
    // Everything is loaded into locals and taken over only on success: a reader that throws
    // leaves the picture and every field as they were.
    TBitmap bitmap;
    uint8_t animated = 0;
    std::string comment;
    auto takePicture = [&](TPicture& loaded) {
        if (!dynamic_cast<TBitmap*>(loaded.Graphic()))
            loaded.Graphic()->AssignTo(bitmap);
        else
            bitmap = std::move(loaded.Bitmap());
    };
    switch (code) {
    case 2:
        bitmap.LoadFromFile(fileName);
        break;
    case 3: {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(fileName);
        jpeg.DecodeTo(bitmap);
        comment = LoadedJPEGComment(fileName);
        break;
    }
    case 4:
        LoadTIFF(fileName, bitmap);
        break;
    case 7:
        loadThroughRegistry(fileName, bitmap);
        break;
    case 5:
        // The frame count marks an animation; the picture itself comes through the registry.
        animated = CountGIFFrames(fileName) > 1 ? 1 : 0;
        loadThroughRegistry(fileName, bitmap);
        break;
    case 10:
        if (!LoadWBMPFile(&bitmap, fileName))
            throw EInvalidGraphic("WBMP: unsupported type or empty image in " + fileName);
        break;
    case 14: {
        TIcon32 icon;
        icon.LoadFromFile(fileName);
        if (icon.IsAlpha)
            icon.AssignTo(bitmap);
        else
            loadThroughRegistry(fileName, bitmap);
        break;
    }
    case 8: {
        TPicture loaded;
        loaded.LoadFromFile(fileName);
        takePicture(loaded);
        break;
    }
    case 1: {
        TFileStream file(fileName, fmOpenRead);
        // A file that does not open or holds no picture is an error, not an empty success.
        if (!ReadADAStream(file, bitmap))
            throw EInvalidGraphic("ADA: not a Quendrix Advanced Image file");
        if (bitmap.Empty())
            throw EInvalidGraphic("ADA: the file holds no picture");
        break;
    }
    case 6: {
        TRASGraphic ras;
        ras.LoadFromFile(fileName);
        bitmap = std::move(static_cast<TBitmap&>(ras));
        break;
    }
    case 9: {
        TPicture loaded;
        if (!LoadRawFormat(fileName, loaded))
            throw EInvalidGraphic("Invalid " + extension.substr(1) + " header");
        takePicture(loaded);
        break;
    }
    case 11: {
        TPicture loaded;
        LoadXPMFile(fileName, loaded);
        takePicture(loaded);
        break;
    }
    case 12: {
        TPicture loaded;
        LoadRSBFile(fileName, loaded);
        takePicture(loaded);
        break;
    }
    case 13:
        LoadILBMFile(fileName, bitmap);
        break;
    default:
        notBuiltYet(extension);
    }
    const std::string formatName = PixelFormatNameOf(bitmap.PixelFormat());
    if (bitmap.PixelFormat() != pf32bit)
        bitmap.SetPixelFormat(pf24bit);
    Picture.Bitmap() = std::move(bitmap);
    PixelFormatName = formatName;
    Extension = extension;
    LoadFormat = uint8_t(code);
    Animated = animated;
    Comment = std::move(comment);
    return true;
}

int TImages::SaveImageFile(const std::string& fileName)
{
    int code = GetSaveFormat(fileName, &Extension);
    if (code == 0)
        return 0;
    TBitmap& bitmap = Picture.Bitmap();
    switch (code) {
    case 1:
    case 3:
    case 4:
    case 6:
        return SaveWithOptions(fileName, bitmap, code) ? 1 : -1;
    case 2:
        SafeWriteFile(fileName, [&](const std::filesystem::path& temp) { bitmap.SaveToFile(temp); });
        return 1;
    case 8:
        SafeWriteFile(fileName, [&](const std::filesystem::path& temp) {
            TRASGraphic ras;
            static_cast<TBitmap&>(ras) = CopyAsBitmap(Picture);
            ras.SaveToFile(temp);
        });
        return 1;
    case 10: // MNG, PCX, WMF, EMF: the saver registered for the extension
        saveThroughRegistry(fileName, bitmap);
        return 1;
    case 11:
        SafeWriteFile(fileName, [&](const std::filesystem::path& temp) { SaveRawFormat(temp, Picture); });
        return 1;
    case 15:
        // The C variable is named after the target, not the temporary file.
        SafeWriteFile(fileName, [&](const std::filesystem::path& temp) {
            const std::string text = EncodeXPM(Picture, fileName);
            TFileStream out(temp, fmCreate);
            out.WriteBuffer(text.data(), int64_t(text.size()));
        });
        return 1;
    case 16:
        SafeWriteFile(fileName, [&](const std::filesystem::path& temp) { SaveRSBFile(temp, Picture); });
        return 1;
    case 5:
        savePNG(fileName, bitmap);
        return 1;
    case 12: {
        TBitmap copy = bitmap;
        copy.SetPixelFormat(pf24bit);
        SafeWriteFile(fileName, [&](const std::filesystem::path& temp) { SaveSGI(temp, copy); });
        return 1;
    }
    case 13:
        SafeWriteFile(fileName, [&](const std::filesystem::path& temp) { SaveSGI(temp, bitmap); });
        return 1;
    case 17:
        // The size check of the icon writer is reported, not passed off as a saved file.
        SafeWriteFile(fileName, [&](const std::filesystem::path& temp) {
            if (!SaveIcon32File(temp, bitmap))
                throw Exception(kInvalidIconSizeMessage);
        });
        return 1;
    case 7: {
        TBitmap copy(bitmap);
        copy.SetPixelFormat(pf24bit);
        TLinearBitmap image;
        image.Assign(copy);
        SafeWriteFile(fileName, [&](const std::filesystem::path& temp) { image.SaveToFile(temp); });
        return 1;
    }
    case 14:
        SafeWriteFile(fileName, [&](const std::filesystem::path& temp) {
            if (!SaveWBMPFile(&bitmap, temp))
                throw EInvalidGraphic("WBMP: cannot save an empty image");
        });
        return 1;
    case 9:  // Targa
    default:
        notBuiltYet(Extension);
    }
}

void TImages::SetSaveDialog(SaveDialogHook hook) { saveDialog() = std::move(hook); }

bool TImages::SaveWithOptions(const std::string& fileName, TBitmap& bitmap, int saveCode)
{
    if (AskOptions == 1 && saveDialog())
        return saveDialog()(fileName, saveCode, bitmap);
    SaveOptions.Preview = 0;
    SafeWriteFile(fileName, [&](const std::filesystem::path& temp) {
        switch (saveCode) {
        case 1: WriteADA(temp.string(), bitmap, SaveOptions); break;
        case 3: WriteJPEG(temp.string(), bitmap, SaveOptions); break;
        case 4: WriteJPEG2000(temp.string(), bitmap, SaveOptions); break;
        case 6: WriteTIFF(temp.string(), bitmap, SaveOptions); break;
        default: notBuiltYet(Extension);
        }
    });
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
    TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    jpeg.CompressionQuality = options.JPEGQuality;
    jpeg.ProgressiveEncoding = options.JPEGProgressive != 0;
    TMemoryStream stream;
    jpeg.SaveToStream(stream);
    if (options.Preview) {
        TJPEGImage back;
        back.LoadFromBytes(std::move(stream.Data()));
        back.DecodeTo(bitmap);
        return;
    }
    stream.SaveToFile(fileName);
    WriteProgramJPEGComment(fileName);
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

