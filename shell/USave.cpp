/*
 * Lets the user choose how a picture is written and shows the effect on a small crop. A change in
 * a control leads to UpdatePreview, which draws the picture at the drag offset and passes that
 * crop through WriteFile in preview mode. WriteFile gathers the controls into options_ first and
 * then picks the writer by saveCode_, so a preview and a real save share one path and differ by
 * preview_. Save either writes the full picture or, outside write mode, only collects the options.
 * InstallSaveDialog sets up one dialog for each request and hands back the final file name.
 */
#include "shell/USave.h"

#include "imaging/ImageIO.h"
#include "platform/filestreams/SafeWrite.h"
#include "widgets/Guard.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <charconv>

// Set by the constructor and cleared by the destructor; the pointer does not own the dialog.
TSaveForm* SaveForm = nullptr;

namespace {

// The fixed size of both views, and also of the crop that is encoded for a preview, so the cost of
// encoding does not grow with the picture.
constexpr int kViewWidth = 280, kViewHeight = 180;
const QColor kLightRed(0xFF, 0xA0, 0xA0);  // TColor $A0A0FF

// The order matters: CollectOptions stores the position in this list plus one as the model, so RGB
// at position 2 is stored as 3.
const char* const kModels[] = {"Gray Scale", "Paletted", "RGB", "CMY", "CMYK", "YCbCr", "YUV"};
// These two tables run parallel to the entries of the codec and channel size boxes: the third
// codec entry, JPEG, gives 5, and the second size entry gives 16.
const int kCodecs[] = {2, 3, 5};
const int kChannelBits[] = {8, 16, 32};
// The codes double as the button ids in TIFFCompression, so the checked id is the compression code
// itself.
const struct {
    const char* caption;
    int code;
} kCompressions[] = {{"None", 1}, {"LZW", 5}, {"Packbits (Macintosh RLE)", 32773}, {"Deflate", 32946},
                     {"Adobe Deflate", 8}};

struct PageInfo {
    int code;
    const char* extension;
    const char* formatName;
};
// The entries stand in the order in which the constructor adds the tabs, so an index here is also
// a tab index. A tab that is moved or added needs the same change here, in pageOfCode and in the
// switch of CollectOptions.
const PageInfo kPages[] = {{1, ".ada", "ADA - Quendrix Advanced Image"},
                           {3, ".jpg", "JPEG - JFIF Compliant"},
                           {4, ".jp2", "JP2 - JPEG 2000"},
                           {6, ".tif", "TIFF - Tagged Image File Format"}};

// Returns the tab index for a save code, or -1 when the format has no page: 6 gives 3, and 2 gives
// -1.
int pageOfCode(int code)
{
    for (int i = 0; i < 4; ++i)
        if (kPages[i].code == code)
            return i;
    return -1;
}

// The wait cursor goes whatever path leaves the scope.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// The white ground under the picture, which shows through transparent pixels and wherever the
// picture does not cover the view.
QImage whiteImage()
{
    QImage image(kViewWidth, kViewHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

} // namespace

// The conversion uses std::to_chars because it ignores the locale; if it failed, the text would be
// empty.
std::string J2KRateText(int sliderPosition)
{
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, sliderPosition / 10000.0);
    return std::string(buffer, ec == std::errc() ? end : buffer);
}

// --- TPreviewView ---

TPreviewView::TPreviewView(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kViewWidth, kViewHeight);
    setCursor(Qt::SizeAllCursor);
}

void TPreviewView::SetImage(const QImage& image)
{
    image_ = image;
    update();
}

void TPreviewView::paintEvent(QPaintEvent*)
{
    Guard::Run(this, [&] {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        // A null image leaves the view white, which is how UpdatePreview shows that a format has
        // no preview.
        if (!image_.isNull())
            painter.drawImage(0, 0, image_);
    });
}

void TPreviewView::mousePressEvent(QMouseEvent* event)
{
    Guard::Run(this, [&] { emit Pressed(event->position().toPoint()); });
}

void TPreviewView::mouseReleaseEvent(QMouseEvent* event)
{
    Guard::Run(this, [&] { emit Released(event->position().toPoint()); });
}

