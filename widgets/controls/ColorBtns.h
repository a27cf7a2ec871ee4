// The colour speed button: a flat button painted only in shades of its own colour, with eleven
// frame styles, group (radio) behaviour, a hot look, auto-repeat and optional sounds. Also the
// colour and drawing routines shared with the colour panels.
#pragma once

#include "platform/classlib/Graphics.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class QTimer;

// Each of red, green and blue plus n, clamped to 0..255 (system colours resolved first).
TColor LightenColor(TColor c, int n);
TColor DarkenColor(TColor c, int n);
// The grey of weights 20/50/30 percent for red/green/blue.
TColor GrayOf(TColor c);
bool IsLightColor(TColor c);
QColor ToQColor(TColor c);
TColor FromQColor(const QColor& c);

// Left, top, right, bottom with the right and bottom edges exclusive, as the drawing code counts.
struct TRectI {
    int L = 0, T = 0, R = 0, B = 0;
};

// Strips band pixels thick running through the colour list in parts spans; direction 0 is top to
// bottom, 1 left to right.
void FillGradientRect(QPainter& p, TRectI r, const std::vector<TColor>& colors, int band, int direction,
                      int parts);
// The 8 x 8 dither pattern: c with every pixel (x, y), x mod 2 = y mod 2, in LightenColor(c, 128).
QImage CreateBrushPattern(TColor c);
// The class library's 3D frame: top-left lines in tl, bottom-right lines in br; shrinks r by width.
void Frame3D(QPainter& p, TRectI& r, TColor tl, TColor br, int width);
// Draws the bitmap at (x, y) with the given colour left out.
void DrawTransparentBitmap(QPainter& p, const QImage& bitmap, int x, int y, TColor transparent);
// Plays the file asynchronously when it exists; there are no sound resources. False for an empty
// name, a missing file, or when no sound player could be started.
bool PlaySoundFileOrResource(const std::string& name);

// The one repeat timer that every colour button shares while a repeatable button is held.
QTimer& ColorButtonRepeatTimer();

enum TClr95ButtonStyle {
    bsWin31, bsNew, bsEllipse, bsTab, bsIE4, bsSideDownTab, bsGlass, bsFlat, bsOwnerDraw,
    bsMicroposeGame, bsGradient
};
enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum TClr95ButtonOption { boShowMouseFocus = 1, boRepeatable = 2, boDitherPattern = 4, boAutoBlackWhiteText = 8 };
enum TClr95ButtonState { cbsUp, cbsDisabled, cbsPressed, cbsDown };

// The images of one glyph size from every colour button, in slots that are reused once freed.
class TGlyphList {
public:
    explicit TGlyphList(QSize size) : size_(size) {}
    QSize Size() const { return size_; }
    int Add(const QImage& image);
    void Delete(int index);
    const QImage& Image(int index) const { return images_[size_t(index)]; }
    int Count() const { return count_; }
    int Capacity() const { return int(images_.size()); }

private:
    QSize size_;
    std::vector<QImage> images_;
    std::vector<bool> used_;
    int count_ = 0;
};

// The shared glyph lists, one per image size. It exists while any button has a glyph image in it.
class TGlyphCache {
public:
    // The cache, created on first use.
    static TGlyphCache& Get();
    // The cache when it exists, else nullptr.
    static TGlyphCache* Current();
    TGlyphList& ListFor(QSize size);
    // Takes back a slot; a list left without images is freed, and the cache with its last list.
    static void Release(TGlyphList* list, int index);
    int ListCount() const { return int(lists_.size()); }

private:
    std::vector<std::unique_ptr<TGlyphList>> lists_;
};

class TColor95Button : public QWidget {
    Q_OBJECT
public:
    explicit TColor95Button(QWidget* parent = nullptr);
    ~TColor95Button() override;

    bool AllowAllUp() const { return allowAllUp_; }
    void SetAllowAllUp(bool v);
    int GroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int v);
    bool Down() const { return down_; }
    void SetDown(bool v);
    QString Caption() const { return caption_; }
    void SetCaption(const QString& c);
    const QImage& Glyph() const { return glyph_; }
    void SetGlyph(const QImage& g);
    int NumGlyphs() const { return numGlyphs_; }
    void SetNumGlyphs(int n);
    TButtonLayout Layout() const { return layout_; }
    void SetLayout(TButtonLayout l);
    int Margin() const { return margin_; }
    void SetMargin(int m);
    int Spacing() const { return spacing_; }
    void SetSpacing(int s);
    TColor Color() const { return color_; }
    void SetColor(TColor c);
    TClr95ButtonStyle Style() const { return style_; }
    void SetStyle(TClr95ButtonStyle s);
    int Options() const { return options_; }
    void SetOptions(int o);
    std::string SoundClick, SoundMouseOver;
    std::function<void(TColor95Button*, QPainter&, TRectI&)> OnOwnerDraw;

    TClr95ButtonState State() const { return state_; }
    bool MouseInControl() const { return mouseIn_; }
    // The image drawn for a state: the glyph's part, or the derived disabled silhouette.
    QImage GlyphFor(TClr95ButtonState s) const;
    // The slot of a state's image in the shared glyph list, -1 while it is not built.
    int GlyphSlot(TClr95ButtonState s) const { return glyphSlots_[size_t(s)]; }
    const TGlyphList* GlyphList() const { return glyphList_; }
    // Where the glyph and the caption go inside the inner rectangle.
    void CalcLayout(const TRectI& inner, QPoint& glyphPos, QRect& textRect) const;
    // The caption colour the next paint uses.
    TColor CaptionColor() const;
    void Click();

signals:
    void clicked();
    // Only a button that is down reports double clicks.
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void changeEvent(QEvent*) override;
    bool event(QEvent*) override;

private:
    void broadcastGroup();
    void groupNotify(TColor95Button* sender);
    void repeatTick();
    TRectI paintFrame(QPainter& p, TRectI r, bool down);
    bool inside(const QPoint& pt) const;
    QImage buildGlyph(TClr95ButtonState s) const;
    // Gives the built images back to the cache; they are built again on next use.
    void releaseGlyphs() const;

    bool allowAllUp_ = false, down_ = false, mouseIn_ = false, tracking_ = false;
    int groupIndex_ = 0, numGlyphs_ = 1, margin_ = -1, spacing_ = 4;
    int options_ = boShowMouseFocus | boDitherPattern | boAutoBlackWhiteText;
    QString caption_;
    QImage glyph_;
    TButtonLayout layout_ = blGlyphLeft;
    TColor color_ = clBtnFace;
    TClr95ButtonStyle style_ = bsNew;
    TClr95ButtonState state_ = cbsUp;
    int shortcutId_ = 0;
    mutable TGlyphList* glyphList_ = nullptr;
    mutable std::array<int, 4> glyphSlots_{-1, -1, -1, -1};
};
