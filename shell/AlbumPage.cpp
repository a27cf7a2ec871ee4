/*
 * Runs the album page, with a folder tree and file type box beside thumbnails and a picture
 * preview, and fills the favorites menu. A chosen folder goes to Album->BrowseTo; the view asks
 * back through OnEnumFolder, which tests files against the masks of the chosen type. The preview
 * takes its file name, dates and image from main_, so it follows the picture the program has open
 * and not the focus in the list. ApplySettings reads the splitter places, but they are applied
 * once the page has its lasting size; laidOut_ marks that moment and also decides whether places
 * are saved.
 */
#include "shell/AlbumPage.h"

#include "imaging/FileUtils.h"
#include "platform/classlib/Registry.h"
#include "widgets/GR32_Image.h"
#include "widgets/Guard.h"
#include "widgets/ToolsAndUtils.h"
#include "widgets/UFolders.h"
#include "shell/UMainClass.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include <filesystem>

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// One entry per readable type, in alphabetical order, after "All Files".
const char* const kAlbumFilter =
    "All Files|*.dib;*.png;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.jp2;*.jpc;*.j2k;*.tif;*.tiff;*.ras;*.tga;*.gif;"
    "*.pnm;*.pgm;*.ppm;*.hips;*.pcd;*.bw;*.rgb;*.rgba;*.sgi;*.psd;*.pdd;*.vst;*.icb;*.vda;*.win;*.psp;*.rla;*.rpf;"
    "*.cel;*.pic;*.pcx;*.pcc;*.scr;*.cut;*.fax;*.mng;*.eps;*.wbmp;*.ada;*.xpm;*.rsb;*.lbm;*.iff;*.mtv;*.pix;*.img;"
    "*.pat;*.mif|"
    "ADA - QUENDRIX - Advanced Image (32 bit)|*.ada|BMP - Windows Bitmap (32 bit)|*.bmp|"
    "BW - Silicon Graphics (8 bit)|*.bw|CEL - Autodesk Animator (8 bit)|*.cel|CUT - Dr. Halo (8 bit)|*.cut|"
    "DIB - Windows Bitmap (32 bit)|*.dib|EMF - Windows Enhanced Metafile (24 bit)|*.emf|"
    "EPS - Encapsulated PostScript Preview (24 bit)|*.eps|FAX - Fax Image (1 bit)|*.fax|"
    "GIF - CompuServe Graphics (8 bit)|*.gif|HIPS - HIPS Image (8 bit)|*.hips|ICB - Truevision Targa (32 bit)|*.icb|"
    "ICO - Windows Icon (32 bit)|*.ico|IFF - Amiga Interchange File Format (24 bit)|*.iff|"
    "IMG - Raw Image (24 bit)|*.img|J2K - JPEG 2000 Code Stream (24 bit)|*.j2k|JP2 - JPEG 2000 (24 bit)|*.jp2|"
    "JPC - JPEG 2000 Code Stream (24 bit)|*.jpc|JPEG - JPEG - JFIF Compliant (24 bit)|*.jpeg|"
    "JPG - JPEG - JFIF Compliant (24 bit)|*.jpg|LBM - Amiga Interleaved Bitmap (24 bit)|*.lbm|"
    "MIF - Image Magick File (24 bit)|*.mif|MNG - Multiple-Image Network Graphics (24 bit)|*.mng|"
    "MTV - Rayshade (24 bit)|*.mtv|PAT - GIMP Pattern (24 bit)|*.pat|PCC - Zsoft Paintbrush (24 bit)|*.pcc|"
    "PCD - Kodak Photo-CD (24 bit)|*.pcd|PCX - Zsoft Paintbrush (24 bit)|*.pcx|PDD - Adobe - Photoshop (24 bit)|*.pdd|"
    "PGM - Portable Gray Map (8 bit)|*.pgm|PIC - Autodesk Animator (8 bit)|*.pic|PIX - Alias Pixel (24 bit)|*.pix|"
    "PNG - Portable Network Graphics (32 bit)|*.png|PNM - Portable Any Map (24 bit)|*.pnm|"
    "PPM - Portable Pixel Map (24 bit)|*.ppm|PSD - Adobe - Photoshop (24 bit)|*.psd|"
    "PSP - Paintshop Pro (24 bit)|*.psp|RAS - SUN - Raster Image (32 bit)|*.ras|"
    "RGB - Silicon Graphics (24 bit)|*.rgb|RGBA - Silicon Graphics (32 bit)|*.rgba|"
    "RLA - Alias/Wavefront (24 bit)|*.rla|RPF - Alias/Wavefront (24 bit)|*.rpf|RSB - Red Storm Image (16 bit)|*.rsb|"
    "SCR - Word Screen Capture (8 bit)|*.scr|SGI - Silicon Graphics (24 bit)|*.sgi|"
    "TGA - Truevision Targa (32 bit)|*.tga|TIF - Tagged Image File Format (32 bit)|*.tif|"
    "TIFF - Tagged Image File Format (32 bit)|*.tiff|VDA - Truevision Targa (32 bit)|*.vda|"
    "VST - Truevision Targa (32 bit)|*.vst|WBMP - WAP Bitmap (1 bit)|*.wbmp|WIN - Truevision Targa (32 bit)|*.win|"
    "WMF - Windows Metafile (24 bit)|*.wmf|XPM - XWindow Icon (8 bit)|*.xpm";

