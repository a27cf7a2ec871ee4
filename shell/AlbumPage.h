// The main window's Album page: the folder tree with the file-type filter, the album list and the
// preview panel, their splitters and settings; and the favorites menu.
#pragma once

#include "widgets/DictionaryCollection.h"
#include "shell/VirtualExplorerListviewEx.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QFileSystemModel;
class QLabel;
class QMenu;
class QSplitter;
class QTreeView;
class TImage32;
class TMainClass;
class TRegIniFile;

// The album's file-type filter: "name|masks|name|masks...", first "All Files".
const char* AlbumFileFilter();
// The same filter for Qt's file dialogs: "Name (*.a *.b);;...".
QString AlbumOpenFilter();
// The masks of the filter's "All Files" entry.
std::string AlbumAllFilesMasks();
// Whether the album lists a file under an entry's masks: its upper-case extension with its dot must
// occur somewhere in the upper-case masks ("*.*" lists everything).
bool AlbumEnumFolder(const std::string& masks, const std::string& fileName);

class TAlbumPage : public QWidget {
    Q_OBJECT
public:
    TAlbumPage(TMainClass& main, QWidget* parent = nullptr);

    QSplitter* RbSplitter;
    QWidget* DirBox;
    QWidget* ShellGradient;
    QTreeView* Folders;
    QComboBox* ImageFileFilter;
    QWidget* AlbumPanel;
    TVirtualExplorerListviewEx* Album;
    QSplitter* Splitter;
    QWidget* PreviewPanel;
    QLabel* PreviewTitle;
    TImage32* PreviewImage;
    QLabel *infoFormat, *infoCreated, *infoModified, *infoFileSize, *infoImageSize;

    // The masks of the filter entry in use.
    std::string Masks() const;
    // Entering the page: the list shows the navigator's file, the tree its folder.
    void Enter(const std::string& currentFile);
    void BrowseFolder(const std::string& folder);
    // The preview of the controller's picture, named by its file while the list shows that file;
    // a file the list does not show (another folder's, one gone) is not named or shown.
    void UpdatePreview();
    // The controller's picture changed (another file, an edit, a delete): the list's current item
    // follows its file, and the preview shows it.
    void PictureShown();
    // The Album settings applied (the splitter positions once the page is laid out), and written
    // back: the splitters only once the user has seen them, as they were last seen.
    void ApplySettings(TRegIniFile& settings);
    void SaveSettings(TRegIniFile& settings);
    // Before the preview is hidden or shown: the splitter's place is kept.
    void RememberSplitter(TRegIniFile& settings);
    void SetPreviewVisible(bool visible, TRegIniFile& settings);

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    TMainClass& main_;
    QFileSystemModel* folderModel_;
    std::vector<std::string> masks_;
    // The splitter positions: stored ones until the page is laid out, then the last ones shown.
    int vertical_ = 230;
    int horizontal_ = -1; // none stored: the preview keeps its own height
    bool laidOut_ = false;
    void layoutTree();
    void layOutOnce();
    void applySplitters();
    void applyHorizontal();
};

// The "Fav&orites" menu over "favorites.dat" in the program folder.
class TFavoritesMenu {
public:
    TFavoritesMenu(QMenu* menu, std::function<void()> add, std::function<void()> manage,
                   std::function<void(const std::string&)> open);
    TDictionary List;
    static std::string FileName();
    // Empties the menu, reads the list (creating the file when missing) and lists its keys. A damaged
    // file gives its entries before the damage; the result then says so, else it is "".
    std::string Rebuild();
    // Adds each path as key and value, saves the list and rebuilds the menu. Over a damaged file ask
    // decides first; false when it said no (the menu then shows the file's entries only).
    bool Add(const std::vector<std::string>& paths, const std::function<bool(const std::string& question)>& ask);
    // The value stored under a caption; "" when it is missing or hidden.
    std::string ValueOf(const std::string& caption) const;

private:
    QMenu* menu_;
    std::function<void()> add_, manage_;
    std::function<void(const std::string&)> open_;
};
