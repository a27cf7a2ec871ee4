/*
 * Runs a dialog with a list of effects, a notebook of their controls and a preview beside the
 * picture. Changes of the controls lead to UpdatePreview, which renders AppliedEffect with the
 * values Settings reads afresh. Source keeps the picture handed in, while Work gathers what
 * ChangeEffect and ResizeApplyClick commit. List rows, notebook pages and AppliedEffect share one
 * index, so the pages must be built in the order of Effects. SetImage or Open has to supply a
 * picture before previews are rendered.
 */
#include "editing/forms/UFilters.h"

#include "editing/EffectSupport.h"
#include "editing/forms/GammaControls.h"
#include "platform/classlib/Registry.h"
#include "widgets/GR32_Image.h"
#include "widgets/Guard.h"
#include "widgets/ToolsAndUtils.h"
#include "widgets/UltraPanel.h"
#include "widgets/controls/ClrPanel.h"
#include "widgets/controls/ColorBtns.h"
#include "widgets/controls/ExtListBox.h"
#include "widgets/controls/ProCtrls.h"
#include "widgets/controls/RealSpin.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr TColor kSpinError = 0xA0A0FF;  // light red, as $00BBGGRR

// Replaces only the Base role, the ground behind the text, so the spin keeps its other colours.
void PaintSpin(QWidget* spin, TColor color)
{
    QPalette p = spin->palette();
    p.setColor(QPalette::Base, ToQColor(color));
    spin->setPalette(p);
}

// The cast has no range check: the rounded value must fit an int.
int RoundInt(double v) { return int(RoundHalfEven(v)); }

// One page of the notebook: a title panel over a grid of its controls.
QGridLayout* NewPage(QStackedWidget* pages, const char* title)
{
    auto* page = new QWidget(pages);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* panel = new TUltraPanel(page, title);
    panel->setFixedHeight(20);
    layout->addWidget(panel);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(8, 2, 8, 2);
    grid->setVerticalSpacing(3);
    layout->addLayout(grid);
    // Takes up the spare height, so the controls stay together at the top of the page.
    layout->addStretch(1);
    // The page's index is its place in the order of adding, so calls to NewPage must follow the
    // order of Effects.
    pages->addWidget(page);
    return grid;
}

// The start index is set before a caller can connect a handler, so it triggers no preview.
QComboBox* NewCombo(QWidget* parent, const QStringList& items, int index)
{
    auto* combo = new QComboBox(parent);
    combo->addItems(items);
    combo->setCurrentIndex(index);
    return combo;
}

// Keeps the order of the presets, so a combo's index is also the index into items; Settings passes
// that index on.
template <size_t N> QStringList Names(const std::array<TPresetItem, N>& items)
{
    QStringList names;
    for (const TPresetItem& i : items)
        names << i.Name;
    return names;
}

} // namespace

// Works from each pixel's place around the centre: the angle gives the hue, the distance the
// lightness. What lies beyond the radius stays transparent, and PaletteMouseMove relies on that to
// tell the ground from the disc.
TBitmap32 MakeColorDisc()
{
    TBitmap32 disc(114, 114);  // zero-filled: transparent ground
    // 56.5 is the middle of the pixel indices 0 to 113, so the disc is symmetrical; radius 54
    // leaves 2.5 pixels free on each side.
    const double c = 56.5, radius = 54;
    for (int y = 0; y < 114; ++y)
        for (int x = 0; x < 114; ++x) {
            const double dx = x - c, dy = y - c, r = std::hypot(dx, dy);
            if (r > radius)
                continue;
            // A grey rim for distances above 52.5 and up to 54.
            if (r > radius - 1.5) {
                disc.SetPixel(x, y, Gray32(160));
                continue;
            }
            // Red at the top, then counter-clockwise: yellow-green at the left, cyan at the bottom.
            double hue = std::atan2(-dx, -dy) / (2 * M_PI);
            // The angle comes as -0.5 to 0.5 of a turn, negative in the right half. Adding one
            // brings it into 0 to 1: straight right is -0.25 and becomes 0.75.
            if (hue < 0)
                hue += 1;
            // Rises from 0.55 at the centre to about 0.94 at the inner side of the rim, where r /
            // radius is 52.5 / 54.
            const double lightness = 0.55 + 0.4 * (r / radius);
            disc.SetPixel(x, y, HSLtoRGB(float(hue), 1.0f, float(lightness)));
        }
    return disc;
}

TFB::TFB(QWidget* parent) : QDialog(parent)
{
    setObjectName("FB");
    setWindowTitle("Effect Browser");
    setFont(QFont("Verdana", 8));
    setFixedSize(642, 405);
    // The contract for any replacement: false means cancelled and leaves color as it was, true
    // means color holds the choice.
    ChooseColor = [this](TColor& color) {
        const QColor chosen = QColorDialog::getColor(ToQColor(color), this, QString(), QColorDialog::DontUseNativeDialog);
        if (!chosen.isValid())
            return false;
        color = FromQColor(chosen);
        return true;
    };
    ShowError = [this](const std::string& text) { QMessageBox::warning(this, windowTitle(), QString::fromStdString(text)); };
    // The widgets must exist before readSettings, which ticks two of the boxes made here.
    build();
    readSettings();
    // The tint panel shows white at this point, but TintColor stays -1 until one of the colour
    // handlers stores a colour.
    TintColor = -1;
}

TFB::~TFB()
{
    // Destructors are noexcept by default, so an exception that got out would end the program. The
    // boxes can still be read here, because child widgets are deleted later, in the base class
    // destructor.
    try {
        writeSettings();
    } catch (const std::exception&) {
        // A settings file that cannot be written must not stop the dialog from closing.
    }
}

// Neither box has a handler connected, so setting them here starts no preview and no commit. With
// nothing stored, ApplyBox starts off and DefaultBox on.
void TFB::readSettings()
{
    TRegIniFile settings;
    ApplyBox->setChecked(settings.ReadBool("Filters", "ChangeAndApply", false));
    DefaultBox->setChecked(settings.ReadBool("Filters", "DefaultSliders", true));
}

// Section and key names must match those in readSettings, or the choices would be lost between
// runs.
void TFB::writeSettings()
{
    TRegIniFile settings;
    settings.WriteBool("Filters", "ChangeAndApply", ApplyBox->isChecked());
    settings.WriteBool("Filters", "DefaultSliders", DefaultBox->isChecked());
}

