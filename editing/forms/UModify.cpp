/*
 * Leads a picture through a row of pages, each with one processing step, and keeps it in three
 * stages: original_ as handed in, Source as chosen on the first pages, and Work with the steps
 * committed so far. A changed control ends in UpdatePreview, which draws Work into the view's own
 * bitmap and runs the current page's step on that copy only. NextClick runs the same step over the
 * full picture and moves on, while BackClick returns Work to Source. Step values are stored
 * nowhere but in the controls, and Settings reads them afresh. Until SetImage sizes the view's
 * bitmap, UpdatePreview stops early.
 */
#include "editing/forms/UModify.h"

#include <algorithm>

#include "editing/BrowserEffects.h"
#include "editing/EG_ClipboardBitmap32.h"
#include "editing/EffectSupport.h"
#include "editing/forms/GammaControls.h"
#include "widgets/GR32_Image.h"
#include "widgets/Guard.h"
#include "widgets/ScanProgress.h"
#include "widgets/ScanSettings.h"
#include "widgets/ToolsAndUtils.h"
#include "widgets/controls/ProCtrls.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <filesystem>

namespace {

// A whole number, or 0 for an empty text or one that is not a number.
int32_t TextToInt(const QString& text)
{
    // Surrounding blanks are ignored, so " 1600 " gives 1600. A number too large for an int fails
    // as well: "9999999999" gives 0, just like an empty field.
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

// Appends a page and returns the grid for its controls. The stack numbers its pages in the order
// they are added, and Page() compares that number with the tp constants, so the calls in build()
// must keep their order. The stretch below the grid holds the controls at the top.
QGridLayout* NewPage(QStackedWidget* pages)
{
    auto* page = new QWidget(pages);
    page->setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(page);
    auto* grid = new QGridLayout;
    outer->addLayout(grid);
    outer->addStretch(1);
    pages->addWidget(page);
    return grid;
}

QCheckBox* BoldBox(const char* caption)
{
    auto* box = new QCheckBox(caption);
    QFont f = box->font();
    f.setBold(true);
    box->setFont(f);
    return box;
}

} // namespace

TModification::TModification(QWidget* parent) : QDialog(parent)
{
    setObjectName("Modification");
    setWindowTitle("Tuning Wizard");
    setFont(QFont("Verdana", 8));
    setFixedSize(537, 404);
    // The two choosers are read from the members when a scan starts, not now, so it does not
    // matter that they are assigned further down, and a later replacement takes effect. A scanner
    // error becomes a message and false; other exceptions pass through to the caller.
    Scan = [this](TBitmap32& picture, std::string& message) {
        try {
            AcquireWithProgress(this, {ChooseScanner, ScannerSettings}, picture);
        } catch (const EScannerError& e) {
            message = e.what();
            return false;
        }
        return true;
    };
    ChooseScanner = [this](const std::vector<TScannerDevice>& devices, int& index) {
        return SelectScannerSource(this, devices, index);
    };
    ScannerSettings = [this](const TScannerDevice& device, TScanSettings& settings) {
        return EditScannerSettings(this, device, settings);
    };
    // The leading :: picks the free function; without it the name would mean the member that is
    // being assigned here.
    ClipboardHasBitmap = [] { return ::ClipboardHasBitmap(); };
    PasteFromClipboard = [](TBitmap32& picture) {
        PasteBitmap32FromClipboard(picture);
        return !picture.Empty();
    };
    AskRawFileName = [this](std::string& fileName) {
        const QString chosen = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                            "RAW Image (*.raw);;Fuji Film (*.rgb);;All Files (*)");
        // A cancelled dialog returns an empty name, and fileName then keeps its old value.
        if (chosen.isEmpty())
            return false;
        fileName = chosen.toStdString();
        return true;
    };
    ShowMessage = [this](const std::string& text) { QMessageBox::information(this, windowTitle(), QString::fromStdString(text)); };
    // The controls must exist before showPage and GammaBarChange use them. GammaBarChange is
    // called by hand to fill in the gamma value and curve for the starting position. Its
    // UpdatePreview finds no picture yet but still sets Dirty, which is why Dirty is cleared last.
    build();
    showPage(tpSource);
    GammaBarChange();
    Dirty = false;
}

// RawGroupClick copies the picture out of RawReader.Bitmap and leaves the reader's own bitmap in
// place, so the one from the last file read is released here.
TModification::~TModification() { RawReader.FreeBitmap(); }

