/*
 * Holds the colour arithmetic and 3D painting shared by the colour widgets, and a button built on
 * them. The button keeps a state that mouse, enable and group changes set and that paintEvent
 * turns into frame, fill, glyph and caption, in that order. Grouped buttons under one parent tell
 * each other when one goes down. Glyph images are built per state on first use and kept in a
 * global cache of lists by size, so what changes their look must release them first. One timer
 * serves the auto-repeat of all buttons.
 */
#include "widgets/controls/ColorBtns.h"

#include "widgets/Guard.h"
#include "widgets/controls/ClrPanel.h"

#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProcess>
#include <QShortcutEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {
int clamp255(long v) { return int(std::clamp<long>(v, 0, 255)); }
// With the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int roundEven(double v) { return int(std::nearbyint(v)); }
} // namespace

// Adds n to each channel and stops at 0 and 255, so a negative n darkens. The stop loses
// information: 230 lightened by 48 is 255, and darkened by 48 again it is 207.
TColor LightenColor(TColor c, int n)
{
    c = ColorToRGB(c);
    return RGB(clamp255(GetRValue(c) + n), clamp255(GetGValue(c) + n), clamp255(GetBValue(c) + n));
}

TColor DarkenColor(TColor c, int n) { return LightenColor(c, -n); }

// A weighted mean of 20 percent red, 50 green and 30 blue; pure red gives 51.
TColor GrayOf(TColor c)
{
    c = ColorToRGB(c);
    int g = clamp255(roundEven((20.0 * GetRValue(c) + 50.0 * GetGValue(c) + 30.0 * GetBValue(c)) / 100.0));
    return RGB(g, g, g);
}

// Any of the three channels would do, as they are equal in a gray. Pure green sits on the border:
// 127.5 rounds to 128 and counts as light.
bool IsLightColor(TColor c) { return GetRValue(GrayOf(c)) >= 128; }

QColor ToQColor(TColor c)
{
    c = ColorToRGB(c);
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

TColor FromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// Splits the rectangle into equal parts along one axis, top to bottom for direction 0 and left to
// right otherwise. Part i runs from colour i to colour i + 1 in flat bands; when the list is too
// short, its last colour is repeated.
void FillGradientRect(QPainter& p, TRectI r, const std::vector<TColor>& colors, int band, int direction,
                      int parts)
{
    if (r.R == 0 || r.B == 0 || colors.empty())
        return;
    band = std::max(band, 1);
    if (parts < 1)
        parts = 3;
    const int nearEdge = direction == 0 ? r.T : r.L;
    const int farEdge = direction == 0 ? r.B : r.R;
    const int span = (farEdge - nearEdge) / parts;
    const int n = int(colors.size());
    int start = nearEdge;
    for (int part = 0; part < parts; ++part) {
        TColor c0 = ColorToRGB(colors[std::min(part, n - 1)]);
        TColor c1 = parts == 1 ? c0 : ColorToRGB(colors[std::min(part + 1, n - 1)]);
        double cur[3] = {double(GetRValue(c0)), double(GetGValue(c0)), double(GetBValue(c0))};
        double step[3] = {0, 0, 0};
        if (span > 0) {
            // The change for one band, not one pixel: from 0 to 60 over a span of 30 with bands of
            // 2 it is 4.
            step[0] = (GetRValue(c1) - cur[0]) / span * band;
            step[1] = (GetGValue(c1) - cur[1]) / span * band;
            step[2] = (GetBValue(c1) - cur[2]) / span * band;
        }
        // The last part takes what the division left over: 20 pixels in 3 parts give a span of 6,
        // and the last part runs from 12 to 20.
        const int spanEnd = part == parts - 1 ? farEdge : start + span;
        // The end is included, so a part's last band can reach into the next part, which is
        // painted later and covers the overlap.
        for (int s = start; s <= spanEnd; s += band) {
            QColor q(clamp255(roundEven(cur[0])), clamp255(roundEven(cur[1])), clamp255(roundEven(cur[2])));
            if (direction == 0)
                p.fillRect(QRect(r.L, s, r.R - r.L, band), q);
            else
                p.fillRect(QRect(s, r.T, band, r.B - r.T), q);
            // The address difference is the channel's index, pairing each value with its own step.
            for (double& v : cur)
                v += step[&v - cur];
            // A part with no length still paints one band, then stops.
            if (span <= 0)
                break;
        }
        start = start + span;
    }
}

QImage CreateBrushPattern(TColor c)
{
    QImage img(8, 8, QImage::Format_RGB32);
    const QRgb base = ToQColor(c).rgb(), light = ToQColor(LightenColor(c, 128)).rgb();
    // A checkerboard of single pixels. The even size makes the tiles join without a seam when used
    // as a brush.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            img.setPixel(x, y, x % 2 == y % 2 ? light : base);
    return img;
}

// Draws width nested outlines and leaves r as the area inside them, so calls can be chained. R and
// B are one past the last pixel; they are lowered to the last pixel for the drawing and raised
// again after it. {0, 0, 25, 25} with width 1 draws at 0 and 24 and comes back as {1, 1, 24, 24}.
void Frame3D(QPainter& p, TRectI& r, TColor tl, TColor br, int width)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    --r.B;
    --r.R;
    for (int i = 0; i < width; ++i) {
        p.setPen(ToQColor(tl));
        p.drawLine(r.L, r.B, r.L, r.T);
        p.drawLine(r.L, r.T, r.R, r.T);
        p.setPen(ToQColor(br));
        p.drawLine(r.R, r.T, r.R, r.B);
        p.drawLine(r.R, r.B, r.L, r.B);
        ++r.L;
        ++r.T;
        --r.R;
        --r.B;
    }
    ++r.B;
    ++r.R;
    p.restore();
}

