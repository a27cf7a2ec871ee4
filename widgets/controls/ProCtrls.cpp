/*
 * Implements a label with shadow, highlight and rotation, a line edit with a label beside it, a
 * push button configured by its kind, and helpers for cursors and opening files. The label's
 * setters store its look, TextDraws() turns that into coloured copies of the caption, and
 * paintEvent() places them. The labelled edit keeps its text in the inner QLineEdit and passes
 * that widget's focus and key events on as its own signals. The button unpacks a kind into
 * caption, default and cancel flags and modal result, and on a click acts on the kind only while
 * these still agree.
 */
#include "widgets/controls/ProCtrls.h"

#include "platform/shell/DesktopServices.h"
#include "widgets/Guard.h"
#include "widgets/controls/ColorBtns.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>

#include <cmath>

QCursor ProCursor(int number)
{
    switch (number) {
    case crProHandPoint:
    case crProSmallHandPoint:
        return QCursor(Qt::PointingHandCursor);
    case crProGrabHand:
    case crProGrabHandArrow:
        return QCursor(Qt::OpenHandCursor);
    case crProDragHand:
        return QCursor(Qt::ClosedHandCursor);
    default:
        return QCursor(Qt::ArrowCursor);
    }
}

namespace {
std::function<bool(const std::string&)>& shellOpenHandler()
{
    // Constructed on the first call, so a handler can be set from other static initialisers
    // whatever order they run in.
    static std::function<bool(const std::string&)> handler;
    return handler;
}
} // namespace

bool ShellOpenFile(const std::string& name)
{
    if (name.empty())
        return false;
    // A handler replaces the desktop call entirely and its result is returned; setting an empty
    // function brings the desktop call back.
    if (shellOpenHandler())
        return shellOpenHandler()(name);
    return DesktopServices::OpenDefault(name);
}

void SetShellOpenHandler(std::function<bool(const std::string&)> handler) { shellOpenHandler() = std::move(handler); }

