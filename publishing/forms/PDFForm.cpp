/*
 * Builds and runs a wizard that collects PDF settings over several pages and then performs the
 * export on its last page. Next and Back change the page index, and showPage then brings the title
 * and buttons into line with it. Entering the last page starts runExport, which gathers the
 * widgets' state into one options record and hands it with the image paths to Exporter. The export
 * runs inside the click handler and pumps events from its progress callback, so exporting_ blocks
 * closing meanwhile. A failure reopens the way back for another try.
 */
#include "publishing/forms/PDFForm.h"

#include "widgets/Guard.h"
#include "widgets/UFolders.h"
#include "widgets/controls/ClrPanel.h"
#include "widgets/controls/ColorBtns.h"
#include "widgets/controls/ProCtrls.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <filesystem>

namespace {

// Reads the bytes as UTF-8, the encoding that toStdString uses on the way back.
QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr int kPanelHeight = 72;
constexpr int kDialogWidth = 460;

// The header picture: a deep blue band that the white title stands on.
QPixmap headerPicture(int w, int h)
{
    QPixmap pixmap(w, h);
    QPainter p(&pixmap);
    QLinearGradient g(0, 0, w, 0);
    g.setColorAt(0, QColor(10, 30, 90));
    g.setColorAt(1, QColor(60, 110, 190));
    p.fillRect(0, 0, w, h, g);
    // A page outline at the right: the document the wizard makes.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 170), 2));
    // In the 460 by 72 header the outline starts at x = 460 - 34 - 22 = 404 and y = (72 - 44) / 2
    // = 14. Its five points leave the top right corner cut off by 10 pixels.
    const int pw = 34, ph = 44, x = w - pw - 22, y = (h - ph) / 2;
    p.drawPolygon(QPolygon({QPoint(x, y), QPoint(x + pw - 10, y), QPoint(x + pw, y + 10), QPoint(x + pw, y + ph),
                            QPoint(x, y + ph)}));
    p.setFont(QFont(p.font().family(), 8, QFont::Bold));
    p.drawText(QRect(x, y + 14, pw, ph - 14), Qt::AlignCenter, "PDF");
    return pixmap;
}

// A page's index is the order in which it is added. The constructor must therefore create the
// pages in the order of the pg constants and of the titles in showPage, since navigation works by
// index alone.
QWidget* newPage(QStackedWidget* pages, const char* name)
{
    auto* page = new QWidget(pages);
    page->setObjectName(name);
    pages->addWidget(page);
    return page;
}

}  // namespace

