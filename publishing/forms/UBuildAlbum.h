// The "HTML Album" dialog: the album settings on two pages, named web schemes kept as "*.wsch"
// files in the program's "WebScheme" folder, and the export that writes the album into a folder.
#pragma once

#include "publishing/UWebScheme.h"
#include "widgets/DictionaryCollection.h"

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TColorPanel;
class TExtListBox;
class TUltraPanel;

class THTMLAlbumForm : public QDialog {
    Q_OBJECT
public:
    explicit THTMLAlbumForm(QWidget* parent = nullptr);
    ~THTMLAlbumForm() override;

    // The pictures, handed in before the dialog is shown: the values, in key order, are the paths.
    TDictionary FileList;
    // The written page; empty until an export succeeds.
    std::string ResultPath;

    TUltraPanel* Header;
    QTabWidget* Pages;
    QWidget *Template, *PageOptions;
    QToolButton *AddItem, *RemoveItem;
    TExtListBox* Schemes;
    QSpinBox *ThumbSize, *TableCols, *TableWidth, *TableCellspacing, *BorderWidth;
    QCheckBox *LanczosResize, *XHTML, *ViewCaptions, *Preview;
    TColorPanel *TextColor, *BKColor, *LinksColor, *VisitedColor;
    QRadioButton *TaBlank, *TaParent, *TaSelf, *TaTop;
    QLineEdit* Title;
    QPushButton *BOK, *BCancel, *BDefaults;

    // The dialogs the handlers open; tests replace them. Each returns "" (or an invalid colour)
    // when cancelled.
    std::function<std::string()> FolderDialog;
    std::function<bool(TColor& color)> ColorDialog;
    std::function<std::string()> AskSchemeName;
    std::function<std::string(const std::string& folder)> SaveSchemeDialog;
    std::function<void(const std::string& text)> ShowMessage;
    // The folder of the "*.wsch" files.
    std::string SchemeFolder;

    // The settings the controls show, with the given name.
    TWebSchemeStruct SchemeFromControls(const std::string& name = "") const;
    void SchemeToControls(const TWebSchemeStruct& scheme);

    void ColorMouseUp(TColorPanel* swatch);
    // "Export": asks for a folder and writes the album there. Closes the dialog only when the page
    // was written; a failure is reported and the dialog stays open.
    void BOKClick();
    void BDefaultsClick();
    void AddItemClick();
    void RemoveItemClick();
    void SchemeCheck();
    void SchemesDblClick();
    // Reloads the schemes of the folder and fills the list with their names.
    void LoadSchemes();
    const TWebScheme& WebSchemes() const { return webSchemes_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void readSettings();
    TWebScheme webSchemes_;
};
