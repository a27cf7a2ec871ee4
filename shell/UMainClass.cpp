#include "shell/UMainClass.h"

#include "editing/EG_ClipboardBitmap32.h"
#include "editing/Rce_BMP_Adjust.h"
#include "editing/UEffects32.h"
#include "editing/forms/UFilters.h"
#include "editing/forms/UHistogram.h"
#include "editing/forms/UImageSelection.h"
#include "editing/forms/UModify.h"

#include "formats_ext/metadata/ExifData.h"
#include "platform/classlib/Warnings.h"
#include "shell/USave.h"
#include "widgets/GR32_Image.h"
#include "widgets/ToolsAndUtils.h"

#include <QPainter>
#include <QPrinter>

#include <QApplication>
#include <QScreen>
#include <QComboBox>
#include <QLocale>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>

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

namespace {
// What tells a file's contents changed: which file, its size and its modification time.
struct TFileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    int64_t modified = 0;
    bool operator==(const TFileStamp&) const = default;
};

TFileStamp StampOf(const std::string& fileName)
{
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}
} // namespace

struct TMainClass::TStartRead {
    TFileStamp before, after;
    TImageRead read;
    std::exception_ptr error;
    // The picture as the view shows it, converted on the helper thread too (empty if that failed).
    TBitmap32 image;
    bool shown = false; // a photo read straight into image: read.Bitmap is empty
};

namespace {
// A start picture's read begun before the controller exists (StartReadingEarly).
std::future<std::shared_ptr<TMainClass::TStartRead>> earlyRead;
std::string earlyReadFile;
} // namespace

std::future<std::shared_ptr<TMainClass::TStartRead>> TMainClass::startReading(const std::string& fileName)
{
    return std::async(std::launch::async, [fileName] {
        auto r = std::make_shared<TStartRead>();
        r->before = StampOf(fileName);
        try {
            // A photo is decoded straight into the pixels the view shows; its 24-bit picture is
            // made only when something asks for it (Loader).
            r->shown = TImages::ReadImageFileShown(fileName, r->read, r->image);
            if (!r->shown)
                r->read = TImages::ReadImageFile(fileName);
        } catch (...) {
            r->error = std::current_exception();
        }
        try {
            if (!r->error && !r->shown)
                r->image.Assign(r->read.Bitmap);
        } catch (const std::exception&) {
            r->image.SetSize(0, 0); // converted again where the load takes it, which reports it
        }
        r->after = StampOf(fileName);
        return r;
    });
}

void TMainClass::StartReadingEarly(const std::vector<std::string>& args)
{
    const std::string start = GetCommandLineFile(args);
    if (!start.empty() && TImages::ReadsWithoutGui(start)) {
        earlyReadFile = start;
        earlyRead = startReading(start);
    }
}