void DrawTransparentBitmap(QPainter& p, const QImage& bitmap, int x, int y, TColor transparent)
{
    // The pixels are changed in this separate image, so the caller's bitmap keeps its own.
    QImage img = bitmap.convertToFormat(QImage::Format_ARGB32);
    // The alpha byte is masked off here and below, so the match is on colour alone.
    const QRgb key = ToQColor(transparent).rgb() & 0xFFFFFF;
    for (int row = 0; row < img.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(row));
        for (int col = 0; col < img.width(); ++col)
            if ((line[col] & 0xFFFFFF) == key)
                line[col] = 0;
    }
    p.drawImage(x, y, img);
}

bool PlaySoundFileOrResource(const std::string& name)
{
    if (name.empty())
        return false;
    const QString file = QString::fromStdString(name);
    if (!QFileInfo(file).isFile())
        return false; // the program carries no sound resources
    // Played by the first of the desktop's sound players that starts, with an argument list and
    // not waited for; false when none does. The absolute path keeps a name like "-x.wav" from
    // reading as an option.
    const QString path = QFileInfo(file).absoluteFilePath();
    for (const char* player : {"paplay", "pw-play", "aplay"})
        if (QProcess::startDetached(player, {path}))
            return true;
    return false;
}

namespace {
// The button that last started the repeat timer. A QPointer turns null when its button is
// destroyed, so it can't be left pointing at a dead one.
QPointer<TColor95Button> g_repeatOwner;
}

// Made on the first call and owned by the application object, so that object must exist by then.
// Being shared, it repeats for one button at a time.
QTimer& ColorButtonRepeatTimer()
{
    static QTimer* timer = [] {
        auto* t = new QTimer(qApp);
        t->setSingleShot(false);
        return t;
    }();
    return *timer;
}

TColor95Button::TColor95Button(QWidget* parent) : QWidget(parent)
{
    resize(25, 25);
    // Qt no longer clears the background before a paint, so paintEvent has to fill it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_Hover);
    color_ = OwnerColor(parent, clBtnFace);
}

// Hands the images back to the shared cache, which would otherwise keep their slots in use, and
// stops the timer if this button was the one repeating.
TColor95Button::~TColor95Button()
{
    releaseGlyphs();
    if (g_repeatOwner == this)
        ColorButtonRepeatTimer().stop();
}

// The broadcast carries the new value to the rest of the group, where groupNotify copies it.
void TColor95Button::SetAllowAllUp(bool v)
{
    allowAllUp_ = v;
    broadcastGroup();
}

// Joining a group while down lifts the button that was down there.
void TColor95Button::SetGroupIndex(int v)
{
    groupIndex_ = v;
    broadcastGroup();
}

// Outside a group a button can't stay down. Within one, a button that is down refuses to be raised
// here unless allowAllUp_ is set; then it goes up only when another button of the group goes down.
// Going up needs no broadcast, as it changes nothing for the others.
void TColor95Button::SetDown(bool v)
{
    if (groupIndex_ == 0)
        v = false;
    if (v == down_ || (down_ && !allowAllUp_))
        return;
    down_ = v;
    state_ = v ? cbsDown : cbsUp;
    update();
    if (v)
        broadcastGroup();
}

// A group is made of the direct children of one parent with the same nonzero index; the index
// itself is compared in groupNotify.
void TColor95Button::broadcastGroup()
{
    if (groupIndex_ == 0 || !parentWidget())
        return;
    for (auto* other : parentWidget()->findChildren<TColor95Button*>(Qt::FindDirectChildrenOnly))
        if (other != this)
            other->groupNotify(this);
}