// Makes the pages in the order of Effects, since a page is later found by the effect's index.
// Controls get their ranges and start values before their handlers are connected; otherwise
// filling the dialog would already call for previews while later controls, which Settings reads,
// do not exist yet.
void TFB::build()
{
    auto* title = new TUltraPanel(this, "Change Effect");
    title->setGeometry(4, 4, 180, 22);
    EffectList = new TExtListBox(this);
    EffectList->setObjectName("EffectList");
    EffectList->setGeometry(4, 28, 180, 340);
    EffectList->LineColorOdd = 0xFCEBE4;
    EffectList->LineColorEven = clWhite;
    EffectList->LineColorSelected = 0xDCC2B8;
    EffectList->FontSelectedColor = clBlack;
    // Rows follow the order of Effects, so a row number serves as the index of the effect and of
    // its page.
    for (const TEffect& e : Effects)
        EffectList->addItem(e.Name);
    // The signal also fires when code sets the row, so SetImage and Open block the list while they
    // do that.
    Guard::Connect(EffectList, &QListWidget::currentRowChanged, this, [this] { EffectListClick(); });
    // A single & would mark a shortcut key; the doubled one shows as a plain &.
    ApplyBox = new QCheckBox("Change && Apply", this);
    ApplyBox->setObjectName("ApplyBox");
    ApplyBox->setGeometry(6, 376, 178, 20);

    // Both views get the same size and scale, because one pan offset and one zoom serve the pair.
    // The event filter brings their mouse presses and releases to eventFilter.
    auto view = [this](const char* name, int x) {
        auto* v = new TImage32(this);
        v->setObjectName(name);
        v->setGeometry(x, 4, 221, 181);
        v->SetScaleMode(TImage32::smScale);
        v->SetScale(1.0);
        v->setCursor(ProCursor(crProGrabHand));
        v->installEventFilter(this);
        return v;
    };
    SrcImg = view("SrcImg", 192);
    DstImg = view("DstImg", 417);

    Pages = new QStackedWidget(this);
    Pages->setObjectName("Pages");
    Pages->setGeometry(192, 190, 446, 178);

    DefaultBtn = new QPushButton("Default", this);
    DefaultBtn->setGeometry(192, 374, 75, 25);
    Guard::Connect(DefaultBtn, &QPushButton::clicked, this, [this] { DefaultClick(); });
    DefaultBox = new QCheckBox("Sliders", this);
    DefaultBox->setObjectName("DefaultBox");
    DefaultBox->setGeometry(274, 377, 90, 20);
    DefaultBox->setChecked(true);
    OKBtn = new QPushButton("OK", this);
    OKBtn->setGeometry(482, 374, 75, 25);
    OKBtn->setDefault(true);
    Guard::Connect(OKBtn, &QPushButton::clicked, this, [this] { OKClick(); });
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setGeometry(563, 374, 75, 25);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    // A slider with its caption and, at the right, its position.
    auto slider = [this](QGridLayout* g, int row, const QString& caption, int min, int max, int def) {
        auto* label = new QLabel(caption);
        auto* bar = new QSlider(Qt::Horizontal);
        bar->setRange(min, max);
        bar->setValue(def);
        auto* value = new QLabel(QString::number(def));
        value->setMinimumWidth(44);
        // The label got its first text by hand above, because setValue ran before this connection.
        // With the label as context, the connection ends when the label does.
        Guard::Connect(bar, &QSlider::valueChanged, value, [value](int v) { value->setNum(v); });
        g->addWidget(label, row, 0);
        g->addWidget(bar, row, 1);
        g->addWidget(value, row, 2);
        return bar;
    };
    // Chooses the change signal by the widget's real type and leads it to Check. A widget of a
    // type not listed here is left unconnected without a message, so a new kind of control needs
    // its own branch.
    auto check = [this](QWidget* w) {
        if (auto* bar = qobject_cast<QSlider*>(w))
            Guard::Connect(bar, &QSlider::valueChanged, this, [this] { Check(); });
        else if (auto* box = qobject_cast<QCheckBox*>(w))
            Guard::Connect(box, &QCheckBox::toggled, this, [this] { Check(); });
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            Guard::Connect(combo, &QComboBox::currentIndexChanged, this, [this] { Check(); });
        else if (auto* radio = qobject_cast<QRadioButton*>(w))
            Guard::Connect(radio, &QRadioButton::toggled, this, [this](bool on) {
                // Switching between two radio buttons toggles both; acting only on the one turned
                // on gives one Check for a switch, not two.
                if (on)
                    Check();
            });
    };

    // 0 Brightness & Contrast
    QGridLayout* g = NewPage(Pages, Effects[0].PageTitle);
    BrightnessBar = slider(g, 0, "Brightness", -255, 255, 0);
    ContrastBar = slider(g, 1, "Contrast", -255, 255, 0);
    check(BrightnessBar), check(ContrastBar);

    // 1 Color Transform
    g = NewPage(Pages, Effects[1].PageTitle);
    GrayscaleBox = new QCheckBox("Grayscale");
    NegativeBox = new QCheckBox("Negative");
    SwapBox = new QCheckBox("Swap Channels");
    g->addWidget(GrayscaleBox, 0, 0);
    g->addWidget(NegativeBox, 0, 1);
    g->addWidget(SwapBox, 0, 2);
    // No captions here, because the check boxes for these two rows are put into column 0 below.
    PosterizeBar = slider(g, 1, "", 1, 255, 1);
    SolarizeBar = slider(g, 2, "", 0, 255, 0);
    PosterizeBox = new QCheckBox("Posterize");
    SolarizeBox = new QCheckBox("Solarize");
    g->addWidget(PosterizeBox, 1, 0);
    g->addWidget(SolarizeBox, 2, 0);
    for (QWidget* w : std::initializer_list<QWidget*>{GrayscaleBox, NegativeBox, SwapBox, PosterizeBox, SolarizeBox, PosterizeBar, SolarizeBar})
        check(w);

    // 2 Gamma Correction
    g = NewPage(Pages, Effects[2].PageTitle);
    GammaBar = AddGammaBar(g, this, [this] { GammaBarChange(); });
    g->addWidget(new QLabel("Gamma Value"), 1, 0);
    GammaValue = new QLineEdit("1");
    GammaValue->setReadOnly(true);
    GammaValue->setMaximumWidth(80);
    g->addWidget(GammaValue, 1, 1);
    GammaImage = NewGammaCurveImage();
    // AddGammaBar sets the slider to 1.0 before it connects the handler, so the first curve is
    // drawn here by hand, like the first text above.
    DrawGammaCurve(GammaImage->Bitmap(), 1.0);
    auto* curve = new QGridLayout;
    curve->addWidget(new QLabel("Monitor Pixel Output"), 0, 0);
    curve->addWidget(GammaImage, 0, 1, 2, 1);
    curve->addWidget(new QLabel("Pixel value"), 1, 0, Qt::AlignBottom);
    g->addLayout(curve, 0, 3, 3, 1);

    // 3 Glass Satin
    g = NewPage(Pages, Effects[3].PageTitle);
    TintShape = new TColorPanel;
    TintShape->setObjectName("TintShape");
    TintShape->SetColor(clWhite);
    TintShape->setFixedSize(48, 48);
    Guard::Connect(TintShape, &TColorPanel::clicked, this, [this] { ColorShapeMouseUp(false); });
    Palette = new TImage32;
    Palette->setObjectName("Palette");
    Palette->setFixedSize(114, 114);
    Palette->Bitmap() = MakeColorDisc();
    Palette->setCursor(Qt::CrossCursor);
    Palette->SetBitmapAlign(TImage32::baCenter);  // the disc's transparent ground on the page's colour
    Palette->FillColor = palette().color(QPalette::Window);
    // Without tracking, Qt reports moves only while a button is held, and the colour has to follow
    // a hovering pointer.
    Palette->setMouseTracking(true);
    // Needed for the Enter event, on which picking starts again.
    Palette->installEventFilter(this);
    Guard::Connect(Palette, &TImage32::MouseMove, this, [this](int x, int y) { PaletteMouseMove(x, y); });
    Guard::Connect(Palette, &TImage32::MouseDown, this, [this](Qt::MouseButton b, int, int) { PaletteMouseDown(b); });
    // True while the pointer picks colours from the disc. A left click clears it and so holds the
    // colour; a right click or entering the disc again sets it.
    paletteCross_ = true;
    HTMLColor = new QLineEdit("#FFFFFF");
    HTMLColor->setObjectName("HTMLColor");
    HTMLColor->setMaximumWidth(90);
    // HTMLColorChange only shows the typed colour. The filter adds the key release, on which
    // HTMLColorKeyUp takes it as the tint.
    HTMLColor->installEventFilter(this);
    Guard::Connect(HTMLColor, &QLineEdit::textChanged, this, [this] { HTMLColorChange(); });
    g->addWidget(TintShape, 0, 0, 2, 1, Qt::AlignTop);
    g->addWidget(Palette, 0, 1, 3, 1);
    g->addWidget(new QLabel("HTML Value:"), 0, 2);
    g->addWidget(HTMLColor, 1, 2, Qt::AlignTop);
    g->setColumnStretch(3, 1);

    // 4 Hue & Saturation
    g = NewPage(Pages, Effects[4].PageTitle);
    HueBar = slider(g, 0, "Hue", -32768, 32767, 0);
    SaturationBar = slider(g, 1, "Saturation", 0, 512, 256);
    LightnessBar = slider(g, 2, "Lightness", -255, 255, 0);
    check(HueBar), check(SaturationBar), check(LightnessBar);

    // 5 Red, Green, Blue
    g = NewPage(Pages, Effects[5].PageTitle);
    RedBar = slider(g, 0, "Red", -255, 255, 0);
    GreenBar = slider(g, 1, "Green", -255, 255, 0);
    BlueBar = slider(g, 2, "Blue", -255, 255, 0);
    check(RedBar), check(GreenBar), check(BlueBar);

    // 6 Sepia
    g = NewPage(Pages, Effects[6].PageTitle);
    // Text only: Settings reads nothing from this page.
    g->addWidget(new QLabel("The picture gets the brown tones of an old photograph."), 0, 0);

    // 7 Shadows & Highlights
    g = NewPage(Pages, Effects[7].PageTitle);
    HighlightsBar = slider(g, 0, "Highlights", -255, 255, 0);
    MidtonesBar = slider(g, 1, "Midtones", -255, 255, 0);
    ShadowsBar = slider(g, 2, "Shadows", -255, 255, 0);
    check(HighlightsBar), check(MidtonesBar), check(ShadowsBar);

    // 8 Temperature
    g = NewPage(Pages, Effects[8].PageTitle);
    TemperatureBar = new QSlider(Qt::Horizontal);
    // The captions beside the bar are not its positions: 0 sits at -255, 1600 at 255, and the
    // start value 800 is the middle.
    TemperatureBar->setRange(0, 1600);
    TemperatureBar->setValue(800);
    g->addWidget(new QLabel("-255"), 0, 0);
    g->addWidget(TemperatureBar, 0, 1);
    g->addWidget(new QLabel("255"), 0, 2);
    check(TemperatureBar);

    // 9 Antialiasing: only the active tab acts
    g = NewPage(Pages, Effects[9].PageTitle);
    // Settings passes the index of the current tab on as BlurTab, so the order of the addTab calls
    // below matters: 0 Standard, 1 Gaussian, 2 Split.
    BlurPages = new QTabWidget;
    BlurPages->setObjectName("BlurPages");
    auto* standard = new QWidget;
    auto* sg = new QGridLayout(standard);
    sg->addWidget(new QLabel("Select Filter"), 0, 0);
    BlurCombo = NewCombo(standard, Names(BlurFilters), 2);
    sg->addWidget(BlurCombo, 0, 1);
    check(BlurCombo);
    auto* gaussian = new QWidget;
    auto* gg = new QGridLayout(gaussian);
    // The slider counts hundredths of what the spin shows: 250 stands for 2.50, and the range 1 to
    // 10000 for 0.01 to 100.
    GaussianBar = slider(gg, 0, "Radius", 1, 10000, 1);
    GaussianSpin = new TRealSpinEdit;
    GaussianSpin->setObjectName("GaussianSpin");
    GaussianSpin->SetMinValue(0.01);
    GaussianSpin->SetMaxValue(100);
    GaussianSpin->SetIncrement(0.1);
    GaussianSpin->SetValue(0.01);
    gg->addWidget(new QLabel("Value"), 1, 0);
    gg->addWidget(GaussianSpin, 1, 1);
    // Slider and spin set each other. Blocking the other one's signals keeps the change from
    // coming back and rendering a second time.
    Guard::Connect(GaussianBar, &QSlider::valueChanged, this, [this](int v) {
        QSignalBlocker block(GaussianSpin);
        GaussianSpin->SetValue(v / 100.0);
        UpdatePreview();
    });
    // A blank field is only coloured; the slider and the preview keep the last value until
    // something is typed.
    Guard::Connect(GaussianSpin, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!spinTextOk(GaussianSpin, text))
            return;
        QSignalBlocker block(GaussianBar);
        // Settings reads the slider, not the spin, so a typed value must get there before
        // UpdatePreview. Rounding matters: 2.3 * 100 comes out just under 230 and would be cut to
        // 229.
        GaussianBar->setValue(RoundInt(GaussianSpin->Value() * 100));
        UpdatePreview();
    });
    auto* split = new QWidget;
    auto* pg = new QGridLayout(split);
    SplitBar = slider(pg, 0, "Amount", 0, 180, 0);
    SplitSpin = new QSpinBox;
    SplitSpin->setObjectName("SplitSpin");
    SplitSpin->setRange(0, 180);
    pg->addWidget(SplitSpin, 1, 1);
    Guard::Connect(SplitBar, &QSlider::valueChanged, this, [this](int v) {
        QSignalBlocker block(SplitSpin);
        SplitSpin->setValue(v);
        UpdatePreview();
    });
    // textChanged, unlike valueChanged, also reports a field that has been emptied, which
    // spinTextOk has to colour.
    Guard::Connect(SplitSpin, &QSpinBox::textChanged, this, [this](const QString& text) {
        if (!spinTextOk(SplitSpin, text))
            return;
        QSignalBlocker block(SplitBar);
        SplitBar->setValue(SplitSpin->value());
        UpdatePreview();
    });
    BlurPages->addTab(standard, "Standard");
    BlurPages->addTab(gaussian, "Gaussian");
    BlurPages->addTab(split, "Split");
    // Connected after the addTab calls, because the first tab added becomes the current one and
    // emits currentChanged.
    Guard::Connect(BlurPages, &QTabWidget::currentChanged, this, [this] { UpdatePreview(); });
    g->addWidget(BlurPages, 0, 0);

    // 10 Remove Noise
    g = NewPage(Pages, Effects[10].PageTitle);
    ValueBox = new QCheckBox("Set Value");
    ValueBox->setObjectName("ValueBox");
    g->addWidget(ValueBox, 0, 0);
    MinLabel = new QLabel("Min");
    MaxLabel = new QLabel("Max");
    ValueLabel = new QLabel("Value");
    DespeckleBar = new QSlider(Qt::Horizontal);
    DespeckleBar->setRange(0, 100);
    DespeckleBar->setValue(25);
    DespeckleSpin = new QSpinBox;
    DespeckleSpin->setObjectName("DespeckleSpin");
    DespeckleSpin->setRange(0, 100);
    DespeckleSpin->setValue(25);
    g->addWidget(MinLabel, 1, 0);
    g->addWidget(DespeckleBar, 1, 1);
    g->addWidget(MaxLabel, 1, 2);
    g->addWidget(ValueLabel, 2, 0);
    g->addWidget(DespeckleSpin, 2, 1, Qt::AlignLeft);
    // The same pairing as on the blur tabs, here one to one. Settings takes the value from the
    // bar.
    Guard::Connect(DespeckleBar, &QSlider::valueChanged, this, [this](int v) {
        QSignalBlocker block(DespeckleSpin);
        DespeckleSpin->setValue(v);
        UpdatePreview();
    });
    Guard::Connect(DespeckleSpin, &QSpinBox::textChanged, this, [this](const QString& text) {
        if (!spinTextOk(DespeckleSpin, text))
            return;
        QSignalBlocker block(DespeckleBar);
        DespeckleBar->setValue(DespeckleSpin->value());
        UpdatePreview();
    });
    FeaturesBox = new QGroupBox("Features");
    FeaturesBox->setObjectName("FeaturesBox");
    FeaturesBox->setCheckable(true);
    FeaturesBox->setChecked(false);
    auto* fl = new QVBoxLayout(FeaturesBox);
    AntialiasBox = new QCheckBox("Antialias");
    HorizontalBox = new QCheckBox("Horizontal Removing");
    fl->addWidget(AntialiasBox);
    fl->addWidget(HorizontalBox);
    g->addWidget(FeaturesBox, 0, 3, 3, 1);
    // ValueBox governs the whole page and FeaturesBox the two boxes inside it, so a change of
    // either needs the enabling worked out again. The first state is set by SetImage, which calls
    // ValueEnabledClick itself.
    Guard::Connect(ValueBox, &QCheckBox::toggled, this, [this] {
        ValueEnabledClick();
        UpdatePreview();
    });
    Guard::Connect(FeaturesBox, &QGroupBox::toggled, this, [this] {
        ValueEnabledClick();
        UpdatePreview();
    });
    check(AntialiasBox), check(HorizontalBox);

    // 11 Sharpen
    g = NewPage(Pages, Effects[11].PageTitle);
    SharpenCombo = NewCombo(nullptr, Names(SharpenFilters), 1);
    g->addWidget(new QLabel("Select Filter"), 0, 0);
    g->addWidget(SharpenCombo, 0, 1);
    check(SharpenCombo);

    // 12 Film Grain
    g = NewPage(Pages, Effects[12].PageTitle);
    MonoRadio = new QRadioButton("Mono Noise");
    ColorRadio = new QRadioButton("Color Noise");
    MonoRadio->setChecked(true);
    // The group keeps the two exclusive, so Settings can tell the kind of noise from ColorRadio
    // alone.
    auto* grain = new QButtonGroup(this);
    grain->addButton(MonoRadio);
    grain->addButton(ColorRadio);
    g->addWidget(MonoRadio, 0, 0);
    g->addWidget(ColorRadio, 0, 1);
    VolumeBar = slider(g, 1, "Volume", 0, 255, 0);
    check(MonoRadio), check(ColorRadio), check(VolumeBar);

    // 13 Double Vision
    g = NewPage(Pages, Effects[13].PageTitle);
    DoubleCombo = NewCombo(nullptr, Names(DoubleVisionFilters), 1);
    g->addWidget(new QLabel("Select Filter"), 0, 0);
    g->addWidget(DoubleCombo, 0, 1);
    check(DoubleCombo);

    // 14 Edge Detect
    g = NewPage(Pages, Effects[14].PageTitle);
    EdgeCombo = NewCombo(nullptr, Names(EdgeFilters), 0);
    g->addWidget(new QLabel("Select Filter"), 0, 0);
    g->addWidget(EdgeCombo, 0, 1);
    check(EdgeCombo);

    // 15 Emboss
    g = NewPage(Pages, Effects[15].PageTitle);
    EmbossCombo = NewCombo(nullptr, Names(EmbossFilters), 0);
    g->addWidget(new QLabel("Select Filter"), 0, 0);
    g->addWidget(EmbossCombo, 0, 1);
    check(EmbossCombo);

    // 16 Mosaic
    g = NewPage(Pages, Effects[16].PageTitle);
    MosaicBar = slider(g, 0, "Size", 0, 100, 0);
    check(MosaicBar);

    // 17 Vibrate
    g = NewPage(Pages, Effects[17].PageTitle);
    VibrateCombo = NewCombo(nullptr, Names(VibrateFilters), 1);
    g->addWidget(new QLabel("Select Filter"), 0, 0);
    g->addWidget(VibrateCombo, 0, 1);
    check(VibrateCombo);

    // 18 Resize: acts through its own button
    g = NewPage(Pages, Effects[18].PageTitle);
    // The range goes in before the value, because setValue clamps to the range in force. A new
    // QSpinBox ends at 99, so a start value of 100 would otherwise become 99.
    auto spin = [](int min, int max, int value) {
        auto* s = new QSpinBox;
        s->setRange(min, max);
        s->setValue(value);
        s->setMinimumWidth(80);
        return s;
    };
    // The minimum of 1 keeps a width or height of zero from reaching the resize.
    WidthSpin = spin(1, 65535, 1);
    HeightSpin = spin(1, 65535, 1);
    PWidthSpin = spin(1, 10000, 100);
    PHeightSpin = spin(1, 10000, 100);
    LockBox = new QCheckBox("Loack aspect ratio ");
    LockBox->setChecked(true);
    SynchronBox = new QCheckBox("Synchron");
    SynchronBox->setChecked(true);
    g->addWidget(new QLabel("Actual Size (Pixels):"), 0, 0);
    g->addWidget(new QLabel("Width"), 0, 1);
    g->addWidget(WidthSpin, 0, 2);
    g->addWidget(new QLabel("Height"), 0, 3);
    g->addWidget(HeightSpin, 0, 4);
    g->addWidget(LockBox, 1, 1, 1, 4);
    g->addWidget(new QLabel("Percentage:"), 2, 0);
    g->addWidget(new QLabel("Width"), 2, 1);
    g->addWidget(PWidthSpin, 2, 2);
    g->addWidget(new QLabel("Height"), 2, 3);
    g->addWidget(PHeightSpin, 2, 4);
    g->addWidget(SynchronBox, 3, 1, 1, 4);
    g->addWidget(new QLabel("Resize Filter:"), 4, 0);
    // The order must match the filters table in ResizeApplyClick; the start index 3 is Lanczos.
    ResizeFilterCombo = NewCombo(nullptr, {"Nearest", "Linear", "Spline", "Lanczos", "Mitchell"}, 3);
    g->addWidget(ResizeFilterCombo, 4, 1, 1, 2);
    ResizeApplyBtn = new QPushButton("Apply");
    g->addWidget(ResizeApplyBtn, 4, 4);
    // These four handlers write to one another's spins and block the signals of those they write,
    // so one edit does not run in circles.
    Guard::Connect(WidthSpin, &QSpinBox::textChanged, this, [this] { WidthSpinChange(); });
    Guard::Connect(HeightSpin, &QSpinBox::textChanged, this, [this] { HeightSpinChange(); });
    Guard::Connect(PWidthSpin, &QSpinBox::textChanged, this, [this] { PWidthSpinChange(); });
    Guard::Connect(PHeightSpin, &QSpinBox::textChanged, this, [this] { PHeightSpinChange(); });
    Guard::Connect(ResizeApplyBtn, &QPushButton::clicked, this, [this] { ResizeApplyClick(); });

    // 19 Rotate
    g = NewPage(Pages, Effects[19].PageTitle);
    // Settings passes the index on as Degrees, so the order of the entries is part of their
    // meaning.
    DegreesCombo = NewCombo(nullptr, {"Free Rotate", "Rotate 90°", "Rotate 180°", "Rotate 270°", "Flip Horizontal", "Flip Vertical"}, 0);
    g->addWidget(new QLabel("Degrees"), 0, 0);
    g->addWidget(DegreesCombo, 0, 1);
    check(DegreesCombo);
    auto* free = new QGroupBox("Free Rotate");
    auto* fg = new QGridLayout(free);
    AngleSpin = spin(0, 360, 0);
    AngleSpin->setObjectName("AngleSpin");
    // An emptied field is the state between deleting one angle and typing the next, so it renders
    // nothing.
    Guard::Connect(AngleSpin, &QSpinBox::textChanged, this, [this](const QString& text) {
        if (!text.isEmpty())
            UpdatePreview();
    });
    fg->addWidget(new QLabel("Angle"), 0, 0);
    fg->addWidget(AngleSpin, 0, 1);
    LeftRadio = new QRadioButton("Left");
    RightRadio = new QRadioButton("Right");
    RightRadio->setChecked(true);
    // Exclusive like the noise pair: Settings reads RightRadio alone.
    auto* direction = new QButtonGroup(this);
    direction->addButton(LeftRadio);
    direction->addButton(RightRadio);
    fg->addWidget(new QLabel("Direction"), 1, 0);
    fg->addWidget(LeftRadio, 1, 1);
    fg->addWidget(RightRadio, 1, 2);
    TransparentBox = new QCheckBox("Transparent");
    TransparentBox->setChecked(true);
    fg->addWidget(TransparentBox, 2, 0);
    BackgroundShape = new TColorPanel;
    BackgroundShape->setObjectName("BackgroundShape");
    BackgroundShape->SetColor(clWhite);
    BackgroundShape->setFixedSize(24, 24);
    // true stands for the background panel; the tint panel passes false to the same handler.
    Guard::Connect(BackgroundShape, &TColorPanel::clicked, this, [this] { ColorShapeMouseUp(true); });
    fg->addWidget(new QLabel("Background Color"), 2, 1);
    fg->addWidget(BackgroundShape, 2, 2);
    g->addWidget(free, 1, 0, 1, 3);
    check(LeftRadio), check(RightRadio), check(TransparentBox);
}

