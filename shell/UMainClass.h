// The one application controller: the current picture with its undo and redo copies, the loader
// that holds the current file's picture, the folder navigator and the settings.
#pragma once

#include "imaging/ImageIO.h"
#include "platform/classlib/Registry.h"
#include "platform/graphics32/GR32.h"
#include "widgets/ToolsAndUtils.h"
#include "shell/UChangeFile.h"

#include <QPointer>

#include <array>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

class QDialog;
class QPrinter;
class TImage32;
class TRubberbandLayer;
class TBitmapLayer;
class TImageSelection;
class THistogramForm;

// What the controller asks of the main window while it works; the window fills it in.
class TMainClassHost {
public:
    virtual ~TMainClassHost() = default;
    // Hourglass on (true) and off (false); always called in pairs.
    virtual void SetBusy(bool busy) { (void)busy; }
    // Before a file is loaded: the selection tool goes off and a floating paste is dropped.
    virtual void BeforeLoad() {}
    // The picture changed: a visible histogram window is refreshed.
    virtual void PictureChanged() {}
    // A file failed to load: there is no picture now, and the title names that file; the view is
    // drawn again (the load's caller does not get to it).
    virtual void LoadFailed() {}
    // An undo copy was kept: what Undo offers changed.
    virtual void UndoChanged() {}
    // The comment of the current file (empty: none) for the comment window.
    virtual void ShowCommentText(const std::string& comment) { (void)comment; }
    // Before the picture is shown again: the selection tool goes off.
    virtual void SelectionOff() {}
    // The picture has changes not saved and is about to be replaced or the program to end: the
    // user saves them, lets them go (true) or cancels (false, everything stays).
    virtual bool ResolveUnsavedChanges() { return true; }
    // A save would destroy what the program could not hold of a file (see ReplaceQuestion): true
    // when the user lets it.
    virtual bool ConfirmReplace(const std::string& question) { (void)question; return true; }
};

// Reports whether a file carries EXIF and IPTC data; by default the shared metadata reader.
class TMetadataProbe {
public:
    virtual ~TMetadataProbe() = default;
    virtual void Probe(const std::string& fileName, bool& hasExif, bool& hasIptc) = 0;
};
// nullptr brings the shared metadata reader back.
void SetMetadataProbe(TMetadataProbe* probe);

extern std::string ProductTitle;

// A file that failed to load: the file's path, a line break, then the reader's message.
QN_DECLARE_EXCEPTION(ELoadFailed, Exception)

class TMainClass {
public:
    // args: the command-line arguments after the program name.
    explicit TMainClass(const std::vector<std::string>& args, TMainClassHost* host = nullptr);
    virtual ~TMainClass();
    TMainClass(const TMainClass&) = delete;
    TMainClass& operator=(const TMainClass&) = delete;

    TBitmap32 Image;
    TBitmap32 UndoImage;
    std::unique_ptr<TBitmap32> RedoImage;
    TBitmap WorkBitmap;
    // The current file's loader: its picture, what a save writes, and what the file carried. A
    // start photo read straight into Image has its picture made from Image here first (an
    // allocation failure raises EOutOfMemory and changes nothing).
    TImages& Loader();
    // Empty while the picture has no file (scanned, captured, from the wizard's other sources).
    std::string FileName;
    std::string Title;
    // The picture differs from what was last loaded or saved.
    bool Modified = false;
    // The picture is what the reader could decode of a damaged file (its warning was shown once);
    // another picture put in its place is not.
    bool Damaged = false;
    // Why the file named on the command line was not opened; empty when it was (or none was named).
    std::string StartMessage;
    bool CheckerboardOn = true;
    int32_t CheckerboardSize = 4;
    TColor32 CheckerboardColor = 0xFF7F7F7F;
    TColor32 BackgroundColor = 0xFFFFFFFF;
    bool Centered = true;
    int32_t ZoomStep = 20;
    int32_t MoveStep = 30;
    double Scale = 1.0;
    std::string ColorDepthText;
    // Created, accessed, modified dates, then created, accessed, modified times.
    std::array<std::string, 6> FileDateTime;
    bool FloatingPaste = false;
    int ImageOffsetX = 0, ImageOffsetY = 0;
    bool ShowComments = false;
    uint8_t WheelUp = 18, WheelDown = 19, WheelClick = 8;
    std::unique_ptr<TRegIniFile> Settings;
    std::unique_ptr<TChangeFile> Navigator;
    TImageSelection* Selection = nullptr;