void TModification::build()
{
    // The header's fixed picture: deep blue into a light steel blue.
    auto* header = new QWidget(this);
    header->setObjectName("Header");
    header->setGeometry(0, 0, 537, 75);
    header->setStyleSheet("#Header { background: qlineargradient(x1:0, y1:0, x2:1, y2:0.4, stop:0 #103a7a, "
                          "stop:0.6 #5a86c0, stop:1 #dce8f4); }");
    InfoLabel = new QLabel(header);
    InfoLabel->setObjectName("InfoLabel");
    InfoLabel->setGeometry(20, 22, 480, 30);
    InfoLabel->setFont(QFont("Verdana", 11, QFont::Bold));
    InfoLabel->setStyleSheet("color: white; background: transparent;");

    Image = new TImage32(this);
    Image->setObjectName("Image");
    Image->setGeometry(8, 84, 232, 244);
    Image->SetBitmapAlign(TImage32::baCenter);
    Image->FillColor = QColor(128, 128, 128);
    Image->setCursor(ProCursor(crProGrabHand));
    // Mouse events go to the child widget under the pointer, so the dialog sees presses on the
    // preview only through this filter.
    Image->installEventFilter(this);

    Pages = new QStackedWidget(this);
    Pages->setObjectName("Pages");
    Pages->setGeometry(248, 84, 281, 276);
    QPalette cream = Pages->palette();
    cream.setColor(QPalette::Window, QColor(255, 251, 240));
    Pages->setPalette(cream);

    BackBtn = new QPushButton("< &Back", this);
    BackBtn->setGeometry(290, 370, 75, 25);
    BackBtn->setEnabled(false);
    Guard::Connect(BackBtn, &QPushButton::clicked, this, [this] { BackClick(); });
    NextBtn = new QPushButton("&Next >", this);
    NextBtn->setGeometry(368, 370, 75, 25);
    NextBtn->setDefault(true);
    Guard::Connect(NextBtn, &QPushButton::clicked, this, [this] { NextClick(); });
    CancelBtn = new QPushButton("&Cancel", this);
    CancelBtn->setGeometry(454, 370, 75, 25);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    // Connects a control to EffectClick by its actual type. Switching radio buttons emits toggled
    // twice, once for the button going off and once for the one going on; acting on the second
    // alone makes one preview per choice.
    auto effect = [this](QWidget* w) {
        if (auto* box = qobject_cast<QCheckBox*>(w))
            Guard::Connect(box, &QCheckBox::toggled, this, [this] { EffectClick(); });
        else if (auto* bar = qobject_cast<QSlider*>(w))
            Guard::Connect(bar, &QSlider::valueChanged, this, [this] { EffectClick(); });
        else if (auto* radio = qobject_cast<QRadioButton*>(w))
            Guard::Connect(radio, &QRadioButton::toggled, this, [this](bool on) {
                if (on)
                    EffectClick();
            });
    };

    // 0 Default: the source
    QGridLayout* g = NewPage(Pages);
    auto* source = new QGroupBox("Source:");
    auto* sl = new QGridLayout(source);
    sl->addWidget(new QLabel("Select:"), 0, 0);
    SrcBox = new QComboBox;
    SrcBox->setObjectName("SrcBox");
    // The position in this list is the source number: SrcBoxChange compares currentIndex() with
    // the ts constants, and TuningNextPage receives it. Reordering the entries would change what
    // they select.
    SrcBox->addItems({"This Image", "Acquire - TWAIN", "RAW Image", "Clipboard"});
    Guard::Connect(SrcBox, &QComboBox::activated, this, [this] { SrcBoxChange(); });
    sl->addWidget(SrcBox, 0, 1);
    g->addWidget(source, 0, 0);

    // 1 Scanner
    g = NewPage(Pages);
    AcquireBtn = new QPushButton("Acquire");
    Guard::Connect(AcquireBtn, &QPushButton::clicked, this, [this] { AcquireBtnClick(); });
    g->addWidget(AcquireBtn, 0, 0, Qt::AlignLeft);

    // 2 RAW Import
    g = NewPage(Pages);
    OpenBtn = new QPushButton("Open");
    Guard::Connect(OpenBtn, &QPushButton::clicked, this, [this] { Button2Click(); });
    g->addWidget(OpenBtn, 0, 0);
    FlipBox = new QCheckBox("Top/Bottom Flip");
    Guard::Connect(FlipBox, &QCheckBox::toggled, this, [this] { RawGroupClick(); });
    g->addWidget(FlipBox, 0, 1, 1, 2);
    auto* format = new QGroupBox("Format");
    auto* fl = new QVBoxLayout(format);
    auto* formats = new QButtonGroup(this);
    const char* names[5] = {"Gray", "RGB", "BGR", "CMY", "CMYK"};
    for (int i = 0; i < 5; ++i) {
        FormatRadios[i] = new QRadioButton(names[i]);
        formats->addButton(FormatRadios[i], i);
        fl->addWidget(FormatRadios[i]);
    }
    FormatRadios[1]->setChecked(true);
    // idClicked comes once for a user's choice. The buttons' toggled signals would also report the
    // one switched off, and the file would be read twice.
    Guard::Connect(formats, &QButtonGroup::idClicked, this, [this] { RawGroupClick(); });
    g->addWidget(format, 1, 0, 4, 1);
    auto edit = [this](const char* text) {
        auto* e = new QLineEdit(text);
        e->setMaximumWidth(70);
        // Connected after the starting text is set, so only later edits count. From then on each
        // keystroke reads the chosen file again with the sizes as they stand.
        Guard::Connect(e, &QLineEdit::textChanged, this, [this] { RawGroupClick(); });
        return e;
    };
    RawWidth = edit("1600");
    RawHeight = edit("1200");
    RawStart = edit("0");
    g->addWidget(new QLabel("Width:"), 1, 1);
    g->addWidget(RawWidth, 1, 2);
    g->addWidget(new QLabel("pixels"), 1, 3);
    g->addWidget(new QLabel("Height:"), 2, 1);
    g->addWidget(RawHeight, 2, 2);
    g->addWidget(new QLabel("pixels"), 2, 3);
    g->addWidget(new QLabel("Start position:"), 3, 1);
    g->addWidget(RawStart, 3, 2);

    // 3 Negative
    g = NewPage(Pages);
    InvertBox = new QCheckBox("Invert");
    effect(InvertBox);
    g->addWidget(InvertBox, 0, 0);

    // 4 Gamma
    g = NewPage(Pages);
    GammaBar = AddGammaBar(g, this, [this] { GammaBarChange(); });
    GammaImage = NewGammaCurveImage();
    g->addWidget(new QLabel("Monitor Pixel Output"), 1, 0, 1, 3);
    g->addWidget(GammaImage, 2, 0, 1, 3, Qt::AlignHCenter);
    g->addWidget(new QLabel("Pixel value"), 3, 0, 1, 3, Qt::AlignHCenter);
    g->addWidget(new QLabel("Gamma Value"), 4, 0, 1, 2);
    GammaValue = new QLineEdit;
    GammaValue->setReadOnly(true);
    GammaValue->setMaximumWidth(70);
    g->addWidget(GammaValue, 4, 2);

    // 5 Enhance
    g = NewPage(Pages);
    AutoContrastBox = BoldBox("Auto Contrast");
    AutoEnhanceBox = new QCheckBox("Auto Enhance");
    effect(AutoContrastBox), effect(AutoEnhanceBox);
    g->addWidget(AutoContrastBox, 0, 0, 1, 2);
    g->addWidget(AutoEnhanceBox, 1, 0, 1, 2);
    // Adds a captioned slider to the page that g points to at the time of the call. The starting
    // value is set before the signal is connected, so it does not count as a change by the user.
    auto slider = [&](int row, const char* caption, int min, int max, int def) {
        auto* bar = new QSlider(Qt::Horizontal);
        bar->setRange(min, max);
        bar->setValue(def);
        effect(bar);
        g->addWidget(new QLabel(caption), row, 0);
        g->addWidget(bar, row, 1);
        return bar;
    };
    HueBar = slider(2, "Hue", -32768, 32767, 0);
    SaturationBar = slider(3, "Saturation", 0, 512, 256);
    LightnessBar = slider(4, "Lightness", -255, 255, 0);
    auto strip = [&](const char* name, int row) {
        auto* view = new TImage32;
        view->setObjectName(name);
        view->setFixedSize(187, 6);
        view->SetScaleMode(TImage32::smStretch);
        // Both strips start as the same hue strip. HSL1 keeps it as the reference, and ApplyStep
        // replaces the bitmap of HSL2 with the adjusted colours.
        view->Bitmap() = MakeHueStrip();
        g->addWidget(view, row, 0, 1, 2, Qt::AlignHCenter);
        return view;
    };
    HSL1 = strip("HSL1", 5);
    HSL2 = strip("HSL2", 6);

    // 6 Remove Noise
    g = NewPage(Pages);
    auto* optimization = new QGroupBox("Optimization");
    auto* ol = new QVBoxLayout(optimization);
    OptimizeBox = BoldBox("Optimize");
    RemoveNoiseBox = new QCheckBox("Remove Noise");
    AntialiasBox = new QCheckBox("Antialias");
    HorizontalBox = new QCheckBox("Horizontal");
    // These two refine noise removal, so they can be used only while RemoveNoiseBox is checked;
    // RemoveNoiseBoxClick switches them on and off. That is also why RemoveNoiseBox has a handler
    // of its own instead of the common one.
    AntialiasBox->setEnabled(false);
    HorizontalBox->setEnabled(false);
    for (QCheckBox* b : {OptimizeBox, RemoveNoiseBox, AntialiasBox, HorizontalBox})
        ol->addWidget(b);
    effect(OptimizeBox), effect(AntialiasBox), effect(HorizontalBox);
    Guard::Connect(RemoveNoiseBox, &QCheckBox::toggled, this, [this] { RemoveNoiseBoxClick(); });
    g->addWidget(optimization, 0, 0);

    // 7 Output
    g = NewPage(Pages);
    auto* style = new QGroupBox("Photo Style");
    auto* stl = new QVBoxLayout(style);
    NormalRadio = new QRadioButton("Normal - Coloured");
    GrayRadio = new QRadioButton("Gray Scale");
    ClassicRadio = new QRadioButton("Classic Look");
    NormalRadio->setChecked(true);
    for (QRadioButton* r : {NormalRadio, GrayRadio, ClassicRadio}) {
        stl->addWidget(r);
        effect(r);
    }
    g->addWidget(style, 0, 0);

    // 8 Preview
    g = NewPage(Pages);
    FullPreviewBox = new QCheckBox("Full Preview");
    FullPreviewBox->setChecked(true);
    effect(FullPreviewBox);
    g->addWidget(FullPreviewBox, 0, 0);
}