// Tells whether there is text to act on, and colours the field to match. It tests for blank text
// only; the number itself is read by the caller from the spin's value or, for the size fields, not
// through here at all.
bool TFB::spinTextOk(QWidget* spin, const QString& text)
{
    if (text.trimmed().isEmpty()) {
        PaintSpin(spin, kSpinError);
        return false;
    }
    PaintSpin(spin, clWindow);
    return true;
}

// Takes a snapshot of the controls without changing anything, so a preview and a commit with the
// same controls in between get equal settings. Where a slider and a spin are paired, the slider
// counts. The resize fields are left out; ResizeApplyClick reads them itself.
TEffectSettings TFB::Settings() const
{
    TEffectSettings s;
    s.Brightness = BrightnessBar->value();
    s.Contrast = ContrastBar->value();
    s.Grayscale = GrayscaleBox->isChecked();
    s.Negative = NegativeBox->isChecked();
    s.SwapChannels = SwapBox->isChecked();
    s.Posterize = PosterizeBox->isChecked();
    s.Solarize = SolarizeBox->isChecked();
    s.PosterizeLevel = PosterizeBar->value();
    s.SolarizeLevel = SolarizeBar->value();
    // A raw slider position, 1000 for 1.0; Gaussian below is likewise in hundredths, 250 for 2.50.
    s.Gamma = GammaBar->value();
    // Taken from the member, not from TintShape, whose colour already changes when the pointer
    // merely moves over the disc.
    s.TintColor = TintColor;
    s.Hue = HueBar->value();
    s.Saturation = SaturationBar->value();
    s.Lightness = LightnessBar->value();
    s.Red = RedBar->value();
    s.Green = GreenBar->value();
    s.Blue = BlueBar->value();
    s.Highlights = HighlightsBar->value();
    s.Midtones = MidtonesBar->value();
    s.Shadows = ShadowsBar->value();
    s.Temperature = TemperatureBar->value();
    s.BlurTab = BlurPages->currentIndex();
    s.BlurFilter = BlurCombo->currentIndex();
    s.Gaussian = GaussianBar->value();
    s.Split = SplitBar->value();
    s.SetValue = ValueBox->isChecked();
    s.Features = FeaturesBox->isChecked();
    s.Antialias = AntialiasBox->isChecked();
    s.HorizontalRemoving = HorizontalBox->isChecked();
    s.Despeckle = DespeckleBar->value();
    s.SharpenFilter = SharpenCombo->currentIndex();
    s.DoubleVisionFilter = DoubleCombo->currentIndex();
    s.EdgeFilter = EdgeCombo->currentIndex();
    s.EmbossFilter = EmbossCombo->currentIndex();
    s.VibrateFilter = VibrateCombo->currentIndex();
    s.ColorNoise = ColorRadio->isChecked();
    s.Volume = VolumeBar->value();
    s.MosaicSize = MosaicBar->value();
    s.Degrees = DegreesCombo->currentIndex();
    s.Angle = AngleSpin->value();
    s.RotateRight = RightRadio->isChecked();
    s.Transparent = TransparentBox->isChecked();
    s.BackgroundColor = BackgroundShape->Color();
    return s;
}

