/*
 * Builds the options dialog, fills its five pages from the settings and writes them back on OK.
 * Each size or time is a slider paired with an edit: each updates the other, and the slider holds
 * the value that is saved. While readSettings runs, loading_ keeps the handlers from treating the
 * filling as the user's changes; afterwards thumbChanged_ collects whatever makes the cached
 * thumbnails stale. OK then writes the file associations, deletes the cache if needed and stores
 * the settings, in that order. Default works at once, without waiting for OK.
 */
#include "shell/UOptions.h"

#include "platform/shell/XdgFolders.h"
#include "shell/FileAssociations.h"
#include "widgets/Guard.h"
#include "widgets/UFolders.h"
#include "widgets/controls/ClrPanel.h"
#include "widgets/controls/ColorBtns.h"
#include "widgets/controls/RealSpin.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

// The position is the command code, and the boxes on the Mouse page store it as such. Sorting the
// names or inserting one would change the meaning of settings already stored.
const std::array<const char*, 20> TOptions::CommandNames = {
    "Acquire Image", "Application Options", "Center Image", "Effect Browser", "Full View Image ",
    "FullScreen Image", "Change Next Image", "Change Previous Image", "Modification Wizard",
    "Move Image to Down", "Move Image to Left", "Move Image to Right", "Move Image to Up",
    "Print Image", "Recycle Image", "Rename Image", "Save Image", "Send Mail", "Zoom In", "Zoom Out"};

namespace {
// Names, headings and the pages added in buildPages share one index, so all three must keep the
// same order.
const char* const kPageNames[] = {"Album", "File Types", "Mouse ", "Slideshow", "Viewer"};
const char* const kHeadings[] = {"Album - Options", "File Types - Options", "Mouse - Options",
                                 "Slideshow - Options", "Viewer - Options"};
constexpr int32_t kDefaultBackground = int32_t(0xFF7F7F7F);
constexpr TColor kEmptyEditColor = 0xA0A0FF; // light red

// An empty text colours the edit light red and gives true.
bool MarkEmptyEdit(QLineEdit* edit)
{
    const bool empty = edit->text().isEmpty();
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Base, ToQColor(empty ? kEmptyEditColor : clWindow));
    edit->setPalette(pal);
    return empty;
}

// The settings hold colours as 0xAARRGGBB, while TColor has red in the lowest byte: 0xFF336699
// becomes 0x996633. The alpha is dropped.
TColor FromColor32(int32_t c)
{
    const uint32_t u = uint32_t(c);
    return RGB(uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u));
}

// The way back, always with full alpha. ColorToRGB comes first because a system colour such as
// clWindow is a code and has no channels to read.
int32_t ToOpaqueColor32(TColor c)
{
    c = ColorToRGB(c);
    return int32_t(0xFF000000u | uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c));
}

QSlider* makeSlider(int min, int max)
{
    auto* s = new QSlider(Qt::Horizontal);
    s->setRange(min, max);
    return s;
}

TRealSpinEdit* makeSpin(int min, int max)
{
    auto* e = new TRealSpinEdit;
    e->SetMinValue(min);
    e->SetMaxValue(max);
    e->setFixedWidth(80);
    return e;
}

// Filled in code order and left unsorted, so currentIndex is the command code itself.
QComboBox* makeCommandBox()
{
    auto* box = new QComboBox;
    for (const char* name : TOptions::CommandNames)
        box->addItem(QString::fromUtf8(name));
    return box;
}
} // namespace

// Modal. The constructor opens on the Album page, so the wanted page is set after it. True means
// that OKClick has already written the settings.
bool ShowOptionsDialog(QWidget* parent, int page)
{
    TOptions dialog(parent);
    dialog.ShowPage(page);
    return dialog.exec() == QDialog::Accepted;
}

// The widgets must exist before readSettings fills them, and thumbChanged_ starts out false once
// they hold the stored values.
TOptions::TOptions(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Options");
    buildPages();
    settings_ = std::make_unique<TRegIniFile>();
    readSettings();
    thumbChanged_ = false;
    ShowPage(pgAlbum);
    readFileTypes();
}

TOptions::~TOptions() = default;

