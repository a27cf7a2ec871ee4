/*
 * Builds the main window around one controller, main_, and turns menus, toolbar buttons, keys and
 * timers into calls on it. Many commands go as a code through dispatch to MainFrame; others call
 * the controller directly and then redraw the picture and refresh the status bar. The window
 * registers itself as the controller's host, which is how dialogs, messages and picture changes
 * come back to it. Which bars and panels show is kept in the settings: a toggle writes the setting
 * and then applies the whole view again. The keyboard is steered back to one holder widget after
 * dialogs and menus, since the plain-key shortcuts depend on its focus.
 */
#include "shell/Main.h"

#include "editing/EG_ClipboardBitmap32.h"
#include "editing/EffectSupport.h"
#include "editing/forms/UImageSelection.h"
#include "publishing/forms/PDFForm.h"
#include "publishing/forms/UBuildAlbum.h"
#include "shell/AlbumPage.h"
#include "widgets/GR32_Image.h"
#include "shell/UOptions.h"
#include "shell/PluginServer.h"
#include "shell/UAbout.h"
#include "shell/UConvertTo.h"
#include "shell/UFavorites.h"
#include "shell/UFileComment.h"
#include "shell/UFrames.h"
#include "shell/UManageToolbar.h"
#include "shell/UPhotoInfo.h"
#include "shell/USave.h"
#include "shell/USelect.h"
#include "widgets/controls/UBitmapButton.h"
#include "widgets/ScanSettings.h"
#include "widgets/ToolsAndUtils.h"
#include "widgets/controls/ColorBtns.h"
#include "widgets/UFolders.h"
#include "widgets/Guard.h"
#include "widgets/MessageText.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Names and patterns alternate, separated by |. A new type must add exactly one name and one
// pattern, with no | inside the name, or QtFilter pairs up everything after it wrongly. The Save
// As dialog gets the list through QtFilter, the batch converter gets it as it stands.
const char* const kSaveFilter =
    "ADA - Quendrix Advanced Image (32 bit)|*.ada|BMP - Windows Bitmap (32 bit)|*.bmp|EMF - Windows Enhanced "
    "Metafile (24 bit)|*.emf|GIF - CompuServe Graphics (8 bit)|*.gif|ICO - Windows Icon (32 bit)|*.ico|JP2 - "
    "JPEG 2000 (24 bit)|*.jp2|JPG - JPEG - JFIF Compliant (24 bit)|*.jpg|MIF - Image Magick File (24 bit)|*.mif|"
    "MNG - Multiple-Image Network Graphics (24 bit)|*.mng|MTV - Rayshade (24 bit)|*.mtv|PAT - GIMP Pattern (24 "
    "bit)|*.pat|PCX - Zsoft Paintbrush (24 bit)|*.pcx|PNG - Portable Network Graphics (32 bit)|*.png|PSD - Adobe "
    "- Photoshop (24 bit)|*.psd|RAS - SUN - Raster Image (32 bit)|*.ras|RAW - RAW Image (24 bit)|*.raw|RGBA - "
    "Silicon Graphics (32 bit)|*.rgba|RSB - Red Storm Image (16 bit)|*.rsb|SGI - Silicon Graphics (24 bit)|*.sgi|"
    "TGA - Truevision Targa (32 bit)|*.tga|TIF - Tagged Image File Format (32 bit)|*.tif|WBMP - WAP Bitmap (1 "
    "bit)|*.wbmp|WMF - Windows Metafile (24 bit)|*.wmf|XPM - XWindow Icon (8 bit)|*.xpm";

// "Name|*.ext|Name|*.ext" as Qt's "Name (*.ext);;Name (*.ext)".
QString QtFilter(const char* filter)
{
    const QStringList parts = QString(filter).split('|');
    QStringList out;
    // "BMP|*.bmp|PNG|*.png" splits into four parts and gives "BMP (*.bmp);;PNG (*.png)". The bound
    // i + 1 drops a last name that has no pattern.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + " (" + parts[i + 1] + ")";
    return out.join(";;");
}

// The position is the number handed to the effect browser when the menu entry is chosen, so the
// order has to match the browser's. A doubled && shows as one & in a menu caption, where a single
// one would mark a shortcut letter.
const char* const kEffectNames[20] = {
    "Brightness/Contrast", "Color Transform", "Gamma Correction", "Glass Satin", "Hue && Saturation",
    "Red, Green, Blue", "Old Look - Sepia", "Shadows && Highlights", "Temperature", "Antialiasing - Blur",
    "Despeckle - Remove Noise", "Sharpen", "Film Grain", "Double Vision", "Edge Detect", "Emboss - Relief",
    "Mosaic - Pixelate", "Vibrate", "Resize", "Rotate",
};

// Sees every dialog and menu of the program hide. A dialog: the window takes the keyboard back
// once the dialog has gone from the screen (a dialog that opens another keeps it). A menu: told at
// once, while Qt may still be handing the menu bar the focus.
class TDialogWatcher : public QObject {
public:
    // The window is the parent, so the watcher dies with it, and Qt then drops it from the
    // application's list of event filters by itself.
    TDialogWatcher(QWidget* window, std::function<void()> closed, std::function<void()> menuClosed)
        : QObject(window), window_(window), closed_(std::move(closed)), menuClosed_(std::move(menuClosed))
    {
    }
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // The watcher is also the timer's context: a call still waiting when the window is
        // destroyed is dropped and does not reach a dead window_.
        if (e->type() == QEvent::Hide && qobject_cast<QDialog*>(watched))
            QTimer::singleShot(0, this, [this] { Guard::Run(window_, closed_); });
        if (e->type() == QEvent::Hide && qobject_cast<QMenu*>(watched))
            Guard::Run(window_, menuClosed_);
        // An open menu takes plain keys as its letters: the View page's one-key shortcuts (A, C,
        // F) would otherwise act under it, and "&Add" could not be chosen with A.
        if (e->type() == QEvent::ShortcutOverride && qobject_cast<QMenu*>(watched)) {
            const auto* k = static_cast<QKeyEvent*>(e);
            // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press
            // instead of firing a shortcut. Shift is not among the tested modifiers, so Shift+A
            // goes to the menu as well, while Ctrl+S keeps its shortcut.
            if (!(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
                !k->text().isEmpty() && k->text().at(0).isPrint()) {
                e->accept();
                return true;
            }
        }
        // Apart from that one case the watcher only looks on: this filter sits on the whole
        // application, and returning true here would swallow events meant for others.
        return false;
    }

private:
    QWidget* window_;
    std::function<void()> closed_, menuClosed_;
};

// Widgets that use plain keys themselves: the View page's keys are not taken from them.
bool TakesKeys(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w);
}

// Window id 0 stands for the whole screen. With no screen the null image is returned, which
// capture() turns into an exception.
QImage GrabPrimaryScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

} // namespace