// Starts over on a copy of picture: list on row 0, Work equal to Source, no turn on record, a
// fresh pan and sizes at 100 percent. The order matters, since UpdatePreview needs Work, the pan
// and the view bitmaps ready.
void TFB::SetImage(const TBitmap32& picture)
{
    Source = picture;
    Source.SetDrawMode(dmBlend);
    Source.SetStretchFilter(sfLanczos);
    ValueEnabledClick();
    {
        QSignalBlocker block(EffectList);
        EffectList->setCurrentRow(0);
    }
    // Set by hand, because the blocked list does not report the change to row 0.
    AppliedEffect = 0;
    Work = Source;
    Turned = false;
    for (TImage32* view : {SrcImg, DstImg}) {
        // The bitmaps take the size of the widgets, not of the picture. Once they are no longer
        // empty, UpdatePreview stops returning early.
        view->Bitmap().SetSize(view->width(), view->height());
        view->Bitmap().Clear(clBlack32);
    }
    // A picture larger than the preview starts on its centre, not on its (often plain) corner.
    PanX = std::min(0, (SrcImg->Bitmap().Width() - Source.Width()) / 2);
    // A picture 581 high in a view 181 high starts at (181 - 581) / 2 = -200. A smaller picture
    // would give a positive offset, which is cut to 0.
    PanY = std::min(0, (SrcImg->Bitmap().Height() - Source.Height()) / 2);
    UpdatePreview();
    DrawGammaCurve(GammaImage->Bitmap(), 1.0);
    GammaImage->Changed();
    // Set quietly, since the spins' handlers would work out the other fields from values that are
    // only half updated.
    setSpinsQuietly(WidthSpin, Source.Width(), HeightSpin, Source.Height());
    setSpinsQuietly(PWidthSpin, 100, PHeightSpin, 100);
    // Stays 0 when the width or the height is 0; the pixel handlers test for that before they
    // divide.
    AspectRatio = Source.Height() > 0 ? double(Source.Width()) / Source.Height() : 0;
}