// --- TSaveForm ---

std::function<void(QWidget*, const std::string&)>& TSaveForm::ErrorHandler()
{
    static std::function<void(QWidget*, const std::string&)> handler = [](QWidget* parent, const std::string& m) {
        QMessageBox::critical(parent, QApplication::applicationName(), QString::fromStdString(m));
    };
    return handler;
}

std::function<bool(QWidget*, const std::string&)>& TSaveForm::ReplaceHandler()
{
    static std::function<bool(QWidget*, const std::string&)> handler = AskSaveOver;
    return handler;
}

std::string ReplaceQuestion(const std::string& target, int framesLost, const std::string& frameKind)
{
    const std::string name = "\"" + std::filesystem::path(target).filename().string() + "\"";
    // The count leaves out the frame that survives. With framesLost 3 and the kind "page", the
    // text speaks of 4 pages in the file and says that "the other 3 pages are" lost; with 1 it
    // uses the singular.
    if (framesLost <= 0)
        return name + " already exists.\n\nDo you want to replace it?";
    const std::string kind = frameKind.empty() ? std::string("frame") : frameKind;
    const std::string others =
        framesLost == 1 ? "the other " + kind + " is" : "the other " + std::to_string(framesLost) + " " + kind + "s are";
    return name + " holds " + std::to_string(framesLost + 1) + " " + kind +
           "s, and the program holds only the first.\nSaving over it keeps that one alone: " + others +
           " lost.\n\nDo you want to replace it?";
}

bool AskSaveOver(QWidget* parent, const std::string& question)
{
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), QString::fromStdString(question),
                    QMessageBox::Save | QMessageBox::Cancel, parent);
    // The question contains a file name, and plain text keeps characters such as "<" in it from
    // being read as markup.
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Save)->setText("&Save");
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Save;
}

// Keeps a slider and its spin box in step, with factor slider steps to one unit of the spin box.
// Either input ends up in the slider, and the slider's valueChanged alone starts the preview, so a
// value that does not move the slider encodes nothing.
void TSaveForm::linkSpin(QSlider* slider, QSpinBox* spin, int factor)
{
    Guard::Connect(slider, &QSlider::valueChanged, this, [this, spin, factor](int position) {
        // Without the blocker the spin box would report its rounded value and pull the slider
        // back: with factor 21, position 780 shows as 37, which would return as 777.
        const QSignalBlocker block(spin);
        spin->setValue(position / factor);
        spin->setStyleSheet(QString());
        UpdatePreview();
    });
    // An empty edit only turns red; a number moves the slider. The spin box's editor is watched
    // because the spin box itself reports no change for text that is not a number.
    auto* editor = spin->findChild<QLineEdit*>();
    auto changed = [slider, spin, factor](const QString& text) {
        const QString clean = text.trimmed();
        if (clean.isEmpty()) {
            spin->setStyleSheet(QString("QSpinBox { background: %1; }").arg(kLightRed.name()));
            return;
        }
        spin->setStyleSheet(QString());
        bool ok = false;
        const int value = clean.toInt(&ok);
        // Typing 40 with factor 21 moves the slider to 840. Text that is no whole number leaves
        // the slider where it is, and the slider limits a number to its own range.
        if (ok)
            slider->setValue(value * factor);
    };
    if (editor)
        Guard::Connect(editor, &QLineEdit::textChanged, this, changed);
    Guard::Connect(spin, &QSpinBox::valueChanged, this, [slider, spin, factor](int value) {
        spin->setStyleSheet(QString());
        slider->setValue(value * factor);
    });
}