void TColor95Button::groupNotify(TColor95Button* sender)
{
    if (sender->groupIndex_ != groupIndex_)
        return;
    // The fields are set directly because SetDown would refuse to raise the button when
    // allowAllUp_ is off. The sender must have set its own down_ before the broadcast.
    if (sender->down_ && down_) {
        down_ = false;
        state_ = cbsUp;
        update();
    }
    allowAllUp_ = sender->allowAllUp_;
}

void TColor95Button::SetCaption(const QString& c)
{
    caption_ = c;
    // The caption's accelerator clicks the button.
    if (shortcutId_)
        releaseShortcut(shortcutId_);
    // A caption such as "&Open" gives Alt+O. Without a marked letter the key is empty and the id
    // becomes 0, meaning nothing to release next time.
    const QKeySequence key = QKeySequence::mnemonic(c);
    shortcutId_ = key.isEmpty() ? 0 : grabShortcut(key);
    update();
}

void TColor95Button::SetGlyph(const QImage& g)
{
    releaseGlyphs();
    glyph_ = g;
    // A strip whose width is a multiple of its height is read as square parts: 64 by 16 gives 4.
    // Five or more count as one single picture, and a width that does not divide leaves the
    // earlier number in place.
    if (!g.isNull() && g.height() > 0 && g.width() % g.height() == 0) {
        int n = g.width() / g.height();
        numGlyphs_ = n < 5 && n > 0 ? n : 1;
    }
    update();
}

void TColor95Button::SetNumGlyphs(int n)
{
    // The cached images were cut with the old number of parts.
    releaseGlyphs();
    numGlyphs_ = std::clamp(n, 1, 4);
    update();
}

// Layout, margin, spacing, style and options affect the painting but not the glyph images, so
// these setters keep the cached ones.
void TColor95Button::SetLayout(TButtonLayout l) { layout_ = l; update(); }
void TColor95Button::SetMargin(int m) { margin_ = m; update(); }
void TColor95Button::SetSpacing(int s) { spacing_ = s; update(); }
void TColor95Button::SetColor(TColor c)
{
    // The disabled images are made of the colour.
    releaseGlyphs();
    color_ = c;
    update();
}
void TColor95Button::SetStyle(TClr95ButtonStyle s) { style_ = s; update(); }
void TColor95Button::SetOptions(int o) { options_ = o; update(); }

// Takes the first free slot before growing. The index returned stays valid until Delete, since
// other slots never move.
int TGlyphList::Add(const QImage& image)
{
    for (size_t i = 0; i < used_.size(); ++i)
        if (!used_[i]) {
            used_[i] = true;
            images_[i] = image;
            ++count_;
            return int(i);
        }
    used_.push_back(true);
    images_.push_back(image);
    ++count_;
    return int(images_.size()) - 1;
}

void TGlyphList::Delete(int index)
{
    // A slot already free is ignored, so a repeated Delete can't lower count_ twice.
    if (index < 0 || index >= int(used_.size()) || !used_[size_t(index)])
        return;
    // The slot is emptied, not erased; erasing would shift the indexes other buttons hold.
    used_[size_t(index)] = false;
    images_[size_t(index)] = QImage();
    --count_;
}

namespace {
// Exists while some list is in use: Get() makes it and Release() drops it with the last list.
std::unique_ptr<TGlyphCache> g_glyphCache;
}

TGlyphCache& TGlyphCache::Get()
{
    if (!g_glyphCache)
        g_glyphCache = std::make_unique<TGlyphCache>();
    return *g_glyphCache;
}

// Unlike Get(), makes nothing and returns null when there is no cache.
TGlyphCache* TGlyphCache::Current() { return g_glyphCache.get(); }

TGlyphList& TGlyphCache::ListFor(QSize size)
{
    for (auto& list : lists_)
        if (list->Size() == size)
            return *list;
    // Lists are held by pointer, so a list keeps its address when the vector grows; buttons store
    // that address.
    lists_.push_back(std::make_unique<TGlyphList>(size));
    return *lists_.back();
}

// Frees one slot, then the list if that was its last image, then the whole cache if that was its
// last list. The caller must not use the list pointer again once its last slot is released.
void TGlyphCache::Release(TGlyphList* list, int index)
{
    if (!list || !g_glyphCache)
        return;
    list->Delete(index);
    if (list->Count() > 0)
        return;
    auto& lists = g_glyphCache->lists_;
    lists.erase(std::remove_if(lists.begin(), lists.end(), [&](auto& l) { return l.get() == list; }), lists.end());
    if (lists.empty())
        g_glyphCache.reset();
}