QPoint DirectionStep(TDirection d)
{
    // Indexed by the enum value, so the entries must stay in the order of TDirection. Diagonals
    // move one pixel on both axes: (1, 1) at depth 2 lands at (2, 2).
    static const QPoint steps[] = {{0, 0}, {0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    return steps[int(d)];
}

TProLabel::TProLabel(QWidget* parent) : QWidget(parent) {}

void TProLabel::SetCaption(const QString& c)
{
    caption_ = c;
    adjustSize_();
    update();
}

void TProLabel::SetAutoSize(bool a)
{
    autoSize_ = a;
    adjustSize_();
}

void TProLabel::SetFontColor(TColor c)
{
    fontColor_ = c;
    update();
}

// Fits the widget to its caption, but only for unwrapped, unrotated text: a wrapped extent itself
// depends on the width, and TextExtent() measures the text before rotation.
void TProLabel::adjustSize_()
{
    if (autoSize_ && !wordWrap_ && angle_ == 0)
        resize(TextExtent());
}

void TProLabel::SetAngle(int a)
{
    // Brings the angle into 0..359, which the quadrant tests in paintEvent() rely on: -90 becomes
    // 270 and 450 becomes 90.
    a %= 360;
    if (a < 0)
        a += 360;
    angle_ = a;
    // Turning the label ends auto-size for good; going back to 0 does not switch it on again.
    if (a != 0)
        autoSize_ = false;
    update();
}

void TProLabel::SetOffsetX(int x)
{
    offsetX_ = x;
    // An auto-sized label is just as large as its text, so shifted text would be cut off at the
    // edge.
    if (x != 0)
        autoSize_ = false;
    update();
}

void TProLabel::SetOffsetY(int y)
{
    offsetY_ = y;
    if (y != 0)
        autoSize_ = false;
    update();
}

// Marks the style as ssCustom after a single property was changed, unless SetShadowStyle() is
// applying a preset at that moment.
void TProLabel::custom()
{
    if (!settingStyle_)
        shadowStyle_ = ssCustom;
    update();
}

void TProLabel::SetShadowStyle(TShadowStyle s)
{
    struct Preset {
        TDirection hd;
        int hdep;
        TDirection sd;
        int sdep, ssize;
        bool faceFont;
    };
    // Indexed by the style's enum value, so rows must keep the order of TShadowStyle; ssCustom
    // keeps a row only to hold its place.
    static const Preset presets[] = {
        {drNone, 0, drNone, 0, 0, false},         // ssNone
        {drNone, 0, drNone, 0, 0, false},         // ssCustom (not a preset)
        {drUpLeft, 1, drNone, 0, 0, false},       // ssRaised
        {drUpLeft, 1, drDownRight, 1, 1, true},   // ssRaisedColor
        {drUpLeft, 1, drDownRight, 1, 1, false},  // ssRaisedShadow
        {drUpLeft, 1, drDownRight, 1, 4, false},  // ssRaisedThickShadow
        {drDownRight, 1, drNone, 0, 0, false},    // ssRecessed
        {drDownRight, 1, drUpLeft, 1, 1, true},   // ssRecessedColor
        {drDownRight, 1, drUpLeft, 1, 1, false},  // ssRecessedShadow
        {drNone, 0, drDownRight, 2, 1, false},    // ssShadow
        {drNone, 0, drDownRight, 1, 4, false},    // ssThickShadow
    };
    shadowStyle_ = s;
    if (s == ssCustom)
        return;
    const Preset& p = presets[int(s)];
    // While this flag is set custom() leaves shadowStyle_ alone; without it the setters below
    // could turn the style just stored into ssCustom.
    settingStyle_ = true;
    SetHighlightDirection(p.hd);
    SetHighlightDepth(p.hdep);
    SetHighlightColor(clBtnHighlight);
    SetShadowDirection(p.sd);
    SetShadowDepth(p.sdep);
    SetShadowSize(p.ssize);
    SetShadowColor(clBtnShadow);
    // Only the presets with faceFont touch the font colour; the others keep whatever colour is
    // set.
    if (p.faceFont)
        SetFontColor(clBtnFace);
    settingStyle_ = false;
}

int TProLabel::textFlags() const
{
    int f = alignment_ == taLeftJustify ? Qt::AlignLeft : alignment_ == taRightJustify ? Qt::AlignRight : Qt::AlignHCenter;
    f |= Qt::AlignTop | Qt::TextExpandTabs;
    if (wordWrap_)
        f |= Qt::TextWordWrap;
    if (ShowAccelChar)
        f |= Qt::TextShowMnemonic;
    return f;
}

QSize TProLabel::TextExtent() const
{
    // Without word wrap the 100000 pixel width acts as no limit, so only line breaks in the
    // caption start new lines.
    QRect r = fontMetrics().boundingRect(QRect(0, 0, wordWrap_ ? width() : 100000, 100000), textFlags(), caption_);
    return r.size();
}

QRect TProLabel::TextRect() const
{
    QRect r = rect();
    if (vAlign_ != vaTop) {
        // textFlags() always aligns to the top, so vertical placement is done by moving the
        // rectangle. With height 40 and text 16 high, centring moves it by 12 and bottom alignment
        // by 24.
        int th = fontMetrics().boundingRect(QRect(0, 0, width(), 100000), textFlags(), caption_).height();
        int dy = vAlign_ == vaCenter ? (height() - th) / 2 : height() - th;
        r.translate(0, dy);
    }
    return r;
}

// Lists the copies of the caption from back to front: shadow, highlight, then the face, which must
// come last to cover the others.
std::vector<TProLabel::TTextDraw> TProLabel::TextDraws() const
{
    std::vector<TTextDraw> draws;
    if (!isEnabled()) {
        // A disabled label ignores its own colours and style and looks engraved: a highlight copy
        // one pixel down and right, under a shadow-coloured one.
        draws.push_back({{1, 1}, clBtnHighlight});
        draws.push_back({{0, 0}, clBtnShadow});
        return draws;
    }
    if (shadowStyle_ != ssNone) {
        const QPoint step = DirectionStep(shDir_);
        // A thick shadow is a row of copies: depth 1 and size 4 draw it at 1, 2, 3 and 4 steps
        // from the face.
        for (int i = 0; i < shSize_; ++i)
            draws.push_back({step * (shDepth_ + i), shColor_});
        draws.push_back({DirectionStep(hlDir_) * hlDepth_, hlColor_});
    }
    draws.push_back({{0, 0}, fontColor_});
    return draws;
}

void TProLabel::paintEvent(QPaintEvent*)
{
    Guard::Run(this, [&] {
        QPainter p(this);
        if (!transparent_)
            p.fillRect(rect(), ToQColor(color_));
        const auto draws = TextDraws();
        const int flags = textFlags();
        if (angle_ == 0) {
            QRect base = TextRect().translated(offsetX_, offsetY_);
            for (const auto& d : draws) {
                p.setPen(ToQColor(d.color));
                p.drawText(base.translated(d.offset), flags, caption_);
            }
            return;
        }
        const QSize ext = TextExtent();
        const double rad = angle_ * M_PI / 180.0, c = std::cos(rad), s = std::sin(rad);
        const int W = ext.width(), H = ext.height();
        // Signed projections of the text's width and height; each quadrant below picks the signs
        // that make the bounding box positive. A 100 x 20 text at 90 degrees has ws = 100 and hs =
        // 20, so the box is 20 wide and 100 high.
        const int wc = int(W * c), ws = int(W * s), hc = int(H * c), hs = int(H * s);
        int bw, bh;
        QPoint origin;
        if (angle_ < 90) {
            bw = hs + wc; bh = ws + hc;
        } else if (angle_ < 180) {
            bw = hs - wc; bh = ws - hc;
        } else if (angle_ < 270) {
            bw = -wc - hs; bh = -ws - hc;
        } else {
            bw = wc - hs; bh = hc - ws;
        }
        // Clamped so that centring or right and bottom alignment never yields a negative shift for
        // text larger than the label.
        bw = std::min(bw, width());
        bh = std::min(bh, height());
        // The origin is where the text's own top-left corner falls inside the box. In the 90
        // degree example it is (0, 100), the bottom left, from where the text runs upwards.
        if (angle_ < 90)
            origin = {0, ws};
        else if (angle_ < 180)
            origin = {-wc, bh};
        else if (angle_ < 270)
            origin = {bw, -hc};
        else
            origin = {-hs, 0};
        int x = alignment_ == taCenter ? (width() - bw) / 2 : alignment_ == taRightJustify ? width() - bw : 0;
        int y = vAlign_ == vaCenter ? (height() - bh) / 2 : vAlign_ == vaBottom ? height() - bh : 0;
        origin += QPoint(x + offsetX_, y + offsetY_);
        for (const auto& d : draws) {
            p.save();
            p.translate(origin + d.offset);
            // QPainter turns clockwise for positive angles, so the negated angle makes angle_
            // count counter-clockwise. Translating first makes the text turn about its own corner.
            p.rotate(-angle_);
            p.setPen(ToQColor(d.color));
            p.drawText(QRect(0, 0, W, H), flags, caption_);
            p.restore();
        }
    });
}

void TProLabel::enterEvent(QEnterEvent*) { Guard::Run(this, [&] { emit mouseEntered(); }); }
void TProLabel::leaveEvent(QEvent*) { Guard::Run(this, [&] { emit mouseLeft(); }); }

TProLabelEdit::TProLabelEdit(QWidget* parent) : QWidget(parent)
{
    label_ = new TProLabel(this);
    // Auto-size must be off before the caption is set, or the label would resize itself to the
    // text; relayout() decides its geometry.
    label_->SetAutoSize(false);
    label_->SetVerticalAlignment(vaCenter);
    label_->SetCaption("LabelEdit:");
    edit_ = new QLineEdit(this);
    Guard::Connect(edit_, &QLineEdit::textChanged, this, &TProLabelEdit::changed);
    // textEdited is emitted for user input only, so the setText() below does not call this handler
    // again.
    Guard::Connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (charCase_ == ecNormal)
            return;
        const QString cased = charCase_ == ecUpperCase ? text.toUpper() : text.toLower();
        if (cased != text) {
            // setText() moves the cursor to the end; restoring it lets the user go on typing in
            // the middle of the text.
            const int at = edit_->cursorPosition();
            edit_->setText(cased);
            edit_->setCursorPosition(at);
        }
    });
    edit_->installEventFilter(this);
    // Needed for the Window colour from SetLabelColor() to be painted in the gap between label and
    // edit.
    setAutoFillBackground(true);
    SetLabelColor(labelColor_);
    SetColor(color_);
    resize(250, 21);
    relayout();
}