// The order of the parts matters. Keyboard has to exist before createMenus, which hangs the
// plain-key actions on it. The menus, the pages and the slideshow timer have to exist before
// ApplySettings, which looks actions up by name and uses them without a null test. The start
// picture comes last, when there is something to show it in.
TQN::TQN(TMainClass& main, QWidget* parent) : QMainWindow(parent), main_(main)
{
    setObjectName("QN");
    // Both are function members that ShowOptions and capture() call, so another dialog or another
    // source of the screen image can be set after construction.
    OptionsDialog = [](QWidget* p, int page) { return ShowOptionsDialog(p, page); };
    ScreenGrab = GrabPrimaryScreen;
    // Start-up: the window's own state first, then the settings, then the picture.
    fullScreen_ = false;
    ProductTitle = "Lorvantica QN";
    // From here on the controller can call back into a window that is still being built.
    // PictureChanged and UpdateActions therefore test whether the pages, the labels and the
    // actions are there yet.
    main_.SetHost(this);
    // The texts of long loads and saves ("Loading...", "Rendering...") show in the status bar.
    SetGraphicProgressHook([this](TProgressStage stage, uint8_t percent, bool, const TRect&, const std::string& text) {
        GraphicProgress(stage, percent, text);
    });
    // Qt keeps override cursors on a stack, so each true needs its own false. The hook holds no
    // pointer to the window, unlike the progress hook above, which the destructor has to take
    // away.
    SetBusyCursorHook([](bool busy) { busy ? QApplication::setOverrideCursor(Qt::WaitCursor) : QApplication::restoreOverrideCursor(); });

    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    MainTabs = new QWidget(central);
    MainTabs->setObjectName("MainTabs");
    auto* tabs = new QHBoxLayout(MainTabs);
    tabs->setContentsMargins(4, 2, 4, 2);
    tabs->setSpacing(0);
    MainTabs->setAutoFillBackground(true);
    QPalette tabPalette = MainTabs->palette();
    tabPalette.setColor(QPalette::Window, QColor(0xEB, 0xEB, 0xEB));
    MainTabs->setPalette(tabPalette);
    // The page switch: two tab buttons of one group that hang down from the tab bar.
    BtnView = new TColor95Button(MainTabs);
    BtnView->setObjectName("BtnView");
    BtnView->SetCaption("View");
    BtnAlbum = new TColor95Button(MainTabs);
    BtnAlbum->setObjectName("BtnAlbum");
    BtnAlbum->SetCaption("Album");
    for (TColor95Button* b : {BtnView, BtnAlbum}) {
        b->SetStyle(bsSideDownTab);
        b->SetGroupIndex(1);
        b->SetColor(0x00EBEBEB);
        b->SetOptions(boDitherPattern | boAutoBlackWhiteText);
        // At least 64 pixels wide: a caption of 30 pixels would need 54 with its margin and gets
        // 64, one of 50 gets 74.
        b->setFixedSize(std::max(64, b->fontMetrics().horizontalAdvance(b->Caption()) + 24), 22);
        tabs->addWidget(b);
    }
    tabs->addStretch();
    BtnView->SetDown(true);
    Guard::Connect(BtnView, &TColor95Button::clicked, this, [this] { showPage(0); });
    Guard::Connect(BtnAlbum, &TColor95Button::clicked, this, [this] { showPage(1); });
    outer->addWidget(MainTabs);

    Pages = new QStackedWidget(central);
    auto* viewPage = new QWidget(Pages);
    viewPage->setObjectName("ViewPage");
    viewLayout_ = new QVBoxLayout(viewPage);
    viewLayout_->setContentsMargins(0, 0, 0, 0);
    viewLayout_->setSpacing(0);

    ToolBarPanel = new QWidget(viewPage);
    ToolBarPanel->setObjectName("ToolBarPanel");
    auto* tbl = new QHBoxLayout(ToolBarPanel);
    tbl->setContentsMargins(0, 0, 0, 0);
    ToolbarBk = new QWidget(ToolBarPanel);
    ToolbarBk->setObjectName("ToolbarBk");
    ToolbarBk->setFixedHeight(40);
    tbl->addWidget(ToolbarBk, 1);

    auto* middle = new QWidget(viewPage);
    auto* ml = new QHBoxLayout(middle);
    ml->setContentsMargins(0, 0, 0, 0);
    ml->setSpacing(0);
    MainFrame = new TMainFrame(main_, this, middle);
    ml->addWidget(MainFrame, 1);
    // The picture passes its focus on to this holder, so Image->setFocus() anywhere in the window
    // really gives it to Keyboard. The plain-key shortcuts are attached to Keyboard and act only
    // while it has the focus; KeyDown is its callback for keys.
    Keyboard = new TKeyboard(viewPage, [this](int key, Qt::KeyboardModifiers modifiers) { return KeyDown(key, modifiers); });
    MainFrame->Image->setFocusProxy(Keyboard);

    Dropper = new QFrame(middle);
    Dropper->setObjectName("Dropper");
    Dropper->setFrameShape(QFrame::StyledPanel);
    Dropper->setFixedWidth(150);
    auto* dl = new QVBoxLayout(Dropper);
    DropperTitle = new QLabel("R:0, G:0, B:0, A:0", Dropper);
    DropperTitle->setTextFormat(Qt::PlainText);
    DropperPreview = new QFrame(Dropper);
    DropperPreview->setMinimumHeight(60);
    DropperPreview->setFrameShape(QFrame::Box);
    DropperPreview->setAutoFillBackground(true);
    dl->addWidget(DropperTitle);
    dl->addWidget(DropperPreview);
    dl->addStretch();
    ml->addWidget(Dropper);

    CommentWindow = new TFileComment(this);
    CommentWindow->hide();
    CommentLabel = CommentWindow->ColorPanel;

    viewLayout_->addWidget(ToolBarPanel);
    viewLayout_->addWidget(middle, 1);
    Pages->addWidget(viewPage);

    AlbumPage = new TAlbumPage(main_, Pages);
    Pages->addWidget(AlbumPage);
    Guard::Connect(AlbumPage->Album, &TVirtualExplorerListviewEx::ItemClicked, this,
                   [this](const QString& path) { AlbumClick(path.toStdString()); });
    Guard::Connect(AlbumPage->Album, &TVirtualExplorerListviewEx::ItemActivated, this, [this] { BtnViewClick(); });
    // Moved with the keys, the current item opens as a click opens it: the preview follows it.
    Guard::Connect(AlbumPage->Album, &TVirtualExplorerListviewEx::CurrentMoved, this, [this](const QString& path) {
        // The current item also moves when the shown file itself becomes current; loading it again
        // then would be wasted work.
        if (path.toStdString() != main_.FileName)
            AlbumClick(path.toStdString());
    });
    AlbumPage->PreviewImage->installEventFilter(this);
    outer->addWidget(Pages, 1);
    setCentralWidget(central);

    Slideshow = new QTimer(this);
    Slideshow->setObjectName("Slideshow");
    Guard::Connect(Slideshow, &QTimer::timeout, this, [this] { SlideshowTick(); });

    createMenus();
    createToolbar();
    createStatusBar();

    // Plug-in programs read and replace the shown picture; a second instance leaves it to the first.
    PluginServer = new TPluginServer(this);
    PluginServer->setObjectName("PluginServer");
    PluginServer->Active = true;
    // The server gets the address of the controller's own image, not a copy. OnSetImage therefore
    // hands that same image to SetImage, and the controller has to outlive the server, which
    // belongs to the window.
    PluginServer->SetBitmap(&main_.Image);
    PluginServer->OnSetImage = [this] {
        main_.SetImage(main_.Image);
        ShowPicture();
        UpdateStatusBar();
    };
    // The plug-in has its answer already; a refused request changes nothing here, so it is only
    // noted, never a box that stacks over the window with every retry.
    PluginServer->OnError = [this](const std::string& text) {
        statusBar()->showMessage(qs("Plug-in request refused: " + text), 10000);
    };
    // Listening starts when the bitmap and both callbacks are in place, so the first request finds
    // them set.
    PluginServer->Listen(PluginSocketFolder());

    MainFrame->Image->installEventFilter(this);
    // Dialogs anywhere in the program: when one closes, the keyboard comes back to the picture.
    qApp->installEventFilter(new TDialogWatcher(this, [this] { restoreFocusAfterDialog(); }, [this] {
        // The flag stays up from the moment a menu hides until the event loop comes round again.
        // In that span eventFilter takes a focus the menu bar receives as left over from the
        // closed menu; later on, the user asked for it, with Alt for instance.
        menuClosing_ = true;
        QTimer::singleShot(0, this, [this] { Guard::Run(this, [this] { menuClosing_ = false; }); });
    }));
    Guard::Connect(MainFrame->Image, &TImage32::DoubleClicked, this, [this] { dispatch(cmdFullScreen); });

    resize(1000, 700);
    ApplySettings();
    main_.Selection = new TImageSelection(MainFrame->Image);
    // Colours are stored as signed integers, so the default is cast: 0xAA000000 becomes
    // -1442840576, and the cast to TColor32 gives the same 32 bits back.
    main_.Selection->SetColor(TColor32(main_.Settings->ReadInteger("Selection", "Color", int32_t(0xAA000000))));
    main_.Selection->SetFrameColor(TColor32(main_.Settings->ReadInteger("Selection", "Frame", -66832)));
    main_.Selection->SetOpacity(uint8_t(main_.Settings->ReadInteger("Selection", "Opacity", 192)));
    // Comes after the selection object is made, because the state of Crop depends on it.
    UpdateActions();
    // Folder navigation steps through the picture types only.
    main_.Navigator->SetMask(AlbumAllFilesMasks());
    if (main_.StartReadPending()) {
        // The window comes up while the start photo is still being decoded and takes it once the
        // read is done, without waiting for it on the GUI thread.
        UpdateStatusBar();
        auto* poll = new QTimer(this);
        poll->setInterval(1);
        Guard::Connect(poll, &QTimer::timeout, this, [this, poll] {
            if (main_.StartReadPending())
                return;
            // Stopped before the load: a load can open a dialog with its own event loop, and a
            // timer still running would start the load a second time from there. deleteLater is
            // needed because this code runs inside the timer's own signal.
            poll->stop();
            poll->deleteLater();
            // loadStartFile refreshes the status bar but does not draw, so the picture is drawn by
            // the call after it.
            loadStartFile([this] { return main_.LoadStartPicture(); });
            ShowPicture();
        });
        poll->start();
    } else {
        loadStartFile([this] { return main_.LoadCurrent(); });
    }
}

// Runs either way of loading the start picture and keeps its exceptions out of the constructor.
// What load returns is ignored; only a thrown error leads to a message.
void TQN::loadStartFile(const std::function<bool()>& load)
{
    try {
        // The message box is queued, so it opens from the event loop and not in the middle of
        // construction. Its text is copied into the lambda because the exception object is gone by
        // then.
        load();
    } catch (const std::exception& e) {
        // A start file that does not read must not keep the program from opening.
        QTimer::singleShot(0, this,
                           [this, text = std::string(e.what())] { Guard::Run(this, [&] { ShowMessage(text); }); });
    }
    UpdateStatusBar();
    if (windowTitle().isEmpty())
        setWindowTitle(qs(ProductTitle));
}

// The progress hook goes first, since it captures this window. The selection is deleted while the
// picture widget it was made for still exists, as child widgets go only after this body. The
// controller lives on, so its pointer is cleared, and the window stops being its host last, after
// the album settings are saved.
TQN::~TQN()
{
    SetGraphicProgressHook({});
    delete main_.Selection;
    main_.Selection = nullptr;
    if (main_.Settings)
        SaveAlbumSettings();
    main_.SetHost(nullptr);
}

// Shows the controller's progress as status text: "Loading..." at the start, then "Loading...
// 40%", and nothing at the end. The bar is repainted directly, but not while it is hidden or
// already painting, because a repaint from inside a paint would recurse.
void TQN::GraphicProgress(TProgressStage stage, int percent, const std::string& message)
{
    if (stage == psEnding) {
        statusBar()->clearMessage();
        return;
    }
    const QString text = stage == psStarting ? qs(message) : qs(message) + QString(" %1%").arg(percent);
    // Reports can come many times within one percent; equal text is dropped so that repainting
    // does not slow the load down.
    if (text == statusBar()->currentMessage())
        return;
    statusBar()->showMessage(text);
    // Shown at once: the load that reports it holds the event loop until it ends.
    if (statusBar()->isVisible() && !statusBar()->paintingActive())
        statusBar()->repaint();
}