    void SetHost(TMainClassHost* host) { host_ = host ? host : &noHost_; }
    void OpenSettings();
    void ReadViewSettings();
    void WriteViewSettings();
    static std::string GetCommandLineFile(const std::vector<std::string>& args);

    // Makes a file current. False when the file is missing or has no reader (the previous file and
    // picture stay). When the reader fails, the file is current without a picture (its name in
    // the title, its dates, nothing to save) and ELoadFailed reaches the caller; the file on disk
    // and the previous one are untouched.
    virtual bool LoadFile(const std::string& fileName);
    bool LoadCurrent() { return LoadFile(Navigator->CurrentFile()); }
    // True while the start picture's read begun before the program's window (StartReadingEarly)
    // still runs: the window may come up meanwhile and call LoadStartPicture once it is done.
    bool StartReadPending() const;
    // LoadCurrent with that read, unless another file was opened or the picture replaced
    // meanwhile (false then, and nothing changes).
    bool LoadStartPicture();
    // 1 written, 0 no writer for the extension, -1 not saved (the options dialog was cancelled, or
    // the user kept a file whose other frames the save would destroy). A picture without a file
    // takes the name written, which the options dialog may have changed.
    virtual int SaveFile(const std::string& fileName);
    // The file's comment changed on disk (the photo-info dialog): what a save keeps, the comment
    // window shows and the title marks.
    void CommentChanged(const std::string& comment);
    // True when the picture may be replaced or dropped: nothing unsaved, or the host resolved it.
    bool MayReplacePicture();
    void ReadFileDates(const std::string& fileName);
    virtual bool NextImage();
    virtual bool PreviousImage();
    bool FirstImage();
    bool LastImage();
    // No current file any more (it was deleted and its folder holds no other): no picture, the
    // bare title, no dates.
    void ClosePicture();

    // The picture becomes the bitmap (no longer a damaged file's).
    void SetImage(const TBitmap32& bitmap);
    // Called by every editing command before it changes the picture. It keeps what Redo holds.
    void KeepUndo();
    bool CanUndo() const { return !UndoImage.Empty(); }
    bool CanRedo() const { return RedoImage != nullptr; }
    // One level each way: Undo after Redo brings back the state before the Redo.
    void Undo();
    void Redo();
    // The comment window, when it shows, gets the file's comment.
    void ShowComment();
    // The picture becomes the desktop wallpaper (through the work bitmap) on a worker thread; `done`
    // gets the result later on the owner's thread (see SetDesktopWallpaperInBackground).
    void SetWallpaper(bool tile, bool stretch, QWidget* owner,
                      std::function<void(bool taken, const std::string& error)> done);
    void SetCommentWindow(bool on);

    // The automatic commands, each with an undo copy: contrast, and enhance (automatic levels of
    // the shared tone adjuster with the alpha parked).
    void ApplyAutoContrast();
    static void AutoEnhance(TBitmap32& bitmap);
    void ApplyAutoEnhance();
    // A picture from elsewhere (a scanner, the screen) becomes the picture, with an undo copy; it
    // has no file until it is saved under a name.
    void ReplaceImage(const TBitmap32& bitmap);
    // The picture no longer belongs to the file that was open: no name, the bare title, no dates.
    void DetachFromFile();
    // The histogram window, created on first use and kept; it gets a copy of the picture (through
    // the work bitmap) and is shown when hidden. A visible window follows every new picture.
    void ShowHistogram();
    QPointer<THistogramForm> HistogramWindow;
    // The effect browser with the effect of the index selected, and the tuning wizard: on OK the
    // undo copy is kept and the dialog's picture installed; true then, false on Cancel.
    virtual bool ShowEffectBrowser(int effect);
    virtual bool ShowTuningWizard();
    // Runs a modal dialog; true when it closed with OK. Tests replace it to drive the dialog.
    std::function<bool(QDialog& dialog)> RunDialog;

    // The view's zoom (steps 2 to 30, -1 fit to window).
    virtual void SetCentered(bool centered);
    virtual void SetAutoZoom(bool autoZoom);
    // From fit to window (where Scale is the fitted scale) to the next step above or below it.
    virtual void ZoomIn();
    virtual void ZoomOut();
    void PaintCheckerboard(TBitmap32& bitmap) const;

