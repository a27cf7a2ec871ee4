/*
 * Runs a batch conversion on a worker thread while the dialog stays responsive. Start checks the
 * folder, asks its questions and launches the worker, which reports only through the atomics
 * progress_ and runDone_. TimerTimer polls these on the GUI thread, joins the worker when it is
 * done and turns the Convert button into Finish. Finish stores the settings and accepts; closing
 * by another way goes through done, which first stops and joins the worker. The questions are
 * replaceable callbacks, so Start can run without the built-in dialogs.
 */
#include "shell/UConvertTo.h"

#include "platform/classlib/Registry.h"
#include "widgets/MessageText.h"
#include "shell/USave.h"
#include "widgets/Guard.h"
#include "widgets/UFolders.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}

TConvertForm::TConvertForm(QWidget* parent, const std::string& defaultFolder) : QDialog(parent)
{
    setObjectName("ConvertForm");
    setWindowTitle("Batch Convert");
    resize(560, 320);
    // hardware_concurrency may return 0 when the count is unknown; at least one thread is kept.
    Threads = int(std::max(1u, std::thread::hardware_concurrency()));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Output folder:", this));
    auto* dirRow = new QHBoxLayout;
    Directory = new QLineEdit(this);
    Browse = new QPushButton("Browse", this);
    dirRow->addWidget(Directory, 1);
    dirRow->addWidget(Browse);
    layout->addLayout(dirRow);
    layout->addWidget(new QLabel("Convert to:", this));
    Filter = new QComboBox(this);
    layout->addWidget(Filter);
    Progress = new QProgressBar(this);
    layout->addWidget(Progress);
    Report = new QPlainTextEdit(this);
    Report->setReadOnly(true);
    Report->setPlaceholderText("Files that could not be converted are listed here.");
    layout->addWidget(Report, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    BOK = new QPushButton("Convert", this);
    BCancel = new QPushButton("Cancel", this);
    row->addWidget(BOK);
    row->addWidget(BCancel);
    layout->addLayout(row);
    Timer = new QTimer(this);
    Timer->setInterval(1);

    TRegIniFile settings;
    std::string dir = settings.ReadString("App", "ConvertDir", "");
    Directory->setText(qs(dir.empty() ? defaultFolder : dir));

    ShowMessage = [this](const std::string& text) { ShowTextMessage(this, windowTitle(), text); };
    // The options are written only when the form is accepted; a false return makes CollectOptions
    // fail and Start give up before anything runs.
    AskOptions = [this](const std::string& first, int saveCode, TBitmap& picture, TSaveOptions& options) {
        TSaveForm form(this);
        form.SetWriteMode(false);
        form.SetFileName(first);
        form.SetFormat(saveCode);
        form.SetImage(picture);
        if (form.exec() != QDialog::Accepted)
            return false;
        options = form.Options();
        return true;
    };
    AskReplace = [this](const std::string& first, int count) {
        QMessageBox box(QMessageBox::Question, windowTitle(), qs(ReplaceQuestion(first, count)), QMessageBox::NoButton, this);
        // The text holds a file name, which automatic format detection could take for markup.
        box.setTextFormat(Qt::PlainText);
        QPushButton* replace = box.addButton("Replace", QMessageBox::DestructiveRole);
        QPushButton* skip = box.addButton("Skip existing", QMessageBox::AcceptRole);
        QPushButton* cancel = box.addButton("Cancel", QMessageBox::RejectRole);
        // Enter skips, so existing files are replaced only by a deliberate choice; Escape or
        // closing the box counts as Cancel.
        box.setDefaultButton(skip);
        box.setEscapeButton(cancel);
        box.exec();
        return box.clickedButton() == replace ? TReplaceAnswer::Replace
               : box.clickedButton() == skip  ? TReplaceAnswer::Skip
                                              : TReplaceAnswer::Cancel;
    };
    Guard::Connect(Browse, &QPushButton::clicked, this, [this] {
        const QString d = QFileDialog::getExistingDirectory(this, "Output folder", Directory->text());
        // An empty result means the folder dialog was cancelled, and the old text stays.
        if (!d.isEmpty())
            Directory->setText(d.endsWith('/') ? d : d + "/");
    });
    Guard::Connect(BOK, &QPushButton::clicked, this, [this] {
        if (finished_)
            finishClick();
        else
            Start();
    });
    Guard::Connect(BCancel, &QPushButton::clicked, this, [this] { reject(); });
    Guard::Connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
}

// With count 3 the text reads "a.png" already exists, and 2 other output files exist in the output
// folder. The first file is named, so the number given is count - 1, and count 2 takes the
// singular.
std::string TConvertForm::ReplaceQuestion(const std::string& first, int count)
{
    std::string text = "\"" + first + "\" already exists";
    if (count > 1)
        text += ", and " + std::to_string(count - 1) + (count == 2 ? " other output file exists" : " other output files exist");
    return text + " in the output folder.\n\n" +
           (count > 1 ? "Replace them, skip them, or cancel?" : "Replace it, skip it, or cancel?");
}

// Destroying a std::thread that is still joinable ends the program, so the worker is joined before
// the members go.
TConvertForm::~TConvertForm() { stopWorker(); }

// Fills the list with the names of the name and mask pairs, ending at the first empty mask. A list
// index is thus also the pair index that Start hands to FilterMask.
void TConvertForm::SetFilterText(const std::string& filter)
{
    filter_ = filter;
    Filter->clear();
    for (int i = 0;; ++i) {
        const std::string mask = FilterMask(filter, i);
        if (mask.empty())
            break;
        // Name i follows 2 * i bars. In "A|*.bmp|B|*.png" with i = 1, start goes from 0 to 2 and
        // then to 8, which is "B".
        size_t start = 0;
        for (int k = 0; k < i * 2; ++k)
            start = filter.find('|', start) + 1;
        Filter->addItem(qs(filter.substr(start, filter.find('|', start) - start)));
    }
}

void TConvertForm::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Only the first showing restores the saved format, so a later one keeps the user's choice. It
    // waits until then because the constructor leaves the list empty; an index outside the list is
    // ignored.
    if (activated_)
        return;
    activated_ = true;
    Guard::Run(this, [this] {
        const int index = TRegIniFile().ReadInteger("App", "ConvertFilter", 0);
        if (index >= 0 && index < Filter->count())
            Filter->setCurrentIndex(index);
    });
}