void TProLabelEdit::SetLabelColor(TColor c)
{
    labelColor_ = c;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(c));
    setPalette(pal);
    label_->SetColor(c);
}

void TProLabelEdit::SetColor(TColor c)
{
    color_ = c;
    QPalette pal = edit_->palette();
    pal.setColor(QPalette::Base, ToQColor(c));
    edit_->setPalette(pal);
}

void TProLabelEdit::SetAutoSize(bool a)
{
    autoSize_ = a;
    fitHeight();
}

void TProLabelEdit::fitHeight()
{
    if (autoSize_ && height() != edit_->sizeHint().height()) {
        resize(width(), edit_->sizeHint().height());
        relayout(); // a hidden control gets no resize event until it is shown
    }
}

TProLabelEdit::TBorderStyle TProLabelEdit::BorderStyle() const { return edit_->hasFrame() ? bsSingle : bsNone; }
void TProLabelEdit::SetBorderStyle(TBorderStyle b) { edit_->setFrame(b == bsSingle); }

void TProLabelEdit::SetCharCase(TEditCharCase c)
{
    charCase_ = c;
    if (c == ecUpperCase)
        edit_->setText(edit_->text().toUpper());
    else if (c == ecLowerCase)
        edit_->setText(edit_->text().toLower());
}