// SetImage has to come first: it puts the list back on row 0 and prepares the bitmaps that
// SelectEffect renders into.
void TFB::Open(const TBitmap32& picture, int effect)
{
    SetImage(picture);
    {
        // Selecting is not choosing: nothing is committed yet.
        QSignalBlocker block(EffectList);
        // An index outside the list opens the nearest row, so -1 gives the first effect.
        EffectList->setCurrentRow(std::clamp(effect, 0, kEffectCount - 1));
    }
    // true makes the chosen row the applied effect as well, so its preview shows at once while
    // Work stays equal to Source.
    SelectEffect(true);
}

// Both blockers last until the function returns, so neither handler runs between the two values or
// after them.
void TFB::setSpinsQuietly(QSpinBox* a, int va, QSpinBox* b, int vb)
{
    QSignalBlocker blockA(a), blockB(b);
    a->setValue(va);
    b->setValue(vb);
}

// Brings the page of the current row to the front. With apply false, AppliedEffect keeps the
// former effect, which ChangeEffect still has to commit.
void TFB::SelectEffect(bool apply)
{
    // currentRow is -1 when no row is current; the clamp turns that into the first effect.
    const int row = std::clamp(EffectList->currentRow(), 0, kEffectCount - 1);
    Pages->setCurrentIndex(row);
    if (apply)
        AppliedEffect = row;
    UpdatePreview();
}

