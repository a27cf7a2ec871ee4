/*
 * Builds and runs the dialog that exports a list of pictures as an HTML album and keeps named
 * style schemes as files. The controls hold the settings being edited: SchemeFromControls gathers
 * them into a TWebSchemeStruct and SchemeToControls writes such a struct back, and the stored
 * settings, the scheme files and the export all go through this pair. The constructor makes the
 * widgets first, then the replaceable dialog functions and the connections, and last reads the
 * stored settings and the scheme folder. FileList has to be filled before Export is pressed, and
 * ResultPath is worth reading after the dialog was accepted.
 */
#include "publishing/forms/UBuildAlbum.h"

#include "platform/classlib/Registry.h"
#include "publishing/Album_HTML.h"
#include "widgets/Guard.h"
#include "widgets/MessageText.h"
#include "widgets/ProgressWin.h"
#include "widgets/UFolders.h"
#include "widgets/UltraPanel.h"
#include "widgets/controls/ClrPanel.h"
#include "widgets/controls/ColorBtns.h"
#include "widgets/controls/ExtListBox.h"
#include "widgets/controls/ProCtrls.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>
#include <filesystem>

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A QSpinBox starts with the range 0 to 99 and setValue clamps to it, so a stored width of 600
// would turn into 99. The full int range lets stored values through unchanged.
QSpinBox* unlimitedSpin(QWidget* parent)
{
    auto* spin = new QSpinBox(parent);
    spin->setRange(INT_MIN, INT_MAX);
    return spin;
}

// A small sunken colour field that works as a button: its click leads to ColorMouseUp, and the
// panel itself holds the chosen colour until SchemeFromControls reads it.
TColorPanel* swatch(QWidget* parent)
{
    auto* panel = new TColorPanel(parent);
    panel->BevelOuter = bvLowered;
    panel->setFixedSize(48, 20);
    panel->setCursor(ProCursor(crProHandPoint));
    return panel;
}

// The hourglass for as long as the export runs, however it ends.
struct TWaitCursor {
    // Qt keeps override cursors on a stack, so this call needs exactly one matching restore, which
    // the destructor gives.
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

THTMLAlbumForm::THTMLAlbumForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("HTMLAlbumForm");
    setWindowTitle("HTML Album");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    Header = new TUltraPanel(this, "Export to HTML...");
    Header->setFixedHeight(36);
    QFont headerFont = Header->font();
    headerFont.setBold(true);
    headerFont.setPointSize(headerFont.pointSize() + 2);
    Header->setFont(headerFont);

    Pages = new QTabWidget(this);
    Template = new QWidget;
    Template->setObjectName("Template");
    PageOptions = new QWidget;
    PageOptions->setObjectName("PageOptions");
    Pages->addTab(Template, "Style Scheme");
    Pages->addTab(PageOptions, "Page Options");

    // "Style Scheme"
    AddItem = new QToolButton(Template);
    AddItem->setText("+");
    AddItem->setToolTip("Add Scheme");
    AddItem->setAutoRaise(true);
    RemoveItem = new QToolButton(Template);
    RemoveItem->setText("\u2212");
    RemoveItem->setToolTip("Remove Scheme");
    RemoveItem->setAutoRaise(true);
    Schemes = new TExtListBox(Template);
    Schemes->setObjectName("Schemes");
    // The list sorts by item text, so a row number need not match the order of
    // webSchemes_.Names(). The handlers therefore look a scheme up by its text.
    Schemes->setSortingEnabled(true);
    // A TColor has blue in the high byte and red in the low one: 0xFCEBE4 is blue FC, green EB and
    // red E4, the reverse of the web notation.
    Schemes->LineColorOdd = 0xFCEBE4;      // #E4EBFC
    Schemes->LineColorEven = clWhite;
    Schemes->LineColorSelected = 0xDCC2B8; // #B8C2DC
    Schemes->FontSelectedColor = clBlack;
    // itemClicked does not report moves made with the keyboard; eventFilter covers those by
    // watching the list for released keys.
    Schemes->installEventFilter(this);
    auto* heading = new QLabel("WEB Style Scheme", Template);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    auto* schemeBar = new QHBoxLayout;
    schemeBar->addWidget(AddItem);
    schemeBar->addWidget(RemoveItem);
    schemeBar->addSpacing(8);
    schemeBar->addWidget(heading);
    schemeBar->addStretch();
    auto* templateLayout = new QVBoxLayout(Template);
    templateLayout->addLayout(schemeBar);
    templateLayout->addWidget(Schemes, 1);

