// The program's own labels (rotated text, highlight and shadow), the label-plus-edit pair, the hand
// cursors and opening a file or address with the desktop.
#pragma once

#include "platform/classlib/Graphics.h"

#include <QCursor>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLineEdit;

// The program's hand cursors, by number.
constexpr int crProHandPoint = 15000, crProSmallHandPoint = 15001, crProGrabHand = 15002,
              crProGrabHandArrow = 15003, crProDragHand = 15004;
// The cursor of a number 15000..15004; the arrow for any other number.
QCursor ProCursor(int number);

// Opens a file or an address with the desktop's opener; nothing for an empty name.
bool ShellOpenFile(const std::string& name);
// Tests replace the opener; an empty function restores the desktop's.
void SetShellOpenHandler(std::function<bool(const std::string&)> handler);

enum TDirection { drNone, drUp, drDown, drLeft, drRight, drUpLeft, drUpRight, drDownLeft, drDownRight };
QPoint DirectionStep(TDirection d);
enum TVerticalAlignment { vaTop, vaCenter, vaBottom };
enum TShadowStyle {
    ssNone, ssCustom, ssRaised, ssRaisedColor, ssRaisedShadow, ssRaisedThickShadow, ssRecessed,
    ssRecessedColor, ssRecessedShadow, ssShadow, ssThickShadow
};
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

class TProLabel : public QWidget {
    Q_OBJECT
public:
    explicit TProLabel(QWidget* parent = nullptr);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& c);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment a) { alignment_ = a; update(); }
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool w) { wordWrap_ = w; update(); }
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool t) { transparent_ = t; update(); }
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool a);
    TColor Color() const { return color_; }
    void SetColor(TColor c) { color_ = c; update(); }
    TColor FontColor() const { return fontColor_; }
    virtual void SetFontColor(TColor c);
    bool ShowAccelChar = true;

    int Angle() const { return angle_; }
    void SetAngle(int a);
    int OffsetX() const { return offsetX_; }
    int OffsetY() const { return offsetY_; }
    void SetOffsetX(int x);
    void SetOffsetY(int y);
    TVerticalAlignment VerticalAlignment() const { return vAlign_; }
    void SetVerticalAlignment(TVerticalAlignment v) { vAlign_ = v; update(); }

    TDirection HighlightDirection() const { return hlDir_; }
    int HighlightDepth() const { return hlDepth_; }
    TColor HighlightColor() const { return hlColor_; }
    TDirection ShadowDirection() const { return shDir_; }
    int ShadowDepth() const { return shDepth_; }
    int ShadowSize() const { return shSize_; }
    TColor ShadowColor() const { return shColor_; }
    void SetHighlightDirection(TDirection d) { hlDir_ = d; custom(); }
    void SetHighlightDepth(int d) { hlDepth_ = d; custom(); }
    void SetHighlightColor(TColor c) { hlColor_ = c; custom(); }
    void SetShadowDirection(TDirection d) { shDir_ = d; custom(); }
    void SetShadowDepth(int d) { shDepth_ = std::clamp(d, 0, 5); custom(); }
    void SetShadowSize(int s) { shSize_ = std::clamp(s, 0, 5); custom(); }
    void SetShadowColor(TColor c) { shColor_ = c; custom(); }
    TShadowStyle ShadowStyle() const { return shadowStyle_; }
    void SetShadowStyle(TShadowStyle s);

    // One text output of a paint: offset from the base position and its colour, in drawing order.
    struct TTextDraw {
        QPoint offset;
        TColor color;
    };
    std::vector<TTextDraw> TextDraws() const;
    // The rectangle the unrotated text is written in (before the offsets).
    QRect TextRect() const;
    QSize TextExtent() const;

signals:
    void mouseEntered();
    void mouseLeft();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    int textFlags() const;

private:
    void custom();
    void adjustSize_();

    QString caption_;
    TAlignment alignment_ = taLeftJustify;
    bool wordWrap_ = false, transparent_ = false, autoSize_ = true;
    TColor color_ = clBtnFace, fontColor_ = clWindowText;
    int angle_ = 0, offsetX_ = 0, offsetY_ = 0;
    TVerticalAlignment vAlign_ = vaTop;
    TDirection hlDir_ = drNone, shDir_ = drNone;
    int hlDepth_ = 0, shDepth_ = 0, shSize_ = 0;
    TColor hlColor_ = clBtnHighlight, shColor_ = clBtnShadow;
    TShadowStyle shadowStyle_ = ssNone;
    bool settingStyle_ = false;
};