void TColor95Button::releaseGlyphs() const
{
    // The slots of a button share one list, since its images have one size. Each slot still held
    // keeps the list's count above zero, so the list lives until the last of them is given back,
    // and the pointer is cleared after that.
    for (int& slot : glyphSlots_)
        if (slot >= 0) {
            TGlyphList* list = glyphList_;
            const int index = slot;
            slot = -1;
            TGlyphCache::Release(list, index);
        }
    glyphList_ = nullptr;
}

QImage TColor95Button::GlyphFor(TClr95ButtonState s) const
{
    if (glyph_.isNull())
        return {};
    // Built on first use and kept in the shared list of its size.
    int& slot = glyphSlots_[size_t(s)];
    if (slot < 0) {
        QImage image = buildGlyph(s);
        // The list is looked up once, from the size of the first image built. That holds for the
        // other states because a new glyph or part count goes through releaseGlyphs, which clears
        // the pointer.
        if (!glyphList_)
            glyphList_ = &TGlyphCache::Get().ListFor(image.size());
        slot = glyphList_->Add(image);
    }
    return glyphList_->Image(slot);
}

QImage TColor95Button::buildGlyph(TClr95ButtonState s) const
{
    const int w = glyph_.width() / numGlyphs_, h = glyph_.height();
    int index = int(s);
    // A state without a part of its own uses the first one. Pressed does so too unless the strip
    // has at least three parts.
    if (index >= numGlyphs_ || (s == cbsPressed && numGlyphs_ < 3))
        index = 0;
    // The bottom left pixel of the whole strip gives the transparent colour for every part.
    const QRgb key = glyph_.pixel(0, h - 1) & 0xFFFFFF;
    QImage part = glyph_.copy(index * w, 0, w, h).convertToFormat(QImage::Format_ARGB32);
    const QRgb light = ToQColor(LightenColor(color_, 96)).rgb(), dark = ToQColor(DarkenColor(color_, 48)).rgb();
    if (s == cbsDisabled && numGlyphs_ == 1) {
        // Embossed silhouette: the glyph's mask in the light shade offset by (1, 1), then dark.
        QImage out(w, h, QImage::Format_ARGB32);
        out.fill(0);
        for (int pass = 0; pass < 2; ++pass)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if ((part.pixel(x, y) & 0xFFFFFF) == key)
                        continue;
                    // The dark pass comes second and covers the light one except where the shift
                    // lets it show, at lower right edges. Pixels shifted out of the image are
                    // dropped.
                    int tx = x + (pass == 0 ? 1 : 0), ty = y + (pass == 0 ? 1 : 0);
                    if (tx < w && ty < h)
                        out.setPixel(tx, ty, pass == 0 ? light : dark);
                }
        return out;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A part made for the disabled state has its white and mid gray replaced by shades of
            // the button's colour; the other colours stay. In the other states only the
            // transparent colour changes.
            QRgb px = part.pixel(x, y) & 0xFFFFFF;
            if (px == key)
                part.setPixel(x, y, 0);
            else if (s == cbsDisabled && px == 0xFFFFFF)
                part.setPixel(x, y, light);
            else if (s == cbsDisabled && px == 0x808080)
                part.setPixel(x, y, dark);
        }
    return part;
}

// Places glyph and text along one axis and centres each across it; -1 in margin_ or spacing_ means
// work it out. With 80 pixels, a glyph of 16, text of 40 and spacing 4, the free margin is (80 -
// 16 - 4 - 40 + 1) / 2 = 10, so the glyph starts at 10 and the text at 30. With both at -1, the 24
// left over is shared in thirds of 8.
void TColor95Button::CalcLayout(const TRectI& inner, QPoint& glyphPos, QRect& textRect) const
{
    const int extW = inner.R - inner.L, extH = inner.B - inner.T;
    QSize gs = glyph_.isNull() ? QSize(0, 0) : QSize(glyph_.width() / numGlyphs_, glyph_.height());
    QSize ts = caption_.isEmpty() ? QSize(0, 0)
                                  : QSize(fontMetrics().horizontalAdvance(caption_), fontMetrics().height());
    const bool vertical = layout_ == blGlyphTop || layout_ == blGlyphBottom;
    const int extent = vertical ? extH : extW;
    const int across = vertical ? extW : extH;
    const int g = vertical ? gs.height() : gs.width();
    const int t = vertical ? ts.height() : ts.width();
    int spacing = (gs.isEmpty() || ts.isEmpty()) ? 0 : spacing_;
    int margin = margin_;
    if (margin_ == -1 && spacing_ == -1) {
        margin = spacing = (extent - g - t) / 3;
    } else if (margin_ == -1) {
        margin = (extent - g - spacing - t + 1) / 2;
    } else if (spacing_ == -1) {
        spacing = (extent - margin - g - t) / 2;
    }
    // The spacing worked out above for a fixed margin has no meaning when glyph or text is
    // missing, so it is cleared.
    if (gs.isEmpty() || ts.isEmpty())
        spacing = spacing_ == -1 && margin_ == -1 ? spacing : 0;
    int gAlong, tAlong;
    if (layout_ == blGlyphLeft || layout_ == blGlyphTop) {
        gAlong = margin;
        tAlong = margin + g + spacing;
    } else {
        // Counted back from the far edge: with 80 pixels, margin 10, glyph 16, spacing 4 and text
        // 40, the glyph starts at 54 and the text at 10.
        gAlong = extent - margin - g;
        tAlong = gAlong - spacing - t;
    }
    const int gAcross = (across - (vertical ? gs.width() : gs.height()) + 1) / 2;
    const int tAcross = (across - (vertical ? ts.width() : ts.height()) + 1) / 2;
    if (vertical) {
        glyphPos = QPoint(inner.L + gAcross, inner.T + gAlong);
        textRect = QRect(inner.L + tAcross, inner.T + tAlong, ts.width(), ts.height());
    } else {
        glyphPos = QPoint(inner.L + gAlong, inner.T + gAcross);
        textRect = QRect(inner.L + tAlong, inner.T + tAcross, ts.width(), ts.height());
    }
}

