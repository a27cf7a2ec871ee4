#include "shell/UFavorites.h"

#include "shell/UFolders.h"
#include "shell/controls/ExtListBox.h"

#include <QFileDialog>
#include <QPushButton>

#include <filesystem>

TFS::TFS(QWidget* parent) : TImageListForm(parent, "Manage Favorites", "Add new Item to Favorites")
{
    setObjectName("FS");
    Images->setObjectName("Favorites");
    Images->setSortingEnabled(true);
    FileName = Folders().ProgramFolder + "favorites.dat";
    std::error_code ec;
    if (!std::filesystem::exists(FileName, ec))
        TDictionary().SaveToFile(FileName);
    Dictionary.LoadFromFile(FileName);
    ShowKeys();
    if (Images->count() > 0) {
        Images->setCurrentRow(0);
        SelectFile();
    }
    disconnect(BOK, &QPushButton::clicked, this, nullptr);
    connect(BOK, &QPushButton::clicked, this, [this] { OKClick(); });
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

void TFS::ImportClick()
{
    QFileDialog d(this, "Import list", QString(), "Favorites (*.fav)");
    d.setDefaultSuffix("fav");
    d.setFileMode(QFileDialog::ExistingFile);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
        return;
    Dictionary.LoadFromFile(d.selectedFiles().front().toStdString());
    ShowKeys();
}

void TFS::ExportClick()
{
    QFileDialog d(this, "Export list", QString(), "Favorites (*.fav)");
    d.setDefaultSuffix("fav");
    d.setAcceptMode(QFileDialog::AcceptSave);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
        return;
    Dictionary.SaveToFile(d.selectedFiles().front().toStdString());
}

void TFS::OKClick()
{
    Dictionary.SaveToFile(FileName);
    accept();
}