void TQN::ShowImageInfo()
{
    TPhotoInfo info(this);
    info.FileName = main_.FileName;
    info.LoadFormat = TImages::GetLoadFormat(main_.FileName);
    info.PictureWidth = main_.Image.Width();
    info.PictureHeight = main_.Image.Height();
    info.ColorDepth = main_.ColorDepthText;
    info.exec();
    // The dialog may have rewritten the comment: a save keeps the one the file holds now.
    if (info.LoadFormat == lcJPEG && !info.FileName.empty()) {
        // Only a JPEG with a file name has a comment to take over; for other pictures the
        // controller's comment is left alone.
        main_.CommentChanged(info.KeptComment());
        UpdateStatusBar();
    }
}

bool TQN::ConfirmReplace(const std::string& question)
{
    const bool replace = AskSaveOver(this, question);
    // The picture hands the focus on to the keyboard holder, so the plain keys work again after
    // the question.
    MainFrame->Image->setFocus();
    return replace;
}

// Returns true only when the picture was replaced, and leaves the redraw to the caller, as the
// Picture Frame entry does it.
bool TQN::ShowPictureFrames()
{
    TFrames frames(this);
    frames.SetPicture(main_.Image);
    if (frames.exec() != QDialog::Accepted)
        return false;
    // Undo is filled before SetImage, while the controller still holds the picture without its
    // frame.
    main_.KeepUndo();
    main_.SetImage(frames.Result);
    return true;
}

// With one file or none selected, the list starts from the shown picture instead; an empty name,
// when no picture has a file, is dropped by pickImages.
bool TQN::SelectImages(const std::vector<std::string>& selected, TDictionary& list)
{
    return pickImages(selected.size() < 2 ? std::vector<std::string>{main_.FileName} : selected, list);
}

// SelectFileList is a member that is filled only around the construction of the picker and emptied
// right after it. On Cancel the caller's list is cleared as well, so BatchConvert and
// CreateHTMLAlbum can test the count alone.
bool TQN::pickImages(const std::vector<std::string>& start, TDictionary& list)
{
    SelectFileList = start;
    if (SelectFileList.size() == 1 && SelectFileList[0].empty())
        SelectFileList.clear();
    TSelectForm picker(this);
    SelectFileList.clear();
    // What the user picks is read, not written: the album's image types, every readable one first.
    picker.OpenFilter = AlbumOpenFilter();
    picker.StartFolder = main_.Navigator ? main_.Navigator->Folder() : std::string();
    if (picker.exec() != QDialog::Accepted) {
        list.Clear();
        return false;
    }
    list.Assign(picker.Dictionary);
    return true;
}

void TQN::BatchConvert(const std::vector<std::string>& selected)
{
    TDictionary list;
    SelectImages(selected, list);
    // One test covers both a cancelled picker and one closed with nothing chosen.
    if (list.Count() < 1)
        return;
    TConvertForm form(this, main_.Navigator ? main_.Navigator->Folder() : std::string());
    form.Dictionary.Assign(list);
    form.SetFilterText(kSaveFilter);
    form.exec();
}

// Takes the selected files, else the shown picture, else opens an empty form. The kinds 1, 2 and 3
// follow the order of the PDF entries in the Publish menu; with another value the form keeps its
// own choice.
void TQN::CreatePDF(const std::vector<std::string>& selected, int kind)
{
    TPDFForm form(this);
    if (!selected.empty())
        form.AddImageFiles(selected);
    else if (!main_.FileName.empty())
        form.AddImageFile(main_.FileName);
    if (kind == 1)
        form.RSlideShow->setChecked(true);
    else if (kind == 2)
        form.RAll->setChecked(true);
    else if (kind == 3)
        form.ROne->setChecked(true);
    // Goes to pickImages and not to SelectImages: the form's keys are used as they are, so a
    // single one is not exchanged for the shown picture.
    form.SelectImages = [this](const std::vector<std::string>& keys, TDictionary& list) { return pickImages(keys, list); };
    // A PDFDialog that has been set is given the prepared form and takes the place of exec().
    if (PDFDialog)
        PDFDialog(form);
    else
        form.exec();
}

void TQN::CreateHTMLAlbum(const std::vector<std::string>& selected)
{
    TDictionary list;
    SelectImages(selected, list);
    if (list.Count() < 1)
        return;
    THTMLAlbumForm form(this);
    form.FileList.Assign(list);
    if (form.exec() == QDialog::Accepted && !form.ResultPath.empty())
        OpenInDefaultBrowser(form.ResultPath);
}