// With the option on, the text contrasts with the button's colour; otherwise it follows the
// palette. A disabled caption gets its shades in paintEvent instead.
TColor TColor95Button::CaptionColor() const
{
    if (options_ & boAutoBlackWhiteText)
        return IsLightColor(color_) ? clBlack : clWhite;
    return FromQColor(palette().color(QPalette::WindowText));
}

void TColor95Button::Click()
{
    PlaySoundFileOrResource(SoundClick);
    emit clicked();
}

bool TColor95Button::inside(const QPoint& pt) const
{
    return pt.x() >= 0 && pt.x() < width() && pt.y() >= 0 && pt.y() <= height();
}

void TColor95Button::mousePressEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        if (e->button() != Qt::LeftButton || !isEnabled())
            return;
        // A button that is already down keeps its down look while pressed.
        if (!down_) {
            state_ = cbsPressed;
            update();
        }
        tracking_ = true;
        if (options_ & boRepeatable) {
            QTimer& t = ColorButtonRepeatTimer();
            // The timer may still be connected to the button that used it last; without this, both
            // would click.
            t.disconnect();
            g_repeatOwner = this;
            Guard::Connect(&t, &QTimer::timeout, this, &TColor95Button::repeatTick);
            // The first repeat comes after 500 ms; repeatTick then shortens the interval to 100.
            t.start(500);
        }
    });
}

void TColor95Button::repeatTick()
{
    QTimer& t = ColorButtonRepeatTimer();
    t.setInterval(100);
    // Leaving the button sets the state to up, which pauses the clicks while the timer runs on;
    // coming back resumes them. A button that is down does not repeat.
    if (state_ == cbsPressed && tracking_)
        Click();
}

void TColor95Button::mouseMoveEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        if (!tracking_)
            return;
        // While the mouse is held, the pressed look follows the pointer in and out. A button that
        // is down looks the same either way.
        TClr95ButtonState ns = inside(e->position().toPoint()) ? (down_ ? cbsDown : cbsPressed) : (down_ ? cbsDown : cbsUp);
        if (ns != state_) {
            state_ = ns;
            update();
        }
    });
}

void TColor95Button::mouseReleaseEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        if (e->button() != Qt::LeftButton || !tracking_)
            return;
        tracking_ = false;
        // Set to up first, then corrected: SetDown returns without touching the state when it
        // refuses to raise the button, so a button still down must get its down state back below.
        state_ = cbsUp;
        const bool in = inside(e->position().toPoint());
        if (groupIndex_ == 0) {
            update();
        } else if (in) {
            SetDown(!down_);
            if (down_)
                state_ = cbsDown;
        } else {
            if (down_)
                state_ = cbsDown;
            update();
        }
        if (g_repeatOwner == this)
            ColorButtonRepeatTimer().stop();
        // Comes after the group state is settled and the timer stopped, so handlers of clicked()
        // see the new down state.
        if (in)
            Click();
    });
}

// Qt sends this event in place of the second press. Passing it on lets the following release find
// tracking_ set, so fast clicking loses no click.
void TColor95Button::mouseDoubleClickEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        // A double click counts only on a button that is down; otherwise it is a second press.
        if (down_)
            emit doubleClicked();
        else
            mousePressEvent(e);
    });
}

