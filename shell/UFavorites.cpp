#include "shell/UFavorites.h"

#include "widgets/Guard.h"
#include "widgets/UFolders.h"
#include "widgets/controls/ExtListBox.h"

#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

#include <filesystem>

TFS::TFS(QWidget* parent) : TImageListForm(parent, "Manage Favorites", "Add new Item to Favorites")
{
    setObjectName("FS");
    Images->setObjectName("Favorites");
    // The user's own order (Move Up and Move Down), as the Favorites menu shows it.
    FileName = Folders().ProgramFolder + "favorites.dat";
    try {
        std::error_code ec;
        if (!std::filesystem::exists(FileName, ec))
            TDictionary().SaveToFile(FileName);
        Dictionary.LoadFromFile(FileName);
    } catch (const std::exception& e) {
        // A damaged or unreadable list still opens the dialog, empty, so that it can be cleared and
        // saved anew; the error is said once the dialog is on screen.
        Dictionary.Clear();
        QTimer::singleShot(0, this, [this, text = std::string(e.what())] { Guard::Show(this, text); });
    }
    ShowKeys();
    if (Images->count() > 0) {
        Images->setCurrentRow(0);
        SelectFile();
    }
    disconnect(BOK, &QPushButton::clicked, this, nullptr);
    Guard::Connect(BOK, &QPushButton::clicked, this, [this] { OKClick(); });
}

void TFS::RenameSelected(const std::string& title)
{
    const std::string old = SelectedKey();
    if (title.empty() || !Images->currentItem() || !Images->currentItem()->isSelected())
        return;
    if (Dictionary.Rename(old, title)) {
        ShowKeys();
        SelectKey(title);
    }
}

void TFS::RenameClick()
{
    if (!Images->currentItem() || !Images->currentItem()->isSelected())
        return;
    RenameSelected(AskTitle(SelectedKey()));
}

namespace {

// A "*.fav" file to import or export; empty when cancelled.
std::string AskFavoritesFile(QWidget* parent, bool save)
{
    QFileDialog d(parent, save ? "Export list" : "Import list", QString(), "Favorites (*.fav)");
    d.setDefaultSuffix("fav");
    if (save)
        d.setAcceptMode(QFileDialog::AcceptSave);
    else
        d.setFileMode(QFileDialog::ExistingFile);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
        return {};
    return d.selectedFiles().front().toStdString();
}

} // namespace

void TFS::ImportClick()
{
    const std::string file = AskFavoritesFile(this, false);
    if (file.empty())
        return;
    Dictionary.LoadFromFile(file);
    ShowKeys();
    ClearPreview();
}

void TFS::ExportClick()
{
    const std::string file = AskFavoritesFile(this, true);
    if (!file.empty())
        Dictionary.SaveToFile(file);
}

void TFS::OKClick()
{
    Dictionary.SaveToFile(FileName);
    accept();
}