// Plain text is set because QLabel guesses the format otherwise and could take a file name with
// angle brackets for rich text.
QLabel* plainLabel(const QString& text, QWidget* parent, const char* name = nullptr)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    if (name)
        l->setObjectName(name);
    return l;
}

} // namespace

// A flat list split by '|': the parts at even places are names, each followed by its masks, which
// are separated by ';'.
const char* AlbumFileFilter() { return kAlbumFilter; }

QString AlbumOpenFilter()
{
    // "Name|*.a;*.b" pairs as Qt's "Name (*.a *.b)".
    const QStringList parts = QString(kAlbumFilter).split('|');
    QStringList filters;
    // Steps over whole pairs; a last part without a partner would be left out. "PNG - Portable
    // Network Graphics (32 bit)|*.png" becomes "PNG - Portable Network Graphics (32 bit) (*.png)";
    // Qt takes the masks from the last brackets, so those in the name do no harm. The masks are
    // copied because replace changes its string in place.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return filters.join(";;");
}

std::string AlbumAllFilesMasks()
{
    // Part 1 holds the masks that follow the name "All Files"; value() gives an empty string
    // instead of failing if the part is missing.
    return QString(kAlbumFilter).split('|').value(1).toStdString();
}

bool AlbumEnumFolder(const std::string& masks, const std::string& fileName)
{
    if (masks == "*.*")
        return true;
    const std::string ext = LowerExtension(fileName);
    // Every string contains the empty one, so without this test a file without an extension would
    // pass under any type. Under "*.*" such files are let through above.
    if (ext.empty())
        return false;
    return qs(masks).toUpper().contains(qs(ext).toUpper());
}