TSaveForm::TSaveForm(QWidget* parent) : QDialog(parent)
{
    SaveForm = this;
    setWindowTitle("Save Options");
    setModal(true);

    TitleSave = new QLabel(this);
    TitleSave->setStyleSheet("QLabel { font-weight: bold; padding: 4px; }");
    Pages = new QTabWidget(this);

    // ADA
    auto* ada = new QWidget;
    ADA_Alpha = new QCheckBox("Save Alpha Channel");
    ADA_Alpha->setChecked(true);
    ADA_Model = new QComboBox;
    for (const char* m : kModels)
        ADA_Model->addItem(m);
    // YCbCr, to go with the JPEG codec preset below; CollectOptions would force this pair in any
    // case.
    ADA_Model->setCurrentIndex(5);
    ADA_Codec = new QComboBox;
    ADA_Codec->addItems({"Standard", "Huffman", "JPEG"});
    ADA_Codec->setCurrentIndex(2);
    ADA_ChannelSize = new QComboBox;
    ADA_ChannelSize->addItems({"8 bit (24 bit RGB)", "16 bit (48 bit RGB)", "32 bit (96 bit RGB)"});
    ADA_JPEGFactor = new QSlider(Qt::Vertical);
    ADA_JPEGFactor->setRange(0, 100);
    ADA_JPEGFactor->setValue(90);
    ADA_JPEGSpin = new QSpinBox;
    ADA_JPEGSpin->setRange(0, 100);
    ADA_JPEGSpin->setValue(90);
    ADA_Progressive = new QCheckBox("Progressive");
    {
        auto* form = new QVBoxLayout(ada);
        form->addWidget(ADA_Alpha);
        form->addWidget(new QLabel("Color Model"));
        form->addWidget(ADA_Model);
        form->addWidget(new QLabel("Codec"));
        form->addWidget(ADA_Codec);
        form->addWidget(new QLabel("Color Channel Size"));
        form->addWidget(ADA_ChannelSize);
        auto* jpeg = new QGroupBox("JPEG Codec");
        auto* row = new QHBoxLayout(jpeg);
        auto* scale = new QVBoxLayout;
        scale->addWidget(new QLabel("100%"));
        scale->addStretch();
        scale->addWidget(new QLabel("0%"));
        row->addLayout(scale);
        row->addWidget(ADA_JPEGFactor);
        auto* right = new QVBoxLayout;
        right->addWidget(new QLabel("Compression Factor"));
        right->addWidget(ADA_JPEGSpin);
        right->addWidget(ADA_Progressive);
        right->addStretch();
        row->addLayout(right);
        form->addWidget(jpeg);
    }
    Pages->addTab(ada, "ADA");

    // JPEG
    auto* jpegPage = new QWidget;
    JPEG_Factor = new QSlider(Qt::Horizontal);
    JPEG_Factor->setRange(0, 100);
    JPEG_Factor->setValue(90);
    JPEG_Spin = new QSpinBox;
    JPEG_Spin->setRange(0, 100);
    JPEG_Spin->setValue(90);
    JPEG_Progressive = new QCheckBox("Progressive");
    {
        auto* form = new QVBoxLayout(jpegPage);
        form->addWidget(new QLabel("Compression Factor"));
        auto* row = new QHBoxLayout;
        row->addWidget(JPEG_Factor);
        row->addWidget(JPEG_Spin);
        row->addWidget(new QLabel("%"));
        form->addLayout(row);
        form->addWidget(JPEG_Progressive);
        form->addStretch();
    }
    Pages->addTab(jpegPage, "JPEG");

    // JPEG 2000
    auto* j2kPage = new QWidget;
    J2K_Factor = new QSlider(Qt::Horizontal);
    // The range is 1 to 100 times 21, matching the spin box through linkSpin's factor; the start
    // value 756 is 36 * 21.
    J2K_Factor->setRange(21, 2100);
    J2K_Factor->setValue(756);
    J2K_Spin = new QSpinBox;
    J2K_Spin->setRange(1, 100);
    J2K_Spin->setValue(36);
    {
        auto* form = new QVBoxLayout(j2kPage);
        form->addWidget(new QLabel("Compression Factor"));
        auto* row = new QHBoxLayout;
        row->addWidget(J2K_Factor);
        row->addWidget(J2K_Spin);
        form->addLayout(row);
        auto* labels = new QHBoxLayout;
        labels->addWidget(new QLabel("Low Quality"));
        labels->addStretch();
        labels->addWidget(new QLabel("Standard Quality"));
        labels->addStretch();
        labels->addWidget(new QLabel("High Quality"));
        form->addLayout(labels);
        form->addStretch();
    }
    Pages->addTab(j2kPage, "JPEG2000");

    // TIFF
    auto* tiffPage = new QWidget;
    TIFFCompression = new QButtonGroup(this);
    TIFF_Alpha = new QCheckBox("Save Alpha Channel");
    TIFF_Alpha->setChecked(true);
    {
        auto* form = new QVBoxLayout(tiffPage);
        auto* box = new QGroupBox("Compression");
        auto* radios = new QVBoxLayout(box);
        for (const auto& c : kCompressions) {
            auto* radio = new QRadioButton(c.caption);
            TIFFCompression->addButton(radio, c.code);
            radios->addWidget(radio);
        }
        // LZW is preset, the same code that CollectOptions falls back to when no button is
        // checked.
        TIFFCompression->button(5)->setChecked(true);
        form->addWidget(box);
        form->addWidget(TIFF_Alpha);
        form->addStretch();
    }
    Pages->addTab(tiffPage, "TIFF");

    SrcImg = new TPreviewView;
    DstImg = new TPreviewView;
    BSave = new QPushButton("Save");
    BSave->setDefault(true);
    BCancel = new QPushButton("Cancel");

    auto* views = new QVBoxLayout;
    views->addWidget(SrcImg);
    views->addWidget(DstImg);
    auto* middle = new QHBoxLayout;
    middle->addWidget(Pages, 1);
    middle->addLayout(views);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BSave);
    buttons->addWidget(BCancel);
    auto* top = new QVBoxLayout(this);
    top->addWidget(TitleSave);
    top->addLayout(middle);
    top->addLayout(buttons);

    // The signals are connected after the start values are set and the tabs added, so building the
    // dialog neither runs pageChanged nor encodes a preview before there is a picture.
    linkSpin(ADA_JPEGFactor, ADA_JPEGSpin, 1);
    linkSpin(JPEG_Factor, JPEG_Spin, 1);
    linkSpin(J2K_Factor, J2K_Spin, 21);
    Guard::Connect(Pages, &QTabWidget::currentChanged, this, &TSaveForm::pageChanged);
    // The boxes are watched through activated, which reports a choice by the user but not
    // setCurrentIndex. CollectOptions can therefore correct a box without starting another
    // preview.
    for (QComboBox* combo : {ADA_Model, ADA_Codec, ADA_ChannelSize})
        Guard::Connect(combo, QOverload<int>::of(&QComboBox::activated), this, [this] { UpdatePreview(); });
    for (QCheckBox* box : {ADA_Alpha, ADA_Progressive, TIFF_Alpha})
        Guard::Connect(box, &QCheckBox::clicked, this, [this] { UpdatePreview(); });
    Guard::Connect(TIFFCompression, &QButtonGroup::idClicked, this, [this] { UpdatePreview(); });
    for (TPreviewView* view : {SrcImg, DstImg}) {
        Guard::Connect(view, &TPreviewView::Pressed, this, [this](QPoint p) { dragStart_ = p; });
        Guard::Connect(view, &TPreviewView::Released, this, [this](QPoint p) {
            // The picture moves on release only, and the moves add up: a press at (10, 10) and a
            // release at (30, 15) shift it by a further (20, 5).
            dragOffset_ += p - dragStart_;
            UpdatePreview();
        });
    }
    Guard::Connect(BSave, &QPushButton::clicked, this, &TSaveForm::saveClicked);
    connect(BCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TSaveForm::~TSaveForm()
{
    // A dialog created later may have taken the pointer over, and it must then stay as it is.
    if (SaveForm == this)
        SaveForm = nullptr;
}

void TSaveForm::SetWriteMode(bool write)
{
    writeMode_ = write;
    BSave->setText(write ? "Save" : "OK");
}

void TSaveForm::SetFileName(const std::string& fileName)
{
    // Both names start equal, so mayWrite asks nothing until a page change gives fileName_ another
    // extension.
    fileName_ = confirmedName_ = fileName;
    refreshTitle();
}

bool TSaveForm::mayWrite()
{
    // The caller asked about the name it gave; a page's extension may aim at any other file.
    if (fileName_ == confirmedName_)
        return true;
    std::error_code ec;
    const int lost = framesLost_ ? framesLost_(fileName_) : 0;
    if (lost == 0 && !std::filesystem::exists(fileName_, ec))
        return true;
    return ReplaceHandler()(this, ReplaceQuestion(fileName_, lost, frameKind_));
}

void TSaveForm::SetFormat(int saveCode)
{
    const int page = pageOfCode(saveCode);
    if (page >= 0) {
        // Changing the tab fires pageChanged, which would replace the file name's extension and
        // run a preview. The flag suppresses both, so a format can be set before the picture is.
        settingFormat_ = true;
        Pages->setCurrentIndex(page);
        settingFormat_ = false;
    }
    // Stored even for a code without a page; WriteFile then throws for it in write mode, and the
    // title shows the bare file name.
    saveCode_ = saveCode;
    refreshTitle();
}

void TSaveForm::refreshTitle()
{
    const int page = pageOfCode(saveCode_);
    const QString name = QString::fromStdString(fileName_);
    TitleSave->setText(page >= 0 ? QString(kPages[page].formatName) + " - " + name : name);
}

void TSaveForm::SetImage(const TGraphic& graphic)
{
    picture_ = TBitmap();
    graphic.AssignTo(picture_);
    // The picture is converted once here, so each preview just draws this copy at the current
    // offset.
    drawCopy_ = picture_.ToQImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage before = whiteImage();
    {
        QPainter painter(&before);
        painter.drawImage(0, 0, drawCopy_);
    }
    SrcImg->SetImage(before);
    // Until a control changes or the picture is dragged, the lower view shows the picture as it
    // is, not encoded.
    DstImg->SetImage(before.copy());
}

void TSaveForm::CollectOptions()
{
    switch (Pages->currentIndex()) {
    case 0:
        // Repeats until the three boxes agree, since correcting one can break a rule already
        // checked. With RGB, 16 bit and JPEG, the first pass accepts the size but switches the
        // model to YCbCr, the second resets the size to 8 bit, and the third passes both checks.
        for (;;) {
            options_.Preview = preview_ ? 1 : 0;
            options_.setDescriptorInt(44, kChannelBits[std::max(0, ADA_ChannelSize->currentIndex())]);
            const int model = ADA_Model->currentIndex() + 1;
            options_.setDescriptorInt(36, model);
            // 16 and 32 bits a channel exist only for RGB and CMY.
            if (model != 3 && model != 4 && ADA_ChannelSize->currentIndex() != 0) {
                ADA_ChannelSize->setCurrentIndex(0);
                continue;
            }
            const int codec = kCodecs[std::max(0, ADA_Codec->currentIndex())];
            options_.setDescriptorInt(0, codec);
            // The ADA JPEG codec always codes YCbCr.
            if (codec == 5 && ADA_Model->currentIndex() != 5) {
                ADA_Model->setCurrentIndex(5);
                continue;
            }
            break;
        }
        options_.JPEGQuality = uint8_t(ADA_JPEGFactor->value());
        options_.JPEGProgressive = ADA_Progressive->isChecked() ? 1 : 0;
        options_.AdaAlpha = ADA_Alpha->isChecked() ? 1 : 0;
        break;
    case 1:
        options_.Preview = preview_ ? 1 : 0;
        options_.JPEGQuality = uint8_t(JPEG_Factor->value());
        options_.JPEGProgressive = JPEG_Progressive->isChecked() ? 1 : 0;
        break;
    case 2:
        options_.J2KRate = J2KRateText(J2K_Factor->value());
        break;
    default:
        break;
    }
    // The TIFF choices are stored whichever page is open. checkedId is -1 when no button is
    // checked, and code 5 is used then.
    options_.TIFFCompressionCode = TIFFCompression->checkedId() > 0 ? TIFFCompression->checkedId() : 5;
    options_.TIFFNoAlpha = TIFF_Alpha->isChecked() ? 0 : 1;
}

void TSaveForm::WriteFile(TBitmap& bitmap)
{
    // The options are collected on every call, so the writer sees the current state of the
    // controls, and preview_ has to be set before the call.
    CollectOptions();
    if (preview_) {
        switch (saveCode_) {
        case 1: TImages::WriteADA(fileName_, bitmap, options_); break;
        case 3: TImages::WriteJPEG(fileName_, bitmap, options_); break;
        // An emptied bitmap is the sign for UpdatePreview that there is no result to show.
        default: bitmap = TBitmap(); break;  // JPEG 2000 and TIFF have no preview
        }
        return;
    }
    // The writers are given the temporary path instead of the target, so an exception from one of
    // them, or from an unknown code, comes before the target is replaced.
    SafeWriteFile(fileName_, [&](const std::filesystem::path& temporary) {
        switch (saveCode_) {
        case 1: TImages::WriteADA(temporary.string(), bitmap, options_); break;
        case 3: TImages::WriteJPEG(temporary.string(), bitmap, options_); break;
        case 4: TImages::WriteJPEG2000(temporary.string(), bitmap, options_); break;
        case 6: TImages::WriteTIFF(temporary.string(), bitmap, options_); break;
        default: throw Exception("Unsupported file format");
        }
    });
}

void TSaveForm::UpdatePreview()
{
    QImage before = whiteImage();
    {
        QPainter painter(&before);
        painter.drawImage(dragOffset_, drawCopy_);
    }
    SrcImg->SetImage(before);
    // The encoder gets the crop as seen, already blended over white and without an alpha channel,
    // so the lower view differs from the upper one just by the effect of the writer.
    work_.FromQImage(before.convertToFormat(QImage::Format_RGB888));
    preview_ = true;
    try {
        WriteFile(work_);
    } catch (const Exception&) {
        work_ = TBitmap();  // a writer that cannot preview leaves the "after" view empty
    }
    // Reset so that a later WriteFile or CollectOptions works for a real save again.
    preview_ = false;
    DstImg->SetImage(work_.Empty() ? QImage() : work_.ToQImage());
}

void TSaveForm::pageChanged(int page)
{
    // Tab changes made by SetFormat are ignored, as is the index -1 that a tab widget reports when
    // it has no current page.
    if (settingFormat_ || page < 0 || page > 3)
        return;
    saveCode_ = kPages[page].code;
    // Only the last extension is exchanged: "a.b.jpg" becomes "a.b.tif". An empty name stays empty
    // instead of turning into a bare extension.
    if (!fileName_.empty())
        fileName_ = std::filesystem::path(fileName_).replace_extension(kPages[page].extension).string();
    refreshTitle();
    UpdatePreview();
}

void TSaveForm::saveClicked()
{
    // Outside write mode no file is touched; the caller reads the result from Options once the
    // dialog is accepted.
    if (!writeMode_) {
        CollectOptions();
        accept();
        return;
    }
    // If the user keeps the existing file, the dialog stays open with the choices intact.
    if (!mayWrite())
        return;
    try {
        // The cursor object lives inside the try block, so the normal cursor is back before the
        // error handler shows its message.
        WaitCursor wait;
        preview_ = false;
        // WriteFile takes a bitmap it may change, so it is given a local one and picture_ remains
        // for another attempt after a failure.
        TBitmap full = picture_;
        WriteFile(full);
    } catch (const std::exception& e) {
        ErrorHandler()(this, e.what());
        return;
    }
    accept();
}

void InstallSaveDialog()
{
    TImages::SetSaveDialog([](TSaveDialogRequest& request) {
        TSaveForm form(QApplication::activeWindow());
        // The name goes in before the format, and SetFormat leaves it alone, so the dialog opens
        // with exactly the target the caller asked about.
        form.SetFileName(request.FileName);
        form.SetFormat(request.SaveCode);
        form.SetCarried(request.Carried);
        form.SetFramesLost(request.FramesLost, request.FrameKind);
        form.SetImage(request.Bitmap);
        // Cancel or closing the window: nothing was written, and the caller must not say so.
        if (form.exec() != QDialog::Accepted)
            return false;
        // Handed back because a page change may have given the file another extension than the one
        // requested.
        request.FileName = form.FileName();
        return true;
    });
}