// Gives null for a name no menu has registered. Many callers here use the result at once, so a
// name changed in createMenus has to be changed at its lookups too.
QAction* TQN::Action(const std::string& name) const
{
    auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

// Makes an action, registers it under its name for Action() and wires its handler through run().
// The handler may be null, as addCheck uses it, and so may the menu; the shortcut works without
// one. A name used twice would keep only the later action in the table.
QAction* TQN::addItem(QMenu* menu, const std::string& name, const QString& caption, const QKeySequence& key,
                      std::function<void()> handler, bool viewOnly)
{
    auto* a = new QAction(caption, this);
    a->setObjectName(qs(name));
    a->setShortcut(key);
    if (viewOnly) {
        // Plain keys act only while the keyboard holder has the focus, never in an edit field.
        a->setShortcutContext(Qt::WidgetShortcut);
        Keyboard->addAction(a);
    } else {
        // Shortcuts keep working while the menu bar is hidden.
        addAction(a);
    }
    if (handler)
        Guard::Connect(a, &QAction::triggered, this, [this, handler] { run(handler); });
    if (menu)
        menu->addAction(a);
    actions_[name] = a;
    return a;
}

// Qt flips the check mark itself when the entry is chosen, but the mark is not what decides:
// ToggleViewOption flips the stored setting, and ApplyViewMode then sets the mark from that.
QAction* TQN::addCheck(QMenu* menu, const std::string& name, const QString& caption, const std::string& viewKey)
{
    QAction* a = addItem(menu, name, caption, QKeySequence(), nullptr);
    a->setCheckable(true);
    Guard::Connect(a, &QAction::triggered, this, [this, viewKey] { ToggleViewOption(viewKey); });
    return a;
}

void TQN::run(const std::function<void()>& handler) { Guard::Run(this, handler); }

void TQN::dispatch(uint8_t code, int32_t argument)
{
    // Code and argument are captured by value and the command runs under run(), the same way as a
    // menu handler.
    run([=, this] { MainFrame->ExecuteCommand(code, argument); });
}

void TQN::notAvailable(const std::string& what) { ShowMessage(what + " is not available yet."); }

// Builds the menus and fills the action table. The names given here are the keys the rest of the
// window looks actions up by, and the captions are free to change.
void TQN::createMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu");
    const auto none = QKeySequence();

    QMenu* file = bar->addMenu("&File");
    addItem(file, "Open1", "&Open", QKeySequence("Ctrl+O"), [this] { showPage(1); });
    addItem(file, "Save1", "&Save", QKeySequence("Ctrl+S"), [this] { Save1Click(); });
    addItem(file, "SaveAs1", "Save &As...", none, [this] { dispatch(cmdSaveAs); });
    addItem(file, "Delete1", "&Delete", QKeySequence(Qt::Key_F8), [this] { dispatch(cmdRecycle); });
    addItem(file, "Rename1", "Rename", QKeySequence(Qt::Key_F6), [this] { dispatch(cmdRename); });
    addItem(file, "Properties1", "Proper&ties...", none, [this] {
        if (!main_.FileName.empty())
            ShowFileProperties(main_.FileName, this);
    });
    addItem(file, "SendEmail1", "S&end e-mail", QKeySequence("Ctrl+M"), [this] { dispatch(cmdSendMail); });
    addItem(file, "Acquire1", "Acquire (&TWAIN)", none, [this] { dispatch(cmdAcquireImage); });
    addItem(file, "PrintImage1", "&Print Image...", QKeySequence("Ctrl+P"), [this] { dispatch(cmdPrint); });
    addItem(file, "Options1", "Optio&ns...", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Return),
            [this] { dispatch(cmdOptions, 0); });
    file->addSeparator();
    // Belongs to the picture only: Esc pressed in an edit field or in the album list does not end
    // the program.
    addItem(file, "Exit1", "E&xit", QKeySequence(Qt::Key_Escape), [this] { close(); }, true);

    QMenu* edit = bar->addMenu("&Edit");
    addItem(edit, "Undo1", "&Undo", QKeySequence("Ctrl+Z"), [this] {
        // Selection and floating paste go first, so that neither is left lying over the restored
        // picture.
        DropSelectionAndPaste();
        main_.Undo();
        ShowPicture();
    });
    addItem(edit, "Redo1", "&Redo", QKeySequence("Ctrl+Shift+Z"), [this] {
        DropSelectionAndPaste();
        main_.Redo();
        ShowPicture();
    });
    addItem(edit, "Reload1", "Re&load", QKeySequence("Ctrl+L"), [this] {
        main_.LoadCurrent();
        ShowPicture();
        UpdateStatusBar();
    });
    edit->addSeparator();
    addItem(edit, "Cut1", "Cu&t", QKeySequence("Ctrl+X"), [this] { editCommand(&TMainClass::Cut, true); });
    // Copy passes false because it leaves the picture as it is; Cut, Clear and Crop change it and
    // have it redrawn.
    addItem(edit, "Copy1", "&Copy", QKeySequence("Ctrl+C"), [this] { editCommand(&TMainClass::Copy, false); });
    addItem(edit, "Paste1", "&Paste", QKeySequence("Ctrl+V"), [this] {
        DropSelectionAndPaste();
        main_.Paste(*MainFrame->Image);
        UpdateStatusBar();
    });
    addItem(edit, "Clear1", "&Clear", QKeySequence("Ctrl+Del"), [this] { editCommand(&TMainClass::Clear, true); });
    edit->addSeparator();
    addItem(edit, "Selection1", "&Selection", QKeySequence("Shift+S"), [this] { ToggleSelection(); });
    addItem(edit, "Crop1", "Cr&op", none, [this] { editCommand(&TMainClass::Crop, true); });
    // Whether Paste is enabled depends on the clipboard, which other programs change too, so its
    // state is followed by signal.
    Guard::Connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { UpdateActions(); });

    QMenu* view = bar->addMenu("&View");
    addItem(view, "FullScreen1", "&Full Screen", QKeySequence(Qt::Key_F), [this] { dispatch(cmdFullScreen); }, true);
    addItem(view, "AutoZoom1", "&Auto Zoom", QKeySequence(Qt::Key_A), [this] { dispatch(cmdAutoZoom); }, true);
    addItem(view, "Center1", "&Center (Zoom to 100%)", QKeySequence(Qt::Key_C), [this] { dispatch(cmdCenterImage); },
            true);
    // The keypad modifier limits this shortcut to the keypad's plus. The plus of the main keys is
    // handled by KeyDown, which does not look at modifiers.
    addItem(view, "ZoomIn1", "Zoom &In", QKeySequence(Qt::KeypadModifier | Qt::Key_Plus),
            [this] { dispatch(cmdZoomIn); }, true);
    addItem(view, "ZoomOut1", "Zoom &Out", QKeySequence(Qt::KeypadModifier | Qt::Key_Minus),
            [this] { dispatch(cmdZoomOut); }, true);
    view->addSeparator();
    // Paging keys belong to lists and text fields elsewhere; on the picture they step through files.
    addItem(view, "PreviousImage1", "&Previous Image", QKeySequence(Qt::Key_PageUp),
            [this] { dispatch(cmdPreviousImage); }, true);
    addItem(view, "NextImage1", "&Next Image", QKeySequence(Qt::Key_PageDown), [this] { dispatch(cmdNextImage); },
            true);
    addItem(view, "FirstImage1", "F&irst Image", QKeySequence(Qt::Key_Home), [this] {
        main_.FirstImage();
        ShowPicture();
        UpdateStatusBar();
    }, true);
    addItem(view, "LastImage1", "&Last Image", QKeySequence(Qt::Key_End), [this] {
        main_.LastImage();
        ShowPicture();
        UpdateStatusBar();
    }, true);
    view->addSeparator();
    addItem(view, "SlideshowBackward1", "Slideshow &Backward", QKeySequence("Ctrl+F3"),
            [this] { StartSlideshow(true); });
    addItem(view, "SlideshowForward1", "Slideshow Fo&rward", QKeySequence("Ctrl+F4"),
            [this] { StartSlideshow(false); });
    addItem(view, "SlideshowStop1", "Slideshow &Stop", QKeySequence("Ctrl+F5"), [this] { StopSlideshow(); });
    view->addSeparator();
    addCheck(view, "Menubar1", "&Menubar", "MenuBar");
    QMenu* toolbar = view->addMenu("&Toolbar");
    addItem(toolbar, "Manage1", "&Manage", none, [this] { run([this] { ShowManageToolbar(); }); });
    addCheck(toolbar, "Show1", "S&how", "Toolbars");
    addCheck(toolbar, "Bottom1", "Bottom", "Bottom");
    addCheck(view, "Tabs1", "T&abs", "TabsEnabled");
    addCheck(view, "Statusbar1", "Status&bar", "StatusBar");

    QMenu* album = bar->addMenu("&Album");
    addItem(album, "ShowAlbum1", "Show Album", none, [this] { showPage(1); });
    addItem(album, "MyPictures1", "My Pictures", none, [this] { AlbumPage->BrowseFolder(TFolders::GetMyPictures()); });
    addItem(album, "MyDocuments1", "My Documents", none,
            [this] { AlbumPage->BrowseFolder(TFolders::GetMyDocuments()); });
    album->addSeparator();
    const auto keypad = Qt::ControlModifier | Qt::KeypadModifier;
    addItem(album, "SelectAll1", "&Select All", QKeySequence(QKeyCombination(keypad, Qt::Key_Plus)),
            [this] { AlbumPage->Album->SelectAll(); });
    addItem(album, "UnselectAll1", "U&nselect All", QKeySequence(QKeyCombination(keypad, Qt::Key_Minus)),
            [this] { AlbumPage->Album->ClearSelection(); });
    album->addSeparator();
    auto* styles = new QActionGroup(this);
    const char* styleItems[5][2] = {{"Icons1", "&Icons"}, {"SmallIcons1", "S&mall Icons"}, {"List1", "&List"},
                                    {"Report1", "&Report"}, {"Thumbnails1", "&Thumbnails"}};
    // The loop index is the view style itself. ApplySettings and SetAlbumViewStyle use the
    // widget's style as an index into the same five names, so the order has to stay equal in all
    // three places.
    for (int i = 0; i < 5; ++i) {
        QAction* a = addItem(album, styleItems[i][0], styleItems[i][1], none, [this, i] { SetAlbumViewStyle(i); });
        a->setCheckable(true);
        styles->addAction(a);
    }
    album->addSeparator();
    addCheck(album, "Preview1", "Preview", "Preview");
    QAction* captions = addItem(album, "Captions1", "Captions", none, [this] {
        // The action has already flipped its mark when the handler runs, so isChecked() is the new
        // state. The setting says whether captions show, while the widget wants to know whether to
        // hide them, hence the negation.
        const bool on = Action("Captions1")->isChecked();
        AlbumPage->Album->SetHideCaptions(!on);
        main_.Settings->WriteBool("Album", "Captions", on);
    });
    captions->setCheckable(true);
    QAction* details = addItem(album, "Details1", "&Details", QKeySequence("Shift+F1"), [this] {
        const bool on = Action("Details1")->isChecked();
        AlbumPage->Album->SetDetails(on);
        AlbumPage->Album->SetBorder(on ? tbFramed : tbNone);
        main_.Settings->WriteBool("Album", "Details", on);
    });
    details->setCheckable(true);
    // The program opens on the View page, where these entries have nothing to act on.
    // BtnAlbumClick enables them and BtnViewClick disables them again.
    for (const char* name : {"MyPictures1", "MyDocuments1", "SelectAll1", "UnselectAll1"})
        Action(name)->setEnabled(false);
    QMenu* publish = bar->addMenu("Publish");
    const char* pdfItems[3][2] = {{"CreatePDFSlideshow1", "Create PDF Slideshow..."},
                                  {"CreatePDFAlbum1", "Create PDF Album..."},
                                  {"ExportToPDF1", "Export Image(s) to PDF..."}};
    for (int kind = 1; kind <= 3; ++kind)
        addItem(publish, pdfItems[kind - 1][0], pdfItems[kind - 1][1], none,
                [this, kind] { CreatePDF(AlbumSelectedFiles(), kind); });
    addItem(publish, "HTMLAlbum1", "Create HTML Album...", none, [this] { CreateHTMLAlbum(AlbumSelectedFiles()); });
    QMenu* favorites = bar->addMenu("Fav&orites");
    favorites->setObjectName("Favorites1");
    // The menu gets four callbacks: add, manage, the file filter and open. Managing uses
    // ManageFavoritesDialog when one is set and the built-in dialog otherwise, and the menu is
    // rebuilt only if the dialog was accepted.
    Favorites = std::make_unique<TFavoritesMenu>(
        favorites, [this] { run([this] { AddToFavorites(); }); },
        [this] {
            run([this] {
                const bool ok = ManageFavoritesDialog ? ManageFavoritesDialog(this, AlbumFileFilter())
                                                      : ManageFavorites();
                if (ok)
                    Favorites->Rebuild();
            });
        },
        [this](const std::string& path) { run([this, path] { LoadFavoriteItem(path); }); });
    run([this] {
        // Said once the window is up: the entries before the damage are in the menu meanwhile.
        if (const std::string damage = Favorites->Rebuild(); !damage.empty())
            QTimer::singleShot(0, this, [this, damage] { Guard::Run(this, [&] { ShowMessage(damage); }); });
    });

    QMenu* effects = bar->addMenu("Effe&cts");
    addItem(effects, "EffectBrowser1", "&Effect Browser", QKeySequence("Ctrl+E"), [this] { dispatch(cmdEffectBrowser, 0); });
    effects->addSeparator();
    // The index picks the caption and is also the argument that tells the browser which effect to
    // open with.
    for (int i = 0; i < 20; ++i)
        addItem(effects, "Effect" + std::to_string(i), kEffectNames[i], none, [this, i] { dispatch(cmdEffectBrowser, i); });
    effects->addSeparator();
    QMenu* automatic = effects->addMenu("Automatic");
    addItem(automatic, "AutoContrast1", "Contrast", none, [this] {
        main_.ApplyAutoContrast();
        ShowPicture();
    });
    addItem(automatic, "AutoEnhance1", "Enhance", none, [this] {
        main_.ApplyAutoEnhance();
        ShowPicture();
    });

    QMenu* tools = bar->addMenu("&Tools");
    addItem(tools, "TuningWizard1", "Tuning Wizard", none, [this] { dispatch(cmdTuningWizard); });
    addItem(tools, "BatchConvert1", "Batch Convert", none, [this] { BatchConvert(AlbumSelectedFiles()); });
    QMenu* wallpaper = tools->addMenu("Set &Wallpaper");
    addItem(wallpaper, "Centred1", "&Centred", none, [this] { SetWallpaper(false, false); });
    addItem(wallpaper, "Tiled1", "&Tiled", none, [this] { SetWallpaper(true, false); });
    addItem(wallpaper, "Stretch1", "&Stretch", none, [this] { SetWallpaper(false, true); });
    QMenu* capture = tools->addMenu("Screen To Bitmap");
    addItem(capture, "HideAndCapture1", "Hide And Capture ", QKeySequence("Ctrl+H"), [this] { this->capture(true); });
    addItem(capture, "Capture1", "Capture", none, [this] { this->capture(false); });
    addItem(tools, "Histogram1", "Histogram", none, [this] { main_.ShowHistogram(); });
    addItem(tools, "ImageInfo1", "Image Info", QKeySequence("Ctrl+I"), [this] { ShowImageInfo(); });
    addCheck(tools, "ShowComment1", "Show Comment", "Comment");
    QAction* dropper = addCheck(tools, "ColorDropper1", "Color Dropper", "Dropper");
    dropper->setShortcut(QKeySequence("Ctrl+D"));
    addItem(tools, "PictureFrame1", "Picture Frame", none, [this] {
        if (ShowPictureFrames())
            ShowPicture();
    });
    addItem(tools, "OpenWith1", "Open With...", none, [this] {
        if (!main_.FileName.empty())
            ShowOpenWithDialog(main_.FileName, this);
    });

    // Drawn at the right end of the menu bar.
    auto* aboutBar = new QMenuBar(bar);
    QMenu* about = aboutBar->addMenu("About Product");
    addItem(about, "About1", "About Lorvantica &Varnel", none, [this] {
        TAboutForm about(this);
        about.exec();
    });
    bar->setCornerWidget(aboutBar, Qt::TopRightCorner);
    // A menu closed with Esc leaves its menu bar holding the keyboard, where A, C and F open menus
    // and the arrows walk them: the keys go back to the picture instead.
    bar->installEventFilter(this);
    aboutBar->installEventFilter(this);

    // Pops up over the picture and the toolbar. Its own Menubar entry matters when the menu bar is
    // hidden, for it offers a way to bring the bar back with the mouse.
    DefaultPosition = new QMenu(this);
    DefaultPosition->setObjectName("DefaultPosition");
    DefaultPosition->addAction("Manage Toolbar", this, [this] { run([this] { ShowManageToolbar(); }); });
    QAction* menubar = DefaultPosition->addAction("Menubar");
    menubar->setCheckable(true);
    menubar->setObjectName("MenubarPopup");
    Guard::Connect(menubar, &QAction::triggered, this, [this] { ToggleViewOption("MenuBar"); });
    // Registered by hand because addItem did not make it; ApplyViewMode looks it up to keep both
    // Menubar marks equal.
    actions_["MenubarPopup"] = menubar;
    for (QWidget* w : {static_cast<QWidget*>(MainFrame->Image), ToolBarPanel}) {
        // The position arrives in the coordinates of the widget clicked, so each connection keeps
        // its own w to turn it into a screen position.
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        Guard::Connect(w, &QWidget::customContextMenuRequested, this,
                       [this, w](const QPoint& p) { DefaultPosition->popup(w->mapToGlobal(p)); });
    }
}