TAlbumPage::TAlbumPage(TMainClass& main, QWidget* parent) : QWidget(parent), main_(main)
{
    setObjectName("AlbumPage");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    RbSplitter = new QSplitter(Qt::Horizontal, this);
    RbSplitter->setObjectName("RbSplitter");
    RbSplitter->setChildrenCollapsible(false);
    outer->addWidget(RbSplitter);

    DirBox = new QWidget(RbSplitter);
    DirBox->setObjectName("DirBox");
    auto* dl = new QVBoxLayout(DirBox);
    dl->setContentsMargins(2, 2, 2, 2);
    dl->addWidget(plainLabel("Select Folder", DirBox));
    ShellGradient = new QWidget(DirBox);
    ShellGradient->setObjectName("ShellGradient");
    auto* gl = new QVBoxLayout(ShellGradient);
    gl->setContentsMargins(1, 1, 1, 1);
    Folders = new QTreeView(ShellGradient);
    Folders->setObjectName("Folders");
    folderModel_ = new QFileSystemModel(this);
    folderModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    // The model reads folders in the background, so the tree is still empty after this call; the
    // directoryLoaded handler below deals with that.
    folderModel_->setRootPath("/");
    Folders->setModel(folderModel_);
    // Column 0 holds the name; size, type and date are hidden to leave a plain folder tree.
    for (int c = 1; c < folderModel_->columnCount(); ++c)
        Folders->hideColumn(c);
    Folders->setHeaderHidden(true);
    gl->addWidget(Folders);
    dl->addWidget(ShellGradient, 1);
    ImageFileFilter = new QComboBox(DirBox);
    ImageFileFilter->setObjectName("ImageFileFilter");
    const QStringList parts = QString(kAlbumFilter).split('|');
    // masks_ runs parallel to the box: row i uses masks_[i], and Masks relies on it. Sorting the
    // box or inserting a row without changing masks_ would pair names with the wrong masks.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        ImageFileFilter->addItem(parts[i]);
        masks_.push_back(parts[i + 1].toStdString());
    }
    // The longest type name would make the box, and with it the folder panel, too wide for the
    // stored splitter place (230 by default); the list that drops down shows the names whole.
    ImageFileFilter->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ImageFileFilter->setMinimumContentsLength(12);
    // Measures the rows present, so it has to come after the loop that fills the box.
    ImageFileFilter->view()->setMinimumWidth(ImageFileFilter->view()->sizeHintForColumn(0) + 24);
    dl->addWidget(ImageFileFilter);

    AlbumPanel = new QWidget(RbSplitter);
    AlbumPanel->setObjectName("AlbumPanel");
    auto* al = new QVBoxLayout(AlbumPanel);
    al->setContentsMargins(0, 0, 0, 0);
    Splitter = new QSplitter(Qt::Vertical, AlbumPanel);
    Splitter->setObjectName("Splitter");
    Splitter->setChildrenCollapsible(false);
    al->addWidget(Splitter);
    Album = new TVirtualExplorerListviewEx(Splitter);
    QPalette pal = Album->palette();
    const TColor c = AlbumColor;
    pal.setColor(QPalette::Base, QColor(GetRValue(c), GetGValue(c), GetBValue(c)));
    Album->setPalette(pal);
    // A reference, so these values go straight into the view. 130 is also the size ApplySettings
    // falls back to when none is stored.
    TThumbsOptions& o = Album->ThumbsOptions;
    o.Width = o.Height = 130;
    o.DetailedHints = true;
    o.CacheOptions.AutoLoad = true;
    o.CacheOptions.AutoSave = true;
    o.CacheOptions.SetCentralFolder(ThumbnailCacheFolder());
    // Masks() is read again at each call, so a new choice in the box takes effect with a
    // RefreshView and this function stays as it is.
    Album->OnEnumFolder = [this](const std::string& path) { return AlbumEnumFolder(Masks(), path); };

    PreviewPanel = new QWidget(Splitter);
    PreviewPanel->setObjectName("PreviewPanel");
    auto* pl = new QHBoxLayout(PreviewPanel);
    pl->setContentsMargins(2, 2, 2, 2);
    auto* left = new QVBoxLayout;
    PreviewTitle = plainLabel("Image Preview", PreviewPanel, "PreviewTitle");
    QFont bold = PreviewTitle->font();
    bold.setBold(true);
    PreviewTitle->setFont(bold);
    left->addWidget(PreviewTitle);
    auto* info = new QWidget(PreviewPanel);
    auto* form = new QFormLayout(info);
    form->setContentsMargins(0, 0, 0, 0);
    infoFormat = plainLabel("", info, "infoFormat");
    infoCreated = plainLabel("", info, "infoCreated");
    infoModified = plainLabel("", info, "infoModified");
    infoFileSize = plainLabel("", info, "infoFileSize");
    infoImageSize = plainLabel("", info, "infoImageSize");
    form->addRow("Format:", infoFormat);
    form->addRow("Created:", infoCreated);
    form->addRow("Modified:", infoModified);
    form->addRow("File Size:", infoFileSize);
    form->addRow("Image Size:", infoImageSize);
    left->addWidget(info);
    left->addStretch();
    pl->addLayout(left);
    PreviewImage = new TImage32(PreviewPanel);
    PreviewImage->setObjectName("PreviewImage");
    PreviewImage->setMinimumSize(120, 90);
    pl->addWidget(PreviewImage, 1);
    PreviewPanel->setMinimumHeight(120);

    // Extra room goes to the album side, and within it to the thumbnails; the tree keeps its width
    // and the preview its height when the window grows.
    RbSplitter->setStretchFactor(1, 1);
    Splitter->setStretchFactor(0, 1);

    // Listens to clicks and not to changes of the current row, because BrowseFolder and the
    // handler below set the current row themselves and must not start another BrowseTo.
    Guard::Connect(Folders, &QTreeView::clicked, this,
                   [this](const QModelIndex& i) { Album->BrowseTo(folderModel_->filePath(i).toStdString()); });
    // The tree fills in as folders are read; the current folder is brought into view once it is.
    Guard::Connect(folderModel_, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
        std::string shown = Album->RootFolder();
        // The shown folder can end in a slash: "/data/pics/" is cut to "/data/pics", while the
        // size test keeps the root "/" whole.
        while (shown.size() > 1 && shown.back() == '/')
            shown.pop_back();
        // Reacts to folders on the way to the shown one. For "/data/pics" these are "/", "/data"
        // and the folder itself; a load elsewhere in the tree must not scroll it.
        if (shown.empty() || !qs(shown).startsWith(loaded))
            return;
        const QModelIndex i = folderModel_->index(qs(shown));
        if (i.isValid()) {
            Folders->setCurrentIndex(i);
            Folders->scrollTo(i, QAbstractItemView::PositionAtCenter);
        }
    });
    // Connected after the box was filled: the first addItem makes row 0 current, and the handler
    // would have run before Album existed. The view is refreshed first because UpdatePreview asks
    // its model whether the picture is still listed.
    Guard::Connect(ImageFileFilter, &QComboBox::currentIndexChanged, this, [this] {
        Album->RefreshView();
        UpdatePreview();
    });
    Guard::Connect(Album, &TVirtualExplorerListviewEx::FolderEntered, this, [this] { UpdatePreview(); });
}