void TOptions::buildPages()
{
    ListBox = new QListWidget;
    for (const char* name : kPageNames)
        ListBox->addItem(QString::fromUtf8(name));
    ListBox->setFixedWidth(110);
    Heading = new QLabel;
    QFont hf = Heading->font();
    hf.setBold(true);
    hf.setPointSizeF(hf.pointSizeF() * 1.3);
    Heading->setFont(hf);
    Pages = new QStackedWidget;

    // Album
    auto* album = new QWidget;
    auto* ag = new QGroupBox("Thumbnail Size");
    auto* agl = new QGridLayout(ag);
    HorizontalSlider = makeSlider(25, 500);
    VerticalSlider = makeSlider(25, 500);
    HorizontalEdit = makeSpin(25, 500);
    VerticalEdit = makeSpin(25, 500);
    Symmetric = new QCheckBox("Symmetric");
    agl->addWidget(new QLabel("Horizontal"), 0, 0);
    agl->addWidget(HorizontalSlider, 0, 1);
    agl->addWidget(HorizontalEdit, 0, 2);
    agl->addWidget(new QLabel("Vertical"), 1, 0);
    agl->addWidget(VerticalSlider, 1, 1);
    agl->addWidget(VerticalEdit, 1, 2);
    agl->addWidget(Symmetric, 2, 1);
    ClearCache = new QCheckBox("Clear Cache");
    auto* al = new QVBoxLayout(album);
    al->addWidget(ag);
    al->addWidget(ClearCache);
    al->addStretch();
    Pages->addWidget(album);

    // File Types
    auto* types = new QWidget;
    FileTypes = new QListWidget;
    FileTypes->setSortingEnabled(true);
    AllButton = new QPushButton("All");
    NoneButton = new QPushButton("None");
    auto* tl = new QGridLayout(types);
    tl->addWidget(new QLabel("Associated File Types"), 0, 0, 1, 2);
    tl->addWidget(FileTypes, 1, 0, 3, 1);
    tl->addWidget(AllButton, 1, 1);
    tl->addWidget(NoneButton, 2, 1);
    tl->setRowStretch(3, 1);
    Pages->addWidget(types);

    // Mouse
    auto* mouse = new QWidget;
    FlipButtons = new QCheckBox("Flip Buttons");
    RollUp = makeCommandBox();
    RollDown = makeCommandBox();
    WheelClick = makeCommandBox();
    auto* mg = new QGroupBox("Mouse Wheel");
    auto* mgl = new QGridLayout(mg);
    mgl->addWidget(new QLabel("Roll up"), 0, 0);
    mgl->addWidget(RollUp, 0, 1);
    mgl->addWidget(new QLabel("Roll down"), 1, 0);
    mgl->addWidget(RollDown, 1, 1);
    mgl->addWidget(new QLabel("Click"), 2, 0);
    mgl->addWidget(WheelClick, 2, 1);
    auto* ml = new QVBoxLayout(mouse);
    ml->addWidget(FlipButtons);
    ml->addWidget(mg);
    ml->addStretch();
    Pages->addWidget(mouse);

    // Slideshow
    auto* slides = new QWidget;
    SlideSlider = makeSlider(100, 20000);
    SlideEdit = makeSpin(100, 20000);
    auto* sl = new QGridLayout(slides);
    sl->addWidget(new QLabel("Wait time"), 0, 0);
    sl->addWidget(SlideSlider, 0, 1);
    sl->addWidget(SlideEdit, 0, 2);
    sl->addWidget(new QLabel("ms"), 0, 3);
    sl->setRowStretch(1, 1);
    Pages->addWidget(slides);

    // Viewer
    auto* viewer = new QWidget;
    SolidColor = new QRadioButton("Solid Color");
    ColorGrid = new QRadioButton("Color Grid");
    GridSize = new QComboBox;
    GridSize->addItems({"Tiny", "Small", "Medium", "Large"});
    BackgroundColor = new TColorPanel;
    BackgroundColor->BevelOuter = bvLowered;
    BackgroundColor->setFixedSize(60, 22);
    BackgroundColor->setCursor(Qt::PointingHandCursor);
    auto* vl = new QGridLayout(viewer);
    vl->addWidget(SolidColor, 0, 0);
    vl->addWidget(ColorGrid, 1, 0);
    vl->addWidget(new QLabel("Grid Size"), 2, 0);
    vl->addWidget(GridSize, 2, 1);
    vl->addWidget(new QLabel("Background Color"), 3, 0);
    vl->addWidget(BackgroundColor, 3, 1);
    vl->setRowStretch(4, 1);
    vl->setColumnStretch(2, 1);
    Pages->addWidget(viewer);

    OKButton = new QPushButton("OK");
    OKButton->setDefault(true);
    CancelButton = new QPushButton("&Cancel");
    DefaultButton = new QPushButton("Default");
    // An auto-default button takes the Enter key while it has the focus. This one erases the
    // settings, so Enter is left to OK.
    DefaultButton->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(DefaultButton);
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);

    auto* right = new QVBoxLayout;
    right->addWidget(Heading);
    right->addWidget(Pages, 1);
    auto* top = new QHBoxLayout;
    top->addWidget(ListBox);
    top->addLayout(right, 1);
    auto* main = new QVBoxLayout(this);
    main->addLayout(top, 1);
    main->addLayout(buttons);

    // The handlers are connected after all widgets are made, so setting the ranges above runs none
    // of them. Row -1 means no current item; without the check ShowPage would clamp it to 0 and
    // jump to the Album page.
    Guard::Connect(ListBox, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            ShowPage(row);
    });
    Guard::Connect(HorizontalSlider, &QSlider::valueChanged, this,
                   [this] { thumbSliderMoved(HorizontalSlider, HorizontalEdit, VerticalSlider, false); });
    Guard::Connect(VerticalSlider, &QSlider::valueChanged, this,
                   [this] { thumbSliderMoved(VerticalSlider, VerticalEdit, HorizontalSlider, true); });
    Guard::Connect(HorizontalEdit, &QLineEdit::textChanged, this,
                   [this] { thumbEditChanged(HorizontalEdit, HorizontalSlider, VerticalSlider); });
    Guard::Connect(VerticalEdit, &QLineEdit::textChanged, this,
                   [this] { thumbEditChanged(VerticalEdit, VerticalSlider, HorizontalSlider); });
    Guard::Connect(SlideSlider, &QSlider::valueChanged, this, [this](int v) { SlideEdit->SetValue(v); });
    // An emptied edit leaves the slider at its last value, and that is what OK stores. The slider
    // is blocked so that it does not write back into the edit during typing: "5" on the way to 500
    // sets the slider to its minimum of 100, but the text stays "5".
    Guard::Connect(SlideEdit, &QLineEdit::textChanged, this, [this] {
        if (MarkEmptyEdit(SlideEdit))
            return;
        QSignalBlocker block(SlideSlider);
        SlideSlider->setValue(int(SlideEdit->Value()));
    });
    // Ticking the box counts as a thumbnail change, so OK also asks for a rebuild of the tree. The
    // check is for readSettings, which unticks the box itself.
    Guard::Connect(ClearCache, &QCheckBox::toggled, this, [this] {
        if (!loading_)
            thumbChanged_ = true;
    });
    Guard::Connect(BackgroundColor, &TColorPanel::clicked, this, &TOptions::pickColor);
    Guard::Connect(AllButton, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < FileTypes->count(); ++i)
            FileTypes->item(i)->setCheckState(Qt::Checked);
    });
    Guard::Connect(NoneButton, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < FileTypes->count(); ++i)
            FileTypes->item(i)->setCheckState(Qt::Unchecked);
    });
    Guard::Connect(OKButton, &QPushButton::clicked, this, &TOptions::OKClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    Guard::Connect(DefaultButton, &QPushButton::clicked, this, &TOptions::DefaultClick);
}

