#include "shell/UFrames.h"

#include "imaging/ImageIO.h"
#include "widgets/FitView.h"
#include "widgets/ToolsAndUtils.h"
#include "widgets/UFolders.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <strings.h>

namespace fs = std::filesystem;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }
constexpr int kPathRole = Qt::UserRole;
constexpr int kFolderRole = Qt::UserRole + 1;

// A thumbnail of a frame for the list; an unreadable file gets none.
QIcon FrameIcon(const std::string& file)
{
    try {
        TBitmap32 b = LoadPicture32(file);
        if (b.Empty())
            return QIcon();
        return QIcon(QPixmap::fromImage(b.View().scaled(72, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    } catch (const std::exception&) {
        return QIcon();
    }
}

} // namespace

TBitmap32 FramePicture(const TBitmap32& picture, const TBitmap32& frame)
{
    TBitmap32 out = picture;
    TBitmap32 f = frame;
    f.SetDrawMode(dmBlend);
    f.SetCombineMode(cmMerge);
    f.SetStretchFilter(sfLanczos);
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
    if (TGraphic* g = loader.Picture.Graphic())
        b.Assign(*g);
    return b;
}

std::vector<std::string> CopyFramesInto(const std::vector<std::string>& files, const std::string& folder)
{
    std::vector<std::string> copied;
    for (const std::string& f : files) {
        const fs::path target = fs::path(folder) / fs::path(f).filename();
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
    Frames = new QListWidget(this);
    Frames->setViewMode(QListView::IconMode);
    Frames->setIconSize(QSize(72, 72));
    Frames->setGridSize(QSize(100, 100));
    Frames->setResizeMode(QListView::Adjust);
    Frames->setMovement(QListView::Static);
    Frames->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Frames->setFixedWidth(330);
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
    connect(Frames, &QListWidget::itemClicked, this, [this] { FramesClick(); });
    connect(Frames, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (item->data(kFolderRole).toBool())
            FramesEnumFolder(item->data(kPathRole).toString().toStdString());
    });
    connect(AddFrame, &QPushButton::clicked, this, [this] { AddFrameClick(); });
    connect(RemoveFrame, &QPushButton::clicked, this, [this] { RemoveFrameClick(); });
    connect(BOK, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(BCancel, &QPushButton::clicked, this, &QDialog::reject);
    FramesEnumFolder(Folders().FramesFolder);
}

void TFrames::SetPicture(const TBitmap32& picture)
{
    picture_ = picture;
    Image->SetBitmap(picture_);
}

void TFrames::FramesEnumFolder(const std::string& folder)
{
    folder_ = folder;
    Frames->clear();
    std::vector<fs::path> folders, files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        if (it->is_directory(ec))
            folders.push_back(p);
        else if (strcasecmp(p.extension().c_str(), ".ADA") == 0)
            files.push_back(p);
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    for (const fs::path& p : folders) {
        auto* item = new QListWidgetItem(style()->standardIcon(QStyle::SP_DirIcon), qs(p.filename().string()), Frames);
        item->setData(kPathRole, qs(p.string()));
        item->setData(kFolderRole, true);
    }
    for (const fs::path& p : files) {
        auto* item = new QListWidgetItem(FrameIcon(p.string()), qs(p.stem().string()), Frames);
        item->setData(kPathRole, qs(p.string()));
        item->setData(kFolderRole, false);
    }
}

void TFrames::FramesClick()
{
    QListWidgetItem* item = Frames->currentItem();
    if (!item || item->data(kFolderRole).toBool())
        return;
    Image->SetBitmap(FramePicture(picture_, LoadPicture32(item->data(kPathRole).toString().toStdString())));
}

void TFrames::AddFrameClick()
{
    const QStringList chosen = QFileDialog::getOpenFileNames(this, "Add new Frame", qs(TFolders::GetMyPictures()),
                                                             "Quendrix Advanced Image (*.ada)");
    std::vector<std::string> files;
    for (const QString& f : chosen)
        files.push_back(f.toStdString());
    CopyFramesInto(files, Folders().FramesFolder);
    FramesEnumFolder(folder_);
}

void TFrames::RemoveFrameClick()
{
    const auto items = Frames->selectedItems();
    if (items.isEmpty())
        return;
    for (QListWidgetItem* item : items)
        if (!item->data(kFolderRole).toBool())
            RecycleFile(item->data(kPathRole).toString().toStdString());
    FramesEnumFolder(folder_);
}

void TFrames::OKClick()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Result = Image->Bitmap();
    QApplication::restoreOverrideCursor();
    accept();
}
