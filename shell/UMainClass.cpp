#include "shell/UMainClass.h"

#include "formats_ext/ExifData.h"
#include "shell/ToolsAndUtils.h"

#include <QLocale>

#include <filesystem>

std::string ProductTitle = "Lorvantica QN";
TMainClass* MainClass = nullptr;

namespace {
// The program's shared metadata reader answers for every file.
class TSharedReaderProbe : public TMetadataProbe {
public:
    void Probe(const std::string& fileName, bool& hasExif, bool& hasIptc) override
    {
        TimgData& reader = MetadataReader();
        reader.ListMode = 255;
        reader.ReadMetadata(fileName);
        hasExif = reader.ExifFound();
        hasIptc = reader.IptcFound();
    }
};
TSharedReaderProbe sharedReaderProbe;
TMetadataProbe* metadataProbe = &sharedReaderProbe;
} // namespace

void SetMetadataProbe(TMetadataProbe* probe) { metadataProbe = probe ? probe : &sharedReaderProbe; }

namespace {
// Keeps the hourglass up for exactly the lifetime of one operation, on every path.
struct BusyGuard {
    TMainClassHost* host;
    explicit BusyGuard(TMainClassHost* h) : host(h) { host->SetBusy(true); }
    ~BusyGuard() { host->SetBusy(false); }
};
} // namespace

TMainClass::TMainClass(const std::vector<std::string>& args, TMainClassHost* host)
{
    SetHost(host);
    OpenSettings();
    std::string start = GetCommandLineFile(args);
    if (!start.empty())
        Navigator = std::make_unique<TChangeFile>(start);
    else
        Navigator = std::make_unique<TChangeFile>(TChangeFile::CreateFromSettings(*Settings));
    Loader.AskOptions = 1;
    FloatingPaste = false;
    ReadViewSettings();
}

TMainClass::~TMainClass()
{
    try {
        WriteViewSettings();
    } catch (const std::exception&) {
        // A settings file that cannot be written must not stop the program from closing.
    }
}

void TMainClass::OpenSettings() { Settings = std::make_unique<TRegIniFile>(); }

void TMainClass::ReadViewSettings()
{
    ZoomStep = Settings->ReadInteger("View", "Zoom", 20);
    Centered = Settings->ReadBool("View", "Center", true);
    CheckerboardOn = Settings->ReadBool("Checkerboard", "Enabled", true);
    CheckerboardSize = Settings->ReadInteger("Checkerboard", "Size", 4);
    CheckerboardColor = TColor32(Settings->ReadInteger("Checkerboard", "Color", int32_t(0xFF7F7F7F)));
    BackgroundColor = TColor32(Settings->ReadInteger("Checkerboard", "Background", -1));
    MoveStep = Settings->ReadInteger("View", "Movement", 30);
    if (ZoomStep != -1 && (ZoomStep < 2 || ZoomStep > 30))
        ZoomStep = 20;
    if (CheckerboardSize < 0 || CheckerboardSize > 12)
        CheckerboardSize = 4;
}

void TMainClass::WriteViewSettings()
{
    Settings->WriteString("App", "Last", FileName);
    Settings->WriteInteger("View", "Zoom", ZoomStep);
    Settings->WriteBool("View", "Center", Centered);
    Settings->WriteBool("Checkerboard", "Enabled", CheckerboardOn);
    Settings->WriteInteger("Checkerboard", "Size", CheckerboardSize);
    Settings->WriteInteger("Checkerboard", "Color", int32_t(CheckerboardColor));
    Settings->WriteInteger("Checkerboard", "Background", int32_t(BackgroundColor));
    Settings->WriteInteger("View", "Movement", MoveStep);
}

std::string TMainClass::GetCommandLineFile(const std::vector<std::string>& args)
{
    if (args.empty() || args[0].empty())
        return "";
    std::string name = ActualFileName(args[0]);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec))
        return "";
    return std::filesystem::absolute(name, ec).string();
}