// A page out of range goes to the nearest one, so 9 shows page 4, the Viewer. Setting the list row
// calls this method again through currentRowChanged; by then the row equals the page and the
// recursion ends.
void TOptions::ShowPage(int page)
{
    page = std::clamp(page, 0, int(std::size(kPageNames)) - 1);
    Pages->setCurrentIndex(page);
    Heading->setText(QString::fromUtf8(kHeadings[page]));
    if (ListBox->currentRow() != page)
        ListBox->setCurrentRow(page);
}

// Handles both thumbnail sliders. Moving the horizontal one from 130 to 200 with Symmetric on
// writes 200 to its edit and moves the vertical slider, whose own call of this method sets its
// edit and thumbChanged_. That call finds the first slider already at 200, and since a slider
// signals only real changes, the round ends there.
void TOptions::thumbSliderMoved(QSlider* slider, TRealSpinEdit* edit, QSlider* other, bool vertical)
{
    edit->SetValue(slider->value());
    // Without this return a ticked Symmetric would overwrite stored sizes that differ, such as 200
    // x 100, while they are being loaded.
    if (loading_)
        return;
    if (Symmetric->isChecked())
        other->setValue(slider->value());
    // A horizontal change alone does not mark the cache; with Symmetric it does so by way of the
    // vertical slider.
    if (vertical)
        thumbChanged_ = true;
}