int TModification::Page() const { return Pages->currentIndex(); }

// The page number also indexes TuningPages, so the titles there must follow the order in which
// build() adds the pages.
void TModification::showPage(int page)
{
    Pages->setCurrentIndex(page);
    InfoLabel->setText(TuningPages[size_t(page)].Title);
}

// Takes a snapshot of the controls on all pages, not just the visible one. Preview and commit both
// go through here, so they work with the same values.
TTuningSettings TModification::Settings() const
{
    TTuningSettings s;
    s.Source = SrcBox->currentIndex();
    s.Invert = InvertBox->isChecked();
    s.Gamma = GammaBar->value();
    s.AutoContrast = AutoContrastBox->isChecked();
    s.AutoEnhance = AutoEnhanceBox->isChecked();
    s.Hue = HueBar->value();
    s.Saturation = SaturationBar->value();
    s.Lightness = LightnessBar->value();
    s.Optimize = OptimizeBox->isChecked();
    s.RemoveNoise = RemoveNoiseBox->isChecked();
    s.Antialias = AntialiasBox->isChecked();
    s.Horizontal = HorizontalBox->isChecked();
    // The three radios exclude each other, so Normal needs no test: 1 is gray, 2 is classic and 0
    // is what remains.
    s.PhotoStyle = GrayRadio->isChecked() ? 1 : ClassicRadio->isChecked() ? 2 : 0;
    s.FullPreview = FullPreviewBox->isChecked();
    return s;
}