std::string TAlbumPage::Masks() const
{
    const int i = ImageFileFilter->currentIndex();
    // A box without a current row has index -1; "*.*" then lets AlbumEnumFolder accept all files.
    return i >= 0 && i < int(masks_.size()) ? masks_[size_t(i)] : "*.*";
}

// Moves the tree and the thumbnails to the same folder. Closing slashes are cut for the tree
// alone; Album gets the text as given. If the model does not know the folder, the tree stays put
// while Album still gets the call.
void TAlbumPage::BrowseFolder(const std::string& folder)
{
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    const QModelIndex i = folderModel_->index(qs(f));
    if (i.isValid()) {
        Folders->setCurrentIndex(i);
        Folders->scrollTo(i);
    }
    Album->BrowseTo(folder);
}

// Brings the page to the folder and row of the current picture; currentFile may be empty when
// there is none.
void TAlbumPage::Enter(const std::string& currentFile)
{
    layoutTree();
    const size_t slash = currentFile.find_last_of('/');
    // Without a folder part there is nowhere to go. The pictures folder is opened if the view has
    // no folder yet; otherwise the user's last folder stays.
    if (slash == std::string::npos) {
        if (Album->RootFolder().empty())
            BrowseFolder(TFolders::GetMyPictures());
        return;
    }
    // The slash stays on, so "/data/pics/a.png" gives "/data/pics/". That text is compared with
    // RootFolder, and an equal folder is not browsed again.
    const std::string folder = currentFile.substr(0, slash + 1);
    if (folder != Album->RootFolder())
        BrowseFolder(folder);
    // Comes after BrowseFolder, so that the file's own folder is open when its row is looked for.
    Album->BrowseToFile(currentFile);
    Album->CurrentView()->setFocus();
}

void TAlbumPage::layoutTree()
{
    // The tree fills its panel less two pixels each way.
    ShellGradient->layout()->setContentsMargins(1, 1, 1, 1);
}

void TAlbumPage::PictureShown()
{
    const std::string& file = main_.FileName;
    // A picture picked in the list already has the focus, and moving to it again is spared. A file
    // the list does not hold has a row below 0, and the list then stays where it is.
    if (!file.empty() && Album->FocusedPath() != file && Album->Model().RowOf(file) >= 0)
        Album->BrowseToFile(file);
    UpdatePreview();
}