// The leading :: reaches the free function of the same name; without it the call would look up
// this member. AppliedEffect decides what runs, which during a change of rows is still the effect
// being left.
void TFB::ApplyEffect(TBitmap32& bitmap) { ::ApplyEffect(AppliedEffect, Settings(), Filter, bitmap); }

void TFB::UpdatePreview()
{
    if (holdPreview_ || SrcImg->Bitmap().Empty())
        return;  // no picture handed over yet, or more changes to come
    // The callback puts the applied effect on the bitmap that RenderPreview passes to it.
    // Committing is left to ChangeEffect and ResizeApplyClick.
    RenderPreview(Work, PanX, PanY, SrcImg->Bitmap(), DstImg->Bitmap(), [this](TBitmap32& b) { ApplyEffect(b); });
    SrcImg->Changed();
    DstImg->Changed();
}

// Commits the effect being left, not the one just selected: SelectEffect(false) turns the page but
// keeps AppliedEffect, which takes the new row only afterwards. Going from row 0 to row 4 with
// ApplyBox ticked puts effect 0 into Work and then previews effect 4 on the result. On OK the row
// has not changed, so the current effect is committed. The result is false only when a commit was
// tried and failed.
bool TFB::ChangeEffect(bool apply)
{
    SelectEffect(false);
    bool committed = true;
    if (apply || ApplyBox->isChecked()) {
        TBusyCursor busy;
        setWindowTitle("Effect Browser - Please wait...");
        // Lets the new title be painted before the long work starts. User input is held back, so a
        // click cannot start another change in the middle of this one.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        try {
            // On a copy: an effect that fails half-way (out of memory, say, after noise removal
            // turned the picture) must leave Work as it was.
            TBitmap32 next(Work);
            ApplyEffect(next);
            Work = std::move(next);
            // The or keeps an earlier turn on record when a later effect does not turn the
            // picture.
            Turned = Turned || EffectTurns(AppliedEffect, Settings());
        } catch (const std::exception& e) {
            committed = false;
            ShowError(e.what());
        }
        setWindowTitle("Effect Browser");
    }
    // Done after a failed commit as well, so the preview follows the selected row either way.
    AppliedEffect = std::clamp(EffectList->currentRow(), 0, kEffectCount - 1);
    UpdatePreview();
    return committed;
}

