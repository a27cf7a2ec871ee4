/*
 * Keeps a list of titled image files and previews the one that is picked. Dictionary is the master
 * copy, with the title as key and the path as value. Bulk changes and moves refill the list box
 * from it through ShowKeys, after which a selection has to be found again by key, while removing
 * and renaming patch the one entry in place. SelectFile turns the selected title into a path,
 * loads it through Holder and hands the bitmap to Image. TSelectForm adds renaming and the import
 * and export of whole lists.
 */
#include "shell/USelect.h"

#include "widgets/FitView.h"
#include "widgets/Guard.h"
#include "widgets/MessageText.h"
#include "widgets/UltraPanel.h"
#include "widgets/controls/ExtListBox.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>

// TSelectForm copies this into its dictionary while it is constructed, so later changes do not
// reach a dialog that already exists.
std::vector<std::string> SelectFileList;

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}

TImageListForm::TImageListForm(QWidget* parent, const QString& caption, const QString& addHint)
    : QDialog(parent), caption_(caption)
{
    setWindowTitle(caption);
    resize(720, 480);
    auto* layout = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    ItemTitle = new TUltraPanel(this, "Item");
    left->addWidget(ItemTitle);
    auto* tools = new QHBoxLayout;
    auto tool = [&](const char* name, const QString& hint, QStyle::StandardPixmap icon) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setToolTip(hint);
        b->setIcon(style()->standardIcon(icon));
        tools->addWidget(b);
        return b;
    };
    AddItem = tool("AddItem", addHint, QStyle::SP_FileDialogNewFolder);
    RemoveItem = tool("RemoveItem", "Remove item", QStyle::SP_DialogDiscardButton);
    Rename = tool("Rename", "Rename item", QStyle::SP_FileDialogDetailedView);
    Clear = tool("Clear", "Clear list", QStyle::SP_DialogResetButton);
    Import = tool("Import", "Import list", QStyle::SP_DialogOpenButton);
    Export = tool("Export", "Export list", QStyle::SP_DialogSaveButton);
    SpeedButton1 = tool("SpeedButton1", "Move Up", QStyle::SP_ArrowUp);
    SpeedButton2 = tool("SpeedButton2", "Move Down", QStyle::SP_ArrowDown);
    tools->addStretch();
    left->addLayout(tools);
    Images = new TExtListBox(this);
    Images->setObjectName("Images");
    left->addWidget(Images, 1);
    auto* right = new QVBoxLayout;
    PreviewTitle = new TUltraPanel(this, "Preview");
    right->addWidget(PreviewTitle);
    Image = new TFitView(this);
    Image->setObjectName("Image");
    right->addWidget(Image, 1);
    body->addLayout(left, 1);
    body->addLayout(right, 1);
    layout->addLayout(body, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    BOK = new QPushButton("OK", this);
    BCancel = new QPushButton("Cancel", this);
    row->addWidget(BOK);
    row->addWidget(BCancel);
    layout->addLayout(row);

    ShowMessage = [this](const std::string& text) {
        // The text is captured by value, because the call may run from the queue after ShowMessage
        // has returned.
        auto say = [this, text] { ShowTextMessage(this, windowTitle(), text); };
        // About the first entry, previewed as the dialog is made: said once it is on screen.
        if (isVisible())
            say();
        else
            SayOnceShown(say);
    };
    AskTitle = [this](const std::string& old) {
        // Tells Cancel apart from an empty text that was confirmed, which is returned as a title
        // of its own.
        bool ok = false;
        const QString t = QInputDialog::getText(this, "New item name", "Title:", QLineEdit::Normal, qs(old), &ok);
        return ok ? t.toStdString() : old;
    };
    Guard::Connect(AddItem, &QToolButton::clicked, this, [this] { AddItemClick(); });
    Guard::Connect(RemoveItem, &QToolButton::clicked, this, [this] { RemoveSelected(); });
    Guard::Connect(Rename, &QToolButton::clicked, this, [this] { RenameClick(); });
    Guard::Connect(Images, &QListWidget::itemDoubleClicked, this, [this] { RenameClick(); });
    Guard::Connect(Clear, &QToolButton::clicked, this, [this] { ClearList(); });
    Guard::Connect(Import, &QToolButton::clicked, this, [this] { ImportClick(); });
    Guard::Connect(Export, &QToolButton::clicked, this, [this] { ExportClick(); });
    Guard::Connect(SpeedButton1, &QToolButton::clicked, this, [this] { Move(true); });
    Guard::Connect(SpeedButton2, &QToolButton::clicked, this, [this] { Move(false); });
    // Bound to clicks and not to changes of the current row, so the setCurrentRow and
    // setCurrentItem calls in these classes load no preview by themselves. Code that wants one
    // calls SelectFile.
    Guard::Connect(Images, &QListWidget::itemClicked, this, [this] { SelectFile(); });
    connect(BOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TImageListForm::~TImageListForm() = default;

void TImageListForm::ShowKeys()
{
    Images->clear();
    for (const std::string& k : Dictionary.Keys())
        Images->addItem(qs(k));
}

// An empty result has two meanings: nothing is selected, or the selected entry has an empty title.
// Callers that must tell them apart test the current item themselves.
std::string TImageListForm::SelectedKey() const
{
    QListWidgetItem* item = Images->currentItem();
    return item && item->isSelected() ? item->text().toStdString() : std::string();
}

// Leaves the current entry as it is when no title matches.
void TImageListForm::SelectKey(const std::string& key)
{
    const auto found = Images->findItems(qs(key), Qt::MatchExactly);
    if (!found.isEmpty())
        Images->setCurrentItem(found.front());
}

bool TImageListForm::AddFiles(const std::vector<std::string>& files)
{
    std::error_code ec;
    // The check covers the first path alone. A later one that is missing still joins the list, and
    // SelectFile reports it when it is previewed.
    if (files.empty() || !std::filesystem::exists(files.front(), ec))
        return false;
    // Title and path start out equal. SelectFile reads the path from the value, so the title is
    // free to change later.
    for (const std::string& f : files)
        Dictionary.SetValue(f, f);
    ShowKeys();
    SelectKey(files.back());
    SelectFile();
    return true;
}

void TImageListForm::AddItemClick()
{
    const QStringList chosen = QFileDialog::getOpenFileNames(this, QString(), qs(StartFolder), OpenFilter);
    std::vector<std::string> files;
    for (const QString& f : chosen)
        files.push_back(f.toStdString());
    // A cancelled box gives no files, and AddFiles then returns before it changes anything.
    AddFiles(files);
}

void TImageListForm::RemoveSelected()
{
    const std::string key = SelectedKey();
    if (Images->currentItem() == nullptr || !Images->currentItem()->isSelected())
        return;
    Dictionary.Delete(key);
    // takeItem hands the item over to the caller, so it has to be deleted here.
    delete Images->takeItem(Images->currentRow());
    ClearPreview();
}

void TImageListForm::ClearList()
{
    Dictionary.Clear();
    Images->clear();
    ClearPreview();
}

void TImageListForm::ClearPreview()
{
    // Nothing stays selected, so that list, preview and caption agree.
    Images->setCurrentRow(-1);
    Image->SetBitmap(TBitmap32());
    setWindowTitle(caption_);
}

void TImageListForm::Move(bool up)
{
    if (Dictionary.Count() == 0)
        return;
    // With nothing selected the first entry becomes the one to move.
    if (!Images->currentItem() || !Images->currentItem()->isSelected())
        Images->setCurrentRow(0);
    const std::string key = SelectedKey();
    if (up)
        Dictionary.MoveUp(key);
    else
        Dictionary.MoveDown(key);
    // Refilling drops the selection, so the entry is looked up again by its key. Pressing the
    // button repeatedly therefore keeps moving the same entry.
    ShowKeys();
    SelectKey(key);
}

void TImageListForm::SayOnceShown(std::function<void()> say)
{
    toSay_.push_back(std::move(say));
    // A queue that already held something has a timer or the loop below working on it, so no
    // further timer is started.
    if (toSay_.size() > 1)
        return;
    QTimer::singleShot(0, this, [this] {
        // Each message is closed before the next one shows; one asked meanwhile joins the queue.
        while (!toSay_.empty()) {
            // Taken out before it runs: the call may push to the same vector, which would
            // invalidate a reference into it.
            const std::function<void()> next = std::move(toSay_.front());
            toSay_.erase(toSay_.begin());
            Guard::Run(this, next);
        }
    });
}

void TImageListForm::SelectFile()
{
    // A Ctrl+click that unselects the entry leaves nothing to preview (an empty title is a key).
    if (!Images->currentItem() || !Images->currentItem()->isSelected())
        return;
    const std::string path = Dictionary.GetValue(SelectedKey()).Text();
    // The error_code overload does not throw. A path that cannot be examined counts as missing.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        ShowMessage("File \"" + path + "\" not exist!");
        return;
    }
    // Both failures below return before Image is touched, so the earlier preview and caption stay.
    bool loaded = false;
    try {
        loaded = Holder.LoadImageFile(path);
    } catch (const std::exception& e) {
        ShowMessage(e.what());
        return;
    }
    if (!loaded) {
        ShowMessage("Not supported exstension!");
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Stays empty when the picture holds no graphic, and the preview is then blank.
    TBitmap32 b;
    if (TGraphic* g = Holder.Picture.Graphic())
        b.Assign(*g);
    Image->SetBitmap(b);
    // For "/pics/a.jpg" the picker's caption reads "Select - [/pics/a.jpg]".
    setWindowTitle(PreviewCaption() + " - [" + qs(path) + "]");
    QApplication::restoreOverrideCursor();
}

TSelectForm::TSelectForm(QWidget* parent) : TImageListForm(parent, "Select", "Add new Item to List")
{
    setObjectName("SelectForm");
    for (const std::string& f : SelectFileList)
        Dictionary.SetValue(f, f);
    ShowKeys();
    if (Images->count() > 0) {
        Images->setCurrentRow(0);
        // PreviewCaption is pure virtual in TImageListForm, so this first preview has to come from
        // the derived constructor. The dialog is not visible yet, so a message about the file
        // waits in SayOnceShown.
        SelectFile();
    }
}

void TSelectForm::RenameSelected(const std::string& title)
{
    const std::string old = SelectedKey();
    if (!Images->currentItem() || !Images->currentItem()->isSelected())
        return;
    // The entry shows the new title only when the dictionary took it (it refuses a title that
    // another entry has), so list and dictionary never disagree.
    if (Dictionary.Rename(old, title))
        Images->currentItem()->setText(qs(title));
}

void TSelectForm::RenameClick()
{
    if (!Images->currentItem() || !Images->currentItem()->isSelected())
        return;
    // On Cancel the old title comes back and is renamed to itself, which leaves the entry's text
    // the same whether the dictionary accepts that or not.
    RenameSelected(AskTitle(SelectedKey()));
}

void TSelectForm::ImportClick()
{
    const QString f = QFileDialog::getOpenFileName(this, "Import list", QString(), "Image List (*.ilst)");
    if (f.isEmpty())
        return;
    Dictionary.LoadFromFile(f.toStdString());
    ShowKeys();
    // The entry previewed before may be gone from the list, so the preview starts over with
    // nothing selected.
    ClearPreview();
}

void TSelectForm::ExportClick()
{
    QString f = QFileDialog::getSaveFileName(this, "Export list", QString(), "Image List (*.ilst)");
    if (f.isEmpty())
        return;
    Dictionary.SaveToFile(f.toStdString());
}