// Sets the texts first, then paints the preview bitmap from scratch. It is called after a new
// picture, a new folder and a new file type, so it relies on nothing left from the last call.
void TAlbumPage::UpdatePreview()
{
    const std::string& file = main_.FileName;
    // After a folder change, or once its file is gone, the picture is no longer the list's.
    const bool listed = file.empty() || Album->RootFolder().empty() || Album->Model().RowOf(file) >= 0;
    // listed is also true for a picture without a file name. Such a picture has no file data to
    // show, so the texts are cleared here, but it is still drawn below.
    if (!file.empty() && listed) {
        PreviewTitle->setText("Preview: " + qs(std::filesystem::path(file).filename().string()));
        std::string ext = std::filesystem::path(file).extension().string();
        if (!ext.empty())
            ext.erase(0, 1);
        infoFormat->setText(qs(ext).toUpper());
        const auto& t = main_.FileDateTime;
        // Entries three apart belong together: created is 0 with 3, modified is 2 with 5.
        infoCreated->setText(qs(t[0] + " " + t[3]));
        infoModified->setText(qs(t[2] + " " + t[5]));
        infoFileSize->setText(qs(FileSizeText(FileSizeOf(file))));
        infoImageSize->setText(QString("%1x%2").arg(main_.Image.Width()).arg(main_.Image.Height()));
    } else {
        PreviewTitle->setText("Image Preview");
        for (QLabel* l : {infoFormat, infoCreated, infoModified, infoFileSize, infoImageSize})
            l->clear();
    }
    TBitmap32& view = PreviewImage->Bitmap();
    // A widget without a size yet still gives a bitmap of at least one pixel each way.
    const int w = std::max(1, PreviewImage->width()), h = std::max(1, PreviewImage->height());
    view.SetSize(w, h);
    const QColor bg = PreviewImage->palette().color(QPalette::Window);
    // Painted even when no picture follows, which wipes the one shown before.
    view.Clear(Color32(bg.red(), bg.green(), bg.blue()));
    TBitmap32& picture = main_.Image;
    if (listed && !picture.Empty() && w > 20 && h > 20) {
        // Leaves ten pixels on each side, hence the test for more than 20 above. In a 320 x 240
        // panel a fit of 300 x 150 gives x = 11 and y = 46, so the target runs from (11, 46) to
        // (309, 194) and the frame starts one pixel outside it, at (10, 45). The max keeps a very
        // thin picture at least one pixel wide and high.
        const TSize2 fit = ShrinkToFit(w - 20, h - 20, picture.Width(), picture.Height());
        const int x = (w - fit.width) / 2 + 1, y = (h - fit.height) / 2 + 1;
        const TRect target{x, y, x + std::max(1, fit.width - 2), y + std::max(1, fit.height - 2)};
        {
            QImage canvas = view.View();
            // The surrounding block ends this painter before view.Draw below.
            QPainter p(&canvas);
            DrawShadedFrame(p, RGB(uint8_t(bg.red()), uint8_t(bg.green()), uint8_t(bg.blue())), target.Left - 1,
                            target.Top - 1, target.Right, target.Bottom);
        }
        // Lanczos and blending for this drawing; the picture's own settings come back after.
        struct Keep {
            // Has to stay the first member: members are initialized in the order of declaration,
            // and the two below read their values from it. The destructor puts them back at the
            // end of the outer block, also if Draw throws.
            TBitmap32& b;
            TStretchFilter filter = b.StretchFilter();
            TDrawMode mode = b.DrawMode();
            ~Keep()
            {
                b.SetStretchFilter(filter);
                b.SetDrawMode(mode);
            }
        } keep{picture};
        picture.SetStretchFilter(sfLanczos);
        picture.SetDrawMode(dmBlend);
        view.Draw(target, picture.BoundsRect(), picture);
    }
    PreviewImage->Changed();
}