// Carries a typed size to the slider, which limits it to 25..500. With an empty text the slider
// keeps its last value.
void TOptions::thumbEditChanged(TRealSpinEdit* edit, QSlider* slider, QSlider* other)
{
    if (MarkEmptyEdit(edit))
        return;
    const int before = slider->value();
    {
        // Blocked so that thumbSliderMoved does not rewrite the text under the user's hands: "2"
        // on the way to 200 puts the slider at 25, and the edit would turn into "25".
        QSignalBlocker block(slider);
        slider->setValue(int(edit->Value()));
    }
    // A vertical size typed in the edit changes the thumbnails as much as the slider does; the
    // slider's handler is bypassed here, so mark it directly or the stale cache would survive.
    if (!loading_ && slider == VerticalSlider && slider->value() != before)
        thumbChanged_ = true;
    if (!loading_ && Symmetric->isChecked())
        other->setValue(slider->value());
}

void TOptions::readSettings()
{
    loading_ = true;
    TRegIniFile& s = *settings_;
    // A code outside 0..19 gives the default instead, because the boxes have no entry for it. The
    // defaults 18, 19 and 8 are Zoom In, Zoom Out and Modification Wizard.
    auto command = [&](const char* key, int def) {
        int code = s.ReadInteger("Mouse", key, def);
        return code >= 0 && code < int(CommandNames.size()) ? code : def;
    };
    HorizontalSlider->setValue(s.ReadInteger("Album", "Thumb_Size_Horizontal", 130));
    VerticalSlider->setValue(s.ReadInteger("Album", "Thumb_Size_Vertical", 130));
    // Set directly as well, because a slider that already has the value sends no signal. A stored
    // 25 equals the slider's starting value, and the edit would not be filled. Taking the slider's
    // value also limits the number: a stored 900 shows as 500.
    HorizontalEdit->SetValue(HorizontalSlider->value());
    VerticalEdit->SetValue(VerticalSlider->value());
    Symmetric->setChecked(s.ReadBool("Album", "Thumb_Size_Symmetric", true));
    ClearCache->setChecked(false);
    FlipButtons->setChecked(s.ReadBool("Mouse", "Flip_Buttons", false));
    RollUp->setCurrentIndex(command("Wheel_Up", 18));
    RollDown->setCurrentIndex(command("Wheel_Down", 19));
    WheelClick->setCurrentIndex(command("Wheel_Click", 8));
    SlideSlider->setValue(s.ReadInteger("Slideshow", "Time", 1000));
    SlideEdit->SetValue(SlideSlider->value());
    const bool grid = s.ReadBool("Checkerboard", "Enabled", true);
    // The two radio buttons share a parent and exclude each other, so the one set to true clears
    // the other. Setting the checked one to false would have no effect by itself.
    ColorGrid->setChecked(grid);
    SolidColor->setChecked(!grid);
    // Stored sizes 2 to 5 stand for Tiny to Large. The default 4 gives index 2, Medium, and so
    // does a value out of range, such as 9. OKClick adds the 2 again.
    int size = s.ReadInteger("Checkerboard", "Size", 4) - 2;
    GridSize->setCurrentIndex(size >= 0 && size < GridSize->count() ? size : 2);
    BackgroundColor->SetColor(FromColor32(s.ReadInteger("Checkerboard", "Color", kDefaultBackground)));
    loading_ = false;
}

void TOptions::readFileTypes()
{
    FileTypes->clear();
    const auto extensions = FileAssociations::ReadExtensionList(Folders().ProgramFolder);
    // The list then stays empty, and OKClick, seeing no items, leaves the associations untouched.
    if (extensions.empty())
        return;
    const auto ticks = FileAssociations::ReadTicks(extensions);
    for (const auto& ext : extensions) {
        auto* item = new QListWidgetItem(QString::fromStdString(ext), FileTypes);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // An extension for which no tick is known is shown unticked.
        auto it = ticks.find(ext);
        item->setCheckState(it != ticks.end() && it->second ? Qt::Checked : Qt::Unchecked);
    }
}