// Gives the preview one bitmap pixel per widget pixel, shown unscaled, so that PanX and PanY count
// in picture pixels.
void TModification::sizePreviewToView()
{
    Image->Bitmap().SetSize(Image->width(), Image->height());
    Image->SetScaleMode(TImage32::smNormal);
}

void TModification::SetImage(const TBitmap32& picture)
{
    // Kept apart from Source, which a scan, a raw file or the clipboard may replace; SrcBoxChange
    // takes the picture from here when "This Image" is chosen again.
    original_ = picture;
    Source = picture;
    Work = Source;
    sizePreviewToView();
    // A picture larger than the preview starts on its centre, not on its (often plain) corner.
    PanX = std::min(0, (Image->Bitmap().Width() - picture.Width()) / 2);
    // With the view 244 high, a picture of 800 rows gives (244 - 800) / 2 = -278, so drawing
    // starts 278 rows above the view and the middle shows. A picture of 100 rows would give 72,
    // which min cuts to 0, leaving it at the top edge.
    PanY = std::min(0, (Image->Bitmap().Height() - picture.Height()) / 2);
    UpdatePreview();
}

void TModification::UpdatePreview()
{
    Dirty = true;
    TBitmap32& view = Image->Bitmap();
    if (view.Empty())
        return;  // no picture handed over yet
    // The old contents must go first, because Work may not cover the whole view after panning or
    // when it is small. The step then runs on the view's pixels alone; Work is not changed by a
    // preview.
    view.Clear(0x00FFFFFF);
    view.Draw(PanX, PanY, Work);
    ApplyStep(view);
    view.SetDrawMode(dmBlend);
    view.SetStretchFilter(sfLanczos);
}