// Sets the starting values of the widgets first and connects the signals last, so none of these
// handlers runs on a half-built form. For the same reason nothing has reacted to the starting
// values by the end, and the closing calls bring the dependent controls into line.
TPDFForm::TPDFForm(QWidget* parent) : QDialog(parent), DocumentsFolder(TFolders::GetMyDocuments())
{
    setObjectName("PDFForm");
    setWindowTitle("Create PDF Document");
    setFixedSize(kDialogWidth, 400);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    InfoPanel = new QWidget(this);
    InfoPanel->setObjectName("InfoPanel");
    InfoPanel->setFixedHeight(kPanelHeight);
    // The picture and the text overlap, so InfoPanel has no layout. The text label is created
    // after the picture and so lies above it; showPage gives it its position.
    ImageTitle = new QLabel(InfoPanel);
    ImageTitle->setObjectName("ImageTitle");
    ImageTitle->setGeometry(0, 0, kDialogWidth, kPanelHeight);
    ImageTitle->setPixmap(headerPicture(kDialogWidth, kPanelHeight));
    InfoLabel = new QLabel(InfoPanel);
    InfoLabel->setObjectName("InfoLabel");
    InfoLabel->setWordWrap(true);
    InfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont bold = InfoLabel->font();
    bold.setBold(true);
    InfoLabel->setFont(bold);
    InfoLabel->setStyleSheet("color: white; background: transparent;");
    layout->addWidget(InfoPanel);

    Pages = new QStackedWidget(this);
    Pages->setObjectName("Pages");
    layout->addWidget(Pages, 1);

    // "PDFType"
    {
        QWidget* page = newPage(Pages, "PDFType");
        auto* v = new QVBoxLayout(page);
        v->setContentsMargins(32, 24, 24, 12);
        RSlideShow = new QRadioButton("Create a PDF slide show", page);
        RAll = new QRadioButton("Create one PDF file containing all images", page);
        ROne = new QRadioButton("Create one PDF file for each image", page);
        RSlideShow->setObjectName("RSlideShow");
        RAll->setObjectName("RAll");
        ROne->setObjectName("ROne");
        // Radio buttons with the same parent exclude one another, so exactly one kind is chosen
        // from the start. NextClick, BackClick and exportOptions rely on that.
        RSlideShow->setChecked(true);
        for (QRadioButton* r : {RSlideShow, RAll, ROne})
            v->addWidget(r);
        v->addStretch();
    }
    // "SelectImages"
    {
        QWidget* page = newPage(Pages, "SelectImages");
        auto* v = new QVBoxLayout(page);
        v->setContentsMargins(24, 20, 24, 12);
        auto* more = new QHBoxLayout;
        more->setSpacing(0);
        more->addWidget(new QLabel("Click ", page));
        // The link has no real target: clicking it makes the label emit linkActivated, which is
        // connected to MoreImagesClick below.
        MoreImages = new QLabel("<a href=\"more\" style=\"color:#0000ff\">here</a>", page);
        MoreImages->setObjectName("MoreImages");
        MoreImages->setCursor(ProCursor(crProHandPoint));
        more->addWidget(MoreImages);
        more->addWidget(new QLabel(" to browse for more images.", page));
        more->addStretch();
        v->addLayout(more);
        v->addSpacing(16);
        auto* location = new QGroupBox("Filename and Location", page);
        auto* g = new QVBoxLayout(location);
        g->addWidget(new QLabel("Type name and location for the output file.", location));
        auto* row = new QHBoxLayout;
        Path = new QLineEdit(location);
        Path->setObjectName("Path");
        BBrowse = new QPushButton("Browse...", location);
        BBrowse->setObjectName("BBrowse");
        row->addWidget(Path, 1);
        row->addWidget(BBrowse);
        g->addLayout(row);
        v->addWidget(location);
        v->addStretch();
    }
    // "PDFOptions"
    {
        QWidget* page = newPage(Pages, "PDFOptions");
        auto* v = new QVBoxLayout(page);
        v->setContentsMargins(24, 16, 24, 12);
        CompressionGroup = new QGroupBox("Compression", page);
        CompressionGroup->setObjectName("CompressionGroup");
        auto* c = new QVBoxLayout(CompressionGroup);
        CompressionFlate = new QRadioButton("Flate", CompressionGroup);
        CompressionJPEG = new QRadioButton("JPEG", CompressionGroup);
        CompressionJPEG->setChecked(true);
        c->addWidget(CompressionFlate);
        c->addWidget(CompressionJPEG);
        v->addWidget(CompressionGroup);
        JPEGQuality = new QGroupBox("JPEG Quality", page);
        JPEGQuality->setObjectName("JPEGQuality");
        auto* q = new QHBoxLayout(JPEGQuality);
        JPEGMin = new QLabel("0%", JPEGQuality);
        JPEG_Factor = new QSlider(Qt::Horizontal, JPEGQuality);
        JPEG_Factor->setObjectName("JPEG_Factor");
        // The slider and the spin box need the same range and the same starting value. Each is set
        // from the other, and a narrower range on one side would clamp the other's number.
        JPEG_Factor->setRange(0, 100);
        JPEG_Factor->setValue(90);
        JPEGMax = new QLabel("100%", JPEGQuality);
        JPEG_FactorSpin = new QSpinBox(JPEGQuality);
        JPEG_FactorSpin->setObjectName("JPEG_FactorSpin");
        JPEG_FactorSpin->setRange(0, 100);
        JPEG_FactorSpin->setValue(90);
        JPEGPercent = new QLabel("%", JPEGQuality);
        q->addWidget(JPEGMin);
        q->addWidget(JPEG_Factor, 1);
        q->addWidget(JPEGMax);
        q->addSpacing(8);
        q->addWidget(JPEG_FactorSpin);
        q->addWidget(JPEGPercent);
        v->addWidget(JPEGQuality);
        v->addStretch();
    }
    // "SlideShowOptions"
    {
        QWidget* page = newPage(Pages, "SlideShowOptions");
        auto* grid = new QGridLayout(page);
        grid->setContentsMargins(16, 10, 16, 8);
        auto* advance = new QGroupBox("Advance", page);
        auto* a = new QVBoxLayout(advance);
        // These two have the group box as parent and so form their own exclusive pair, apart from
        // the buttons on the other pages.
        RManual = new QRadioButton("Manual", advance);
        RAuto = new QRadioButton("Automatic", advance);
        RManual->setObjectName("RManual");
        RAuto->setObjectName("RAuto");
        RAuto->setChecked(true);
        Label1 = new QLabel("Display slide for (seconds):", advance);
        Label1->setObjectName("Label1");
        Sec = new QSpinBox(advance);
        Sec->setObjectName("Sec");
        Sec->setRange(0, 99999);
        Sec->setValue(2);
        a->addWidget(RManual);
        a->addWidget(RAuto);
        a->addWidget(Label1);
        a->addWidget(Sec);
        a->addStretch();
        grid->addWidget(advance, 0, 0);

        auto* misc = new QGroupBox("Miscellaneous", page);
        auto* m = new QVBoxLayout(misc);
        auto* colourRow = new QHBoxLayout;
        colourRow->addWidget(new QLabel("Background Color:", misc));
        BkColor = new TColorPanel(misc);
        BkColor->setObjectName("BkColor");
        BkColor->SetColor(clBlack);
        BkColor->setFixedSize(40, 20);
        BkColor->setCursor(ProCursor(crProHandPoint));
        colourRow->addWidget(BkColor);
        colourRow->addStretch();
        m->addLayout(colourRow);
        CRepeat = new QCheckBox("Repeat Slideshow", misc);
        CRepeat->setObjectName("CRepeat");
        CRepeat->setChecked(true);
        m->addWidget(CRepeat);
        m->addStretch();
        grid->addWidget(misc, 0, 1);

        auto* transition = new QGroupBox("Transition", page);
        auto* t = new QHBoxLayout(transition);
        CTransition = new QCheckBox("Transition", transition);
        CTransition->setObjectName("CTransition");
        CTransition->setChecked(true);
        Effect = new QLabel("Effect:", transition);
        Effect->setObjectName("Effect");
        TransitionType = new QComboBox(transition);
        TransitionType->setObjectName("TransitionType");
        // The items are added in array order because exportOptions passes on the selected index,
        // not the text.
        for (const char* name : PDFTransitionNames)
            TransitionType->addItem(name);
        TransitionType->setCurrentIndex(0);
        t->addWidget(CTransition);
        t->addSpacing(16);
        t->addWidget(Effect);
        t->addWidget(TransitionType, 1);
        grid->addWidget(transition, 1, 0, 1, 2);
    }
    // "Finish"
    {
        QWidget* page = newPage(Pages, "Finish");
        auto* v = new QVBoxLayout(page);
        v->setContentsMargins(24, 16, 24, 12);
        ProgressLabel = new QLabel("Processing...", page);
        ProgressLabel->setObjectName("ProgressLabel");
        ProgressBar = new QProgressBar(page);
        ProgressBar->setObjectName("ProgressBar");
        ProgressBar->setValue(0);
        BLaunch = new QPushButton("Launch PDF", page);
        BLaunch->setObjectName("BLaunch");
        // Stays disabled until runExport has succeeded and Path holds the finished result.
        BLaunch->setEnabled(false);
        Report = new QPlainTextEdit(page);
        Report->setObjectName("Report");
        Report->setReadOnly(true);
        Report->hide();
        v->addWidget(ProgressLabel);
        v->addWidget(ProgressBar);
        auto* row = new QHBoxLayout;
        row->addWidget(BLaunch);
        row->addStretch();
        v->addLayout(row);
        v->addWidget(Report, 1);
        v->addStretch();
    }

    ButtonsPanel = new QWidget(this);
    ButtonsPanel->setObjectName("ButtonsPanel");
    auto* buttons = new QHBoxLayout(ButtonsPanel);
    buttons->setContentsMargins(12, 8, 12, 10);
    Back = new QPushButton("< &Back", ButtonsPanel);
    Next = new QPushButton("&Next >", ButtonsPanel);
    Cancel = new QPushButton("&Cancel", ButtonsPanel);
    Back->setObjectName("Back");
    Next->setObjectName("Next");
    Cancel->setObjectName("Cancel");
    Back->setEnabled(false);
    Next->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(Back);
    buttons->addWidget(Next);
    buttons->addSpacing(8);
    buttons->addWidget(Cancel);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    layout->addWidget(ButtonsPanel);

    // On "Finish" the button closes the wizard instead of moving on.
    Guard::Connect(Next, &QPushButton::clicked, this, [this] {
        if (Pages->currentIndex() == pgFinish)
            accept();
        else
            NextClick();
    });
    Guard::Connect(Back, &QPushButton::clicked, this, &TPDFForm::BackClick);
    Guard::Connect(Cancel, &QPushButton::clicked, this, &TPDFForm::reject);
    // The signal carries the link text, which the handler has no use for; the lambda drops it.
    Guard::Connect(MoreImages, &QLabel::linkActivated, this, [this] { MoreImagesClick(); });
    Guard::Connect(BBrowse, &QPushButton::clicked, this, &TPDFForm::BBrowseClick);
    Guard::Connect(BLaunch, &QPushButton::clicked, this, &TPDFForm::BLaunchClick);
    // Choosing one button unchecks the other, so RClick runs twice for one click. It only reads
    // the state and sets it again, so the second run changes nothing.
    Guard::Connect(RManual, &QRadioButton::toggled, this, &TPDFForm::RClick);
    Guard::Connect(RAuto, &QRadioButton::toggled, this, &TPDFForm::RClick);
    Guard::Connect(BkColor, &TColorPanel::clicked, this, &TPDFForm::BkColorMouseUp);
    // Watching one button is enough: with two exclusive choices, JPEG toggles whenever the
    // selection changes.
    Guard::Connect(CompressionJPEG, &QRadioButton::toggled, this, &TPDFForm::CompressionGroupClick);
    Guard::Connect(JPEG_Factor, &QSlider::valueChanged, this, &TPDFForm::JPEG_FactorChange);
    // The spin box itself stays quiet while its text is empty: its editor reports that.
    Guard::Connect(JPEG_FactorSpin->findChild<QLineEdit*>(), &QLineEdit::textChanged, this,
                   &TPDFForm::JPEG_FactorSpinChange);
    Guard::Connect(JPEG_FactorSpin, &QSpinBox::valueChanged, this, &TPDFForm::JPEG_FactorSpinChange);
    Guard::Connect(CTransition, &QCheckBox::toggled, this, &TPDFForm::CTransitionClick);

    // As the form's creation does: the first page, and the advance controls set.
    showPage();
    RClick();
}