bool TMainClass::StartReadPending() const
{
    return startReadEarly_ && startRead_.valid() &&
           startRead_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void TMainClass::dropStartRead()
{
    startReadFile_.clear();
    // A read still running is not waited for: the next LoadStartPicture or the destructor ends it.
    if (startRead_.valid() && startRead_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        startRead_ = {};
}

bool TMainClass::LoadStartPicture()
{
    if (startReadFile_.empty() || Navigator->CurrentFile() != startReadFile_) {
        dropStartRead();
        return false;
    }
    return LoadCurrent();
}

std::shared_ptr<TMainClass::TStartRead> TMainClass::takeStartRead(const std::string& fileName)
{
    if (!startRead_.valid())
        return nullptr;
    if (fileName != startReadFile_) {
        // Another file opened first: the start picture is no longer wanted.
        dropStartRead();
        return nullptr;
    }
    std::shared_ptr<TStartRead> r = startRead_.get();
    startReadFile_.clear();
    if (r->before != r->after || r->after != StampOf(fileName) || r->after.size < 0)
        return nullptr;
    return r;
}

TMainClass::TMainClass(const std::vector<std::string>& args, TMainClassHost* host)
{
    SetHost(host);
    RunDialog = [](QDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
    OpenSettings();
    std::string start = GetCommandLineFile(args);
    if (!start.empty()) {
        Navigator = std::make_unique<TChangeFile>(start);
    } else {
        // The last picture is shown instead; the user is told why.
        std::error_code ec;
        if (!args.empty() && !args[0].empty())
            StartMessage = std::filesystem::is_directory(args[0], ec) ? "\"" + args[0] + "\" is a folder, not a picture file."
                           : std::filesystem::exists(args[0], ec)   ? "\"" + args[0] + "\" is not a picture file."
                                                                     : "The file \"" + args[0] + "\" does not exist.";
        Navigator = std::make_unique<TChangeFile>(TChangeFile::CreateFromSettings(*Settings));
    }
    if (earlyRead.valid()) {
        startRead_ = std::move(earlyRead);
        startReadFile_ = std::move(earlyReadFile);
        startReadEarly_ = true;
    } else if (!start.empty() && TImages::ReadsWithoutGui(start)) {
        startRead_ = startReading(start);
        startReadFile_ = start;
    }
    loader_.AskOptions = 1;
    FloatingPaste = false;
    ReadViewSettings();
}

TMainClass::~TMainClass()
{
    delete HistogramWindow.data();
    // Views that show Image must not outlive it.
    for (const QPointer<TImage32>& view : sharingViews_)
        if (view && view->LayerCount() > 0)
            if (auto* layer = dynamic_cast<TBitmapLayer*>(view->Layer(0)); layer && &layer->Picture() == &Image)
                view->ClearLayers();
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
    // A window closed before its start picture came in still remembers that picture.
    // The picture this window shows as it closes, whatever another window wrote meanwhile: an object
    // of its own, which has read nothing that would make the write look unchanged.
    TRegIniFile().WriteString("App", "Last", FileName.empty() && !startReadFile_.empty() ? startReadFile_ : FileName);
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

bool TMainClass::MayReplacePicture()
{
    return !Modified || Image.Empty() || host_->ResolveUnsavedChanges();
}

bool TMainClass::LoadFile(const std::string& fileName)
{
    if (fileName != startReadFile_)
        dropStartRead();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) {
        Title = ProductTitle;
        return false;
    }
    if (!MayReplacePicture())
        return false;
    // Taking a start read that is done is quick: no hourglass (its first showing costs time).
    std::optional<BusyGuard> busy;
    if (fileName != startReadFile_ || !startRead_.valid() ||
        startRead_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        busy.emplace(host_);
    host_->BeforeLoad();
    Centered = true;
    bool converted = false;
    try {
        if (const std::shared_ptr<TStartRead> start = takeStartRead(fileName)) {
            if (start->error)
                std::rethrow_exception(start->error);
            if (!loader_.TakeImage(std::move(start->read)))
                return false;
            pictureFromImage_ = start->shown;
            if (!start->image.Empty()) {
                Image.TakePixels(start->image);
                converted = true;
            }
        } else if (loader_.LoadImageFile(fileName)) {
            pictureFromImage_ = false;
        } else {
            return false; // no reader for the extension: the previous file and picture stay current
        }
    } catch (const std::exception& e) {
        loadFailed(fileName);
        // Paging through a folder, the message must say which file it is about.
        throw ELoadFailed(fileName + "\n" + e.what());
    }
    if (!converted)
        Image.Assign(loader_.Picture.Bitmap());
    FileName = fileName;
    // Undo and redo belong to the file they were made on.
    UndoImage.SetSize(0, 0);
    RedoImage.reset();
    Modified = false;
    // A damaged file is said once, as it opens, through the readers' warning path.
    Damaged = !loader_.LoadWarning.empty();
    undoDamaged_ = redoDamaged_ = false;
    if (Damaged)
        ShowWarning("Warning", loader_.LoadWarning);
    ColorDepthText = loader_.PixelFormatName;
    ReadFileDates(FileName);
    bool exif = false, iptc = false;
    metadataProbe->Probe(FileName, exif, iptc);
    photoMarks_ = std::string(exif ? ", EXIF" : "") + (iptc ? ", IPTC" : "");
    setFileTitle();
    ShowComment();
    host_->PictureChanged();
    refreshHistogram();
    return true;
}

int TMainClass::SaveFile(const std::string& fileName)
{
    if (const int lost = Loader().FramesLostOnReplacing(fileName);
        lost > 0 && !host_->ConfirmReplace(ReplaceQuestion(fileName, lost, loader_.FrameKind)))
        return -1;
    BusyGuard busy(host_);
    int r = Loader().SaveImageFile(fileName);
    if (r == 1) {
        // The edits are on disk now; the copies kept for Undo and Redo are not.
        Modified = false;
        undoModified_ = redoModified_ = true;
        if (FileName.empty()) {
            FileName = loader_.SavedFileName;
            setFileTitle();
        }
    }
    ReadFileDates(FileName);
    if (r == 1)
        host_->PictureChanged();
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
    // Asked before the navigator moves, so that Cancel leaves it on the current file.
    if (!MayReplacePicture())
        return false;
    Navigator->Next();
    if (Navigator->EndFlag())
        Navigator->First();
    return LoadFile(Navigator->CurrentFile());
}

bool TMainClass::PreviousImage()
{
    if (!MayReplacePicture())
        return false;
    Navigator->Previous();
    if (Navigator->EndFlag())
        Navigator->Last();
    return LoadFile(Navigator->CurrentFile());
}

bool TMainClass::FirstImage()
{
    if (!MayReplacePicture())
        return false;
    Navigator->First();
    return LoadFile(Navigator->CurrentFile());
}

bool TMainClass::LastImage()
{
    if (!MayReplacePicture())
        return false;
    Navigator->Last();
    return LoadFile(Navigator->CurrentFile());
}

void TMainClass::loadFailed(const std::string& fileName)
{
    // The previous picture does not stand for this file, nor may a save write it under this name:
    // the position shows no picture, the file's name and dates.
    ClosePicture();
    Title = ProductTitle + " - [" + fileName + "]";
    ReadFileDates(fileName);
    ShowComment();
    host_->PictureChanged();
    host_->LoadFailed();
}

void TMainClass::ClosePicture()
{
    DetachFromFile();
    ColorDepthText.clear();
    UndoImage.SetSize(0, 0);
    RedoImage.reset();
    Modified = false;
    Image.SetSize(0, 0);
    SetImage(Image);
}

void TMainClass::DetachFromFile()
{
    Damaged = false;
    FileName.clear();
    photoMarks_.clear();
    Title = ProductTitle;
    FileDateTime = {};
    // The old file's comment and photo data do not describe the new picture.
    loader_.ForgetFile();
}

void TMainClass::CommentChanged(const std::string& comment)
{
    loader_.Comment = comment;
    if (!FileName.empty())
        setFileTitle();
    ShowComment();
}

void TMainClass::setFileTitle()
{
    Title = ProductTitle + " - [" + FileName + photoMarks_ + (loader_.Comment.empty() ? "" : ", Comment") + "]";
}

TImages& TMainClass::Loader()
{
    if (pictureFromImage_) {
        try {
            loader_.MakePictureFromShown(Image);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory("Not enough memory for the picture (" + std::to_string(Image.Width()) + " x " +
                               std::to_string(Image.Height()) + ")");
        }
        pictureFromImage_ = false;
    }
    return loader_;
}

void TMainClass::KeepUndo()
{
    // An edit changes Image in place: the file's picture is made before it (what a save writes
    // when the edit fails half way).
    Loader();
    UndoImage = Image;
    undoModified_ = Modified;
    undoDamaged_ = Damaged;
    undoTurned_ = loader_.Turned;
    Modified = true;
    host_->UndoChanged();
}

void TMainClass::SetImage(const TBitmap32& bitmap)
{
    if (&bitmap != &Image)
        Image = bitmap;
    Damaged = false;
    installImage();
}

void TMainClass::installImage()
{
    // A picture replaced before the start picture came in is not replaced by it.
    dropStartRead();
    loader_.AssignBitmap32(Image);
    pictureFromImage_ = false;
    host_->PictureChanged();
    refreshHistogram();
}

void TMainClass::ApplyAutoContrast()
{
    if (Image.Empty())
        return;
    BusyGuard busy(host_);
    KeepUndo();
    AutoContrast(Image);
    SetImage(Image);
}

void TMainClass::AutoEnhance(TBitmap32& bitmap)
{
    RunParked(bitmap, [](TBitmap& picture) { BMPAdjust().AutoLevels(picture, picture); });
}

void TMainClass::ApplyAutoEnhance()
{
    if (Image.Empty())
        return;
    KeepUndo();
    AutoEnhance(Image);
    SetImage(Image);
}

void TMainClass::ReplaceImage(const TBitmap32& bitmap)
{
    BusyGuard busy(host_);
    KeepUndo();
    DetachFromFile();
    Image = bitmap;
    SetImage(Image);
}

void TMainClass::ShowHistogram()
{
    if (!HistogramWindow) {
        HistogramWindow = new THistogramForm();
        // Beside the main window (right of it where the screen has room, else left, else over its
        // lower right corner), never over its menu at the screen's corner.
        if (QWidget* main = QApplication::activeWindow()) {
            const QRect frame = main->frameGeometry();
            const QRect screen = main->screen() ? main->screen()->availableGeometry() : frame;
            const QSize size = HistogramWindow->frameGeometry().size();
            int x = frame.right() + 1 + 8, y = std::max(screen.top(), frame.top());
            if (x + size.width() > screen.right() + 1) {
                x = frame.left() - size.width() - 8;
                if (x < screen.left()) {
                    x = std::max(screen.left(), std::min(frame.right() + 1, screen.right() + 1) - size.width());
                    y = std::max(screen.top(), std::min(frame.bottom() + 1, screen.bottom() + 1) - size.height());
                }
            }
            HistogramWindow->move(x, y);
        }
    }
    Image.AssignTo(WorkBitmap);
    HistogramWindow->SetImage(WorkBitmap);
    if (!HistogramWindow->isVisible())
        HistogramWindow->show();
}

bool TMainClass::ShowEffectBrowser(int effect)
{
    TFB browser(QApplication::activeWindow());
    browser.Open(Image, effect);
    if (!RunDialog(browser))
        return false;
    KeepUndo();
    SetImage(browser.Work);
    if (browser.Turned)
        loader_.Turned = true;
    return true;
}

bool TMainClass::ShowTuningWizard()
{
    TModification wizard(QApplication::activeWindow());
    wizard.SetImage(Image);
    // The wizard refuses to finish without a picture; an empty one is never installed.
    if (!RunDialog(wizard) || wizard.Result().Empty())
        return false;
    KeepUndo();
    // A scan, a raw file or the clipboard through the wizard is a new picture, not the file's.
    if (wizard.SrcBox->currentIndex() != 0)
        DetachFromFile();
    SetImage(wizard.Result());
    return true;
}

void TMainClass::refreshHistogram()
{
    if (HistogramWindow && HistogramWindow->isVisible()) {
        Image.AssignTo(WorkBitmap);
        HistogramWindow->SetImage(WorkBitmap);
    }
}

void TMainClass::Undo()
{
    if (UndoImage.Empty())
        return;
    RedoImage = std::make_unique<TBitmap32>(std::move(Image));
    redoModified_ = Modified;
    redoDamaged_ = Damaged;
    redoTurned_ = loader_.Turned;
    Image = std::move(UndoImage);
    UndoImage = TBitmap32();
    Modified = undoModified_;
    Damaged = undoDamaged_;
    installImage();
    loader_.Turned = undoTurned_;
}

void TMainClass::Redo()
{
    if (!RedoImage)
        return;
    std::unique_ptr<TBitmap32> redo = std::move(RedoImage);
    UndoImage = std::move(Image);
    undoModified_ = Modified;
    undoDamaged_ = Damaged;
    undoTurned_ = loader_.Turned;
    Image = std::move(*redo);
    Modified = redoModified_;
    Damaged = redoDamaged_;
    installImage();
    loader_.Turned = redoTurned_;
}

void TMainClass::ShowComment()
{
    if (ShowComments)
        host_->ShowCommentText(loader_.Comment);
}

void TMainClass::SetWallpaper(bool tile, bool stretch, QWidget* owner,
                              std::function<void(bool taken, const std::string& error)> done)
{
    Image.AssignTo(WorkBitmap);
    SetDesktopWallpaperInBackground(WorkBitmap, tile, stretch, owner, std::move(done));
}

void TMainClass::SetCommentWindow(bool on)
{
    ShowComments = on;
    host_->ShowCommentText(on ? loader_.Comment : std::string());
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

namespace {
// From a fitted picture: the first step above (up) or below the scale it is shown at.
int StepFromFit(double percent, bool up)
{
    if (up) {
        for (int step = 2; step <= 30; ++step)
            if (ZoomStepToPercent(step) > percent + 0.5)
                return step;
        return 30;
    }
    for (int step = 30; step >= 2; --step)
        if (ZoomStepToPercent(step) < percent - 0.5)
            return step;
    return 2;
}
} // namespace

void TMainClass::ZoomIn()
{
    if (ZoomStep == -1) {
        ZoomStep = StepFromFit(100.0 / Scale, true);
        return;
    }
    ZoomStep = std::min(30, ZoomStep + 1);
}

void TMainClass::ZoomOut()
{
    if (ZoomStep == -1) {
        ZoomStep = StepFromFit(100.0 / Scale, false);
        return;
    }
    ZoomStep = std::max(2, ZoomStep - 1);
}

void TMainClass::PaintCheckerboard(TBitmap32& bitmap) const
{
    if (!CheckerboardOn) {
        bitmap.Clear(CheckerboardColor);
        return;
    }
    // Two kinds of row alternate every 2^size rows: each is made once and copied.
    const int size = CheckerboardSize, w = bitmap.Width();
    std::vector<TColor32> rows[2];
    for (int kind = 0; kind < 2; ++kind) {
        rows[kind].resize(size_t(w));
        for (int x = 0; x < w; ++x)
            rows[kind][size_t(x)] = (((x >> size) ^ kind) & 1) ? BackgroundColor : CheckerboardColor;
    }
    for (int y = 0; y < bitmap.Height(); ++y)
        std::copy(rows[(y >> size) & 1].begin(), rows[(y >> size) & 1].end(), bitmap.ScanLine(y));
}

TSize2 TMainClass::ShownSize(int width, int height, int zoomStep, int viewWidth, int viewHeight)
{
    if (width <= 0 || height <= 0)
        return {0, 0};
    TSize2 size{width, height};
    if (zoomStep == -1) {
        size = ShrinkToFit(std::max(1, viewWidth), std::max(1, viewHeight), width, height);
    } else if (zoomStep != 20) {
        const int p = ZoomStepToPercent(zoomStep);
        size = {int(p * (width / 100.0)), int(p * (height / 100.0))};
    }
    // A thin picture at a small zoom would truncate to nothing and make Scale infinite.
    return {std::max(1, size.width), std::max(1, size.height)};
}

void TMainClass::ClearView(TImage32& view) const
{
    view.BeginUpdate();
    // The background covers every pixel: the pixels are not cleared first.
    view.Bitmap().SetSizeForOverwrite(view.width(), view.height());
    PaintCheckerboard(view.Bitmap());
    view.EndUpdate();
}

void TMainClass::ShowImage(TImage32& view)
{
    host_->SelectionOff();
    const TSize2 shown = ShownSize(Image.Width(), Image.Height(), ZoomStep, view.width(), view.height());
    Scale = Image.Width() == 0 || shown.width == 0 ? 1.0 : double(Image.Width()) / shown.width;
    if (Centered) {
        const QRect vp = view.ViewportRect();
        const QPoint p = view.ControlToBitmap(
            QPoint((vp.left() + vp.right() + 1 - shown.width) / 2, (vp.top() + vp.bottom() + 1 - shown.height) / 2));
        ImageOffsetX = p.x();
        ImageOffsetY = p.y();
    }
    mover_ = nullptr;
    moverView_ = nullptr;
    shownView_ = &view;
    // Removing every layer also removes a floating paste.
    if (pasteView_ == &view)
        FloatingPaste = false;
    // The layer shows Image itself; what it resampled before stays valid while neither the
    // picture nor its shown size changes.
    TBitmapLayer previous(&view);
    if (auto* old = view.LayerCount() > 0 ? dynamic_cast<TBitmapLayer*>(view.Layer(0)) : nullptr)
        previous.TakeStretched(*old);
    view.ClearLayers();
    view.BeginUpdate();
    auto* layer = view.AddLayer<TBitmapLayer>();
    layer->ShowShared(&Image);
    layer->StretchFilter = sfLanczos;
    layer->TakeStretched(previous);
    if (std::find(sharingViews_.begin(), sharingViews_.end(), &view) == sharingViews_.end())
        sharingViews_.push_back(&view);
    const TFloatRect location{double(ImageOffsetX), double(ImageOffsetY), double(ImageOffsetX + shown.width),
                              double(ImageOffsetY + shown.height)};
    layer->SetLocation(location);
    layer->OnMouseDown = [this](Qt::MouseButton, int, int) { PictureLayerMouseDown(); };
    view.EndUpdate();
    if (ZoomStep == -1) {
        view.setCursor(Qt::ArrowCursor);
    } else {
        auto* mover = view.AddLayer<TRubberbandLayer>();
        mover->ChildLayer = layer;
        mover->Handles = TRubberbandLayer::rhCenter;
        mover->SetLocation(location);
        mover->OnMouseDown = layer->OnMouseDown;
        mover_ = mover;
        moverView_ = &view;
        view.setCursor(Qt::OpenHandCursor);
    }
}

void TMainClass::PictureLayerMouseDown()
{
    if (ZoomStep != -1 && moverView_)
        moverView_->setCursor(Qt::ClosedHandCursor);
    CommitPaste();
}

namespace {
int LayerIndex(const TImage32& view, const TCustomLayer* layer)
{
    for (int i = 0; i < view.LayerCount(); ++i)
        if (view.Layer(i) == layer)
            return i;
    return -1;
}
} // namespace

bool TMainClass::CommitPaste()
{
    TImage32* view = pasteView_;
    if (!FloatingPaste || !view || view->LayerCount() < 3 || LayerIndex(*view, pasteLayer_) < 0)
        return false;
    const auto* picture = dynamic_cast<const TBitmapLayer*>(view->Layer(0));
    TBitmapLayer* paste = pasteLayer_;
    if (!picture)
        return false;
    const TFloatRect p = paste->Location(), at = picture->Location();
    auto px = [&](double v) { return int(std::nearbyint(v * Scale)); };
    const TRect target{px(p.Left - at.Left), px(p.Top - at.Top), px(p.Right - at.Left), px(p.Bottom - at.Top)};
    KeepUndo();
    TBitmap32 pasted = paste->Bitmap;
    pasted.SetDrawMode(dmBlend);
    pasted.SetCombineMode(cmMerge);
    Image.Draw(target, pasted.BoundsRect(), pasted);
    DropPasteLayers();
    ShowImage(*view);
    SetImage(Image);
    return true;
}

void TMainClass::Paste(TImage32& view, const TBitmap32& pasted)
{
    if (pasted.Empty())
        return;
    if (Image.Empty()) {
        Modified = true;
        SetImage(pasted);
        ShowImage(view);
        return;
    }
    DropPasteLayers();
    view.BeginUpdate();
    auto* layer = view.AddLayer<TBitmapLayer>();
    layer->Bitmap = pasted;
    layer->Bitmap.SetDrawMode(dmBlend);
    layer->Bitmap.SetStretchFilter(sfLanczos);
    auto* band = view.AddLayer<TRubberbandLayer>();
    band->ChildLayer = layer;
    band->Handles = TRubberbandLayer::rhDefault;
    // On the picture: at its top-left corner, or at the view's edge where that corner is scrolled off.
    double left = 0, top = 0;
    if (const auto* picture = view.LayerCount() > 0 ? dynamic_cast<const TBitmapLayer*>(view.Layer(0)) : nullptr) {
        left = std::max(0.0, picture->Location().Left);
        top = std::max(0.0, picture->Location().Top);
    }
    band->SetLocation(TFloatRect{left, top, left + pasted.Width() / Scale, top + pasted.Height() / Scale});
    view.EndUpdate();
    FloatingPaste = true;
    pasteView_ = &view;
    pasteLayer_ = layer;
    pasteBand_ = band;
}

void TMainClass::DropPasteLayers()
{
    if (!FloatingPaste)
        return;
    FloatingPaste = false;
    // Looked up by identity: the selection's shade may lie above them.
    if (TImage32* view = pasteView_) {
        view->DeleteLayer(LayerIndex(*view, pasteBand_));
        view->DeleteLayer(LayerIndex(*view, pasteLayer_));
    }
    pasteView_ = nullptr;
    pasteLayer_ = nullptr;
    pasteBand_ = nullptr;
}

bool TMainClass::SelectionOn() const { return Selection && Selection->Enabled; }

TRect TMainClass::SelectionToBitmapRect(const TImage32& view) const
{
    const TRect r = Selection ? Selection->GetRect() : TRect{};
    double left = 0, top = 0;
    if (view.LayerCount() > 0)
        if (const auto* picture = dynamic_cast<const TBitmapLayer*>(view.Layer(0))) {
            left = picture->Location().Left;
            top = picture->Location().Top;
        }
    auto px = [&](int v, double origin) { return int(std::nearbyint((v - origin) * Scale)); };
    return TRect{px(r.Left, left), px(r.Top, top), px(r.Right, left), px(r.Bottom, top)};
}

void TMainClass::Copy(TImage32& view)
{
    if (Image.Empty())
        return;
    if (!SelectionOn()) {
        CopyBitmap32ToClipboard(Image);
        return;
    }
    const TRect r = SelectionToBitmapRect(view);
    const TRect inside{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, Image.Width()),
                       std::min(r.Bottom, Image.Height())};
    if (inside.IsEmpty())
        return; // the rectangle misses the picture: nothing to copy
    // A copy is cropped: the picture itself stays whole whatever the clipboard does.
    TBitmap32 part = Image;
    CropBitmap32(part, inside);
    CopyBitmap32ToClipboard(part);
}

void TMainClass::Cut(TImage32& view)
{
    if (Image.Empty())
        return;
    Copy(view);
    Clear(view);
}

void TMainClass::Clear(TImage32& view)
{
    if (Image.Empty())
        return;
    KeepUndo();
    if (SelectionOn())
        EraseRect32(Image, SelectionToBitmapRect(view));
    else
        Image.SetSize(0, 0);
    SetImage(Image);
}

void TMainClass::Crop(TImage32& view)
{
    if (Image.Empty() || !SelectionOn())
        return;
    KeepUndo();
    CropBitmap32(Image, SelectionToBitmapRect(view));
    SetImage(Image);
}

void TMainClass::Paste(TImage32& view)
{
    if (!ClipboardHasBitmap())
        return;
    TBitmap32 pasted;
    PasteBitmap32FromClipboard(pasted);
    Paste(view, pasted);
}

void TMainClass::MoveBy(int dx, int dy)
{
    if (ZoomStep == -1 || !moverView_ || moverView_->LayerCount() < 2 || moverView_->Layer(1) != mover_)
        return;
    mover_->MoveBy(dx, dy);
}

TColor32 TMainClass::PixelAt(const TImage32& view, int x, int y) const
{
    if (view.LayerCount() == 0)
        return 0;
    const auto* layer = dynamic_cast<const TBitmapLayer*>(view.Layer(0));
    if (!layer)
        return 0;
    const TFloatRect r = layer->Location();
    // The picture pixel the middle of the view pixel falls in: zoomed in, every view pixel of an
    // enlarged picture pixel names that pixel, and the half keeps an integer zoom off the borders.
    const double col = std::floor((x + 0.5 - r.Left) * Scale), row = std::floor((y + 0.5 - r.Top) * Scale);
    const TBitmap32& picture = layer->Picture();
    if (col < 0 || row < 0 || col >= picture.Width() || row >= picture.Height())
        return 0;
    return picture.Pixel(int(col), int(row));
}

TRect TMainClass::FitRect(const TRect& source, const TRect& target)
{
    const int sw = source.Right - source.Left, sh = source.Bottom - source.Top;
    const int tw = target.Right - target.Left, th = target.Bottom - target.Top;
    if (sw == 0 || sh == 0 || tw <= 0 || th <= 0)
        return target;
    TRect r = target;
    if (double(tw) / th >= double(sw) / sh) {
        const int w = int(std::nearbyint(double(sw) * th / sh));
        r.Left = target.Left + (tw - w) / 2;
        r.Right = r.Left + w;
    } else {
        const int h = int(std::nearbyint(double(sh) * tw / sw));
        r.Top = target.Top + (th - h) / 2;
        r.Bottom = r.Top + h;
    }
    return r;
}

void TMainClass::Print(QPrinter& printer) const
{
    QPainter painter;
    if (!painter.begin(&printer))
        throw Exception("The printer could not be started.");
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    const TRect target = FitRect(Image.BoundsRect(), TRect{0, 0, page.width(), page.height()});
    if (!Image.Empty() && target.Right > 0 && target.Bottom > 0) {
        TBitmap32 sheet(target.Right, target.Bottom);
        sheet.Clear(clWhite32);
        TBitmap32 src = Image;
        src.SetDrawMode(dmBlend);
        src.SetStretchFilter(sfLanczos);
        sheet.Draw(target, src.BoundsRect(), src);
        painter.drawImage(QPoint(0, 0), sheet.View().convertToFormat(QImage::Format_RGB888));
    }
    painter.end();
}