// 32767 is QLineEdit's default limit and is reported as 0, meaning no limit of its own;
// SetMaxLength() maps zero and negative values back to it.
int TProLabelEdit::MaxLength() const { return edit_->maxLength() == 32767 ? 0 : edit_->maxLength(); }
void TProLabelEdit::SetMaxLength(int n) { edit_->setMaxLength(n > 0 ? n : 32767); }

void TProLabelEdit::SetPasswordChar(QChar c)
{
    passwordChar_ = c;
    edit_->setEchoMode(c.isNull() ? QLineEdit::Normal : QLineEdit::Password);
}

bool TProLabelEdit::ReadOnly() const { return edit_->isReadOnly(); }
void TProLabelEdit::SetReadOnly(bool r) { edit_->setReadOnly(r); }

bool TProLabelEdit::eventFilter(QObject* watched, QEvent* e)
{
    return Guard::Run(this, false, [&]() -> bool {
        if (watched == edit_) {
            switch (e->type()) {
            case QEvent::FocusIn:
                emit entered();
                if (AutoSelect)
                    QTimer::singleShot(0, edit_, &QLineEdit::selectAll);
                break;
            case QEvent::FocusOut:
                emit exited();
                break;
            case QEvent::KeyPress: {
                auto* k = static_cast<QKeyEvent*>(e);
                // Emitted before the edit handles the key, so a slot reading Text() still sees the
                // text without it.
                emit keyDown(k->key(), k->modifiers());
                if (!k->text().isEmpty())
                    emit keyPress(k->text().at(0));
                break;
            }
            case QEvent::KeyRelease: {
                auto* k = static_cast<QKeyEvent*>(e);
                emit keyUp(k->key(), k->modifiers());
                break;
            }
            default:
                break;
            }
        }
        return QWidget::eventFilter(watched, e);
    });
}

void TProLabelEdit::enterEvent(QEnterEvent* e)
{
    Guard::Run(this, [&] {
        emit mouseEntered();
        QWidget::enterEvent(e);
    });
}

void TProLabelEdit::leaveEvent(QEvent* e)
{
    Guard::Run(this, [&] {
        emit mouseLeft();
        QWidget::leaveEvent(e);
    });
}

QString TProLabelEdit::Caption() const { return label_->Caption(); }
void TProLabelEdit::SetCaption(const QString& c) { label_->SetCaption(c); }
QString TProLabelEdit::Text() const { return edit_->text(); }
void TProLabelEdit::SetText(const QString& t) { edit_->setText(t); }

// The label takes its fixed width and the edit the rest after the gap: at width 250, label 80 and
// gap 4, the edit starts at 84 and is 166 wide. In a control too narrow for both, its width stops
// at 0.
void TProLabelEdit::relayout()
{
    label_->setGeometry(0, 0, labelWidth_, height());
    edit_->setGeometry(labelWidth_ + gap_, 0, std::max(0, width() - labelWidth_ - gap_), height());
}

void TProLabelEdit::resizeEvent(QResizeEvent*) { Guard::Run(this, [&] { relayout(); }); }