void TFB::OKClick()
{
    // A commit that failed hands nothing back: the dialog stays, for another try or Cancel.
    if (ChangeEffect(true))
        accept();
}

// Drops the committed effects by putting Source back into Work. With DefaultBox ticked the sliders
// return to their defaults first; check boxes, combos and radio buttons keep their state in both
// cases.
void TFB::DefaultClick()
{
    if (DefaultBox->isChecked()) {
        // The lambda is called on the spot, so d can be const although DefaultSliders changes its
        // object.
        const TEffectSettings d = [] {
            TEffectSettings s;
            s.DefaultSliders();
            return s;
        }();
        const std::pair<QSlider*, int> bars[] = {
            {HueBar, d.Hue}, {SaturationBar, d.Saturation}, {LightnessBar, d.Lightness}, {RedBar, d.Red},
            {GreenBar, d.Green}, {BlueBar, d.Blue}, {DespeckleBar, d.Despeckle}, {GammaBar, d.Gamma},
            {BrightnessBar, d.Brightness}, {ContrastBar, d.Contrast}, {GaussianBar, d.Gaussian}, {SplitBar, d.Split},
            {PosterizeBar, d.PosterizeLevel}, {SolarizeBar, d.SolarizeLevel}, {VolumeBar, d.Volume},
            {MosaicBar, d.MosaicSize}, {HighlightsBar, d.Highlights}, {MidtonesBar, d.Midtones},
            {ShadowsBar, d.Shadows}, {TemperatureBar, d.Temperature},
        };
        // One preview at the end, not one per slider; the paired spins and read-outs follow.
        holdPreview_ = true;
        for (const auto& [bar, value] : bars)
            bar->setValue(value);
        // Must be cleared before the UpdatePreview below, which would otherwise return at once.
        holdPreview_ = false;
    }
    Work = Source;
    UpdatePreview();
}

// Listens without consuming: after its own handling each event still goes to the base class
// filter, whose answer is returned. Presses and releases on either picture lead to the same pan
// handlers.
bool TFB::eventFilter(QObject* watched, QEvent* e)
{
    return Guard::Run(this, false, [&]() -> bool {
        if (watched == SrcImg || watched == DstImg) {
            if (e->type() == QEvent::MouseButtonPress) {
                // Relative to the widget that was pressed, which is enough, since only the
                // distance between press and release is used.
                const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
                ImgMouseDown(p.x(), p.y());
            } else if (e->type() == QEvent::MouseButtonRelease) {
                const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
                ImgMouseUp(p.x(), p.y());
            }
        } else if (watched == Palette && e->type() == QEvent::Enter) {
            PaletteMouseEnter();
        } else if (watched == HTMLColor && e->type() == QEvent::KeyRelease) {
            HTMLColorKeyUp();
        }
        return QDialog::eventFilter(watched, e);
    });
}

void TFB::ImgMouseDown(int x, int y)
{
    DownX = x;
    DownY = y;
}

// Moves the picture once, on release, by the whole distance of the drag: pressed at x 100 and
// released at 70, PanX drops by 30. The offsets serve both views, so it does not matter which one
// was dragged.
void TFB::ImgMouseUp(int x, int y)
{
    PanX += x - DownX;
    PanY += y - DownY;
    UpdatePreview();
}

// Both views take the same step, so source and result stay comparable.
void TFB::FormMouseWheelUp()
{
    for (TImage32* view : {SrcImg, DstImg})
        view->SetScale(view->Scale() + 0.2);
}

void TFB::FormMouseWheelDown()
{
    // Refuses a step that would bring the scale to nearly zero: from 1.0 it goes down to 0.2 and
    // stops. The margin of 0.01 absorbs the rounding error that repeated steps of 0.2 build up.
    if (SrcImg->Scale() - 0.2 <= 0.01)
        return;
    for (TImage32* view : {SrcImg, DstImg})
        view->SetScale(view->Scale() - 0.2);
    UpdatePreview();
}

void TFB::wheelEvent(QWheelEvent* e)
{
    Guard::Run(this, [&] {
        // A usual mouse wheel sends 120 per notch, finer devices send less, so the remainder is
        // kept for the next event. Three events of 50 add up to 150: one step, with 30 left over.
        wheelRest_ += e->angleDelta().y();
        for (; wheelRest_ >= 120; wheelRest_ -= 120)
            FormMouseWheelUp();
        for (; wheelRest_ <= -120; wheelRest_ += 120)
            FormMouseWheelDown();
        e->accept();
    });
}

// The text and the curve are refreshed even while holdPreview_ holds back the render, so they also
// follow DefaultClick.
void TFB::GammaBarChange()
{
    ShowGamma(GammaBar, GammaValue, GammaImage);
    UpdatePreview();
}

// Works out the enabling on two levels from the current ticks, so it can be called at any time. A
// disabled box keeps its tick, and Settings goes on reporting it as it stands.
void TFB::ValueEnabledClick()
{
    const bool value = ValueBox->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{DespeckleBar, DespeckleSpin, MinLabel, MaxLabel, ValueLabel, FeaturesBox})
        w->setEnabled(value);
    // FeaturesBox may still be ticked while ValueBox is off, so both are tested.
    const bool features = value && FeaturesBox->isChecked();
    AntialiasBox->setEnabled(features);
    HorizontalBox->setEnabled(features);
}

