// The main window: menus, toolbar, tab buttons, status bar, the View page with the picture and the
// Album page; the two view modes (normal, full screen) with their own interface settings, the
// slideshow and the screen capture.
#pragma once

#include "shell/UMainClass.h"
#include "shell/UMainFrame.h"
#include "shell/UToolButtons.h"
#include "widgets/Guard.h"

#include <QImage>
#include <QMainWindow>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QBoxLayout;
class QFrame;
class QLabel;
class QMenu;
class QStackedWidget;
class QTimer;
class QToolBar;
class TBitmapButton;
class TDictionary;
class TFileComment;
class TPluginServer;
class QToolButton;
class TColor95Button;
class TAlbumPage;
class TFavoritesMenu;
class TPDFForm;
class TKeyboard;

class TQN : public QMainWindow, public TMainClassHost, public TMainFrameHost, public Guard::TMessageWindow {
    Q_OBJECT
public:
    explicit TQN(TMainClass& main, QWidget* parent = nullptr);
    ~TQN() override;

    TMainFrame* MainFrame = nullptr;
    // Holds the keyboard focus on the View page and hands the keys to KeyDown; a click on the
    // picture gives it the focus.
    TKeyboard* Keyboard = nullptr;
    QStackedWidget* Pages = nullptr;
    QWidget* MainTabs = nullptr;
    TColor95Button* BtnView = nullptr;
    TColor95Button* BtnAlbum = nullptr;
    QWidget* ToolBarPanel = nullptr;
    QWidget* ToolbarBk = nullptr;
    // The toolbar's buttons in component order, and the layout that places them.
    std::vector<TBitmapButton*> ToolbarButtons;
    TToolButtons Toolbar;
    QLabel *Resolution = nullptr, *ColorResolution = nullptr, *Transparent = nullptr, *Date = nullptr,
           *Time = nullptr, *Zoom = nullptr;
    // "Damaged" while the picture comes from a file that was only partly read.
    QLabel* DamagedMark = nullptr;
    QFrame* Dropper = nullptr;
    QLabel* DropperTitle = nullptr;
    QFrame* DropperPreview = nullptr;
    // The comment window and its text panel.
    TFileComment* CommentWindow = nullptr;
    QLabel* CommentLabel = nullptr;
    TPluginServer* PluginServer = nullptr;
    QTimer* Slideshow = nullptr;
    QMenu* DefaultPosition = nullptr;

    // The options dialog is reached through this, so that a test can stand in for it.
    std::function<bool(QWidget*, int)> OptionsDialog;
    // The Album page and the favorites menu over "favorites.dat".
    TAlbumPage* AlbumPage = nullptr;
    std::unique_ptr<TFavoritesMenu> Favorites;
    // Stands in for the favorites dialog in tests; given the album's file filter, true on OK.
    std::function<bool(QWidget*, const std::string& filter)> ManageFavoritesDialog;
    // The screen grab of the capture commands; an empty picture means it failed.
    std::function<QImage()> ScreenGrab;

    // Menu items by their object name ("Save1", "FullScreen1", ...).
    QAction* Action(const std::string& name) const;
    const std::map<std::string, QAction*>& Actions() const { return actions_; }

    bool IsFullScreen() const { return fullScreen_; }
    bool SlideshowBackward() const { return slideshowBackward_; }
    TColor32 DropperColor() const { return dropperColor_; }

