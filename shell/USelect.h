// The image picker "Select": the list of files that batch convert, the HTML album and the PDF
// wizard work on. The favorites dialog shares its list page (TImageListForm).
#pragma once

#include "imaging/ImageIO.h"
#include "widgets/DictionaryCollection.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QPushButton;
class QToolButton;
class TExtListBox;
class TFitView;
class TUltraPanel;

// The files the picker starts with; the controller fills it before creating the picker.
extern std::vector<std::string> SelectFileList;

// A dialog around a named-file list with a preview.
class TImageListForm : public QDialog {
    Q_OBJECT
public:
    TImageListForm(QWidget* parent, const QString& caption, const QString& addHint);
    ~TImageListForm() override;

    TImages Holder;
    TDictionary Dictionary;
    TExtListBox* Images;
    TFitView* Image;
    TUltraPanel *PreviewTitle, *ItemTitle;
    QToolButton *AddItem, *RemoveItem, *Rename, *Clear, *Import, *Export, *SpeedButton1, *SpeedButton2;
    QPushButton *BOK, *BCancel;
    // The open dialog's filter ("Name (*.a *.b);;...").
    QString OpenFilter;
    // The folder the open dialog starts in.
    std::string StartFolder;

    // The list box shows the dictionary's keys.
    virtual void ShowKeys();
    std::string SelectedKey() const;
    void SelectKey(const std::string& key);
    // Appends files (key = value = path) and previews the last; false when the first does not exist.
    bool AddFiles(const std::vector<std::string>& files);
    void RemoveSelected();
    void ClearList();
    void Move(bool up);
    // Shows the selected entry in the preview; a message for a missing or unreadable file.
    void SelectFile();
    // After the previewed entry left the list: no entry selected, an empty preview, the plain caption.
    void ClearPreview();
    // Where messages go; the default is a message box.
    std::function<void(const std::string&)> ShowMessage;
    // Asks for a new title; the default is an input box. Gives the old title when cancelled.
    std::function<std::string(const std::string& old)> AskTitle;

protected:
    virtual void RenameClick() = 0;
    virtual void ImportClick() = 0;
    virtual void ExportClick() = 0;
    virtual QString PreviewCaption() const = 0;
    void AddItemClick();
    // Says something once the dialog is on screen (while it is made, nothing is yet): in the order
    // asked, one message after the other.
    void SayOnceShown(std::function<void()> say);

private:
    QString caption_;
    std::vector<std::function<void()>> toSay_;
};

class TSelectForm : public TImageListForm {
    Q_OBJECT
public:
    explicit TSelectForm(QWidget* parent = nullptr);
    // TDictionary.Rename with whatever the box gave; the entry takes the new text in place.
    void RenameSelected(const std::string& title);

protected:
    void RenameClick() override;
    void ImportClick() override;
    void ExportClick() override;
    QString PreviewCaption() const override { return "Select"; }
};