TPDFForm::~TPDFForm() = default;

// The path is both key and value; the export and the image picker work from the keys.
void TPDFForm::AddImageFile(const std::string& path) { ImageList.SetValue(path, path); }

void TPDFForm::AddImageFiles(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths)
        AddImageFile(path);
}

// Reads the current index, so it must be called after setCurrentIndex. It sets every button
// afresh, which also clears the "Abort" caption and the enabled Back button that a failed export
// leaves behind.
void TPDFForm::showPage()
{
    static const char* const titles[] = {"Select the type of PDF you would like to create:",
                                         "Select the images from which you would like to create PDF file.",
                                         "Image Compression...", "Slide show options.",
                                         "The wizard is creating your PDF files."};
    const int page = Pages->currentIndex();
    InfoLabel->setGeometry(24, page == pgSelectImages ? 22 : 30, 361, 40);
    InfoLabel->setText(titles[page]);
    Back->setEnabled(page != pgPDFType);
    // The buttons are locked before the export begins, because its progress callback processes
    // events and a click could otherwise change the page in the middle of a run. runExport enables
    // Next again when it is done.
    if (page == pgFinish) {
        Back->setEnabled(false);
        Cancel->setEnabled(false);
        Next->setText("Finish");
        Next->setEnabled(false);
    } else {
        Cancel->setEnabled(true);
        Next->setText("&Next >");
        Next->setEnabled(true);
    }
}

