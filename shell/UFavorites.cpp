#include "shell/UFavorites.h"

#include "widgets/Guard.h"
#include "widgets/MessageText.h"
#include "widgets/UFolders.h"
#include "widgets/controls/ExtListBox.h"

#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

TFS::TFS(QWidget* parent) : TImageListForm(parent, "Manage Favorites", "Add new Item to Favorites")
{
    setObjectName("FS");
    Images->setObjectName("Favorites");
    // The user's own order (Move Up and Move Down), as the Favorites menu shows it.
    FileName = Folders().ProgramFolder + "favorites.dat";
    AskReplaceDamaged = [this](const std::string& question) { return AskTextQuestion(this, windowTitle(), question); };
    std::string damage;
    try {
        damage = LoadKeptList(FileName, Dictionary);
    } catch (const std::exception& e) {
        // An unreadable list still opens the dialog, empty; OK will not save over it.
        Dictionary.Clear();
        damage = e.what();
    }
    // Said once the dialog is on screen, which shows the entries before the damage.
    if (!damage.empty())
        SayOnceShown([this, damage] { Guard::Show(this, damage); });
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
    // Declined over a damaged file: nothing is saved and the dialog stays, for Cancel or more edits.
    if (SaveKeptList(FileName, Dictionary, AskReplaceDamaged))
        accept();
}