void TQN::createToolbar()
{
    // Handlers in button order (see ToolButtonInfos).
    const std::function<void()> handlers[17] = {
        [this] { dispatch(cmdTuningWizard); },
        [this] { dispatch(cmdSaveAs); },
        [this] { SetWallpaper(false, false); },
        [this] { dispatch(cmdPrint); },
        [this] { dispatch(cmdRecycle); },
        [this] { StartSlideshow(true); },
        [this] { dispatch(cmdPreviousImage); },
        [this] { StopSlideshow(); },
        [this] { dispatch(cmdNextImage); },
        [this] { StartSlideshow(false); },
        [this] { dispatch(cmdCenterImage); },
        [this] { dispatch(cmdZoomIn); },
        [this] { dispatch(cmdZoomOut); },
        [this] { dispatch(cmdAutoZoom); },
        [this] { dispatch(cmdFullScreen); },
        [this] { dispatch(cmdEffectBrowser, 0); },
        [this] { dispatch(cmdSendMail); },
    };
    // The handlers are matched to the buttons by position alone, and the array has 17 slots. A new
    // button needs its handler at the same place, or the loop would read beyond the end, and the
    // three numbers in opensDialog have to move with their buttons.
    ToolbarButtons = CreateToolbarButtons(ToolbarBk, &ToolbarImageList(), 0);
    for (size_t i = 0; i < ToolbarButtons.size(); ++i) {
        TBitmapButton* b = ToolbarButtons[i];
        // Copied, because the array is gone once this method returns while the connection lives
        // on.
        auto handler = handlers[i];
        // Tuning, Save and Effects open a dialog that takes the mouse: their button looks normal again.
        const bool opensDialog = i == 0 || i == 1 || i == 15;
        Guard::Connect(b, &TBitmapButton::mouseReleased, this, [this, b, handler, opensDialog] {
            run(handler);
            if (opensDialog)
                b->PostMouseLeave();
        });
    }
    // The buttons are split between the set in use and the set on offer, and only the first is
    // visible. Parents, offset and visibility are set before LoadToolbar deals the buttons out.
    Toolbar.Available.SetButtonsVisible(false);
    Toolbar.Available.SetParentControl(ToolBarPanel);
    Toolbar.Current.SetParentControl(ToolbarBk);
    Toolbar.Current.StartOffset = 4;
    Toolbar.Current.SetButtonsVisible(true);
    LoadToolbar();
}

// With both flags false the picture is centred. The outcome comes through the callback, and only a
// refusal is reported.
void TQN::SetWallpaper(bool tile, bool stretch)
{
    main_.SetWallpaper(tile, stretch, this, [this](bool taken, const std::string& error) {
        if (!taken)
            ShowMessage(error);
    });
}

void TQN::LoadToolbar() { Toolbar.Load(ToolbarButtons); }

void TQN::ShowManageToolbar()
{
    // The toolbar is read again after OK, so the dialog's choice appears without a restart; after
    // Cancel the buttons stay as they are.
    TManageToolbar dialog(this);
    if (dialog.exec() == QDialog::Accepted)
        LoadToolbar();
}

void TQN::createStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName("StatusBar");
    auto label = [&](const char* name, int width) {
        auto* l = new QLabel(bar);
        l->setObjectName(name);
        l->setTextFormat(Qt::PlainText);
        l->setMinimumWidth(width);
        // Permanent widgets sit at the right end and are not covered by temporary messages, so the
        // picture's data stays readable while progress text is shown.
        bar->addPermanentWidget(l);
        return l;
    };
    Resolution = label("Resolution", 100);
    DamagedMark = label("Damaged", 0);
    DamagedMark->setText("Damaged");
    DamagedMark->setStyleSheet("color: #B00000; font-weight: bold");
    DamagedMark->hide();
    ColorResolution = label("ColorResolution", 130);
    Transparent = label("Transparent", 80);
    Date = label("Date", 80);
    Time = label("Time", 70);
    Zoom = label("Zoom", 70);
    auto* logo = new QToolButton(bar);
    logo->setObjectName("Logo");
    logo->setText("QN");
    logo->setAutoRaise(true);
    logo->setToolTip("Lorvantica Homepage");
    Guard::Connect(logo, &QToolButton::clicked, this, [] { OpenInDefaultBrowser("https://lorvantica.example.org/"); });
    bar->addPermanentWidget(logo);
}

// Qt sends a show event each time the window appears, for example when capture() brings it back;
// shown_ lets the first-run work happen only once.
void TQN::showEvent(QShowEvent* e)
{
    Guard::Run(this, [&] {
        QMainWindow::showEvent(e);
        if (shown_)
            return;
        shown_ = true;
        // After the window is on screen, so that a first-run dialog opens above it.
        QTimer::singleShot(0, this, [this] { Guard::Run(this, [this] { FormShow(); }); });
    });
}

// Runs once, from the event loop after the first show: focus first, then a message kept from
// start-up, then the first-run options.
void TQN::FormShow()
{
    focusKeyboard();
    if (!main_.StartMessage.empty()) {
        const std::string text = std::move(main_.StartMessage);
        // Cleared explicitly because a string that was moved from may hold anything; otherwise the
        // message could look as if it were still waiting.
        main_.StartMessage.clear();
        ShowMessage(text);
    }
    // A missing value reads as "First" too, so new settings count as a first run. Transparency is
    // then set to off, with a full alpha of 255, and the options open on page 1.
    if (main_.Settings->ReadString("App", "Last", "First") == "First") {
        main_.Settings->WriteBool("App", "Shadow", false);
        main_.Settings->WriteBool("App", "AlphaBlend", false);
        main_.Settings->WriteInteger("App", "AlphaBlendValue", 255);
        dispatch(cmdOptions, 1);
    }
}