    void FormShow();
    void ApplySettings();
    // Reads the interface choices of the mode in use and applies them.
    void ApplyViewMode();
    // "NormalView" or "FullScreenView".
    std::string ViewSection() const { return fullScreen_ ? "FullScreenView" : "NormalView"; }
    bool ViewOption(const std::string& key) const;
    void ToggleViewOption(const std::string& key);
    // The keyboard holder's key map; true when the key was taken.
    bool KeyDown(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void Save1Click();
    // "&Selection": the selection tool on or off; "Cr&op" is enabled exactly while it is on.
    void ToggleSelection();
    void StartSlideshow(bool backward);
    void SlideshowTick();
    void ShowPicture();
    // The toolbar from its stored layout.
    void LoadToolbar();
    // The picture as the desktop wallpaper: centred (false, false), tiled or stretched.
    void SetWallpaper(bool tile, bool stretch);
    // The toolbar editor; OK rebuilds the toolbar.
    void ShowManageToolbar();
    // A graphic's progress: its text in the status bar until the ending stage.
    void GraphicProgress(TProgressStage stage, int percent, const std::string& message);
    void ShowImageInfo();
    // The picture-frame dialog; on OK the framed picture becomes the picture (with an undo copy).
    bool ShowPictureFrames();
    // The picker, started with the album's selection (or the current file when fewer than two are
    // selected); OK copies its list, Cancel empties it.
    bool SelectImages(const std::vector<std::string>& selected, TDictionary& list);
    void BatchConvert(const std::vector<std::string>& selected);
    // The picker, then the "HTML Album" dialog with the files chosen; the page written opens in the
    // browser.
    void CreateHTMLAlbum(const std::vector<std::string>& selected);
    // The PDF wizard with the selection (or the current file alone); kind 1 slide show, 2 all
    // pictures in one file, 3 one file per picture, any other the wizard's default.
    void CreatePDF(const std::vector<std::string>& selected, int kind);
    // Shows the PDF wizard; tests stand in for the modal run.
    std::function<void(TPDFForm&)> PDFDialog;
    // The Album page: entering and leaving it, a click on an item, its settings and favorites.
    void BtnAlbumClick();
    void BtnViewClick();
    void AlbumClick(const std::string& path);
    void SaveAlbumSettings();
    void SetAlbumViewStyle(int style);
    void AddToFavorites();
    void LoadFavoriteItem(const std::string& path);
    // The favorites dialog with the album's file filter in its open dialog; true on OK.
    bool ManageFavorites();
    // TMainFrameHost: the files selected in the album list.
    std::vector<std::string> AlbumSelectedFiles() const override;
    bool ChooseScanner(const std::vector<TScannerDevice>& devices, int& index) override;
    bool ScannerSettings(const TScannerDevice& device, TScanSettings& settings) override;

    // TMainFrameHost
    void StopSlideshow() override;
    void DropSelectionAndPaste() override;
    void ToggleFullScreen() override;
    void UpdateZoomLabel() override;
    void UpdateStatusBar() override;
    bool ShowOptions(int page) override;
    void LayoutPanels() override {}
    // A file was deleted, renamed or written: the album lists its folder again at once.
    void AlbumRebuild() override;
    bool ExecPrintDialog(QPrinter& printer) override;
    bool AskSaveFileName(std::string& name) override;
    bool AskNewFileName(std::string& name) override;
    void ShowMessage(const std::string& text) override;
    // The guard shows a handler's error through ShowMessage, as the menu commands always did.
    void ShowGuardMessage(const std::string& text) override { ShowMessage(text); }
    bool AskYesNo(const std::string& text) override;
    bool DropperVisible() const override;
    void ShowDropperColor(TColor32 color) override;

    // TMainClassHost
    void SetBusy(bool busy) override;
    void ShowCommentText(const std::string& comment) override;
    void SelectionOff() override;
    void BeforeLoad() override { DropSelectionAndPaste(); }
    // Every change of the picture or its undo copies: the actions that depend on them and the
    // status bar follow at once.
    void PictureChanged() override;
    void LoadFailed() override;
    void UndoChanged() override { UpdateActions(); }
    // Undo, Redo, Paste and Crop enabled as the controller, the selection and the clipboard allow,
    // so that their shortcuts work exactly when the menu would offer them.
    void UpdateActions();
    // "Save changes to NAME?": Yes saves (Save As for a picture without a file), No lets the
    // changes go, Cancel keeps everything.
    bool ResolveUnsavedChanges() override;
    bool ConfirmReplace(const std::string& question) override;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    // Keys no widget of the View page took (a button, the status bar's logo) reach KeyDown.
    void keyPressEvent(QKeyEvent* e) override;

private:
    void loadStartFile(const std::function<bool()>& load);
    TMainClass& main_;
    bool fullScreen_ = false;
    bool slideshowBackward_ = false;
    bool shown_ = false;
    // Where the window was before full screen, restored when it is left.
    QRect normalGeometry_;
    bool normalMaximized_ = false;
    // After a dialog closes the window takes the keyboard back, so its shortcuts work at once.
    void restoreFocusAfterDialog();
    // The keyboard holder takes the focus back while the View page shows.
    void focusKeyboard(Qt::FocusReason reason = Qt::OtherFocusReason);
    // A menu was closed a moment ago: the menu bar taking the focus then is not the user's wish.
    bool menuClosing_ = false;
    TColor32 dropperColor_ = 0;
    QBoxLayout* viewLayout_ = nullptr;
    std::map<std::string, QAction*> actions_;

    void createMenus();
    void createToolbar();
    void createStatusBar();
    QAction* addItem(QMenu* menu, const std::string& name, const QString& caption, const QKeySequence& key,
                     std::function<void()> handler, bool viewOnly = false);
    QAction* addCheck(QMenu* menu, const std::string& name, const QString& caption, const std::string& viewKey);
    void run(const std::function<void()>& handler);
    void dispatch(uint8_t code, int32_t argument = 0);
    void notAvailable(const std::string& what);
    // The picker started with exactly these files; OK copies its list, Cancel empties it.
    bool pickImages(const std::vector<std::string>& start, TDictionary& list);
    void capture(bool hide);
    // An edit command on the picture view; the selection and a floating paste go afterwards.
    void editCommand(void (TMainClass::*command)(TImage32&), bool redraw);
    void showPage(int page);
};