// Brings the other size fields in line with the typed width. For a source of 800 x 400 the ratio
// is 2, so 400 gives a height of 200 and 50 percent for both. With LockBox off the height stays,
// and only the width's percentage changes.
void TFB::WidthSpinChange()
{
    // A ratio other than 0 means that Source has both a width and a height, which the divisions
    // below need.
    if (WidthSpin->text().isEmpty() || AspectRatio == 0)
        return;
    if (LockBox->isChecked()) {
        QSignalBlocker block(HeightSpin);
        HeightSpin->setValue(RoundInt(WidthSpin->value() / AspectRatio));
    }
    // Worked out from the values the spins hold now, so a height that was clamped to the spin's
    // range gives the percentage of the clamped value.
    setSpinsQuietly(PWidthSpin, RoundInt(WidthSpin->value() / (Source.Width() / 100.0)), PHeightSpin,
                    RoundInt(HeightSpin->value() / (Source.Height() / 100.0)));
}

// The mirror of WidthSpinChange, with the width as height times ratio: 300 at a ratio of 2 gives
// 600.
void TFB::HeightSpinChange()
{
    if (HeightSpin->text().isEmpty() || AspectRatio == 0)
        return;
    if (LockBox->isChecked()) {
        QSignalBlocker block(WidthSpin);
        WidthSpin->setValue(RoundInt(HeightSpin->value() * AspectRatio));
    }
    setSpinsQuietly(PWidthSpin, RoundInt(WidthSpin->value() / (Source.Width() / 100.0)), PHeightSpin,
                    RoundInt(HeightSpin->value() / (Source.Height() / 100.0)));
}

// Goes from percent to pixels: for a source of 800 x 400, 150 gives 1200 x 600 when SynchronBox is
// ticked; otherwise the height keeps its own percentage. The base is Source, the picture handed
// in, even after Work has been resized. Nothing is divided by the source's size, so no test of
// AspectRatio is needed.
void TFB::PWidthSpinChange()
{
    if (PWidthSpin->text().isEmpty())
        return;
    if (SynchronBox->isChecked()) {
        QSignalBlocker block(PHeightSpin);
        PHeightSpin->setValue(PWidthSpin->value());
    }
    setSpinsQuietly(WidthSpin, RoundInt(PWidthSpin->value() * Source.Width() / 100.0), HeightSpin,
                    RoundInt(PHeightSpin->value() * Source.Height() / 100.0));
}

// The mirror of PWidthSpinChange, led by the height. The pixel spins are set quietly, so LockBox
// has no say here; SynchronBox alone ties the two directions.
void TFB::PHeightSpinChange()
{
    if (PHeightSpin->text().isEmpty())
        return;
    if (SynchronBox->isChecked()) {
        QSignalBlocker block(PWidthSpin);
        PWidthSpin->setValue(PHeightSpin->value());
    }
    setSpinsQuietly(WidthSpin, RoundInt(PWidthSpin->value() * Source.Width() / 100.0), HeightSpin,
                    RoundInt(PHeightSpin->value() * Source.Height() / 100.0));
}

// Acts on Work at once, without going through ChangeEffect, so later effects build on the resized
// picture until DefaultClick brings Source back.
void TFB::ResizeApplyClick()
{
    // In the order of the entries in ResizeFilterCombo. The clamp below turns -1, a combo without
    // a selection, into the first filter.
    const TStretchFilter filters[] = {sfNearest, sfLinear, sfSpline, sfLanczos, sfMitchell};
    try {
        TBusyCursor busy;
        ResizeBitmap32(Work, WidthSpin->value(), HeightSpin->value(), filters[std::clamp(ResizeFilterCombo->currentIndex(), 0, 4)]);
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    UpdatePreview();
}

void TFB::ColorShapeMouseUp(bool clickedBackground)
{
    TColorPanel* shape = clickedBackground ? BackgroundShape : TintShape;
    TColor color = shape->Color();
    // An empty ChooseColor counts as a cancelled choice; calling an empty std::function would
    // throw. ChooseColor works on a local copy, so cancelling leaves the panel's colour alone.
    if (ChooseColor && ChooseColor(color)) {
        shape->SetColor(color);
        TintColor = color;
        HTMLColor->setText(QString::fromStdString(ColorToHTML(color)));
    }
    UpdatePreview();
}

// Turns picking back on after a left click has held a colour. It runs when the pointer enters the
// disc and on a right click.
void TFB::PaletteMouseEnter()
{
    paletteCross_ = true;
    Palette->setCursor(Qt::CrossCursor);
    Palette->SetBitmapAlign(TImage32::baCenter);  // the disc's transparent ground on the page's colour
    Palette->FillColor = palette().color(QPalette::Window);
}

// Shows the colour under the pointer in the panel and as text, as a trial only: TintColor and the
// preview wait for the click.
void TFB::PaletteMouseMove(int x, int y)
{
    // Widget positions serve directly as bitmap positions, because the widget and the disc are
    // both 114 x 114.
    if (!paletteCross_ || x < 0 || y < 0 || x >= Palette->Bitmap().Width() || y >= Palette->Bitmap().Height())
        return;
    const TColor32 c = Palette->Bitmap().Pixel(x, y);
    if (AlphaComponent(c) == 0)
        return;  // the ground around the disc holds no colour
    TintShape->SetColor(WinColor(c));
    // Unblocked, the new text would run HTMLColorChange, which would parse it and set the panel a
    // second time.
    QSignalBlocker block(HTMLColor);
    HTMLColor->setText(QString::fromStdString(ColorToHTML(WinColor(c))));
}

// A left click takes the colour PaletteMouseMove showed last and holds it, so moving away from the
// disc does not change it. A click on the transparent ground therefore takes the last colour met
// on the disc.
void TFB::PaletteMouseDown(Qt::MouseButton button)
{
    if (button == Qt::LeftButton) {
        paletteCross_ = false;
        Palette->setCursor(Qt::ArrowCursor);
        TintColor = TintShape->Color();
        UpdatePreview();
    } else if (button == Qt::RightButton) {
        PaletteMouseEnter();
    }
}

// Acts on complete values only: six characters without # get one put in front, seven are
// converted, and other lengths count as typing in progress. Only the panel changes here;
// HTMLColorKeyUp makes the colour the tint.
void TFB::HTMLColorChange()
{
    const QString text = HTMLColor->text();
    if (text.size() == 6 && !text.startsWith('#')) {
        HTMLColor->setText("#" + text);  // comes back here with seven characters
        return;
    }
    if (text.size() != 7)
        return;
    try {
        // If the conversion throws, SetColor is not reached and the panel keeps its former colour.
        TintShape->SetColor(HTMLToColor(text.toStdString()));
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

// The text changes when a key is pressed and this runs on its release, so TintShape already shows
// a completed value. While the text is unfinished, the panel's former colour is taken again.
void TFB::HTMLColorKeyUp()
{
    TintColor = TintShape->Color();
    UpdatePreview();
}
