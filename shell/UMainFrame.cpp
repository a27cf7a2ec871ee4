/*
 * Turns commands and mouse input on the picture view into calls on the shared TMainClass
 * controller, and handles the file work around them: save as, rename, recycle and mail. Wheel
 * turns and middle clicks go through ExecuteCommand, which stops the slideshow, settles any
 * floating paste and lets run do the work; run's result decides whether the picture is shown
 * again. Questions and messages to the user go through the host, which falls back to noHost_ when
 * none is given. Commands that change files on disk finish with AfterFileChange, so the album and
 * the navigator follow.
 */
#include "shell/UMainFrame.h"

#include "platform/mail/AFQuickMail.h"
#include "widgets/Guard.h"

#include "widgets/GR32_Image.h"
#include "widgets/ScanProgress.h"
#include "widgets/ToolsAndUtils.h"
#include "shell/UMainClass.h"

#include <QApplication>
#include <QPrinter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Same order as the cases in run. Counted from 0, the controller's default wheel codes 18 and 19
// are "Zoom In" and "Zoom Out".
const char* const CommandNames[kCommandCount] = {
    "Acquire Image",     "Application Options", "Center Image",          "Effect Browser",
    "Full View Image ",  "FullScreen Image",    "Change Next Image",     "Change Previous Image",
    "Modification Wizard", "Move Image to Down", "Move Image to Left",   "Move Image to Right",
    "Move Image to Up",  "Print Image",         "Recycle Image",         "Rename Image",
    "Save Image",        "Send Mail",           "Zoom In",               "Zoom Out",
};

// Drops the extension and turns the dots left into underscores, so no remaining dot can read as an
// extension: "/pics/trip.day1.jpg" becomes "/pics/trip_day1".
std::string ProposeSaveName(const std::string& fileName)
{
    const fs::path path(fileName);
    std::string name = path.filename().string();
    if (const auto dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    for (char& c : name)
        if (c == '.')
            c = '_';
    return path.has_parent_path() ? (path.parent_path() / name).string() : name;
}

// Returns true once the file is under its new name; error is set only when it returns false.
bool MoveFileNoReplace(const std::string& from, const std::string& to, std::string& error)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link under the new name also counts as
    // taken.
    if (fs::exists(fs::symlink_status(to, ec))) {
        error = "A file named \"" + to + "\" already exists.";
        return false;
    }
    // The kernel refuses atomically when the name appeared meanwhile.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the no-replace flag: a hard link never replaces either.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        // The link's own error replaces the rename's, so the test below can still choose the copy
        // when hard links are refused with EPERM.
        err = errno;
    }
    if (err == EXDEV || err == EPERM) {
        // Another file system: copy (refused when the target exists), then remove the original.
        fs::copy_file(from, to, fs::copy_options::none, ec);
        if (!ec) {
            // Reached only when this call made the copy. If the original cannot be removed, the
            // copy is deleted again, so a reported failure does not leave two files; a target that
            // blocked the copy is never touched.
            fs::remove(from, ec);
            if (!ec)
                return true;
            std::error_code ignored;
            fs::remove(to, ignored);
        }
        error = ec.message();
        return false;
    }
    error = std::strerror(err);
    return false;
}

TMainFrame::TMainFrame(TMainClass& main, TMainFrameHost* host, QWidget* parent)
    : QWidget(parent), main_(main), host_(host ? host : &noHost_)
{
    setObjectName("MainFrame");
    Image = new TImage32(this);
    Image->setObjectName("Image");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Image);
    Guard::Connect(Image, &TImage32::Resized, this, [this] { guard([this] { Redraw(); }); });
    Guard::Connect(Image, &TImage32::MouseDown, this,
                   [this](Qt::MouseButton b, int, int) { guard([=, this] { ImageMouseDown(b); }); });
    Guard::Connect(Image, &TImage32::MouseMove, this, [this](int x, int y) { ImageMouseMove(x, y); });
}

// An exception abandons the rest of fn. When a load raises inside ExecuteCommand, the redraw and
// label updates there are skipped, and the controller's host has to redraw from LoadFailed.
void TMainFrame::guard(const std::function<void()>& fn)
{
    // Qt's event loop must never see an exception; a file that fails to read is said, not fatal.
    try {
        fn();
    } catch (const std::exception& e) {
        host_->ShowMessage(e.what());
    }
}