void TColor95Button::enterEvent(QEnterEvent*)
{
    Guard::Run(this, [&] {
        // The flag is set only with the option on, so the highlight, and the hover frame of bsIE4,
        // depend on it. The sound plays once per entry.
        if (!mouseIn_ && (options_ & boShowMouseFocus) && isEnabled()) {
            mouseIn_ = true;
            PlaySoundFileOrResource(SoundMouseOver);
            update();
        }
    });
}

void TColor95Button::leaveEvent(QEvent*)
{
    Guard::Run(this, [&] {
        // Not tied to isEnabled(), so a button disabled under the pointer still loses its
        // highlight.
        if (mouseIn_) {
            mouseIn_ = false;
            update();
        }
    });
}

void TColor95Button::changeEvent(QEvent* e)
{
    Guard::Run(this, [&] {
        if (e->type() == QEvent::EnabledChange) {
            // down_ survives disabling, so an enabled button returns to the look it had in its
            // group.
            state_ = isEnabled() ? (down_ ? cbsDown : cbsUp) : cbsDisabled;
            update();
        } else if (e->type() == QEvent::FontChange) {
            update();
        }
        QWidget::changeEvent(e);
    });
}

bool TColor95Button::event(QEvent* e)
{
    return Guard::Run(this, true, [&]() -> bool {
        // Arrives for the key that SetCaption grabbed.
        if (e->type() == QEvent::Shortcut && isEnabled()) {
            Click();
            return true;
        }
        return QWidget::event(e);
    });
}