    // "Page Options"
    // A caption in the first column, its field in the second.
    auto labelled = [](QGridLayout* grid, int row, const char* caption, QWidget* field) {
        // The label is made without a parent; addWidget hands it to the group box the grid belongs
        // to, which then owns it.
        grid->addWidget(new QLabel(caption), row, 0);
        grid->addWidget(field, row, 1);
    };
    auto* thumbGroup = new QGroupBox("Thumbnail Size", PageOptions);
    ThumbSize = unlimitedSpin(thumbGroup);
    LanczosResize = new QCheckBox("Lanczos Resize", thumbGroup);
    auto* tg = new QGridLayout(thumbGroup);
    labelled(tg, 0, "Size:", ThumbSize);
    tg->addWidget(new QLabel("Pixels"), 0, 2);
    tg->addWidget(LanczosResize, 1, 0, 1, 3);

    auto* pageGroup = new QGroupBox("Page", PageOptions);
    XHTML = new QCheckBox("XHTML Document", pageGroup);
    TableCols = unlimitedSpin(pageGroup);
    auto* pg = new QGridLayout(pageGroup);
    pg->addWidget(XHTML, 0, 0, 1, 2);
    labelled(pg, 1, "Cols:", TableCols);

    auto* captionGroup = new QGroupBox("Captions", PageOptions);
    ViewCaptions = new QCheckBox("Captions", captionGroup);
    TextColor = swatch(captionGroup);
    auto* cg = new QGridLayout(captionGroup);
    cg->addWidget(ViewCaptions, 0, 0, 1, 2);
    labelled(cg, 1, "Text Color:", TextColor);

    auto* colorGroup = new QGroupBox("Colors", PageOptions);
    BKColor = swatch(colorGroup);
    LinksColor = swatch(colorGroup);
    VisitedColor = swatch(colorGroup);
    auto* colors = new QGridLayout(colorGroup);
    labelled(colors, 0, "Background:", BKColor);
    labelled(colors, 1, "Links:", LinksColor);
    labelled(colors, 2, "Visited Links:", VisitedColor);

    auto* tableGroup = new QGroupBox("Table", PageOptions);
    TableWidth = unlimitedSpin(tableGroup);
    TableCellspacing = unlimitedSpin(tableGroup);
    BorderWidth = unlimitedSpin(tableGroup);
    auto* tbl = new QGridLayout(tableGroup);
    labelled(tbl, 0, "Width:", TableWidth);
    labelled(tbl, 1, "Cellspacing:", TableCellspacing);
    labelled(tbl, 2, "Border Width:", BorderWidth);

    auto* targetGroup = new QGroupBox("Target", PageOptions);
    // Radio buttons with the same parent exclude each other, so at most one of these four is
    // checked.
    TaBlank = new QRadioButton("Blank", targetGroup);
    TaParent = new QRadioButton("Parent", targetGroup);
    TaSelf = new QRadioButton("Self", targetGroup);
    TaTop = new QRadioButton("Top", targetGroup);
    auto* tgl = new QGridLayout(targetGroup);
    tgl->addWidget(TaBlank, 0, 0);
    tgl->addWidget(TaParent, 0, 1);
    tgl->addWidget(TaSelf, 1, 0);
    tgl->addWidget(TaTop, 1, 1);

    auto* titleGroup = new QGroupBox("Photo Album Title", PageOptions);
    Title = new QLineEdit(titleGroup);
    auto* tl = new QVBoxLayout(titleGroup);
    tl->addWidget(Title);

    auto* options = new QGridLayout(PageOptions);
    options->addWidget(thumbGroup, 0, 0);
    options->addWidget(pageGroup, 0, 1);
    options->addWidget(captionGroup, 1, 0);
    options->addWidget(colorGroup, 1, 1);
    options->addWidget(tableGroup, 2, 0);
    options->addWidget(targetGroup, 2, 1);
    options->addWidget(titleGroup, 3, 0, 1, 2);
    options->setRowStretch(4, 1);