// Serves both the preview and the commit: UpdatePreview passes the view's bitmap, NextClick a copy
// of Work. The step is chosen by the visible page, so the page must be switched before the preview
// is rebuilt.
void TModification::ApplyStep(TBitmap32& bitmap)
{
    const int page = Page();
    ApplyTuningStep(page, Settings(), Filter, bitmap, Work);
    // The address tells a preview from a commit. When NextClick passes its copy, the way the view
    // is shown is left alone.
    if (page == tpPreview && &bitmap == &Image->Bitmap()) {
        bitmap.SetDrawMode(dmBlend);
        bitmap.SetStretchFilter(sfLanczos);
        Image->SetScaleMode(FullPreviewBox->isChecked() ? TImage32::smResize : TImage32::smNormal);
    }
    if (page == tpEnhance) {
        const TTuningSettings s = Settings();
        // Computed from the untouched strip HSL1 each time, so moving a slider back and forth does
        // not pile up adjustments.
        HSL2->Bitmap() = AdjustedHueStrip(HSL1->Bitmap(), s.Hue, s.Saturation, s.Lightness);
        HSL2->Changed();
    }
    Image->Changed();
}

void TModification::NextClick()
{
    const int page = Page();
    // The step is committed as its controls stand, touched or not, so that what the preview showed
    // is what the picture gets: after "Back" the controls keep their state while the picture is
    // the source again. A step that changes nothing is not run over the whole picture.
    if (!TuningStepIsNeutral(page, Settings())) {
        TBusyCursor busy;
        // The step works on a copy, so if it throws halfway Work still holds the picture as it
        // was, and the user can try again from the same page.
        TBitmap32 committed = Work;
        try {
            ApplyStep(committed);
        } catch (const std::exception& e) {
            // The whole picture may not fit in memory once more: said, and the wizard stays here.
            ShowMessage(e.what());
            return;
        }
        Work = std::move(committed);
    }
    Dirty = false;
    if (page == tpPreview) {
        // A raw file read with no width or height gives no picture: an empty one is no result.
        if (Work.Empty()) {
            ShowMessage(kNoPictureMessage);
            return;
        }
        // Work is complete at this point, and the caller fetches it through Result() once the
        // dialog has closed.
        accept();
        return;
    }
    if (page == tpOutput)
        NextBtn->setText("Finish");
    if (page == tpSource)
        BackBtn->setEnabled(true);
    // The chosen source is passed along because the scanner and raw pages each serve one source
    // only. The page is switched before UpdatePreview, which applies the step of the page now
    // visible.
    showPage(TuningNextPage(page, SrcBox->currentIndex()));
    // The preview is made again from the picture with its committed steps.
    UpdatePreview();
    // UpdatePreview has just set Dirty although the user has changed nothing on the new page.
    Dirty = false;
}

void TModification::BackClick()
{
    const int page = Page();
    // ApplyStep may have put the view into smResize on the preview page. The other pages need the
    // unscaled view, and it has to be restored before UpdatePreview draws into it.
    if (page == tpPreview)
        sizePreviewToView();
    NextBtn->setText("&Next >");
    const int back = TuningBackPage(page);
    showPage(back);
    // Starting again from Source keeps a step from being applied on top of its own result: an
    // inverted picture taken back to the negative page and forward again is inverted once, not
    // twice.
    Work = Source;
    UpdatePreview();
    Dirty = false;
    if (back == tpSource)
        BackBtn->setEnabled(false);
}