// Runs at start-up and again after the options dialog is accepted, so it must be possible to
// repeat it. It needs the menus, the pages and the timer to exist.
void TQN::ApplySettings()
{
    TRegIniFile& s = *main_.Settings;
    // ToggleFullScreen applies the view mode itself, hence the else. The test of fullScreen_ keeps
    // a second run from switching a full-screen window back to normal.
    if (s.ReadBool("View", "FullScreen", false) && !fullScreen_)
        ToggleFullScreen();
    else
        ApplyViewMode();
    SwapMouseButtons(s.ReadBool("Mouse", "Flip_Buttons", false));
    // Window transparency: AlphaBlendValue is the window's alpha, 0 to 255.
    const int alpha = std::clamp(s.ReadInteger("App", "AlphaBlendValue", 255), 0, 255);
    // A stored 128 gives an opacity of about 0.5. The alpha is used only when blending is switched
    // on; otherwise the window is opaque whatever the number says.
    setWindowOpacity(s.ReadBool("App", "AlphaBlend", false) ? alpha / 255.0 : 1.0);
    // At least 1 ms, because a QTimer with interval 0 fires on every pass of the event loop.
    Slideshow->setInterval(std::max(1, s.ReadInteger("Slideshow", "Time", 1000)));
    // Command codes are one byte. A value outside 0 to 255 falls back to the default and is not
    // cut down: 256 cast to a byte would become 0, a different command.
    auto code = [&](const char* key, int def) {
        const int v = s.ReadInteger("Mouse", key, def);
        return uint8_t(v >= 0 && v <= 255 ? v : def);
    };
    main_.WheelUp = code("Wheel_Up", cmdZoomIn);
    main_.WheelDown = code("Wheel_Down", cmdZoomOut);
    main_.WheelClick = code("Wheel_Click", cmdTuningWizard);
    // The Album page: captions and details as the menu shows them, style, size, splitters.
    AlbumPage->ApplySettings(s);
    Action("Captions1")->setChecked(s.ReadBool("Album", "Captions", true));
    Action("Details1")->setChecked(s.ReadBool("Album", "Details", false));
    Action(std::array{"Icons1", "SmallIcons1", "List1", "Report1", "Thumbnails1"}[AlbumPage->Album->ViewStyle()])
        ->setChecked(true);
}

// Gives the setting as it takes effect, defaults included. Toolbars are on by default in a window
// and off in full screen, and tabs, status bar and menu bar follow that value until they have one
// of their own. With nothing stored, full screen thus hides all four; the preview defaults to on
// and the other options, such as the dropper, to off.
bool TQN::ViewOption(const std::string& key) const
{
    TRegIniFile& s = *main_.Settings;
    const std::string section = ViewSection();
    const bool toolbars = s.ReadBool(section, "Toolbars", !fullScreen_);
    if (key == "Toolbars")
        return toolbars;
    if (key == "TabsEnabled" || key == "StatusBar" || key == "MenuBar")
        return s.ReadBool(section, key, toolbars);
    if (key == "Preview")
        return s.ReadBool(section, key, true);
    return s.ReadBool(section, key, false);
}

// Brings the widgets and the check marks in line with the settings for the current mode. It stores
// nothing of its own, so it can be called after any change.
void TQN::ApplyViewMode()
{
    const bool toolbars = ViewOption("Toolbars");
    ToolBarPanel->setVisible(toolbars);
    Action("Show1")->setChecked(toolbars);
    const bool bottom = ViewOption("Bottom");
    Action("Bottom1")->setChecked(bottom);
    // The panel is taken out before the count is read. That leaves one widget in the layout, so
    // index 1 puts the toolbar below the picture and index 0 above it.
    viewLayout_->removeWidget(ToolBarPanel);
    viewLayout_->insertWidget(bottom ? viewLayout_->count() : 0, ToolBarPanel);
    const bool tabs = ViewOption("TabsEnabled");
    MainTabs->setVisible(tabs);
    Action("Tabs1")->setChecked(tabs);
    const bool status = ViewOption("StatusBar");
    statusBar()->setVisible(status);
    Action("Statusbar1")->setChecked(status);
    const bool menu = ViewOption("MenuBar");
    menuBar()->setVisible(menu);
    Action("Menubar1")->setChecked(menu);
    Action("MenubarPopup")->setChecked(menu);
    const bool dropper = ViewOption("Dropper");
    Dropper->setVisible(dropper);
    Action("ColorDropper1")->setChecked(dropper);
    MainFrame->Image->setToolTip(dropper ? "Push key [D] - copy HTML color value to clipboard" : QString());
    // The comment window is only ever switched on here; switching it off is done in
    // ToggleViewOption.
    if (!main_.ShowComments && ViewOption("Comment"))
        main_.SetCommentWindow(true);
    Action("ShowComment1")->setChecked(main_.ShowComments);
    Action("Preview1")->setChecked(ViewOption("Preview"));
    AlbumPage->SetPreviewVisible(ViewOption("Preview"), *main_.Settings);
}

// Flips the value in effect, not just a stored one, so the first use of an option never saved
// still changes what the user sees. Because other bars take their default from Toolbars, toggling
// that can show or hide them too.
void TQN::ToggleViewOption(const std::string& key)
{
    // The splitter's place is saved before ApplyViewMode hides the preview, while it still has its
    // real position.
    if (key == "Preview")
        AlbumPage->RememberSplitter(*main_.Settings);
    const bool on = !ViewOption(key);
    main_.Settings->WriteBool(ViewSection(), key, on);
    ApplyViewMode();
    if (key == "Comment") {
        main_.SetCommentWindow(on);
        main_.ShowComment();
        Action("ShowComment1")->setChecked(on);
    }
}

// Switches the mode, stores it and then sets window state and geometry. Size and place are noted
// only when a visible window enters full screen. A 1000 x 700 window that was maximised keeps 1000
// x 700 as its normal geometry, but comes back maximised because normalMaximized_ was set.
void TQN::ToggleFullScreen()
{
    if (!fullScreen_ && isVisible()) {
        normalGeometry_ = isMaximized() ? normalGeometry() : geometry();
        normalMaximized_ = isMaximized();
    }
    // Changed before ApplyViewMode, because the defaults in ViewOption depend on it: the new
    // mode's bars are wanted, not the old one's.
    fullScreen_ = !fullScreen_;
    main_.Settings->WriteBool("View", "FullScreen", fullScreen_);
    ApplyViewMode();
    // Leaving full screen brings back the size and place the window had; without them (the
    // program started in full screen) it is maximised.
    const bool restore = !fullScreen_ && normalGeometry_.isValid();
    // Before the window is first shown only its state is set; showing it then honours it.
    if (!isVisible())
        setWindowState(fullScreen_ ? Qt::WindowFullScreen : Qt::WindowMaximized);
    else if (fullScreen_)
        showFullScreen();
    else if (restore && !normalMaximized_)
        showNormal();
    else
        showMaximized();
    // Without a window manager the states alone change nothing; the geometry says the same.
    if (restore)
        setGeometry(normalMaximized_ && screen() ? screen()->availableGeometry() : normalGeometry_);
    else if (QScreen* s = screen())
        setGeometry(fullScreen_ ? s->geometry() : s->availableGeometry());
}

// Carries out the plain keys of the View page and returns true for a key it used, so that the
// caller stops passing it on. It is reached from the keyboard holder, from keyPressEvent and from
// eventFilter. The modifiers are not looked at, so callers decide when a key may come here.
bool TQN::KeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    const int step = main_.MoveStep;
    switch (key) {
    case Qt::Key_Escape:
        close();
        return true;
    case Qt::Key_PageUp:
        dispatch(cmdPreviousImage);
        return true;
    case Qt::Key_PageDown:
        dispatch(cmdNextImage);
        return true;
    case Qt::Key_Home:
        // First and Last have no command code here; their work is in the menu handlers, so the
        // action itself is triggered.
        Action("FirstImage1")->trigger();
        return true;
    case Qt::Key_End:
        Action("LastImage1")->trigger();
        return true;
    // The arrows move the picture without drawing it again.
    case Qt::Key_Left:
        // The signs are those of the picture's movement and not of the view's: Left passes plus
        // step in x, Right minus step.
        main_.MoveBy(step, 0);
        return true;
    case Qt::Key_Up:
        main_.MoveBy(0, step);
        return true;
    case Qt::Key_Right:
        main_.MoveBy(-step, 0);
        return true;
    case Qt::Key_Down:
        main_.MoveBy(0, -step);
        return true;
    case Qt::Key_Delete:
    case Qt::Key_F8:
        dispatch(cmdRecycle);
        return true;
    case Qt::Key_A:
        dispatch(cmdAutoZoom);
        return true;
    case Qt::Key_C:
        dispatch(cmdCenterImage);
        return true;
    case Qt::Key_F:
        dispatch(cmdFullScreen);
        return true;
    case Qt::Key_Plus:
        dispatch(cmdZoomIn);
        return true;
    case Qt::Key_Minus:
        dispatch(cmdZoomOut);
        return true;
    case Qt::Key_F6:
        dispatch(cmdRename);
        return true;
    case Qt::Key_D:
        // The key counts as used even when the dropper is hidden, but only a visible dropper puts
        // a colour on the clipboard. It is the one last given to ShowDropperColor.
        if (DropperVisible())
            QGuiApplication::clipboard()->setText(qs(ColorToHTML(WinColor(dropperColor_))));
        return true;
    default:
        return false;
    }
}