// Draws the frame and fill of the current style and returns the area left for the content. For
// bsNew, {0, 0, 25, 25} shrinks to {2, 2, 23, 23} by two frames, and the inset of 2 gives {4, 4,
// 21, 21}; when down, one more pixel goes on each side.
TRectI TColor95Button::paintFrame(QPainter& p, TRectI r, bool down)
{
    const TColor C = color_;
    auto L = [&](int k) { return ToQColor(LightenColor(C, k)); };
    auto D = [&](int k) { return ToQColor(DarkenColor(C, k)); };
    // Down swaps light and dark, which makes the raised edges look sunk.
    const TColor A = down ? DarkenColor(C, 48) : LightenColor(C, 60);
    const TColor Bc = down ? LightenColor(C, 48) : DarkenColor(C, 48);
    const TColor Cc = down ? LightenColor(C, 64) : DarkenColor(C, 100);
    const TColor E = down ? DarkenColor(C, 96) : LightenColor(C, 12);
    auto poly = [&](const QColor& c, std::initializer_list<QPoint> pts) {
        p.setPen(c);
        p.drawPolyline(std::vector<QPoint>(pts).data(), int(pts.size()));
    };
    const QColor qc = ToQColor(C);
    int inset = 2;
    switch (style_) {
    case bsWin31:
        p.setPen(D(126));
        p.setBrush(qc);
        p.drawRect(r.L, r.T, r.R - r.L - 1, r.B - r.T - 1);
        // Painting the four corner pixels in the button's colour rounds off the outline.
        p.setPen(qc);
        p.drawPoint(r.L, r.T); p.drawPoint(r.R - 1, r.T); p.drawPoint(r.L, r.B - 1); p.drawPoint(r.R - 1, r.B - 1);
        r = {r.L + 1, r.T + 1, r.R - 1, r.B - 1};
        if (down)
            poly(D(48), {{r.L, r.B - 1}, {r.L, r.T}, {r.R - 1, r.T}});
        else
            Frame3D(p, r, LightenColor(C, 48), DarkenColor(C, 48), 2);
        inset = 3;
        break;
    // bsOwnerDraw gets here when no handler is set, and then looks like bsNew.
    case bsOwnerDraw:
    case bsNew:
        p.fillRect(QRect(r.L, r.T, r.R - r.L, r.B - r.T), qc);
        Frame3D(p, r, E, Cc, 1);
        Frame3D(p, r, A, Bc, 1);
        break;
    case bsEllipse: {
        p.setRenderHint(QPainter::Antialiasing, true);
        QRectF er(r.L + 2, r.T + 2, r.R - r.L - 4, r.B - r.T - 4);
        p.setPen(Qt::NoPen);
        p.setBrush(qc);
        p.drawEllipse(er);
        const QPointF c = er.center();
        // Qt counts angles counterclockwise while y grows downwards, hence the minus.
        auto angle = [&](double x, double y) { return std::atan2(-(y - c.y()), x - c.x()) * 180 / M_PI; };
        // The two points split the ellipse into an upper left and a lower right arc. For a 25 by
        // 25 button they lie at 45 and -135 degrees; adding 720 before the remainder keeps it
        // positive, giving a span of 180.
        double a1 = angle(4 * (r.R / 5), r.B / 5), a2 = angle(r.R / 5, 4 * (r.B / 5));
        double span = std::fmod(a2 - a1 + 720, 360);
        auto arcs = [&](int w, TColor ul, TColor lr) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(ToQColor(ul), w));
            // drawArc takes sixteenths of a degree.
            p.drawArc(er, int(a1 * 16), int(span * 16));
            p.setPen(QPen(ToQColor(lr), w));
            p.drawArc(er, int(a2 * 16), int((360 - span) * 16));
        };
        arcs(2, A, down ? Cc : Bc);
        arcs(1, E, down ? Bc : Cc);
        p.setRenderHint(QPainter::Antialiasing, false);
        break;
    }
    case bsTab:
        p.fillRect(QRect(r.L, r.T, r.R - r.L, r.B - r.T), qc);
        poly(L(24), {{r.L, r.B - 2}, {r.L, r.T + 2}, {r.L + 2, r.T}, {r.R - 2, r.T}, {r.R, r.T + 2}});
        poly(L(64), {{r.L + 1, r.B - 3}, {r.L + 1, r.T + 3}, {r.L + 3, r.T + 1}, {r.R - 3, r.T + 1}, {r.R - 1, r.T + 3}});
        poly(D(48), {{r.R - 2, r.B - 4}, {r.R - 2, r.T + 4}});
        poly(D(128), {{r.R - 1, r.B - 3}, {r.R - 1, r.T + 3}});
        // The line along the bottom is left out when down, so the tab opens towards what lies
        // below it.
        if (!down)
            poly(L(64), {{r.L, r.B - 2}, {r.R, r.B - 2}});
        break;
    case bsIE4:
        if (mouseIn_ || down)
            Frame3D(p, r, A, Cc, 1);
        else
            r = {r.L + 1, r.T + 1, r.R - 1, r.B - 1};
        inset = 1;
        break;
    case bsSideDownTab:
        p.fillRect(QRect(r.L, r.T, r.R - r.L, r.B - r.T), qc);
        poly(L(24), {{r.L, r.T + 2}, {r.L, r.B - 2}, {r.L + 2, r.B}});
        poly(L(64), {{r.L + 1, r.T + 3}, {r.L + 1, r.B - 3}, {r.L + 3, r.B - 1}});
        poly(D(48), {{r.L + 2, r.B - 4}, {r.L + 4, r.B - 2}, {r.R - 4, r.B - 2}, {r.R - 2, r.B - 4}, {r.R - 2, r.T + 3}});
        poly(D(128), {{r.L + 1, r.B - 3}, {r.L + 3, r.B - 1}, {r.R - 3, r.B - 1}, {r.R - 1, r.B - 3}, {r.R - 1, r.T + 2}});
        // The line along the top is left out when down, so the tab opens upwards.
        if (!down)
            poly(D(64), {{r.L, r.T + 2}, {r.R, r.T + 2}});
        break;
    case bsGlass:
        p.fillRect(QRect(r.L, r.T, r.R - r.L, r.B - r.T), Qt::white);
        p.setBrush(Qt::NoBrush);
        if (down) {
            p.setPen(D(64));
            p.drawRect(QRect(QPoint(r.L + 1, r.T + 1), QPoint(r.R - 2, r.B - 2)));
            p.setPen(qc);
            p.drawRect(QRect(QPoint(r.L, r.T), QPoint(r.R - 1, r.B - 1)));
            poly(D(128), {{r.R - 2, r.T + 2}, {r.L + 2, r.T + 2}, {r.L + 2, r.B - 2}});
        } else {
            poly(D(128), {{r.L, r.B - 1}, {r.R - 1, r.B - 1}, {r.R - 1, r.T - 1}});
            p.setPen(D(64));
            p.drawRect(QRect(QPoint(r.L, r.T), QPoint(r.R - 2, r.B - 2)));
            p.setPen(qc);
            p.drawRect(QRect(QPoint(r.L + 1, r.T + 1), QPoint(r.R - 3, r.B - 3)));
        }
        inset = 3;
        break;
    case bsFlat:
        // The frame shrinks r first, so the fill covers the inside and leaves the edge visible.
        Frame3D(p, r, A, Bc, 1);
        p.fillRect(QRect(r.L, r.T, r.R - r.L, r.B - r.T), qc);
        inset = 1;
        break;
    case bsMicroposeGame: {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(qc);
        p.drawRoundedRect(QRectF(r.L + 1, r.T + 1, r.R - r.L - 3, r.B - r.T - 3), 1.5, 1.5);
        // The corners of an octagon, counterclockwise from the upper right, with the first
        // repeated to close it. Shade i belongs to the edge from point i to i + 1: edge 1 is the
        // top, lightened by 48 when up and darkened by 48 when down.
        const QPoint pts[9] = {{r.R - 2, r.T + 4}, {r.R - 5, r.T + 1}, {r.L + 4, r.T + 1}, {r.L + 1, r.T + 4},
                               {r.L + 1, r.B - 5}, {r.L + 4, r.B - 2}, {r.R - 5, r.B - 2}, {r.R - 2, r.B - 5},
                               {r.R - 2, r.T + 4}};
        const int downShades[8] = {24, -48, -64, -48, 24, 48, 64, 48};
        const int upShades[8] = {-24, 48, 64, 48, -24, -48, -64, -48};
        for (int i = 0; i < 8; ++i) {
            int k = down ? downShades[i] : upShades[i];
            p.setPen(QPen(ToQColor(LightenColor(C, k)), 2));
            p.drawLine(pts[i], pts[i + 1]);
        }
        p.setRenderHint(QPainter::Antialiasing, false);
        r.R -= 2;
        inset = 3;
        break;
    }
    case bsGradient:
        --r.R;
        --r.B;
        if (down)
            Frame3D(p, r, DarkenColor(C, 96), LightenColor(C, 24), 1);
        else
            Frame3D(p, r, LightenColor(C, 24), DarkenColor(C, 96), 1);
        --r.R;
        --r.B;
        // The part count is one less than the number of colours, so each part runs between two
        // neighbours in the list.
        if (down)
            FillGradientRect(p, r, {C, DarkenColor(C, 24), DarkenColor(C, 64)}, 2, 0, 2);
        else
            FillGradientRect(p, r, {LightenColor(C, 24), C, DarkenColor(C, 24), DarkenColor(C, 48)}, 2, 0, 3);
        break;
    }
    int extra = down ? 1 : 0;
    return {r.L + inset + extra, r.T + inset + extra, r.R - inset - extra, r.B - inset - extra};
}