    // Bottom panel
    BOK = new QPushButton("Export", this);
    BOK->setDefault(true);
    BCancel = new QPushButton("Cancel", this);
    BDefaults = new QPushButton("Defaults", this);
    // Push buttons in a dialog are autoDefault and answer Return while they have the focus. This
    // one erases stored settings, so it takes no part in that and Return stays with Export.
    BDefaults->setAutoDefault(false);
    Preview = new QCheckBox("Preview", this);
    Preview->setChecked(true); // read by nothing: the page is opened after every export
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Preview);
    bottom->addStretch();
    bottom->addWidget(BDefaults);
    bottom->addWidget(BOK);
    bottom->addWidget(BCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Header);
    layout->addWidget(Pages, 1);
    layout->addLayout(bottom);

    // The handlers reach the user through these function members and judge just the returned
    // value, so a replacement has to report a cancel in the same way: an empty string or false.
    FolderDialog = [this] {
        return QFileDialog::getExistingDirectory(this, "Select the album folder").toStdString();
    };
    // The colour goes in as the start value. QColorDialog reports a cancel as an invalid colour,
    // and the caller's value is then left untouched.
    ColorDialog = [this](TColor& color) {
        const QColor c = QColorDialog::getColor(ToQColor(color), this, "Color");
        if (!c.isValid())
            return false;
        color = FromQColor(c);
        return true;
    };
    // An accepted but empty name gives the same result as a cancel, so AddItemClick stops in both
    // cases.
    AskSchemeName = [this] {
        bool ok = false;
        const QString name = QInputDialog::getText(this, "Scheme Name", "Name:", QLineEdit::Normal, QString(), &ok);
        return ok ? name.toStdString() : std::string();
    };
    SaveSchemeDialog = [this](const std::string& folder) {
        QFileDialog dialog(this, "Save Scheme", qs(folder), "Web Style Scheme (*.wsch)");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // A name typed without a suffix gets this one: "Blue" comes back as "Blue.wsch".
        dialog.setDefaultSuffix("wsch");
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::string();
        return dialog.selectedFiles().front().toStdString();
    };
    ShowMessage = [this](const std::string& text) { ShowTextMessage(this, windowTitle(), text); };

    Guard::Connect(BOK, &QPushButton::clicked, this, [this] { BOKClick(); });
    connect(BCancel, &QPushButton::clicked, this, &QDialog::reject);
    Guard::Connect(BDefaults, &QPushButton::clicked, this, [this] { BDefaultsClick(); });
    Guard::Connect(AddItem, &QToolButton::clicked, this, [this] { AddItemClick(); });
    Guard::Connect(RemoveItem, &QToolButton::clicked, this, [this] { RemoveItemClick(); });
    Guard::Connect(Schemes, &QListWidget::itemClicked, this, [this] { SchemeCheck(); });
    Guard::Connect(Schemes, &QListWidget::itemDoubleClicked, this, [this] { SchemesDblClick(); });
    for (TColorPanel* panel : {TextColor, BKColor, LinksColor, VisitedColor})
        Guard::Connect(panel, &TColorPanel::clicked, this, [this, panel] { ColorMouseUp(panel); });

    // FormCreate
    readSettings();
    // The folder has to be set before LoadSchemes reads it. ShowMessage must be assigned by now
    // too, because LoadSchemes calls it for unreadable files and an empty std::function would
    // throw.
    SchemeFolder = Folders().WebSchemeFolder;
    LoadSchemes();
    ResultPath.clear();
    Pages->setCurrentIndex(0);
    adjustSize();
    // Uses the size adjustSize has just settled. With the available area centred at (960, 520) and
    // a dialog of 600 x 400, rect().center() is (299, 199) and the corner goes to (661, 321).
    // Without a screen Qt's own placement stays.
    if (QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

THTMLAlbumForm::~THTMLAlbumForm() = default;

// Takes the values as they stand, with no range check. readSettings and SchemeCheck also use the
// result as a base that a reader then writes into, so fields the reader leaves alone keep what the
// controls show.
TWebSchemeStruct THTMLAlbumForm::SchemeFromControls(const std::string& name) const
{
    TWebSchemeStruct s;
    s.Name = name;
    s.ThumbSize = ThumbSize->value();
    s.LanczosResize = LanczosResize->isChecked();
    s.XHTML = XHTML->isChecked();
    s.Columns = TableCols->value();
    s.Captions = ViewCaptions->isChecked();
    s.BackgroundColor = BKColor->Color();
    s.LinksColor = LinksColor->Color();
    s.VisitedColor = VisitedColor->Color();
    s.TextColor = TextColor->Color();
    s.TableWidth = TableWidth->value();
    s.CellSpacing = TableCellspacing->value();
    s.BorderWidth = BorderWidth->value();
    // None is checked only after a stored target out of range; the album then takes its default.
    s.Target = 0xFF;
    // Indexed by the target value itself, so the order has to follow the constants from atBlank to
    // atTop. SchemeToControls repeats the same order for the way back.
    const QRadioButton* targets[] = {TaBlank, TaParent, TaSelf, TaTop};
    for (uint8_t t = atBlank; t <= atTop; ++t)
        if (targets[t]->isChecked())
            s.Target = t;
    s.Title = Title->text().toStdString();
    return s;
}

// The name has no control and is dropped here, which is why SchemeFromControls takes it as an
// argument.
void THTMLAlbumForm::SchemeToControls(const TWebSchemeStruct& s)
{
    ThumbSize->setValue(s.ThumbSize);
    LanczosResize->setChecked(s.LanczosResize);
    XHTML->setChecked(s.XHTML);
    TableCols->setValue(s.Columns);
    ViewCaptions->setChecked(s.Captions);
    BKColor->SetColor(s.BackgroundColor);
    LinksColor->SetColor(s.LinksColor);
    VisitedColor->SetColor(s.VisitedColor);
    TextColor->SetColor(s.TextColor);
    TableWidth->setValue(s.TableWidth);
    TableCellspacing->setValue(s.CellSpacing);
    BorderWidth->setValue(s.BorderWidth);
    QRadioButton* targets[] = {TaBlank, TaParent, TaSelf, TaTop};
    // 0xFF, the mark for no checked button, lies above atTop and would index past the array.
    if (s.Target <= atTop)
        targets[s.Target]->setChecked(true);
    Title->setText(qs(s.Title));
}

// A round trip: the values shown fill the struct, ReadAlbumSettings works on it, and the result
// goes back into the controls. The constructor uses it at start and BDefaultsClick after erasing
// the stored values.
void THTMLAlbumForm::readSettings()
{
    // A stored target outside 1..4 leaves the buttons as they are.
    TWebSchemeStruct s = SchemeFromControls();
    TRegIniFile settings;
    ReadAlbumSettings(settings, s);
    SchemeToControls(s);
}

// Called again after a scheme was added or removed, so that the list and webSchemes_ agree.
// Clearing the list also drops the selection, while the option controls keep their values.
void THTMLAlbumForm::LoadSchemes()
{
    webSchemes_.LoadFromFolder(SchemeFolder);
    Schemes->clear();
    for (const std::string& name : webSchemes_.Names())
        Schemes->addItem(qs(name));
    // Unreadable files are gathered into one message, shown once the readable schemes are already
    // in the list.
    if (!webSchemes_.Problems.empty()) {
        std::string text = "These web scheme files could not be read:";
        for (const std::string& p : webSchemes_.Problems)
            text += "\n" + p;
        ShowMessage(text);
    }
}

// The dialog works on a copy, and the swatch takes it over on OK. Nothing is stored here; the
// colour reaches a file or the settings through SchemeFromControls.
void THTMLAlbumForm::ColorMouseUp(TColorPanel* panel)
{
    TColor color = panel->Color();
    if (ColorDialog(color))
        panel->SetColor(color);
}

void THTMLAlbumForm::BOKClick()
{
    // The folder is asked for before anything changes, so a cancel leaves ResultPath and the
    // stored settings as they were.
    const std::string folder = FolderDialog();
    if (folder.empty())
        return;
    ResultPath.clear();
    // One snapshot serves both the album and WriteAlbumSettings below, so the stored settings are
    // those the page was made with.
    const TWebSchemeStruct scheme = SchemeFromControls();
    // Declared outside the try block because the album is gone at its end, while its problems are
    // reported later.
    std::vector<TAlbumProblem> problems;
    try {
        // Lives inside the try block: unwinding destroys it before the handler runs, so the error
        // message appears with the normal cursor.
        TWaitCursor wait;
        THTMLAlbum album;
        for (const TDictionaryItem& item : FileList.Items())
            album.Files.push_back(item.Value.Text());
        album.SetSettings(scheme);
        album.SetFolder(folder);
        TProgressWin progress;
        // The callback holds a reference to progress, which is destroyed before album, so the
        // album's work has to be finished when this block ends.
        album.OnProgress = [&progress](int position, int count) {
            // A report at position 0 opens the window, with the range set first. A call with (0,
            // 12) sets the maximum to 12 and shows it; (1, 12) then just moves the bar. An export
            // that fails before such a report shows no window.
            if (position == 0) {
                progress.SetMax(count);
                progress.Show();
            }
            progress.SetPosition(position);
        };
        ResultPath = album.SaveToFile();
        problems = album.Problems;
    } catch (const std::exception& e) {
        // The dialog stays open with its settings, so the user can pick another folder.
        ResultPath.clear();
        // Returning here skips WriteAlbumSettings and accept, so a failed export does not touch
        // the stored settings.
        ShowMessage(std::string("The HTML album could not be written.\n") + e.what());
        return;
    }
    TRegIniFile settings;
    WriteAlbumSettings(settings, scheme);
    // Pictures left out do not count as a failure: the settings are already stored, and the dialog
    // closes after the message.
    if (!problems.empty()) {
        std::string text = "These pictures were left out of the album:";
        for (const TAlbumProblem& p : problems)
            text += "\n" + p.Source + ": " + p.Message;
        ShowMessage(text);
    }
    accept();
}

// The erase has to come first, or readSettings would bring the old values back. It takes effect at
// once, and Cancel does not undo it.
void THTMLAlbumForm::BDefaultsClick()
{
    TRegIniFile settings;
    EraseAlbumSettings(settings);
    readSettings();
}

// The scheme's name and its file are asked for separately and may differ. The list shows the
// names, so RemoveItemClick finds the path through webSchemes_.Files.
void THTMLAlbumForm::AddItemClick()
{
    const std::string name = AskSchemeName();
    if (name.empty())
        return;
    // Does nothing when the folder exists; otherwise it is made now, so that the save dialog can
    // open in it.
    std::filesystem::create_directories(SchemeFolder);
    const std::string file = SaveSchemeDialog(SchemeFolder);
    if (file.empty())
        return;
    try {
        TWebScheme::SaveToFile(file, SchemeFromControls(name));
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    }
    // Runs after a failed save as well, so the list shows what the folder holds. A scheme saved
    // outside SchemeFolder does not appear.
    LoadSchemes();
}

void THTMLAlbumForm::RemoveItemClick()
{
    QListWidgetItem* item = Schemes->currentItem();
    // Qt keeps the current item apart from the selection, so an item can be current without being
    // selected. Nothing is deleted then.
    if (!item || !item->isSelected())
        return;
    const auto it = webSchemes_.Files.find(item->text().toStdString());
    if (it != webSchemes_.Files.end()) {
        // With an error_code, remove does not throw for a file it cannot delete. A file that is
        // already gone is no error either; the reload then just drops its name.
        std::error_code ec;
        std::filesystem::remove(it->second, ec);
        if (ec)
            ShowMessage("Cannot delete \"" + it->second + "\": " + ec.message());
    }
    LoadSchemes();
}

void THTMLAlbumForm::SchemeCheck()
{
    QListWidgetItem* item = Schemes->currentItem();
    if (!item || !item->isSelected())
        return;
    // Starts from the values shown, so whatever GetScheme does not write goes back to the controls
    // unchanged.
    TWebSchemeStruct scheme = SchemeFromControls();
    webSchemes_.GetScheme(item->text().toStdString(), scheme);
    SchemeToControls(scheme);
}

void THTMLAlbumForm::SchemesDblClick()
{
    SchemeCheck();
    Pages->setCurrentWidget(PageOptions);
}

bool THTMLAlbumForm::eventFilter(QObject* watched, QEvent* event)
{
    return Guard::Run(this, false, [&]() -> bool {
        // A key moves the selection first; the scheme it lands on is applied after.
        if (watched == Schemes && event->type() == QEvent::KeyRelease)
            SchemeCheck();
        // The key is observed and not consumed: the event goes on to the base class, and the list
        // handles it as usual.
        return QDialog::eventFilter(watched, event);
    });
}