void TAlbumPage::ApplySettings(TRegIniFile& s)
{
    // One stored flag governs three things: the thumbnail option, the border and the view's
    // details.
    Album->ThumbsOptions.Details = s.ReadBool("Album", "Details", false);
    Album->SetBorder(Album->ThumbsOptions.Details ? tbFramed : tbNone);
    Album->SetHideCaptions(!s.ReadBool("Album", "Captions", true));
    Album->SetDetails(Album->ThumbsOptions.Details);
    // Clamped before the cast, so a stored 9 becomes 4 and no value outside the accepted range
    // reaches the view. The thumbnail sizes are held to 25 to 500 in the same way: 1000 becomes
    // 500.
    Album->SetViewStyle(TViewStyleEx(std::clamp(s.ReadInteger("Album", "ViewStyle", 4), 0, 4)));
    Album->SetThumbSize(std::clamp(s.ReadInteger("Album", "Thumb_Size_Horizontal", 130), 25, 500),
                        std::clamp(s.ReadInteger("Album", "Thumb_Size_Vertical", 130), 25, 500));
    if (s.ReadBool("Album", "Rebuild_Tree", false)) {
        // The request is cleared before the work starts, so a rebuild that fails is not tried
        // again at each later call.
        s.WriteBool("Album", "Rebuild_Tree", false);
        Album->Rebuild();
    }
    // vertical_ is the width of the tree side, horizontal_ the height of the thumbnails. A
    // horizontal_ of -1 means no stored place, and applyHorizontal then works one out.
    vertical_ = s.ReadInteger("Album\\Splitter", "Vertical", 230);
    horizontal_ = s.ReadInteger("Album\\Splitter", "Horizontal", -1);
    // Before the page has its size there is nothing to place them in: a position set now would be
    // scaled to whatever size the page gets.
    if (laidOut_)
        applySplitters();
}

// Either a show or a resize event can be the first to find the page visible at its lasting size,
// so both ask layOutOnce.
void TAlbumPage::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    Guard::Run(this, [&] { layOutOnce(); });
}

void TAlbumPage::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    Guard::Run(this, [&] { layOutOnce(); });
}

void TAlbumPage::layOutOnce()
{
    // A one-time step: later resizes must not undo what the user has dragged.
    if (laidOut_ || !isVisible())
        return;
    // A page of a stack is shown before the stack gives it its place; the splitters, laid out
    // before the page hears of its size, take their places once it has the one it keeps.
    const QWidget* stack = parentWidget();
    if (stack && size() != stack->contentsRect().size())
        return;
    // From now on ApplySettings places the splitters itself, and SaveSettings and RememberSplitter
    // may store their places.
    laidOut_ = true;
    applySplitters();
}

void TAlbumPage::applySplitters()
{
    // The two sides share the width less the handle. With 1005 pixels and a handle of 5, room is
    // 1000 and 230 gives 230 and 770; a stored 5000 is clamped to 999. The test for more than 1
    // keeps the clamp's upper bound from falling below its lower one.
    const int room = RbSplitter->width() - RbSplitter->handleWidth();
    if (room > 1) {
        const int left = std::clamp(vertical_, 1, room - 1);
        // Sizes that add up to the room are taken as they are; others would be scaled.
        RbSplitter->setSizes({left, room - left});
    }
    applyHorizontal();
}

void TAlbumPage::applyHorizontal()
{
    // isVisibleTo tells whether the panel would show if the page did, so a page that is itself
    // hidden does not pass for a hidden preview.
    if (!PreviewPanel->isVisibleTo(this))
        return;
    const int room = Splitter->height() - Splitter->handleWidth();
    if (room <= 1)
        return;
    // Keeps the preview's minimum height free, but no more than room allows. With room 600 and no
    // stored place, top is 400; a stored 550 is cut to 480, which leaves 120. With room 100 the
    // preview gets 99 and top is 1.
    const int preview = std::min(PreviewPanel->minimumHeight(), room - 1);
    // Without a stored place the preview keeps the height it was made with.
    const int top = std::clamp(horizontal_ >= 0 ? horizontal_ : room - 200, 1, room - preview);
    Splitter->setSizes({top, room - top});
}

void TAlbumPage::SaveSettings(TRegIniFile& s)
{
    try {
        // Comes before the laidOut_ test, so the cache is saved even if the page was not shown. A
        // failure must not keep the splitter places below from being stored.
        Album->ThumbsOptions.CacheOptions.SaveCacheInBackground(false);
    } catch (const std::exception&) {
        // A cache that cannot be written is made again next time.
    }
    // A start that never showed the page leaves the stored places as they were.
    if (!laidOut_)
        return;
    vertical_ = RbSplitter->sizes().value(0);
    s.WriteInteger("Album\\Splitter", "Vertical", vertical_);
    // With the preview hidden, the place it had when it was last shown.
    if (PreviewPanel->isVisibleTo(this))
        horizontal_ = Splitter->sizes().value(0);
    // A -1 is not written, so the next start still works out a place of its own.
    if (horizontal_ >= 0)
        s.WriteInteger("Album\\Splitter", "Horizontal", horizontal_);
}