void TColor95Button::paintEvent(QPaintEvent*)
{
    Guard::Run(this, [&] {
        QPainter p(this);
        // Brings the state in line with isEnabled() before anything is drawn from it. Clearing
        // tracking_ makes a release that comes later have no effect.
        if (!isEnabled()) {
            state_ = cbsDisabled;
            tracking_ = false;
        } else if (state_ == cbsDisabled) {
            state_ = cbsUp;
        }
        const bool down = state_ == cbsPressed || state_ == cbsDown;
        TRectI client{0, 0, width(), height()};
        if (style_ != bsIE4)
            p.fillRect(rect(), ToQColor(color_));
        else if (parentWidget())
            p.fillRect(rect(), parentWidget()->palette().color(QPalette::Window));
        TRectI inner;
        // The handler gets the whole client area over the plain background; frame, glyph and
        // caption are left to it.
        if (style_ == bsOwnerDraw && OnOwnerDraw) {
            inner = client;
            OnOwnerDraw(this, p, inner);
            return;
        }
        inner = paintFrame(p, client, down);
        if (state_ == cbsDown && (options_ & boDitherPattern)) {
            QBrush brush(CreateBrushPattern(color_));
            QRect dr(inner.L, inner.T, inner.R - inner.L - 1, inner.B - inner.T - 1);
            if (style_ == bsEllipse) {
                p.setPen(Qt::NoPen);
                p.setBrush(brush);
                p.drawEllipse(dr);
            } else {
                p.fillRect(dr, brush);
            }
        }
        // Painted over the dither pattern, so a down button under the pointer shows the plain
        // highlight. bsIE4 shows hovering by its frame instead.
        if (mouseIn_ && isEnabled() && state_ != cbsPressed && style_ != bsIE4) {
            QRect hr(inner.L, inner.T, inner.R - inner.L, inner.B - inner.T);
            if (style_ == bsEllipse) {
                p.setPen(Qt::NoPen);
                p.setBrush(ToQColor(LightenColor(color_, 24)));
                p.drawEllipse(hr);
            } else {
                p.fillRect(hr, ToQColor(LightenColor(color_, 24)));
            }
        }
        QPoint gp;
        QRect tr;
        CalcLayout(inner, gp, tr);
        QImage g = GlyphFor(state_);
        if (!g.isNull())
            p.drawImage(gp, g);
        if (!caption_.isEmpty()) {
            QString text = caption_;
            // The disabled text is embossed like the glyph: a light copy one pixel down and right,
            // then the dark text over it.
            if (state_ == cbsDisabled) {
                p.setPen(ToQColor(LightenColor(color_, 96)));
                p.drawText(tr.translated(1, 1), Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextSingleLine, text);
                p.setPen(ToQColor(DarkenColor(color_, 96)));
            } else {
                p.setPen(ToQColor(CaptionColor()));
            }
            p.drawText(tr, Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextSingleLine, text);
        }
    });
}