bool TMainClass::LoadFile(const std::string& fileName)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) {
        Title = ProductTitle;
        return false;
    }
    BusyGuard busy(host_);
    host_->BeforeLoad();
    Centered = true;
    if (!Loader.LoadImageFile(fileName))
        return false; // no reader for the extension: the previous file and picture stay current
    Image.Assign(Loader.Picture.Bitmap());
    FileName = fileName;
    // Undo and redo belong to the file they were made on.
    UndoImage.SetSize(0, 0);
    RedoImage.reset();
    Title = ProductTitle + " - [" + FileName;
    ColorDepthText = Loader.PixelFormatName;
    ReadFileDates(FileName);
    bool exif = false, iptc = false;
    metadataProbe->Probe(FileName, exif, iptc);
    if (exif)
        Title += ", EXIF";
    if (iptc)
        Title += ", IPTC";
    ShowComment(true);
    host_->PictureChanged();
    Title += "]";
    return true;
}

int TMainClass::SaveFile(const std::string& fileName)
{
    BusyGuard busy(host_);
    int r = Loader.SaveImageFile(fileName);
    ReadFileDates(FileName);
    return r;
}

void TMainClass::ReadFileDates(const std::string& fileName)
{
    TLocalFileTimes t;
    if (!GetLocalFileTimes(fileName, t)) {
        FileDateTime.fill("");
        return;
    }
    QLocale locale = QLocale::system();
    auto date = [&](const QDateTime& d) { return locale.toString(d.date(), QLocale::ShortFormat).toStdString(); };
    auto time = [&](const QDateTime& d) { return locale.toString(d.time(), QLocale::LongFormat).toStdString(); };
    // Not every file system records when a file was made; say so rather than invent a date.
    FileDateTime[0] = t.hasCreation ? date(t.created) : "Unknown";
    FileDateTime[1] = date(t.accessed);
    FileDateTime[2] = date(t.modified);
    FileDateTime[3] = t.hasCreation ? time(t.created) : "Unknown";
    FileDateTime[4] = time(t.accessed);
    FileDateTime[5] = time(t.modified);
}

bool TMainClass::NextImage()
{
    Navigator->Next();
    if (Navigator->EndFlag())
        Navigator->First();
    return LoadFile(Navigator->CurrentFile());
}

bool TMainClass::PreviousImage()
{
    Navigator->Previous();
    if (Navigator->EndFlag())
        Navigator->Last();
    return LoadFile(Navigator->CurrentFile());
}

bool TMainClass::FirstImage()
{
    Navigator->First();
    return LoadFile(Navigator->CurrentFile());
}

bool TMainClass::LastImage()
{
    Navigator->Last();
    return LoadFile(Navigator->CurrentFile());
}

void TMainClass::SetImage(const TBitmap32& bitmap)
{
    if (&bitmap != &Image)
        Image = bitmap;
    Loader.AssignBitmap32(Image);
    host_->PictureChanged();
}

void TMainClass::Undo()
{
    if (UndoImage.Empty())
        return;
    RedoImage = std::make_unique<TBitmap32>(Image);
    TBitmap32 previous = std::move(UndoImage);
    UndoImage = TBitmap32();
    SetImage(previous);
}

void TMainClass::Redo()
{
    if (!RedoImage)
        return;
    std::unique_ptr<TBitmap32> redo = std::move(RedoImage);
    SetImage(*redo);
}

void TMainClass::ShowComment(bool extendTitle)
{
    if (!Loader.Comment.empty() && extendTitle)
        Title += ", Comment";
    if (ShowComments)
        host_->ShowCommentText(Loader.Comment);
}

void TMainClass::SetCommentWindow(bool on)
{
    ShowComments = on;
    host_->ShowCommentText(on ? Loader.Comment : std::string());
}

void TMainClass::SetCentered(bool centered)
{
    Centered = centered;
    if (centered)
        ZoomStep = 20;
}

void TMainClass::SetAutoZoom(bool autoZoom)
{
    if (autoZoom)
        ZoomStep = -1;
}

void TMainClass::ZoomIn()
{
    int step = ZoomStep == -1 ? 20 : ZoomStep;
    ZoomStep = std::min(30, step + 1);
}

void TMainClass::ZoomOut()
{
    int step = ZoomStep == -1 ? 20 : ZoomStep;
    ZoomStep = std::max(2, step - 1);
}

void TMainClass::PaintCheckerboard(TBitmap32& bitmap) const
{
    if (!CheckerboardOn) {
        bitmap.Clear(CheckerboardColor);
        return;
    }
    const int size = CheckerboardSize;
    for (int y = 0; y < bitmap.Height(); ++y) {
        TColor32* line = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x)
            line[x] = (((x >> size) ^ (y >> size)) & 1) ? BackgroundColor : CheckerboardColor;
    }
}