    // The picture's size on screen at a zoom step (-1: fit into the view), at least 1 x 1 for a
    // picture that is not empty, so that Scale stays finite.
    static TSize2 ShownSize(int width, int height, int zoomStep, int viewWidth, int viewHeight);
    // The view's bitmap sized to the view and painted with the background.
    virtual void ClearView(TImage32& view) const;
    // Shows the picture in the view at the current zoom: layer 0 holds it, layer 1 (not in fit to
    // window) is the mover that drags it.
    virtual void ShowImage(TImage32& view);
    // Moves the shown picture by view pixels without changing the image offset; nothing in fit to
    // window.
    virtual void MoveBy(int dx, int dy);
    // The picture's pixel under a view point; 0 (transparent black) outside the picture.
    TColor32 PixelAt(const TImage32& view, int x, int y) const;
    // The source's size fitted into the target keeping its aspect ratio, centred; the target itself
    // when the source has no area.
    // A press on the picture or its mover: the drag hand while it is dragged, and a floating paste
    // is merged into the picture where it is shown.
    void PictureLayerMouseDown();
    // Pastes a picture: into an empty picture directly; otherwise it floats above the view at the
    // current zoom, at the picture's top-left corner (kept inside the view), until a press on the
    // picture merges it.
    void Paste(TImage32& view, const TBitmap32& pasted);
    // Merges a floating paste into the picture where it is shown, with an undo copy, and shows the
    // picture again; false when no paste floats.
    bool CommitPaste();
    void DropPasteLayers();

    // The clipboard and selection commands. While the selection tool is on they work on its
    // rectangle; Copy never changes the picture.
    bool SelectionOn() const;
    // The selection's rectangle in picture pixels (view rectangle minus the picture's position,
    // times Scale, rounded).
    TRect SelectionToBitmapRect(const TImage32& view) const;
    void Copy(TImage32& view);
    void Cut(TImage32& view);
    void Clear(TImage32& view);
    void Crop(TImage32& view);
    // The clipboard's picture, with its alpha, pasted as Paste(view, picture) does.
    void Paste(TImage32& view);
    static TRect FitRect(const TRect& source, const TRect& target);
    // Prints the picture as large as the page allows, keeping its aspect ratio, centred.
    virtual void Print(QPrinter& printer) const;

    // Begins reading the command line's picture before the GUI application and the controller
    // exist (for readers that need neither); the controller then takes it over.
    static void StartReadingEarly(const std::vector<std::string>& args);
    struct TStartRead;

private:
    void refreshHistogram();
    TImages loader_;
    // loader_'s picture is still to be made from Image (a start photo read for the view alone).
    bool pictureFromImage_ = false;
    // Whether the picture kept for Undo and the one kept for Redo differ from the saved file, and
    // whether they are a damaged file's and were turned (TImages::Turned).
    bool undoModified_ = false, redoModified_ = false;
    bool undoDamaged_ = false, redoDamaged_ = false;
    bool undoTurned_ = false, redoTurned_ = false;
    // Image as the picture: the loader's copy, the host and the histogram told.
    void installImage();
    // The file's EXIF and IPTC marks for the title (", EXIF, IPTC"), found as it loaded.
    std::string photoMarks_;
    // "PRODUCT - [FILE, marks]": the photo marks, then ", Comment" while the file has one.
    void setFileTitle();
    // After a reader failed on fileName: no picture, the file named in the title.
    void loadFailed(const std::string& fileName);
    // The start picture is read on a helper thread while the window is built; the first LoadFile of
    // that file takes what it read (or the error it raised) unless the file changed meanwhile.
    std::future<std::shared_ptr<TStartRead>> startRead_;
    std::string startReadFile_; // "" once the read is no longer wanted
    bool startReadEarly_ = false;
    std::shared_ptr<TStartRead> takeStartRead(const std::string& fileName);
    void dropStartRead();
    static std::future<std::shared_ptr<TStartRead>> startReading(const std::string& fileName);
    QPointer<TImage32> moverView_;
    QPointer<TImage32> shownView_;
    QPointer<TImage32> pasteView_;
    // Views whose picture layer has shown Image.
    std::vector<QPointer<TImage32>> sharingViews_;
    TRubberbandLayer* mover_ = nullptr;
    // The floating paste's bitmap layer and rubber band on pasteView_.
    TBitmapLayer* pasteLayer_ = nullptr;
    TRubberbandLayer* pasteBand_ = nullptr;
    TMainClassHost noHost_;
    TMainClassHost* host_ = &noHost_;
};

// The single instance, made by the program after every other unit.
extern TMainClass* MainClass;
