// The frame that holds the main picture view and runs the commands that buttons, menu items, the
// mouse wheel and the middle button are bound to. Command codes are stored in the settings, so
// their numbers never change.
#pragma once

#include "platform/graphics32/GR32.h"
#include "platform/scanner/Scanner.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QPrinter;
class TImage32;
class TMainClass;

enum TCommandCode : uint8_t {
    cmdAcquireImage = 0,
    cmdOptions = 1,
    cmdCenterImage = 2,
    cmdEffectBrowser = 3,
    cmdAutoZoom = 4,
    cmdFullScreen = 5,
    cmdNextImage = 6,
    cmdPreviousImage = 7,
    cmdTuningWizard = 8,
    cmdMoveDown = 9,
    cmdMoveLeft = 10,
    cmdMoveRight = 11,
    cmdMoveUp = 12,
    cmdPrint = 13,
    cmdRecycle = 14,
    cmdRename = 15,
    cmdSaveAs = 16,
    cmdSendMail = 17,
    cmdZoomIn = 18,
    cmdZoomOut = 19,
};
constexpr int kCommandCount = 20;
// The names under which the options dialog lists the commands, by code.
extern const char* const CommandNames[kCommandCount];

// What the frame asks of the main window.
class TMainFrameHost {
public:
    virtual ~TMainFrameHost() = default;
    virtual void StopSlideshow() {}
    virtual void DropSelectionAndPaste() {}
    virtual void ToggleFullScreen() {}
    virtual void UpdateZoomLabel() {}
    virtual void UpdateStatusBar() {}
    // The options dialog on a page; true on OK.
    virtual bool ShowOptions(int page) { return false; }
    virtual void LayoutPanels() {}
    virtual bool ExecPrintDialog(QPrinter& printer) { return false; }
    // In: the proposed name; out: the chosen one. False when cancelled.
    virtual bool AskSaveFileName(std::string& name) { return false; }
    virtual bool AskNewFileName(std::string& name) { return false; }
    virtual void ShowMessage(const std::string& text) {}
    // A yes/no question; true on yes.
    virtual bool AskYesNo(const std::string& text) { return false; }
    virtual bool DropperVisible() const { return false; }
    virtual void ShowDropperColor(TColor32 color) {}
    virtual void AlbumRebuild() {}
    // The full paths of the files selected in the album list.
    virtual std::vector<std::string> AlbumSelectedFiles() const { return {}; }
    // The scanner to acquire from, as an index into the list; false when none was chosen.
    virtual bool ChooseScanner(const std::vector<TScannerDevice>& devices, int& index) { return false; }
    // The chosen device's own settings, changed by the user; false when cancelled.
    virtual bool ScannerSettings(const TScannerDevice& device, TScanSettings& settings) { return true; }
};

// The proposed name of Save As: the file name without its extension, its other dots made "_"; the
// folder part is kept as it is.
std::string ProposeSaveName(const std::string& fileName);
// Moves a file to a new name that must not exist yet (never replaces a file, also across file
// systems). False with a reason in error otherwise.
bool MoveFileNoReplace(const std::string& from, const std::string& to, std::string& error);

class TMainFrame : public QWidget {
    Q_OBJECT
public:
    TMainFrame(TMainClass& main, TMainFrameHost* host, QWidget* parent = nullptr);

    TImage32* Image = nullptr;

    // Code 0..19 with an argument; a code beyond 19 only redraws. Exceptions of the command leave
    // without redraw and status refresh.
    void ExecuteCommand(uint8_t code, int32_t argument);
    void Redraw();
    // Lets the user choose a scanner and its settings and makes its picture the current one (with
    // an undo copy); "Twain is not installed." when there is none. The scan runs with progress and
    // Cancel while the window stays responsive. True when a picture arrived.
    bool AcquireImage();
    bool SaveAs();
    bool RenameCurrentFile();
    // Asks, moves the current file to the trash and goes on to the picture that takes its place in
    // the folder; true when the file went.
    bool RecycleCurrentFile();
    // The mail program's compose window with the current file, or the album's selection when it
    // holds two files or more, attached.
    bool SendMail();
    void AfterFileChange();
    void ImageMouseDown(Qt::MouseButton button);
    void ImageMouseMove(int x, int y);
    void FrameMouseWheelUp();
    void FrameMouseWheelDown();

protected:
    void wheelEvent(QWheelEvent* e) override;

private:
    TMainClass& main_;
    TMainFrameHost noHost_;
    TMainFrameHost* host_;
    int wheelRest_ = 0;
    void guard(const std::function<void()>& fn);
    // Runs one command; true when the view is to be drawn again.
    bool run(uint8_t code, int32_t argument);
};