void TProLabelEdit::changeEvent(QEvent* e)
{
    Guard::Run(this, [&] {
        if (e->type() == QEvent::FontChange) {
            // The children get the font first, because fitHeight() reads the edit's size hint,
            // which depends on it.
            label_->setFont(font());
            edit_->setFont(font());
            fitHeight();
        }
        QWidget::changeEvent(e);
    });
}

namespace {
// The order is shared by splitKind(), the result table and the caption numbers, so a kind cannot
// be moved in one place alone.
enum { kOk, kCancel, kHelp, kYes, kNo, kClose, kAbort, kRetry, kIgnore, kAll, kDone, kPrev, kNext, kFinish };
constexpr int kLanguages = 17;

// (kind, language) of a button kind; pbkCustom has none.
bool splitKind(TProButtonKind k, int& kind, int& language)
{
    if (k == pbkCustom || k >= pbkKindCount)
        return false;
    if (k == pbkOk) {
        kind = kOk;
        language = 0;
        return true;
    }
    // From pbkCancel on, the enum holds 17 language variants of each kind in a row: pbkCancel + 6
    // is kind 1 in language 6, pbkCancel + 17 is kind 2 in language 0.
    const int i = int(k) - int(pbkCancel);
    kind = i / kLanguages + 1;
    language = i % kLanguages;
    return true;
}

int modalResultOf(int kind)
{
    // Zero marks the kinds that do not end a dialog: help, close, back and next.
    static const int results[] = {1, 2, 0, 6, 7, 0, 3, 4, 5, 8, 9, 0, 0, 10};
    return results[kind];
}

bool isDefaultKind(int kind) { return kind == kOk || kind == kYes || kind == kDone || kind == kNext || kind == kFinish; }
bool isCancelKind(int kind) { return kind == kCancel || kind == kNo; }
} // namespace

QString ProButtonCaption(int number)
{
    static const char* const plain[] = {"OK",     "Cancel",  "&Help",  "&Yes",   "&No",      "&Close",  "Abort",
                                        "&Retry", "&Ignore", "&All",   "&Done",  "< &Back",  "&Next >", "&Finish"};
    // Captions are numbered from 30100 in blocks of 20 per language. 30221 gives n = 121, past the
    // plain captions, and 121 - 120 = 1 is kCancel, so the result is "Abbrechen".
    const int n = number - 30100;
    if (n >= 0 && n < 14)
        return plain[n];
    // German: only the captions the program is known to carry; other numbers have no entry.
    switch (n - 20 * 6) {
    case kCancel: return "Abbrechen";
    case kHelp: return "&Hilfe";
    case kYes: return "&Ja";
    case kNo: return "&Nein";
    default: return {};
    }
}

TProButton::TProButton(QWidget* parent) : QPushButton(parent)
{
    Guard::Connect(this, &QPushButton::clicked, this, &TProButton::onClick);
}

TProButtonKind TProButton::Kind() const
{
    int kind, language;
    if (!splitKind(kind_, kind, language))
        return pbkCustom;
    // A kind counts only while the properties it set are unchanged; the caption is not compared.
    // kind_ is kept, so restoring the values brings the kind back.
    if (isDefault() != isDefaultKind(kind) || Cancel != isCancelKind(kind) || ModalResult != modalResultOf(kind))
        return pbkCustom;
    return kind_;
}

void TProButton::SetKind(TProButtonKind k)
{
    kind_ = k;
    int kind, language;
    if (!splitKind(k, kind, language))
        return;
    // During loading the present caption stays, while result and flags are still set from the
    // kind.
    if (!Loading)
        setText(ProButtonCaption(30100 + 20 * language + kind));
    ModalResult = modalResultOf(kind);
    setDefault(isDefaultKind(kind));
    Cancel = isCancelKind(kind);
}

void TProButton::onClick()
{
    int kind, language;
    // Uses Kind(), not kind_, so a close button whose properties were changed is treated as custom
    // and no longer closes its window here.
    const bool known = splitKind(Kind(), kind, language);
    if (known && kind == kClose) {
        window()->close();
        return;
    }
    // The program has no help file: a Help kind is an ordinary click.
    if (ModalResult != 0)
        if (auto* dialog = qobject_cast<QDialog*>(window()))
            dialog->done(ModalResult);
}