void TMainFrame::Redraw()
{
    // Clearing comes first because it fits the view's bitmap to the new size and paints the
    // background under the picture.
    main_.ClearView(*Image);
    main_.ShowImage(*Image);
}

void TMainFrame::ExecuteCommand(uint8_t code, int32_t argument)
{
    host_->StopSlideshow();
    // What Save As writes is what the user sees: a floating paste is merged first, not dropped.
    if (code == cmdSaveAs)
        main_.CommitPaste();
    host_->DropSelectionAndPaste();
    if (run(code, argument))
        main_.ShowImage(*Image);
    // Refreshed even when run asks for no redraw.
    host_->UpdateZoomLabel();
    host_->UpdateStatusBar();
}

// True means the caller must show the picture again. Commands that move the shown picture
// themselves, and cancelled effect or wizard dialogs, return false.
bool TMainFrame::run(uint8_t code, int32_t argument)
{
    switch (code) {
    case cmdAcquireImage:
        AcquireImage();
        return true;
    case cmdOptions:
        host_->ShowOptions(argument);
        host_->LayoutPanels();
        return false;
    case cmdCenterImage:
        main_.SetCentered(true);
        return true;
    case cmdEffectBrowser:
        return main_.ShowEffectBrowser(argument);
    case cmdAutoZoom:
        main_.SetAutoZoom(true);
        return true;
    case cmdFullScreen:
        host_->ToggleFullScreen();
        return true;
    case cmdNextImage:
        main_.NextImage();
        return true;
    case cmdPreviousImage:
        main_.PreviousImage();
        return true;
    case cmdTuningWizard:
        return main_.ShowTuningWizard();
    case cmdMoveDown:
        // The picture shifts against the named direction, so the view travels that way: with the
        // default MoveStep of 30, moving down shifts the picture 30 view pixels up.
        main_.MoveBy(0, -main_.MoveStep);
        return false;
    case cmdMoveLeft:
        main_.MoveBy(main_.MoveStep, 0);
        return false;
    case cmdMoveRight:
        main_.MoveBy(-main_.MoveStep, 0);
        return false;
    case cmdMoveUp:
        main_.MoveBy(0, main_.MoveStep);
        return false;
    case cmdPrint: {
        QPrinter printer;
        if (host_->ExecPrintDialog(printer))
            main_.Print(printer);
        return false;
    }
    case cmdRecycle:
        return RecycleCurrentFile();
    case cmdRename:
        if (RenameCurrentFile())
            AfterFileChange();
        return false;
    case cmdSaveAs:
        if (SaveAs())
            AfterFileChange();
        return false;
    case cmdSendMail:
        SendMail();
        return false;
    case cmdZoomIn:
        main_.ZoomIn();
        return true;
    case cmdZoomOut:
        main_.ZoomOut();
        return true;
    default:
        // The wheel and click codes are plain bytes in the controller, so a value without a case
        // ends here and causes just a redraw.
        return true;
    }
}

bool TMainFrame::AcquireImage()
{
    // The scan goes into a local bitmap, so a cancelled or failed scan leaves the current picture
    // and its undo copy as they were.
    TBitmap32 picture;
    try {
        const TAcquireChoices choices{
            [this](const std::vector<TScannerDevice>& devices, int& index) { return host_->ChooseScanner(devices, index); },
            [this](const TScannerDevice& device, TScanSettings& settings) { return host_->ScannerSettings(device, settings); }};
        if (!AcquireWithProgress(this, choices, picture))
            return false;
    } catch (const EScannerError& e) {
        host_->ShowMessage(e.what());
        return false;
    }
    main_.ReplaceImage(picture);
    return true;
}

bool TMainFrame::SaveAs()
{
    // A picture without a file is offered a name in the folder being browsed.
    std::string name = main_.FileName.empty()
                           ? (main_.Navigator ? (fs::path(main_.Navigator->Folder()) / "Untitled").string() : "Untitled")
                           : ProposeSaveName(main_.FileName);
    // The name goes in as the proposal and comes back as the user's choice.
    if (!host_->AskSaveFileName(name))
        return false;
    const int result = main_.SaveFile(name);
    if (result == 0) {
        // As Save does: saying nothing would look like success.
        host_->ShowMessage("Unsupported file format!");
        return false;
    }
    // A result of -1 gets no message, because the user cancelled or chose to keep the existing
    // file.
    return result == 1;
}