// Stores what the page being left has to pass on, then picks the next page. The order at the end
// matters: the index changes first, showPage locks the buttons for the last page, and only then
// does the export start.
void TPDFForm::NextClick()
{
    const int page = Pages->currentIndex();
    if (page == pgFinish)
        return;
    if (page == pgPDFOptions) {
        // exportOptions takes the quality and the image kind from these stored values, not from
        // the widgets. Each way forward to the export passes this page, so they are up to date by
        // then.
        Exporter.PDF.JPEGQuality = JPEG_Factor->value();
        imageKind_ = CompressionJPEG->isChecked() ? 1 : 0;
    }
    // The output path is proposed again each time the first page is left, so a path typed earlier
    // is replaced after going back that far. One file per image needs only a folder; the other
    // kinds need a file name, and "Trip.jpg" becomes "Trip.pdf". Folder and name are joined as
    // they stand, so DocumentsFolder has to end with a separator.
    if (page == pgPDFType) {
        if (ROne->isChecked())
            Path->setText(qs(DocumentsFolder));
        else
            Path->setText(qs(DocumentsFolder + std::filesystem::path(saveFileName_).replace_extension(".pdf").string()));
    }
    int next = page + 1;
    // Only a slide show visits its options page; for the other two kinds the step goes from image
    // compression straight to the export.
    if (page == pgPDFOptions && !RSlideShow->isChecked())
        next = pgFinish;
    Pages->setCurrentIndex(next);
    showPage();
    if (next == pgFinish)
        runExport();
}