// Only two sources are fetched here; the scanner and the raw file have pages with their own
// buttons. The signal also comes when the same entry is picked again, so choosing "Clipboard"
// twice pastes twice.
void TModification::SrcBoxChange()
{
    const int source = SrcBox->currentIndex();
    if (source == tsThisImage) {
        // Back to the picture handed in after another source was chosen.
        Source = original_;
        Work = Source;
        UpdatePreview();
    } else if (source == tsClipboard) {
        TBitmap32 pasted;
        // Pasting goes into a local bitmap, so a failed paste leaves Source and Work untouched.
        if (!ClipboardHasBitmap() || !PasteFromClipboard(pasted)) {
            ShowMessage("Clipboard is empty!");
            return;
        }
        Source = std::move(pasted);
        Work = Source;
        UpdatePreview();
    }
}

void TModification::AcquireBtnClick()
{
    TBitmap32 picture;
    std::string message;
    if (!Scan(picture, message)) {
        ShowMessage(message);
        return;
    }
    // A scan that succeeded without a picture was cancelled by the user: no message, and the
    // current source stays.
    if (!picture.Empty())
        TwainTwainAcquire(picture);
}

// Makes the scanned picture the new source. Work is overwritten as well, so steps committed to an
// earlier picture do not carry over.
void TModification::TwainTwainAcquire(const TBitmap32& picture)
{
    Source = picture;
    Work = Source;
    UpdatePreview();
}

void TModification::Button2Click()
{
    std::string name;
    if (!AskRawFileName(name))
        return;
    RawFileName = name;
    RawGroupClick();
}

// Reads the raw file again with the current format, sizes and offset. It runs after a file is
// chosen and after each change on the raw page; before a file is chosen it does nothing.
void TModification::RawGroupClick()
{
    std::error_code ec;
    if (RawFileName.empty() || !std::filesystem::is_regular_file(RawFileName, ec))
        return;
    TRawImageSettings& s = RawReader.Settings;
    s.PixelMode = rpmGray;
    // The button's index is used directly as the pixel mode, so the captions in build() must stand
    // in the order of the rpm values.
    for (int i = 0; i < 5; ++i)
        if (FormatRadios[i]->isChecked())
            s.PixelMode = uint8_t(i);
    s.DataOffset = TextToInt(RawStart->text());
    s.Width = TextToInt(RawWidth->text());
    s.Height = TextToInt(RawHeight->text());
    s.BottomUp = FlipBox->isChecked() ? 1 : 0;
    s.Layout = rlPlain;
    try {
        TBusyCursor busy;
        RawReader.LoadFromFile(RawFileName);
        TBitmap32 picture;
        picture.Assign(*RawReader.Bitmap);
        // Source is replaced only after reading and conversion have both succeeded. The busy
        // cursor belongs to the try block and is gone before a message is shown.
        Source = std::move(picture);
    } catch (const std::exception& e) {
        // Sizes typed in by hand may be absurd: said, and the source stays as it was.
        ShowMessage(e.what());
        return;
    }
    Work = Source;
    UpdatePreview();
}

// The two dependent boxes are unchecked, not just disabled, because Settings reads isChecked()
// whether or not a box is enabled.
void TModification::RemoveNoiseBoxClick()
{
    const bool on = RemoveNoiseBox->isChecked();
    if (!on) {
        AntialiasBox->setChecked(false);
        HorizontalBox->setChecked(false);
    }
    AntialiasBox->setEnabled(on);
    HorizontalBox->setEnabled(on);
    UpdatePreview();
}

void TModification::GammaBarChange()
{
    ShowGamma(GammaBar, GammaValue, GammaImage);
    UpdatePreview();
}

// Watches the press and the release on the preview without consuming them; the base class still
// decides what happens to the event. The position is relative to Image.
bool TModification::eventFilter(QObject* watched, QEvent* e)
{
    return Guard::Run(this, false, [&]() -> bool {
        if (watched == Image && (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease)) {
            const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
            if (e->type() == QEvent::MouseButtonPress)
                ImageMouseDown(p.x(), p.y());
            else
                ImageMouseUp(p.x(), p.y());
        }
        return QDialog::eventFilter(watched, e);
    });
}

void TModification::ImageMouseDown(int x, int y)
{
    DownX = x;
    DownY = y;
}

void TModification::ImageMouseUp(int x, int y)
{
    // The picture moves once, on release, by the distance dragged. A press at (100, 50) and a
    // release at (80, 60) change PanX by -20 and PanY by +10.
    PanX += x - DownX;
    PanY += y - DownY;
    UpdatePreview();
}