bool TMainFrame::RecycleCurrentFile()
{
    std::error_code ec;
    const std::string deleted = main_.FileName;
    if (deleted.empty() || !fs::exists(deleted, ec))
        return false;
    const std::string shown = fs::path(deleted).filename().string();
    if (!host_->AskYesNo("Are you sure you want to move \"" + shown + "\" to the trash?"))
        return false;
    const auto& before = main_.Navigator->FileList();
    const auto at = std::find(before.begin(), before.end(), deleted);
    // Kept as a number because the list changes after the deletion. With a, b, c, deleting b gives
    // index 1, which is c in the new list; deleting c gives 2, limited to 1, which is b.
    const size_t index = at == before.end() ? 0 : size_t(at - before.begin());
    if (!RecycleFile(deleted))
        return false;
    AfterFileChange();
    // The picture that followed the deleted one takes its place (the one before it when it was
    // the last); an emptied folder leaves no picture.
    const auto& after = main_.Navigator->FileList();
    // Must precede the size() - 1 below, which would wrap around on an empty list.
    if (after.empty()) {
        main_.ClosePicture();
        return true;
    }
    main_.Navigator->SetFile(after[std::min(index, after.size() - 1)]);
    main_.LoadCurrent();
    return true;
}

bool TMainFrame::RenameCurrentFile()
{
    if (main_.FileName.empty())
        return false;
    std::string name = main_.FileName;
    if (!host_->AskNewFileName(name) || name.empty())
        return false;
    // A bare or relative name is taken inside the file's own folder, never the working directory.
    if (std::filesystem::path(name).is_relative())
        name = (std::filesystem::path(main_.FileName).parent_path() / name).string();
    // An unchanged name ends quietly here; MoveFileNoReplace would report it as already existing.
    if (name == main_.FileName)
        return false;
    std::string error;
    if (!MoveFileNoReplace(main_.FileName, name, error)) {
        host_->ShowMessage("The file could not be renamed. " + error);
        return false;
    }
    // Makes the new path current, which AfterFileChange then hands to the navigator.
    main_.LoadFile(name);
    return true;
}

void TMainFrame::AfterFileChange()
{
    host_->AlbumRebuild();
    main_.Navigator->SetFile(main_.FileName);
}

void TMainFrame::ImageMouseDown(Qt::MouseButton button)
{
    if (button == Qt::MiddleButton)
        ExecuteCommand(main_.WheelClick, 0);
}

void TMainFrame::ImageMouseMove(int x, int y)
{
    // The pixel is looked up only while the dropper shows; outside the picture its colour is 0.
    if (host_->DropperVisible())
        host_->ShowDropperColor(main_.PixelAt(*Image, x, y));
}

void TMainFrame::FrameMouseWheelUp() { ExecuteCommand(main_.WheelUp, 0); }

void TMainFrame::FrameMouseWheelDown() { ExecuteCommand(main_.WheelDown, 0); }

void TMainFrame::wheelEvent(QWheelEvent* e)
{
    Guard::Run(this, [&] {
        // One command per notch; touchpads deliver notches in small pieces.
        wheelRest_ += e->angleDelta().y();
        while (wheelRest_ >= 120) {
            // Taken off before the command runs, so a notch is not counted twice if the command
            // opens a dialog with its own event loop. Deltas of 50, 50 and 50 make 150: one
            // command runs and 30 is carried over.
            wheelRest_ -= 120;
            // Each notch has its own guard, so one failing command does not cancel the notches
            // after it.
            guard([this] { FrameMouseWheelUp(); });
        }
        while (wheelRest_ <= -120) {
            wheelRest_ += 120;
            guard([this] { FrameMouseWheelDown(); });
        }
        e->accept();
    });
}

bool TMainFrame::SendMail()
{
    TAFQuickMail mail;
    mail.ShowDialog = true;
    const std::vector<std::string> selected = host_->AlbumSelectedFiles();
    // With fewer than two files selected in the album the current file is sent, even if the single
    // selected one is different.
    if (selected.size() < 2) {
        if (!main_.FileName.empty())
            mail.FileNames.push_back(main_.FileName);
    } else {
        mail.FileNames = selected;
    }
    mail.OnErrorBox = [this](const std::string& text) { host_->ShowMessage(text); };
    mail.Context = this;
    return mail.SendMail();
}