// Stores nothing: the widgets of the page being left keep their values and are read again on the
// next way forward.
void TPDFForm::BackClick()
{
    int page = Pages->currentIndex();
    if (page == pgPDFType)
        return;
    --page;
    // Coming back from "Finish" after a failure skips the slide-show page the way forward did.
    if (page == pgSlideShowOptions && !RSlideShow->isChecked())
        page = pgPDFOptions;
    Pages->setCurrentIndex(page);
    showPage();
}

TPDFExportOptions TPDFForm::exportOptions() const
{
    TPDFExportOptions o;
    // The last kind is chosen by elimination, when neither of the other two buttons is checked.
    o.Kind = RSlideShow->isChecked() ? pkSlideShow : RAll->isChecked() ? pkAllImages : pkOnePerImage;
    o.Path = Path->text().toStdString();
    o.DocumentsFolder = DocumentsFolder;
    o.ImageKind = imageKind_;
    o.JPEGQuality = Exporter.PDF.JPEGQuality;
    o.AutoAdvance = RAuto->isChecked();
    o.Seconds = Sec->value();
    o.Background = BkColor->Color();
    o.Repeat = CRepeat->isChecked();
    o.UseTransition = CTransition->isChecked();
    o.Transition = TransitionType->currentIndex();
    return o;
}

// Runs to the end before returning. The flag set first makes reject ignore attempts to close while
// events are processed during the run, and it is cleared last, after the buttons are usable again.
void TPDFForm::runExport()
{
    exporting_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ProgressLabel->setText("Processing...");
    Report->clear();
    Report->hide();
    BLaunch->setEnabled(false);
    const std::vector<std::string> files = ImageList.Keys();
    // The upper limit is at least 1, since a range of 0 to 0 would turn the bar into a busy
    // indicator when the list is empty.
    ProgressBar->setRange(0, std::max<int>(1, int(files.size())));
    ProgressBar->setValue(0);
    // Lets the last page and the emptied bar appear before the long call below.
    QApplication::processEvents();
    // The callback's second argument is not needed, because the range was already set from the
    // number of files. The callback is removed after the run, so Exporter does not keep a pointer
    // to this form.
    Exporter.Progress = [this](int done, int) {
        ProgressBar->setValue(done);
        QApplication::processEvents();
    };
    const TPDFExportOptions options = exportOptions();
    result_ = Exporter.Run(files, options);
    Exporter.Progress = nullptr;

    QStringList report;
    // Skipped files are listed after a success as well as after a failure, so a finished export
    // can still show a report.
    for (const std::string& line : result_.Skipped)
        report << qs("Skipped " + line);
    if (result_.Succeeded) {
        ProgressLabel->setText("Done.");
        // From here on the field shows the path the export returned, and BLaunchClick opens what
        // the field holds.
        Path->setText(qs(result_.Path));
        BLaunch->setEnabled(true);
    } else {
        // The wizard stays open: the reason is shown, and Back leads to the options to try again.
        ProgressLabel->setText("Error");
        // The reason for the failure goes above the skipped files.
        report.prepend(qs(result_.Error));
        Next->setText("Abort");
        Back->setEnabled(true);
    }
    if (!report.isEmpty()) {
        Report->setPlainText(report.join('\n'));
        Report->show();
    }
    Next->setEnabled(true);
    QApplication::restoreOverrideCursor();
    exporting_ = false;
}

