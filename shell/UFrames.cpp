/*
 * Puts a picture into a frame chosen from a folder of frame files, with free functions for the
 * image and file work and a dialog that drives them. The caller hands over the picture with
 * SetPicture before a frame is clicked, and that unframed copy is the base of each later preview.
 * A click loads the focused file, draws it over the base and shows the outcome in the preview. OK
 * takes its result from that preview, so the preview holds the dialog's state as well as
 * displaying it.
 */
#include "shell/UFrames.h"

#include "imaging/ImageIO.h"
#include "shell/VirtualExplorerListviewEx.h"
#include "widgets/FitView.h"
#include "widgets/Guard.h"
#include "widgets/ToolsAndUtils.h"
#include "widgets/UFolders.h"

#include <QApplication>
#include <QFileDialog>
#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <strings.h>

namespace fs = std::filesystem;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

} // namespace

TBitmap32 FramePicture(const TBitmap32& picture, const TBitmap32& frame)
{
    TBitmap32 out = picture;
    // The draw settings belong to the bitmap being drawn, so they are set on a copy and the
    // caller's frame keeps its own.
    TBitmap32 f = frame;
    f.SetDrawMode(dmBlend);
    f.SetCombineMode(cmMerge);
    f.SetStretchFilter(sfLanczos);
    // With either side empty nothing is drawn and the picture comes back unchanged.
    if (!out.Empty() && !f.Empty())
        out.Draw(out.BoundsRect(), f.BoundsRect(), f);
    return out;
}

TBitmap32 LoadPicture32(const std::string& fileName)
{
    TImages loader;
    if (!loader.LoadImageFile(fileName))
        throw Exception("Not supported exstension!");
    TBitmap32 b;
    // A loader that succeeds but holds no graphic gives an empty bitmap, which FramePicture treats
    // as no frame.
    if (TGraphic* g = loader.Picture.Graphic())
        b.Assign(*g);
    return b;
}

std::vector<std::string> CopyFramesInto(const std::vector<std::string>& files, const std::string& folder)
{
    std::vector<std::string> copied;
    for (const std::string& f : files) {
        // Only the last path component is kept, so of two chosen files with the same name from
        // different folders the first is copied and the second skipped.
        const fs::path target = fs::path(folder) / fs::path(f).filename();
        // With an error code the copy does not throw on a file system error: a file that fails is
        // left out of the result and the loop goes on.
        std::error_code ec;
        // Never over an existing frame of that name.
        if (fs::copy_file(f, target, fs::copy_options::skip_existing, ec) && !ec)
            copied.push_back(target.string());
    }
    return copied;
}

TFrames::TFrames(QWidget* parent) : QDialog(parent)
{
    setObjectName("Frames");
    setWindowTitle("Frames");
    resize(760, 480);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    Frames = new TVirtualExplorerListviewEx(this);
    Frames->setObjectName("FrameList");
    Frames->setFixedWidth(330);
    TThumbsOptions& o = Frames->ThumbsOptions;
    o.Width = o.Height = 72;
    o.SpaceWidth = o.SpaceHeight = 16;
    o.CacheOptions.AutoLoad = o.CacheOptions.AutoSave = true;
    o.CacheOptions.SetCentralFolder(Folders().ProgramFolder);
    Frames->OnEnumFolder = [](const std::string& path) {
        // Searching for a dot or a slash together keeps a dot in a folder name from counting:
        // "x.ada/readme" stops at the slash and is refused, while "x/b.Ada" stops at the dot and
        // passes, as case is ignored.
        const size_t dot = path.find_last_of("./");
        return dot != std::string::npos && path[dot] == '.' && strcasecmp(path.c_str() + dot, ".ADA") == 0;
    };
    Frames->ListFolders = true;
    Frames->TopFolder = Folders().FramesFolder;
    Frames->SetViewStyle(vsxThumbs);
    Image = new TFitView(this);
    top->addWidget(Frames);
    top->addWidget(Image, 1);
    layout->addLayout(top, 1);
    auto* row = new QHBoxLayout;
    AddFrame = new QPushButton("Add new Frame", this);
    RemoveFrame = new QPushButton("Remove Frame", this);
    BOK = new QPushButton("OK", this);
    BCancel = new QPushButton("Cancel", this);
    row->addWidget(AddFrame);
    row->addWidget(RemoveFrame);
    row->addStretch();
    row->addWidget(BOK);
    row->addWidget(BCancel);
    layout->addLayout(row);
    // A frame that does not load shows the loader's error; the dialog stays with its state.
    Guard::Connect(Frames, &TVirtualExplorerListviewEx::ItemClicked, this, [this] { FramesClick(); });
    Guard::Connect(AddFrame, &QPushButton::clicked, this, [this] { AddFrameClick(); });
    Guard::Connect(RemoveFrame, &QPushButton::clicked, this, [this] { RemoveFrameClick(); });
    Guard::Connect(BOK, &QPushButton::clicked, this, [this] { OKClick(); });
    Guard::Connect(BCancel, &QPushButton::clicked, this, [this] { reject(); });
    // Listing comes last, when the filter, top folder and view style are already set.
    FramesEnumFolder(Folders().FramesFolder);
}

void TFrames::SetPicture(const TBitmap32& picture)
{
    picture_ = picture;
    Image->SetBitmap(picture_);
}

void TFrames::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    Guard::Run(this, [this] { Frames->CurrentView()->setFocus(); });
}

void TFrames::FramesEnumFolder(const std::string& folder) { Frames->BrowseTo(folder); }

const std::string& TFrames::CurrentFolder() const { return Frames->RootFolder(); }

void TFrames::FramesClick()
{
    const std::string path = Frames->FocusedPath();
    if (path.empty() || path.back() == '/')
        return; // a folder entry
    // Starting from picture_ and not from the preview keeps frames from piling up over successive
    // clicks. A load error leaves before SetBitmap, so the earlier preview stays.
    Image->SetBitmap(FramePicture(picture_, LoadPicture32(path)));
}

void TFrames::AddFrameClick()
{
    const QStringList chosen = QFileDialog::getOpenFileNames(this, "Add new Frame", qs(TFolders::GetMyPictures()),
                                                             "Quendrix Advanced Image (*.ada)");
    // A cancelled file dialog gives an empty list, so nothing is copied and the view is merely
    // refreshed.
    std::vector<std::string> files;
    for (const QString& f : chosen)
        files.push_back(f.toStdString());
    CopyFramesInto(files, Folders().FramesFolder);
    Frames->RefreshView();
}

void TFrames::RemoveFrameClick()
{
    const std::vector<std::string> selected = Frames->SelectedPaths();
    if (selected.empty())
        return;
    // Folder entries end in a slash and are passed over, so a mixed selection removes just its
    // files.
    for (const std::string& path : selected)
        if (path.back() != '/')
            RecycleFile(path);
    Frames->RefreshView();
}

void TFrames::OKClick()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Without a frame clicked this is the plain picture from SetPicture. It is stored before
    // accept() so that it is ready when the dialog closes; Cancel leaves Result untouched.
    Result = Image->Bitmap();
    QApplication::restoreOverrideCursor();
    accept();
}