// Called after any dialog has closed. It does nothing while the window is hidden, as during a
// screen capture, or while another modal dialog or popup is open, because that one needs the
// keyboard.
void TQN::restoreFocusAfterDialog()
{
    if (!isVisible() || QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return;
    activateWindow();
    focusKeyboard(Qt::ActiveWindowFocusReason);
}

// Does nothing on the Album page, where the list needs the keys for itself.
void TQN::focusKeyboard(Qt::FocusReason reason)
{
    if (Pages->currentIndex() == 0)
        Keyboard->setFocus(reason);
}

// Gets the keys that the focused child widget did not use. They count as View page keys only when
// that page is up, no popup is open and the focus is not in a widget that takes plain keys.
void TQN::keyPressEvent(QKeyEvent* e)
{
    Guard::Run(this, [&] {
        QWidget* focus = QApplication::focusWidget();
        if (Pages->currentIndex() == 0 && !QApplication::activePopupWidget() && !(focus && TakesKeys(focus)) &&
            KeyDown(e->key(), e->modifiers()))
            e->accept();
        else
            QMainWindow::keyPressEvent(e);
    });
}

// Watches the picture, the album preview and the two menu bars. Apart from keys KeyDown has used,
// events go on to the base class and reach their widget.
bool TQN::eventFilter(QObject* watched, QEvent* e)
{
    return Guard::Run(this, false, [&]() -> bool {
        if (e->type() == QEvent::FocusIn && qobject_cast<QMenuBar*>(watched) && menuClosing_ &&
            static_cast<QFocusEvent*>(e)->reason() == Qt::MenuBarFocusReason) {
            // Once the menu bar has it: taking the focus away then ends its keyboard mode.
            QTimer::singleShot(0, this, [this] {
                // Checked again when the timer fires: by then the user may have opened another
                // menu, or the focus may have left the menu bar on its own.
                Guard::Run(this, [this] {
                    if (!QApplication::activePopupWidget() && qobject_cast<QMenuBar*>(QApplication::focusWidget()))
                        focusKeyboard(Qt::PopupFocusReason);
                });
            });
        }
        if (AlbumPage && watched == AlbumPage->PreviewImage) {
            if (e->type() == QEvent::MouseButtonDblClick)
                BtnViewClick();
            else if (e->type() == QEvent::Resize)
                AlbumPage->UpdatePreview();
        }
        if (watched == MainFrame->Image && e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            // Returning true ends the event here; otherwise it would travel on to the window's
            // keyPressEvent and the same key could act twice.
            if (KeyDown(k->key(), k->modifiers()))
                return true;
        }
        return QMainWindow::eventFilter(watched, e);
    });
}

// Turns the selection on or off and keeps the menu in step: Crop is enabled only with a selection,
// and the entry's caption changes with the state. Without a selection object, which is made late
// in the constructor, nothing happens.
void TQN::ToggleSelection()
{
    if (!main_.Selection)
        return;
    const bool on = !main_.Selection->Enabled;
    main_.Selection->SetEnabled(on);
    UpdateActions();
    Action("Selection1")->setText(on ? "Select All" : "&Selection");
}

// Goes through ToggleSelection and not straight to the object, so that the caption and Crop
// follow.
void TQN::SelectionOff()
{
    if (main_.SelectionOn())
        ToggleSelection();
}

void TQN::DropSelectionAndPaste()
{
    SelectionOff();
    main_.DropPasteLayers();
}

void TQN::ShowPicture() { MainFrame->Redraw(); }

// Called when the controller has a new picture state. The album preview is refreshed only while
// its page is up, since BtnAlbumClick brings it up to date on entry. Resolution is the first label
// createStatusBar makes and serves as the sign that the status bar exists.
void TQN::PictureChanged()
{
    if (AlbumPage && Pages->currentIndex() == 1)
        AlbumPage->PictureShown();
    UpdateActions();
    if (Resolution)
        UpdateStatusBar();
}

void TQN::LoadFailed()
{
    ShowPicture();
    UpdateStatusBar();
}

void TQN::UpdateActions()
{
    // Before createMenus the table is empty and Action() would return null for the names below.
    if (actions_.empty())
        return;
    Action("Undo1")->setEnabled(main_.CanUndo());
    Action("Redo1")->setEnabled(main_.CanRedo());
    Action("Paste1")->setEnabled(ClipboardHasBitmap());
    Action("Crop1")->setEnabled(main_.SelectionOn());
}

void TQN::Save1Click()
{
    // A picture without a file (a scan, a capture) is named first, as Save As does.
    if (main_.FileName.empty()) {
        if (!main_.Image.Empty())
            dispatch(cmdSaveAs);
        return;
    }
    // A paste still floating is part of what the user sees, so it is part of what is saved.
    main_.CommitPaste();
    // A format of 0 means there is no writer for the file's type, and then SaveFile is not called.
    // A result of 0 from SaveFile gives the same message.
    if (TImages::GetSaveFormat(main_.FileName) == 0 || main_.SaveFile(main_.FileName) == 0)
        ShowMessage("Unsupported file format!");
}

// Returns true when the caller may go on and replace or close the picture, false when it has to
// stay. Yes counts only if the save worked, so a failed or cancelled save keeps the picture as
// Cancel does.
bool TQN::ResolveUnsavedChanges()
{
    const std::string name =
        main_.FileName.empty() ? std::string("Untitled") : std::filesystem::path(main_.FileName).filename().string();
    // Asks with the bare file name: /home/me/pic.jpg gives "Save changes to pic.jpg?". Plain text
    // keeps a name with < or & from being read as markup.
    QMessageBox box(QMessageBox::Question, qs(ProductTitle), qs("Save changes to " + name + "?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    const int answer = box.exec();
    MainFrame->Image->setFocus();
    if (answer == QMessageBox::No) {
        // Marked as unmodified, so that the discarded changes do not raise the question again.
        main_.Modified = false;
        return true;
    }
    if (answer != QMessageBox::Yes)
        return false;
    // A floating paste is made part of the picture before the save, as in Save1Click.
    main_.CommitPaste();
    if (!main_.FileName.empty() && TImages::GetSaveFormat(main_.FileName) != 0)
        return main_.SaveFile(main_.FileName) == 1;
    // No file, or no writer for its type: the user names one.
    const bool saved = MainFrame->SaveAs();
    UpdateStatusBar();
    // Both are needed: the dialog must have saved, and the controller must agree that nothing is
    // left unsaved.
    return saved && !main_.Modified;
}

void TQN::closeEvent(QCloseEvent* e)
{
    // Starts as false, so a check that does not finish leaves the window open and the picture
    // kept.
    bool may = false;
    Guard::Run(this, [&] { may = main_.MayReplacePicture(); });
    if (may)
        QMainWindow::closeEvent(e);
    else
        e->ignore();
}

void TQN::StartSlideshow(bool backward)
{
    // While a show is running this changes its direction, and start() begins a full interval anew.
    slideshowBackward_ = backward;
    Slideshow->start();
}

void TQN::StopSlideshow() { Slideshow->stop(); }

void TQN::SlideshowTick()
{
    // Cancel at the unsaved-changes question keeps the picture and ends the show.
    if (!main_.MayReplacePicture()) {
        StopSlideshow();
        return;
    }
    if (slideshowBackward_)
        main_.PreviousImage();
    else
        main_.NextImage();
    // Drawn through the controller directly; the step to the next or previous file only changes
    // what is loaded.
    main_.ShowImage(*MainFrame->Image);
    UpdateStatusBar();
}

void TQN::UpdateZoomLabel()
{
    // A zoom step of -1 stands for automatic zoom and has no fixed percentage.
    Zoom->setText(main_.ZoomStep == -1 ? QString("Auto Zoom") : QString::number(ZoomStepToPercent(main_.ZoomStep)) + "%");
}

// Reads everything again from the controller, so it can be called after any change and no label
// depends on the one before. An empty picture clears the size but leaves the other labels to their
// own values.
void TQN::UpdateStatusBar()
{
    setWindowTitle(qs(main_.Title.empty() ? ProductTitle : main_.Title));
    if (main_.Image.Empty())
        Resolution->clear();
    else
        Resolution->setText(QString("%1 x %2").arg(main_.Image.Width()).arg(main_.Image.Height()));
    ColorResolution->setText(LabelShown(main_.ColorDepthText));
    DamagedMark->setVisible(main_.Damaged);
    // Compares the whole text, so a change to that wording in the controller would turn the label
    // to Classic.
    Transparent->setText(main_.ColorDepthText == "32 bit True Colors" ? "Transparent" : "Classic");
    // Six texts: 0 to 2 are the dates created, accessed and modified, 3 to 5 the times in the same
    // order. The labels show the modified pair, 2 and 5, and the tool tip all three.
    const auto& t = main_.FileDateTime;
    Date->setText(qs(t[2]));
    Time->setText(qs(t[5]));
    // Tool tips would read markup; these are plain text.
    const QString hint = Qt::convertFromPlainText(qs("Created: " + t[0] + " - " + t[3] + "\nAccessed: " + t[1] +
                                                     " - " + t[4] + "\nModified: " + t[2] + " - " + t[5]));
    Date->setToolTip(hint);
    Time->setToolTip(hint);
    UpdateZoomLabel();
}

bool TQN::ShowOptions(int page)
{
    // The dialog keeps its own settings object and may rewrite the whole key. The controller's
    // object stays: it knows what it read, so its values are not written back over the dialog's.
    main_.WriteViewSettings();
    SaveAlbumSettings();
    // ReadViewSettings reads the view again, so the zoom in use is kept here and put back before
    // the redraw. After Cancel nothing is read again.
    const int zoom = main_.ZoomStep;
    const bool ok = OptionsDialog(this, page);
    if (ok) {
        LoadToolbar();
        main_.ReadViewSettings();
        ApplySettings();
        main_.ZoomStep = zoom;
        MainFrame->Redraw();
    }
    return ok;
}

bool TQN::ExecPrintDialog(QPrinter& printer)
{
    QPrintDialog dialog(&printer, this);
    return dialog.exec() == QDialog::Accepted;
}

// On OK name becomes the chosen path; on Cancel it stays as it was.
bool TQN::AskSaveFileName(std::string& name)
{
    QFileDialog dialog(this, "Save As");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QtFilter(kSaveFilter));
    // The type chosen decides the extension of a name typed without one.
    auto suffixOf = [](const QString& filter) {
        // Takes what follows the last "*." up to the bracket or a space: "BMP - Windows Bitmap (32
        // bit) (*.bmp)" gives bmp. The last one is searched because the description has brackets
        // too.
        const int star = filter.lastIndexOf("*.");
        return star < 0 ? QString() : filter.mid(star + 2).section(')', 0, 0).section(' ', 0, 0);
    };
    // Set once by hand, because filterSelected reports only a later change and not the type chosen
    // at the start.
    dialog.setDefaultSuffix(suffixOf(dialog.selectedNameFilter()));
    Guard::Connect(&dialog, &QFileDialog::filterSelected, &dialog,
                   [&dialog, suffixOf](const QString& filter) { dialog.setDefaultSuffix(suffixOf(filter)); });
    dialog.selectFile(qs(name));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    name = dialog.selectedFiles().first().toStdString();
    return true;
}

bool TQN::AskNewFileName(std::string& name)
{
    QInputDialog dialog(this);
    dialog.setWindowTitle("Rename File");
    dialog.setLabelText("New Filename");
    dialog.setTextValue(qs(name));
    // Wide enough for the whole path, within the screen.
    const int wanted = dialog.fontMetrics().horizontalAdvance(qs(name)) + 80;
    const int most = screen() ? screen()->availableGeometry().width() * 9 / 10 : wanted;
    // A path of 500 pixels wants 580. On a screen 1920 wide the limit is 1728, so 580 is used,
    // while a path of 2000 is held to 1728. The upper bound is never below the dialog's own size
    // hint, because clamp needs its bounds in order.
    dialog.resize(std::clamp(wanted, dialog.sizeHint().width(), std::max(most, dialog.sizeHint().width())),
                  dialog.sizeHint().height());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    name = dialog.textValue().toStdString();
    return true;
}

bool TQN::AskYesNo(const std::string& text) { return AskTextQuestion(this, qs(ProductTitle), text); }

void TQN::ShowMessage(const std::string& text) { ShowTextMessage(this, qs(ProductTitle), text); }

// isVisibleTo asks whether the panel would show once the window does, so a hidden window alone
// does not make it false, but being on the Album page does.
bool TQN::DropperVisible() const { return Dropper->isVisibleTo(const_cast<TQN*>(this)) && ViewOption("Dropper"); }

void TQN::ShowDropperColor(TColor32 color)
{
    // Kept for the D key, which copies it as HTML. The preview patch is painted without the alpha
    // value; only the title names it.
    dropperColor_ = color;
    QPalette pal = DropperPreview->palette();
    pal.setColor(QPalette::Window, QColor(RedComponent(color), GreenComponent(color), BlueComponent(color)));
    DropperPreview->setPalette(pal);
    DropperTitle->setText(QString("R:%1, G:%2, B:%3, A:%4")
                              .arg(RedComponent(color))
                              .arg(GreenComponent(color))
                              .arg(BlueComponent(color))
                              .arg(AlphaComponent(color)));
}

void TQN::SetBusy(bool busy)
{
    // Override cursors stack, so calls with true and false have to come in pairs, or the wait
    // cursor stays.
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// The text is set even when the window is then hidden, so it never holds the comment of an earlier
// picture. An empty comment hides the window, and so does a main window not yet on screen, whose
// position would mean nothing.
void TQN::ShowCommentText(const std::string& comment)
{
    CommentWindow->SetText(qs(comment));
    if (!main_.ShowComments || comment.empty() || !isVisible()) {
        CommentWindow->hide();
        return;
    }
    // Centred over the picture view, its bottom 12 pixels above the view's bottom edge.
    QWidget* view = MainFrame->Image;
    // The window is placed in screen coordinates. With a view 800 wide and a comment 300 wide it
    // starts 250 pixels from the view's left edge.
    const QPoint topLeft = view->mapToGlobal(QPoint(0, 0));
    CommentWindow->Timer->stop();
    CommentWindow->SetAlphaBlendValue(195);
    CommentWindow->move(topLeft.x() + (view->width() - CommentWindow->width()) / 2,
                        topLeft.y() + view->height() - CommentWindow->height() - 12);
    CommentWindow->show();
}

// Takes the screen as the new picture, with the program's window hidden first if asked. A popup
// that refuses to close ends the loop that closes them, so it cannot run forever.
void TQN::capture(bool hide)
{
    // The menu the command came from must be off the screen before it is grabbed.
    while (QWidget* popup = QApplication::activePopupWidget())
        if (!popup->close())
            break;
    if (hide)
        this->hide();
    // The desktop needs a moment to repaint where the window or menu was, and messages are handled
    // meanwhile. Hiding the window uses the stored delay, 250 ms by default; closing a menu alone
    // gets 100.
    WaitWithMessages(hide ? main_.Settings->ReadInteger("App", "Capture_Delay", 250) : 100);
    // Its destructor shows the window again however the method ends, also when the exception below
    // is thrown. Without it a failed grab would leave the program running with no window.
    struct Reshow {
        TQN* w;
        bool on;
        ~Reshow()
        {
            if (on)
                w->show();
        }
    } reshow{this, hide};
    const QImage shot = ScreenGrab ? ScreenGrab() : QImage();
    if (shot.isNull() || shot.width() <= 0 || shot.height() <= 0)
        throw Exception("The screen could not be captured.");
    TBitmap32 grabbed;
    grabbed.FromQImage(shot);
    main_.ReplaceImage(grabbed);
    // Set after the picture is replaced and before UpdateStatusBar, which copies it to the
    // window's title bar.
    main_.Title = ProductTitle + " - [Screen Capture]";
    ShowPicture();
    UpdateStatusBar();
}

// Shared by Cut, Copy, Clear and Crop, which have the same signature and are passed as a member
// pointer. Each ends with selection and floating paste gone.
void TQN::editCommand(void (TMainClass::*command)(TImage32&), bool redraw)
{
    // The command reads the selection's rectangle before the selection goes.
    (main_.*command)(*MainFrame->Image);
    DropSelectionAndPaste();
    if (redraw) {
        ShowPicture();
        UpdateStatusBar();
    }
}

bool TQN::ChooseScanner(const std::vector<TScannerDevice>& devices, int& index)
{
    return SelectScannerSource(this, devices, index);
}

bool TQN::ScannerSettings(const TScannerDevice& device, TScanSettings& settings)
{
    return EditScannerSettings(this, device, settings);
}

// Any number other than 1 leads to the View page.
void TQN::showPage(int page)
{
    if (page == 1)
        BtnAlbumClick();
    else
        BtnViewClick();
}

// Switches to the album and brings it up to date. The actions are enabled here because they work
// on the album's list, and the preview is drawn now because PictureChanged skips it while the View
// page is up.
void TQN::BtnAlbumClick()
{
    QFont bold = BtnAlbum->font();
    bold.setBold(true);
    BtnAlbum->setFont(bold);
    bold.setBold(false);
    BtnView->setFont(bold);
    BtnAlbum->SetDown(true);
    for (const char* name : {"MyPictures1", "MyDocuments1", "SelectAll1", "UnselectAll1"})
        Action(name)->setEnabled(true);
    Pages->setCurrentIndex(1);
    AlbumPage->UpdatePreview();
    // Tells the album which file the navigator stands on, which may have changed while the other
    // page was up.
    AlbumPage->Enter(main_.Navigator->CurrentFile());
}

// The way back, also used by a double click on the preview and by opening an album item.
void TQN::BtnViewClick()
{
    QFont bold = BtnView->font();
    bold.setBold(true);
    BtnView->setFont(bold);
    bold.setBold(false);
    BtnAlbum->setFont(bold);
    BtnView->SetDown(true);
    for (const char* name : {"MyPictures1", "MyDocuments1", "SelectAll1", "UnselectAll1"})
        Action(name)->setEnabled(false);
    Pages->setCurrentIndex(0);
    // Has to follow the page change, since focusKeyboard does nothing while the Album page is
    // current.
    focusKeyboard();
}

// The navigator is set first because LoadCurrent takes no path. Only the load runs under run();
// drawing and the status bar follow it as separate steps.
void TQN::AlbumClick(const std::string& path)
{
    main_.Navigator->SetFile(path);
    run([this] { main_.LoadCurrent(); });
    ShowPicture();
    UpdateStatusBar();
}

void TQN::AlbumRebuild() { AlbumPage->Album->RefreshView(); }

void TQN::SaveAlbumSettings() { AlbumPage->SaveSettings(*main_.Settings); }

void TQN::SetAlbumViewStyle(int style)
{
    AlbumPage->Album->SetViewStyle(TViewStyleEx(style));
    // The mark and the stored value are read back from the list and not taken from the argument,
    // so both agree with the style it really has.
    Action(std::array{"Icons1", "SmallIcons1", "List1", "Report1", "Thumbnails1"}[AlbumPage->Album->ViewStyle()])
        ->setChecked(true);
    main_.Settings->WriteInteger("Album", "ViewStyle", AlbumPage->Album->ViewStyle());
}

// Takes the album's selection when it has two files or more, otherwise the shown picture; with
// neither, nothing is added. Questions that come up while adding are asked through AskYesNo.
void TQN::AddToFavorites()
{
    std::vector<std::string> paths = AlbumPage->Album->SelectedPaths();
    if (paths.size() < 2)
        paths = main_.FileName.empty() ? std::vector<std::string>{} : std::vector<std::string>{main_.FileName};
    if (!paths.empty())
        Favorites->Add(paths, [this](const std::string& question) { return AskYesNo(question); });
}

// Used when no ManageFavoritesDialog is set. True tells the caller to rebuild the menu.
bool TQN::ManageFavorites()
{
    TFS dialog(this);
    dialog.OpenFilter = AlbumOpenFilter();
    dialog.StartFolder = main_.Navigator ? main_.Navigator->Folder() : std::string();
    return dialog.exec() == QDialog::Accepted;
}

std::vector<std::string> TQN::AlbumSelectedFiles() const { return AlbumPage->Album->SelectedPaths(); }

// Loads like AlbumClick, but the menu's callback already wraps the whole method in run(), so an
// exception from the load skips the drawing as well.
void TQN::LoadFavoriteItem(const std::string& path)
{
    main_.Navigator->SetFile(path);
    main_.LoadCurrent();
    ShowPicture();
    UpdateStatusBar();
}