// Stores the current height at once, without waiting for SaveSettings. While the preview is hidden
// the thumbnails have the whole height, and that would be recorded as the user's place.
void TAlbumPage::RememberSplitter(TRegIniFile& s)
{
    if (!laidOut_ || !PreviewPanel->isVisibleTo(this))
        return;
    horizontal_ = Splitter->sizes().value(0);
    s.WriteInteger("Album\\Splitter", "Horizontal", horizontal_);
}

// Hiding the panel does not record its place, so RememberSplitter has to be called while it is
// still visible if the last drag is to count.
void TAlbumPage::SetPreviewVisible(bool visible, TRegIniFile&)
{
    if (PreviewPanel->isVisibleTo(this) == visible)
        return;
    PreviewPanel->setVisible(visible);
    // applyHorizontal does nothing while the preview is hidden, so its place is set again on
    // showing. Before the first layout this is left to layOutOnce.
    if (visible && laidOut_)
        applyHorizontal();
}

// ---- favorites ----

TFavoritesMenu::TFavoritesMenu(QMenu* menu, std::function<void()> add, std::function<void()> manage,
                               std::function<void(const std::string&)> open)
    : menu_(menu), add_(std::move(add)), manage_(std::move(manage)), open_(std::move(open))
{
}

// The two parts are joined without a separator, so ProgramFolder has to end in one.
std::string TFavoritesMenu::FileName() { return Folders().ProgramFolder + "favorites.dat"; }

// Makes the menu from the file again: two fixed entries, a separator, then one entry for each key.
// The text LoadKeptList returns is handed on for the caller to report.
std::string TFavoritesMenu::Rebuild()
{
    // clear() deletes the actions the menu owns together with their connections, so repeated calls
    // do not pile up handlers.
    menu_->clear();
    QAction* add = menu_->addAction("&Add");
    add->setObjectName("AddFavorite1");
    Guard::Connect(add, &QAction::triggered, menu_, [this] { add_(); });
    QAction* manage = menu_->addAction("&Manage Favorites");
    manage->setObjectName("ManageFavorites1");
    Guard::Connect(manage, &QAction::triggered, menu_, [this] { manage_(); });
    menu_->addSeparator();
    // Drops entries that exist in memory alone, such as those of an Add that was not saved.
    List.Clear();
    const std::string damage = LoadKeptList(FileName(), List);
    // In the order the user gave them in Manage Favorites.
    for (const std::string& key : List.Keys()) {
        QAction* a = menu_->addAction(qs(key));
        // A path is shown as it is, never as a mnemonic.
        a->setText(qs(key).replace('&', "&&"));
        // Keeps the path without doubled ampersands, which the action's text no longer has.
        a->setData(qs(key));
        // The key is copied into the handler, but its value is looked up at the click. An empty
        // value, as ValueOf gives for a key it cannot resolve, opens nothing.
        Guard::Connect(a, &QAction::triggered, menu_, [this, key] {
            const std::string value = ValueOf(key);
            if (!value.empty())
                open_(value);
        });
    }
    return damage;
}

// Puts the paths into the list in memory, writes the file, then builds the menu from that file.
// The ask function is passed on to SaveKeptList, and the result tells whether the list was saved.
bool TFavoritesMenu::Add(const std::vector<std::string>& paths, const std::function<bool(const std::string&)>& ask)
{
    for (const std::string& p : paths)
        List.SetValue(p, TDictValue(p));
    bool saved = false;
    try {
        saved = SaveKeptList(FileName(), List, ask);
    } catch (...) {
        Rebuild(); // the menu shows what the file holds
        throw;
    }
    // Needed after an unsaved list as well: it reads the file again, so the menu offers no
    // favorite the file does not hold.
    Rebuild();
    return saved;
}

std::string TFavoritesMenu::ValueOf(const std::string& caption) const
{
    const TDictValue v = List.GetValue(caption);
    // A value marked isFalse becomes an empty text, which the click handler in Rebuild takes as
    // nothing to open.
    return v.isFalse ? std::string() : v.text;
}