bool TConvertForm::Start()
{
    const std::string dir = Directory->text().toStdString();
    if (!TFolders::FolderExists(dir)) {
        ShowMessage("Path \"" + dir + "\" not exists!");
        return false;
    }
    // Kept local until all questions are answered, so a cancelled Start leaves converter_ and the
    // widgets as they were.
    auto converter = std::make_unique<TBatchConverter>(Dictionary, dir, FilterMask(filter_, Filter->currentIndex()));
    const std::vector<std::string> existing = converter->ExistingTargets();
    if (!existing.empty()) {
        // With no callback set, existing targets count as a Cancel and nothing is overwritten.
        const TReplaceAnswer answer = AskReplace ? AskReplace(existing.front(), int(existing.size())) : TReplaceAnswer::Cancel;
        if (answer == TReplaceAnswer::Cancel)
            return false;
        converter->ExistingTargetsAnswer(answer == TReplaceAnswer::Replace);
    }
    if (!converter->CollectOptions(AskOptions))
        return false;
    converter_ = std::move(converter);
    BOK->setEnabled(false);
    Report->clear();
    Progress->setMaximum(converter_->Count());
    Progress->setValue(0);
    // The flags are reset before the thread exists; a runDone_ left true would make the first tick
    // take the new run for finished.
    progress_ = 0;
    stop_ = false;
    runDone_ = false;
    // The entries are independent once their targets are planned, so they convert side by side.
    worker_ = std::thread([this] {
        converter_->ConvertAll(Threads, [this](int finished) { progress_ = finished; }, &stop_);
        // Set last, after ConvertAll has returned, so the GUI thread reads the entries only when
        // the worker no longer touches them.
        runDone_ = true;
    });
    Timer->start();
    return true;
}

void TConvertForm::TimerTimer()
{
    if (!converter_)
        return;
    Progress->setValue(progress_);
    if (!runDone_)
        return;
    // Stopped before the join, since a further tick would try to join a thread already joined,
    // which throws.
    Timer->stop();
    // The worker has nothing left to do once runDone_ is set, so this hardly blocks the window.
    worker_.join();
    finished_ = true;
    for (const TConvertEntry& e : converter_->Entries())
        if (!e.Ok)
            Report->appendPlainText(qs(e.Source + ": " + e.Error));
    const auto& entries = converter_->Entries();
    if (!entries.empty() && !entries.back().Target.empty())
        setWindowTitle(qs("Convert To... [" + entries.back().Target + "]"));
    Progress->setValue(converter_->Count());
    BOK->setText("Finish");
    BOK->setEnabled(true);
}

// The folder and format are remembered only here; Cancel leaves the stored settings alone.
void TConvertForm::finishClick()
{
    TRegIniFile settings;
    settings.WriteString("App", "ConvertDir", Directory->text().toStdString());
    settings.WriteInteger("App", "ConvertFilter", Filter->currentIndex());
    accept();
}

void TConvertForm::stopWorker()
{
    // False when no run was started or TimerTimer has already joined it, so repeated calls do no
    // harm.
    if (worker_.joinable()) {
        stop_ = true;
        worker_.join();
    }
}

void TConvertForm::done(int result)
{
    // Cancel stops a running conversion after the files under way.
    Guard::Run(this, [&] {
        // The worker is joined before the dialog reports its result, so closing waits for the
        // files under way. The timer stops too: a later tick would see runDone_ and join again.
        stopWorker();
        Timer->stop();
        QDialog::done(result);
    });
}
