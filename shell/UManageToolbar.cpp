/*
 * Draws the toolbar pictures, makes the 17 toolbar buttons from them and runs the dialog in which
 * they are dragged between an available and a current row. A button's object name is its identity:
 * a drag carries it as data, and a drop looks it up in the two rows. One event filter sits on both
 * panels and on each button; it starts the drags and turns drops into calls of DropOnPanel or
 * DropOnButton. These change the rows only in the dialog, and Save is called on OK alone.
 */
#include "shell/UManageToolbar.h"

#include "widgets/Guard.h"
#include "widgets/controls/UBitmapButton.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// A drag without this format is not accepted, so text or files dragged in from elsewhere are left
// alone.
constexpr const char* kMime = "application/x-lorvantica-toolbutton";
constexpr int kButtonW = 44, kButtonH = 40;

// A toolbar picture for buttons without a stock icon: a short text on a rounded plate.
QImage TextPicture(const QString& text)
{
    QImage img(24, 24, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x3A, 0x5F, 0x8F));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1, 1, 22, 22), 5, 5);
    QFont f = p.font();
    f.setBold(true);
    // Three characters, as in "1:1" or "Fit", get the 8 pixel font to fit the 22 pixel plate; "TW"
    // and "+" get 12.
    f.setPixelSize(text.size() > 2 ? 8 : 12);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 24, 24), Qt::AlignCenter, text);
    return img;
}

// One look of a button: the picture centred on a plate of the look's shade.
QImage Look(const QImage& picture, int look)
{
    QImage img(kButtonW, kButtonH, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Look 0, the button at rest, has no plate and stays transparent around the picture.
    if (look > 0) {
        p.setPen(QColor(0x80, 0x90, 0xB0));
        p.setBrush(look == 1 ? QColor(0xE4, 0xEC, 0xF8) : QColor(0xB8, 0xC8, 0xE0));
        p.drawRoundedRect(QRectF(1.5, 1.5, kButtonW - 3, kButtonH - 3), 4, 4);
    }
    // The pressed picture moves one pixel right and down: a 24 x 24 picture on the 44 x 40 button
    // sits at (10, 8), and pressed at (11, 9).
    const int shift = look == 2 ? 1 : 0;
    p.drawImage(QPoint((kButtonW - picture.width()) / 2 + shift, (kButtonH - picture.height()) / 2 + shift), picture);
    return img;
}

} // namespace

// Built once, on the first call, and shared after that. The QApplication must exist by then
// because the icons come from its style; a later change of style does not reach the list.
const std::vector<QImage>& ToolbarImageList()
{
    static const std::vector<QImage> list = [] {
        QStyle* s = QApplication::style();
        auto icon = [&](QStyle::StandardPixmap sp) { return s->standardIcon(sp).pixmap(24, 24).toImage(); };
        // The order must be that of ToolButtonInfos, since CreateToolbarButtons uses one index for
        // both. A picture moved here alone would end up on another button.
        const QImage pictures[17] = {
            TextPicture("TW"),
            icon(QStyle::SP_DialogSaveButton),
            icon(QStyle::SP_DesktopIcon),
            TextPicture("P"),
            icon(QStyle::SP_TrashIcon),
            icon(QStyle::SP_MediaSeekBackward),
            icon(QStyle::SP_MediaSkipBackward),
            icon(QStyle::SP_MediaStop),
            icon(QStyle::SP_MediaSkipForward),
            icon(QStyle::SP_MediaPlay),
            TextPicture("1:1"),
            TextPicture("+"),
            TextPicture("-"),
            TextPicture("Fit"),
            icon(QStyle::SP_TitleBarMaxButton),
            TextPicture("fx"),
            TextPicture("@"),
        };
        std::vector<QImage> out;
        // The looks of one picture lie side by side, so picture 4 fills the entries 12, 13 and 14,
        // and the list has 17 * 3 = 51.
        for (const QImage& pic : pictures)
            for (int look = 0; look < 3; ++look)
                out.push_back(Look(pic, look));
        return out;
    }();
    return list;
}

// The buttons are given the pointer to the list, so it must stay in place while they draw from it.
// They are all put at x 0, one over the other; spreading them out is left to the caller.
std::vector<TBitmapButton*> CreateToolbarButtons(QWidget* parent, const std::vector<QImage>* images, int top)
{
    std::vector<TBitmapButton*> buttons;
    for (int i = 0; i < 17; ++i) {
        auto* b = new TBitmapButton(parent);
        b->setObjectName(ToolButtonInfos[i].Name);
        b->setToolTip(ToolButtonInfos[i].Hint);
        // The hint shows also while another window (or none, without a window manager) is active.
        b->setAttribute(Qt::WA_AlwaysShowToolTips);
        b->resize(kButtonW, kButtonH);
        b->move(0, top);
        b->Images = images;
        b->ImageIndexUp = i * 3;
        b->ImageIndexEnter = i * 3 + 1;
        b->ImageIndexDown = i * 3 + 2;
        buttons.push_back(b);
    }
    return buttons;
}