// A label on the left and an edit on the right.
class TProLabelEdit : public QWidget {
    Q_OBJECT
public:
    explicit TProLabelEdit(QWidget* parent = nullptr);
    TProLabel* Label() const { return label_; }
    QLineEdit* Edit() const { return edit_; }
    QString Caption() const;
    void SetCaption(const QString& c);
    QString Text() const;
    void SetText(const QString& t);
    int LabelWidth() const { return labelWidth_; }
    void SetLabelWidth(int w) { labelWidth_ = w; relayout(); }
    int Gap() const { return gap_; }
    void SetGap(int g) { gap_ = g; relayout(); }
    int LabelHeight() const { return height(); }
    // The control's own colour, behind the label.
    TColor LabelColor() const { return labelColor_; }
    void SetLabelColor(TColor c);
    // The edit's colour.
    TColor Color() const { return color_; }
    void SetColor(TColor c);
    // True: the control's height follows the edit's.
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool a);

    // The label's properties.
    TAlignment LabelAlignment() const { return label_->Alignment(); }
    void SetLabelAlignment(TAlignment a) { label_->SetAlignment(a); }
    TVerticalAlignment LabelLayout() const { return label_->VerticalAlignment(); }
    void SetLabelLayout(TVerticalAlignment v) { label_->SetVerticalAlignment(v); }
    bool LabelWordWrap() const { return label_->WordWrap(); }
    void SetLabelWordWrap(bool w) { label_->SetWordWrap(w); }
    TColor LabelHighlightColor() const { return label_->HighlightColor(); }
    void SetLabelHighlightColor(TColor c) { label_->SetHighlightColor(c); }
    int LabelHighlightDepth() const { return label_->HighlightDepth(); }
    void SetLabelHighlightDepth(int d) { label_->SetHighlightDepth(d); }
    TDirection LabelHighlightDirection() const { return label_->HighlightDirection(); }
    void SetLabelHighlightDirection(TDirection d) { label_->SetHighlightDirection(d); }
    int LabelOffsetX() const { return label_->OffsetX(); }
    void SetLabelOffsetX(int x) { label_->SetOffsetX(x); }
    int LabelOffsetY() const { return label_->OffsetY(); }
    void SetLabelOffsetY(int y) { label_->SetOffsetY(y); }
    TColor LabelShadowColor() const { return label_->ShadowColor(); }
    void SetLabelShadowColor(TColor c) { label_->SetShadowColor(c); }
    int LabelShadowDepth() const { return label_->ShadowDepth(); }
    void SetLabelShadowDepth(int d) { label_->SetShadowDepth(d); }
    TDirection LabelShadowDirection() const { return label_->ShadowDirection(); }
    void SetLabelShadowDirection(TDirection d) { label_->SetShadowDirection(d); }
    int LabelShadowSize() const { return label_->ShadowSize(); }
    void SetLabelShadowSize(int s) { label_->SetShadowSize(s); }
    TShadowStyle LabelShadowStyle() const { return label_->ShadowStyle(); }
    void SetLabelShadowStyle(TShadowStyle s) { label_->SetShadowStyle(s); }

    // The edit's properties.
    enum TBorderStyle { bsNone, bsSingle };
    enum TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };
    // Entering the edit selects its whole text.
    bool AutoSelect = true;
    // Kept for the forms that set it; the edit shows its selection only while it has the focus.
    bool HideSelection = true;
    bool OEMConvert = false;
    TBorderStyle BorderStyle() const;
    void SetBorderStyle(TBorderStyle b);
    TEditCharCase CharCase() const { return charCase_; }
    void SetCharCase(TEditCharCase c);
    // 0: no limit.
    int MaxLength() const;
    void SetMaxLength(int n);
    // A character other than 0 hides what is typed.
    QChar PasswordChar() const { return passwordChar_; }
    void SetPasswordChar(QChar c);
    bool ReadOnly() const;
    void SetReadOnly(bool r);

signals:
    void changed();
    void entered();
    void exited();
    void keyDown(int key, Qt::KeyboardModifiers modifiers);
    void keyPress(QChar character);
    void keyUp(int key, Qt::KeyboardModifiers modifiers);
    void mouseEntered();
    void mouseLeft();

protected:
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void relayout();
    void fitHeight();
    TProLabel* label_;
    QLineEdit* edit_;
    int labelWidth_ = 100, gap_ = 0;
    TColor labelColor_ = clBtnFace, color_ = clWindow;
    bool autoSize_ = false;
    TEditCharCase charCase_ = ecNormal;
    QChar passwordChar_;
};

// Kinds of the predefined buttons: Ok, then each of Cancel ... Finish plain and in sixteen languages.
#define QN_PRO_BUTTON_LANGUAGES(K)                                                                      \
    pbk##K, pbk##K##Rus, pbk##K##Ukr, pbk##K##Fr, pbk##K##Por, pbk##K##Esp, pbk##K##Ger, pbk##K##Dan,   \
        pbk##K##Ita, pbk##K##Swe, pbk##K##Dut, pbk##K##Pol, pbk##K##Hun, pbk##K##Tur, pbk##K##Slk,      \
        pbk##K##Kor, pbk##K##Chn
enum TProButtonKind {
    pbkCustom, pbkOk,
    QN_PRO_BUTTON_LANGUAGES(Cancel), QN_PRO_BUTTON_LANGUAGES(Help), QN_PRO_BUTTON_LANGUAGES(Yes),
    QN_PRO_BUTTON_LANGUAGES(No), QN_PRO_BUTTON_LANGUAGES(Close), QN_PRO_BUTTON_LANGUAGES(Abort),
    QN_PRO_BUTTON_LANGUAGES(Retry), QN_PRO_BUTTON_LANGUAGES(Ignore), QN_PRO_BUTTON_LANGUAGES(All),
    QN_PRO_BUTTON_LANGUAGES(Done), QN_PRO_BUTTON_LANGUAGES(Prev), QN_PRO_BUTTON_LANGUAGES(Next),
    QN_PRO_BUTTON_LANGUAGES(Finish),
    pbkKindCount
};
#undef QN_PRO_BUTTON_LANGUAGES

// The caption string of a number 30100 + 20 x language + kind; empty for a number without an entry.
QString ProButtonCaption(int number);

// A push button with predefined kinds that set its caption, modal result and default/cancel role.
class TProButton : public QPushButton {
    Q_OBJECT
public:
    explicit TProButton(QWidget* parent = nullptr);
    // pbkCustom once Default, Cancel or ModalResult no longer match the kind chosen.
    TProButtonKind Kind() const;
    void SetKind(TProButtonKind k);
    int ModalResult = 0;
    bool Cancel = false;
    // The form is loading: a kind keeps the stored caption.
    bool Loading = false;

private:
    void onClick();
    TProButtonKind kind_ = pbkCustom;
};