// The Cancel button, the Escape key and closing the window all arrive here. While an export runs
// the request is dropped and the dialog stays open.
void TPDFForm::reject()
{
    Guard::Run(this, [&] {
        if (!exporting_)
            QDialog::reject();
    });
}

void TPDFForm::MoreImagesClick()
{
    if (!SelectImages)
        return;
    // The picker fills a separate dictionary, so the current list stays as it was unless the
    // picker returns true. With no picker assigned, the link does nothing.
    TDictionary result;
    if (SelectImages(ImageList.Keys(), result))
        ImageList.Assign(result);
}

void TPDFForm::BBrowseClick()
{
    if (ROne->isChecked()) {
        const QString folder = QFileDialog::getExistingDirectory(this, "Select folder", Path->text());
        // The folder is kept with a closing slash, so "C:/Out" becomes "C:/Out/". A cancelled
        // dialog returns an empty string and leaves the path alone.
        if (!folder.isEmpty())
            Path->setText(folder.endsWith('/') ? folder : folder + "/");
        return;
    }
    QFileDialog dialog(this, "Save As");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter("Adobe PDF Files (*.pdf)");
    dialog.setDefaultSuffix("pdf");
    const std::filesystem::path current = Path->text().toStdString();
    if (current.has_parent_path())
        dialog.setDirectory(qs(current.parent_path().string()));
    // A path such as "/docs/" has no file name, so the remembered one is offered; "/docs/a.pdf"
    // opens "/docs" with "a.pdf" selected.
    dialog.selectFile(qs(current.has_filename() ? current.filename().string() : saveFileName_));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const std::string chosen = dialog.selectedFiles().first().toStdString();
    // Remembering the name lets NextClick propose it again, though in DocumentsFolder and not in
    // the folder chosen here.
    saveFileName_ = std::filesystem::path(chosen).filename().string();
    Path->setText(qs(chosen));
}

void TPDFForm::BLaunchClick() { ShellOpenFile(Path->text().toStdString()); }

void TPDFForm::RClick()
{
    const bool timed = RAuto->isChecked();
    Sec->setEnabled(timed);
    Label1->setEnabled(timed);
}

void TPDFForm::BkColorMouseUp()
{
    const QColor chosen = QColorDialog::getColor(ToQColor(BkColor->Color()), this, "Color");
    // A cancelled colour dialog returns an invalid colour, and the panel then keeps the one it
    // had.
    if (chosen.isValid())
        BkColor->SetColor(FromQColor(chosen));
}

void TPDFForm::CompressionGroupClick()
{
    const bool jpeg = CompressionJPEG->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{JPEGQuality, JPEG_Factor, JPEG_FactorSpin, JPEGMin, JPEGMax, JPEGPercent})
        w->setEnabled(jpeg);
}

// The two controls update each other without looping: the slider at 75 sets the box to 75, whose
// handler sets the slider to 75 again, and an unchanged value emits no signal.
void TPDFForm::JPEG_FactorChange() { JPEG_FactorSpin->setValue(JPEG_Factor->value()); }

// Runs for changes of the editor's text as well as of the value. While the box is empty the slider
// keeps its last number, and NextClick reads the slider, so an empty box never reaches the export.
void TPDFForm::JPEG_FactorSpinChange()
{
    QPalette palette = JPEG_FactorSpin->palette();
    if (JPEG_FactorSpin->cleanText().isEmpty()) {
        // The number holds blue, green and red from the high byte down, so this is a light red
        // that marks the empty box.
        palette.setColor(QPalette::Base, ToQColor(0xA0A0FF));
    } else {
        JPEG_Factor->setValue(JPEG_FactorSpin->value());
        // Takes the normal colour from the application's palette, since the box's own may still be
        // the red one.
        palette.setColor(QPalette::Base, QApplication::palette().color(QPalette::Base));
    }
    JPEG_FactorSpin->setPalette(palette);
}

// Switching transitions off keeps the selected effect, so switching them on again brings it back.
// exportOptions passes on both the switch and the index.
void TPDFForm::CTransitionClick()
{
    const bool on = CTransition->isChecked();
    TransitionType->setEnabled(on);
    Effect->setEnabled(on);
}