// Deletes the regular files ending in ".cache" directly in the cache folders, without going into
// subfolders. It throws no filesystem error for a folder it cannot read or a file it cannot
// delete, so OK and Default carry on.
void TOptions::deleteCacheFiles()
{
    // The album's thumbnail cache; under LORVANTICA_HOME both folders are the same.
    std::vector<fs::path> folders{fs::path(Folders().ProgramFolder), XdgCacheHome() / "LorvanticaQN"};
    std::error_code ec;
    if (fs::equivalent(folders[0], folders[1], ec))
        folders.pop_back();
    for (const auto& folder : folders) {
        // A folder that is missing or cannot be opened sets ec and ends the loop at once. Errors
        // of single files go to fe, so that one stubborn file does not stop the rest.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            std::error_code fe;
            if (p.extension() == ".cache" && it->is_regular_file(fe))
                fs::remove(p, fe);
        }
        // Cleared so that the error of one folder is not carried over to the next.
        ec.clear();
    }
}

void TOptions::pickColor()
{
    QColor c = QColorDialog::getColor(ToQColor(BackgroundColor->Color()), this, "Background Color");
    // The colour is invalid when the user cancels the colour dialog; the old one then stays.
    if (c.isValid())
        BackgroundColor->SetColor(FromQColor(c));
}

void TOptions::OKClick()
{
    // Each extension goes into one of two lists, so that unticked ones are passed on as well. An
    // empty list means that no extensions were read, and nothing is written.
    if (FileTypes->count() > 0) {
        std::vector<std::string> ticked, unticked;
        for (int i = 0; i < FileTypes->count(); ++i)
            (FileTypes->item(i)->checkState() == Qt::Checked ? ticked : unticked)
                .push_back(FileTypes->item(i)->text().toStdString());
        try {
            FileAssociations::WriteAssociations(ticked, unticked,
                                                QCoreApplication::applicationFilePath().toStdString());
        } catch (const std::exception& e) {
            // The other settings are still written: a failed association must not lose them.
            QMessageBox::warning(this, "Options", QString::fromStdString(e.what()));
        }
    }
    if (ClearCache->isChecked() || thumbChanged_)
        deleteCacheFiles();
    TRegIniFile& s = *settings_;
    // The sliders are stored and not the edits: they always hold a number within range, even when
    // an edit is empty or half typed.
    s.WriteInteger("Album", "Thumb_Size_Horizontal", HorizontalSlider->value());
    s.WriteInteger("Album", "Thumb_Size_Vertical", VerticalSlider->value());
    s.WriteBool("Album", "Thumb_Size_Symmetric", Symmetric->isChecked());
    // Written only as true. Without a change the key is not touched, so a true left from earlier
    // is not overwritten.
    if (thumbChanged_)
        s.WriteBool("Album", "Rebuild_Tree", true);
    s.WriteBool("Mouse", "Flip_Buttons", FlipButtons->isChecked());
    s.WriteInteger("Mouse", "Wheel_Up", RollUp->currentIndex());
    s.WriteInteger("Mouse", "Wheel_Down", RollDown->currentIndex());
    s.WriteInteger("Mouse", "Wheel_Click", WheelClick->currentIndex());
    s.WriteInteger("Slideshow", "Time", SlideSlider->value());
    s.WriteInteger("Checkerboard", "Size", GridSize->currentIndex() + 2);
    s.WriteInteger("Checkerboard", "Color", ToOpaqueColor32(BackgroundColor->Color()));
    s.WriteBool("Checkerboard", "Enabled", ColorGrid->isChecked());
    accept();
}

// Erases every section of the store, not just the keys shown in this dialog, and deletes the
// thumbnail cache. This happens at once, so Cancel afterwards does not bring the old settings
// back. The ticks on the File Types page stay as they are.
void TOptions::DefaultClick()
{
    deleteCacheFiles();
    settings_.reset();
    TSettingsStore& store = TSettingsStore::Instance();
    for (const auto& section : store.SectionNames())
        store.EraseSection(section);
    // A new reader finds the sections gone, so readSettings falls back to its defaults, such as
    // 130 x 130 thumbnails and a wait time of 1000 ms.
    settings_ = std::make_unique<TRegIniFile>();
    readSettings();
}
