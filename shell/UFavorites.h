// The favorites dialog "Manage Favorites": edits "favorites.dat" in the program folder.
#pragma once

#include "shell/USelect.h"

class TFS : public TImageListForm {
    Q_OBJECT
public:
    explicit TFS(QWidget* parent = nullptr);
    std::string FileName;
    // Asked before OK replaces a damaged file; true for yes. The default is a message box.
    std::function<bool(const std::string& question)> AskReplaceDamaged;

    // Only a non-empty title renames.
    void RenameSelected(const std::string& title);
    void OKClick();

protected:
    void RenameClick() override;
    void ImportClick() override;
    void ExportClick() override;
    QString PreviewCaption() const override { return "Manage Favorites"; }
};