TManageToolbar::TManageToolbar(QWidget* parent, TSettingsStore* store)
    : QDialog(parent), Buttons(store), images_(ToolbarImageList())
{
    setObjectName("ManageToolbar");
    setWindowTitle("Manage Toolbar - Drag & Drop");
    auto* layout = new QVBoxLayout(this);
    auto panel = [&](const char* name, const char* caption) {
        auto* f = new QFrame(this);
        f->setObjectName(name);
        f->setFrameShape(QFrame::StyledPanel);
        // Either row can hold all the buttons: 17 slots of 48 pixels and 12 spare give 828. In the
        // height of 70 the caption is on top and the buttons run from 24 to 64.
        f->setFixedSize(17 * 48 + 12, kButtonH + 30);
        f->setAcceptDrops(true);
        f->installEventFilter(this);
        auto* l = new QLabel(caption, f);
        l->move(6, 4);
        layout->addWidget(f);
        return f;
    };
    Source = panel("Source", "Available toolbar buttons:");
    Dest = panel("Dest", "Current toolbar buttons:");
    auto* row = new QHBoxLayout;
    BDefault = new QPushButton("Default", this);
    BOK = new QPushButton("OK", this);
    BCancel = new QPushButton("&Cancel", this);
    row->addWidget(BDefault);
    row->addStretch();
    row->addWidget(BOK);
    row->addWidget(BCancel);
    layout->addLayout(row);
    Guard::Connect(BDefault, &QPushButton::clicked, this, [this] { DefaultClick(); });
    Guard::Connect(BOK, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(BCancel, &QPushButton::clicked, this, &QDialog::reject);

    // All buttons start on Source, whichever row they belong to. The rows get their panels and
    // start offset before Load is handed the buttons.
    FormButtons = CreateToolbarButtons(Source, &images_, 24);
    for (TBitmapButton* b : FormButtons) {
        // A button takes drops itself so that the drop names a place in the row. Otherwise the
        // panel beneath would receive it and only the row would be known.
        b->setAcceptDrops(true);
        b->installEventFilter(this);
    }
    Buttons.Available.SetParentControl(Source);
    Buttons.Current.SetParentControl(Dest);
    Buttons.Available.StartOffset = Buttons.Current.StartOffset = 6;
    Buttons.Load(FormButtons);
}

void TManageToolbar::DropOnPanel(const std::string& name, bool onDest)
{
    TToolbarManager& from = onDest ? Buttons.Available : Buttons.Current;
    TToolbarManager& to = onDest ? Buttons.Current : Buttons.Available;
    // The name is looked up in the opposite row, so a button dropped on the row it is already in,
    // or an unknown name, changes nothing.
    if (from.IndexOfName(name) < 0)
        return;
    // MoveSelectedTo works on the selection, so the button has to be selected first.
    from.Select(name);
    from.MoveSelectedTo(to);
    Buttons.Available.Arrange();
    Buttons.Current.Arrange();
}

void TManageToolbar::DropOnButton(const std::string& dragged, const std::string& target)
{
    if (dragged == target)
        return;
    // The target's row decides. With A, B in the current row and D available, dropping D on B
    // first brings D into the current row and then moves it to B's index.
    const bool targetInDest = inDest(target);
    if (inDest(dragged) != targetInDest)
        DropOnPanel(dragged, targetInDest);
    TToolbarManager& row = targetInDest ? Buttons.Current : Buttons.Available;
    if (row.IndexOfName(dragged) < 0 || row.IndexOfName(target) < 0)
        return;
    // The target's index is asked for only now, after a possible transfer, so that it fits the row
    // as it stands.
    row.MoveButton(dragged, row.ButtonIndex(target));
    row.Arrange();
}

void TManageToolbar::DefaultClick()
{
    // The rows are emptied before the same button objects are dealt out again by the defaults.
    // Nothing is saved until OK.
    Buttons.Clear();
    Buttons.LoadDefaults(FormButtons);
}

void TManageToolbar::OKClick()
{
    Buttons.Save();
    accept();
}

bool TManageToolbar::eventFilter(QObject* watched, QEvent* event)
{
    return Guard::Run(this, false, [&]() -> bool {
        auto* button = qobject_cast<TBitmapButton*>(watched);
        switch (event->type()) {
        case QEvent::Enter:
            if (button)
                setWindowTitle("Manage Toolbar - Drag & Drop - [" + button->toolTip() + "]");
            break;
        case QEvent::MouseButtonPress:
            // Kept in the button's own coordinates, as the later move positions are, so the two
            // can be subtracted.
            if (button)
                pressPos_ = static_cast<QMouseEvent*>(event)->position().toPoint();
            break;
        case QEvent::MouseMove:
            // A drag starts only after some travel, so a click with a slight tremble stays a
            // click: with a start distance of 10, moving 6 across and 5 down gives 11 and is
            // enough.
            if (button && (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton) &&
                (static_cast<QMouseEvent*>(event)->position().toPoint() - pressPos_).manhattanLength() >=
                    QApplication::startDragDistance()) {
                auto* drag = new QDrag(button);
                auto* data = new QMimeData;
                data->setData(kMime, button->objectName().toUtf8());
                drag->setMimeData(data);
                if (const QImage* img = button->CurrentImage())
                    drag->setPixmap(QPixmap::fromImage(*img));
                // Returns only when the drag has ended. A drop in this dialog passes through this
                // same filter meanwhile, so the rows may already have changed.
                drag->exec(Qt::MoveAction);
                // The drag took the release: the button would keep its pressed look.
                button->FollowMouse();
                return true;
            }
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both. The enter
            // event must be accepted, or Qt delivers no drop.
            auto* e = static_cast<QDragMoveEvent*>(event);
            if (e->mimeData()->hasFormat(kMime)) {
                e->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            if (!e->mimeData()->hasFormat(kMime))
                break;
            const std::string name = QString::fromUtf8(e->mimeData()->data(kMime)).toStdString();
            if (button)
                DropOnButton(name, button->objectName().toStdString());
            else if (watched == Source || watched == Dest)
                DropOnPanel(name, watched == Dest);
            e->acceptProposedAction();
            return true;
        }
        default:
            break;
        }
        return QDialog::eventFilter(watched, event);
    });
}
