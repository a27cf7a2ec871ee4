/*
 * Paints a background bitmap with a stack of layers over it and routes the mouse to the topmost
 * layer under the pointer. Layers are painted from first to last and hit-tested from last to
 * first. Moving a layer or switching its picture calls Changed, which schedules a repaint of the
 * view unless an update is open. During a paint the view first asks the bottom layer for the
 * rectangle it covers opaquely, which also fills that layer's stretched cache, then paints the
 * background around it and lets the layers paint. Change stamps of the bitmaps tell when a cached
 * result is stale.
 */
#include "widgets/GR32_Image.h"

#include "platform/graphics32/GR32_Blend.h"
#include "platform/graphics32/GR32_Resamplers.h"
#include "widgets/Guard.h"
#include "widgets/ToolsAndUtils.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

void TCustomLayer::Changed() { owner_->Changed(); }

void TBitmapLayer::SetLocation(const TFloatRect& r)
{
    if (r == location_)
        return;
    location_ = r;
    Changed();
}

// Stores only the pointer. The cache needs no reset here, because stretch compares the picture's
// address and change stamp on the next paint.
void TBitmapLayer::ShowShared(const TBitmap32* picture)
{
    shared_ = picture;
    Changed();
}

// The cache is keyed by the picture's address, so it helps only when both layers show the same
// picture object, not equal copies. The reset is needed because a move leaves the plain key fields
// in `from` as they were, and its next paint would take whatever image is left there as current.
void TBitmapLayer::TakeStretched(TBitmapLayer& from)
{
    cache_ = std::move(from.cache_);
    from.cache_ = Stretched();
}

// Pictures shown larger than this many pixels are not kept stretched whole: only the part inside
// the view is resampled on each paint, so a high zoom of a large picture cannot take gigabytes.
static int64_t cacheLimit(const QPainter& painter)
{
    // A 1920 x 1080 viewport allows 8294400 pixels; a 1000 x 800 one would allow 3200000, so the
    // floor of 4194304 applies.
    const QRect device = painter.viewport();
    return std::max<int64_t>(int64_t(4) * device.width() * device.height(), int64_t(4) << 20);
}

// True when every pixel inside r has alpha 255.
static bool OpaqueIn(const TBitmap32& bitmap, const QRect& r)
{
    // ANDing the pixels keeps the alpha at 0xFF only if each one has it, since a cleared bit stays
    // cleared. An empty r reads nothing and counts as opaque; any other r must lie inside the
    // bitmap.
    TColor32 all = 0xFFFFFFFF;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const TColor32* row = bitmap.ScanLine(y);
        for (int x = r.left(); x <= r.right(); ++x)
            all &= row[x];
    }
    return AlphaComponent(all) == 0xFF;
}

bool AllOpaque(const TBitmap32& picture) { return OpaqueIn(picture, QRect(0, 0, picture.Width(), picture.Height())); }

// The picture ready for painting. An opaque one is painted as RGB32, which Qt copies without
// blending or converting; one with transparency is premultiplied once.
static QImage forPainting(TBitmap32&& picture)
{
    const int w = picture.Width(), h = picture.Height();
    if (!AllOpaque(std::as_const(picture)))
        return std::as_const(picture).View().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // QImage only wraps these pixels and does not own them. The bitmap therefore moves to the
    // heap, and the cleanup function deletes it when the last QImage sharing the data goes. The
    // size was read earlier because `picture` is moved from here.
    auto* owned = new TBitmap32(std::move(picture));
    return QImage(reinterpret_cast<uchar*>(owned->Bits()), w, h, qsizetype(w) * 4, QImage::Format_RGB32,
                  [](void* p) { delete static_cast<TBitmap32*>(p); }, owned);
}

// Rounds the size by itself instead of taking it from rounded edges, so a move by a fraction of a
// pixel keeps the size and the cache. A width of 10.3 gives 10 at Left 0 and also at Left 0.3,
// where the rounded edges 0 and 11 would give 11.
bool TBitmapLayer::shown(QRect& target) const
{
    const int w = int(std::lround(location_.Width())), h = int(std::lround(location_.Height()));
    if (Picture().Empty() || w <= 0 || h <= 0)
        return false;
    target = QRect(int(std::lround(location_.Left)), int(std::lround(location_.Top)), w, h);
    return true;
}

bool TBitmapLayer::stretch(const QPainter& painter, int w, int h)
{
    const TBitmap32& picture = Picture();
    // The product is taken in 64 bits: 50000 x 50000 does not fit an int. Above the limit the old
    // image is dropped too, so it holds no memory while the picture is painted in parts.
    if (int64_t(w) * h > cacheLimit(painter)) {
        cache_ = Stretched();
        return false;
    }
    // One resample per picture and shown size; moving, repainting or showing it again reuses it.
    if (cache_.source != &picture || cache_.stamp != picture.ChangeStamp() || cache_.sourceW != picture.Width() ||
        cache_.sourceH != picture.Height() || cache_.w != w || cache_.h != h) {
        // Frees the old image before the new one is made. The key is filled in only after the
        // image exists, so if the resample throws, w stays -1, matches no shown size, and the next
        // paint tries again.
        cache_ = Stretched();
        // At its own size the picture is copied without a filter and does not count as a resample.
        if (w == picture.Width() && h == picture.Height()) {
            cache_.image = forPainting(TBitmap32(picture));
        } else {
            TBitmap32 stretched;
            stretched.SetSizeForOverwrite(w, h); // the resample writes every pixel
            StretchTransfer(stretched, TRect{0, 0, w, h}, picture, picture.BoundsRect(), StretchFilter, TPixelCombiner{});
            ++resamples_;
            cache_.image = forPainting(std::move(stretched));
        }
        cache_.source = &picture;
        cache_.stamp = picture.ChangeStamp();
        cache_.sourceW = picture.Width();
        cache_.sourceH = picture.Height();
        cache_.w = w;
        cache_.h = h;
    }
    return true;
}

// The order of the tests matters: shown fills in target, and stretch must have made the image
// before its format can be read. RGB32 is the mark forPainting leaves on an opaque picture. A
// picture too large for the cache gives an empty rectangle, so the whole background is painted
// under it.
QRect TBitmapLayer::OpaqueRect(QPainter& painter)
{
    QRect target;
    if (!shown(target) || Picture().MasterAlpha() != 255 || painter.opacity() < 1.0 ||
        !stretch(painter, target.width(), target.height()) || cache_.image.format() != QImage::Format_RGB32)
        return {};
    return target;
}

void TBitmapLayer::Paint(QPainter& painter)
{
    QRect target;
    if (!shown(target))
        return;
    if (!stretch(painter, target.width(), target.height())) {
        paintVisiblePart(painter, target.width(), target.height());
        return;
    }
    const qreal opacity = painter.opacity();
    // Multiplied into the opacity already set and put back afterwards, so that the layers painted
    // next are not affected.
    painter.setOpacity(opacity * Picture().MasterAlpha() / 255.0);
    painter.drawImage(target.topLeft(), cache_.image);
    painter.setOpacity(opacity);
}

void TBitmapLayer::paintVisiblePart(QPainter& painter, int w, int h)
{
    const QRect target(int(std::lround(location_.Left)), int(std::lround(location_.Top)), w, h);
    const QRect visible = target.intersected(painter.viewport());
    if (visible.isEmpty())
        return;
    const TBitmap32& picture = Picture();
    TBitmap32 part;
    part.SetSizeForOverwrite(visible.width(), visible.height()); // inside the target: every pixel written
    // The destination is the whole target in coordinates of `part`, so the scale stays that of the
    // full picture and only the visible pixels are made. With the target at -300, 5000 wide, in a
    // viewport 800 wide, `part` is 800 wide and the destination runs from -300 to 4700.
    StretchTransfer(part,
                    TRect{target.left() - visible.left(), target.top() - visible.top(),
                          target.left() - visible.left() + w, target.top() - visible.top() + h},
                    picture, picture.BoundsRect(), StretchFilter, TPixelCombiner{});
    ++resamples_;
    painter.drawImage(visible.topLeft(), forPainting(std::move(part)));
}

// The child gets the same rectangle, which is how dragging the band moves or resizes the picture.
void TRubberbandLayer::SetLocation(const TFloatRect& r)
{
    location_ = r;
    if (ChildLayer)
        ChildLayer->SetLocation(r);
    Changed();
}

void TRubberbandLayer::MoveBy(double dx, double dy)
{
    SetLocation(TFloatRect{location_.Left + dx, location_.Top + dy, location_.Right + dx, location_.Bottom + dy});
}

namespace {
// Where the handles sit on the frame, as fractions of its width and height.
constexpr double kHandleAt[8][2] = {{0, 0}, {0.5, 0}, {1, 0}, {0, 0.5}, {1, 0.5}, {0, 1}, {0.5, 1}, {1, 1}};
} // namespace

void TRubberbandLayer::Paint(QPainter& painter)
{
    // The picture's mover has no frame: the grab-hand cursor tells that it can be dragged.
    if (Handles == rhCenter)
        return;
    // One less than the size, so the frame runs through the last pixels inside the location: from
    // 0 to 99 for a width of 100. handleAt subtracts the same 1, which keeps the drawn squares and
    // the places that react to the mouse together.
    const QRectF r(location_.Left, location_.Top, location_.Width() - 1, location_.Height() - 1);
    painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::white);
    for (const auto& f : kHandleAt)
        painter.drawRect(QRectF(r.left() + f[0] * r.width() - 3, r.top() + f[1] * r.height() - 3, 6, 6));
}

int TRubberbandLayer::handleAt(int x, int y) const
{
    if (Handles != rhDefault)
        return -1;
    // Each handle reaches 3 pixels to every side, also outside the location, which is why HitTest
    // asks here too. On a tiny band the handles overlap and the lowest index wins.
    for (int i = 0; i < 8; ++i) {
        const double hx = location_.Left + kHandleAt[i][0] * (location_.Width() - 1);
        const double hy = location_.Top + kHandleAt[i][1] * (location_.Height() - 1);
        if (std::abs(x - hx) <= 3 && std::abs(y - hy) <= 3)
            return i;
    }
    return -1;
}

bool TRubberbandLayer::MouseDown(Qt::MouseButton button, int x, int y)
{
    if (button != Qt::LeftButton)
        return false;
    dragging_ = true;
    // -1, a press away from the handles or a band without them, makes MouseMove shift the whole
    // band.
    handle_ = handleAt(x, y);
    lastX_ = x;
    lastY_ = y;
    return true;
}

void TRubberbandLayer::MouseMove(int x, int y)
{
    if (!dragging_)
        return;
    const double dx = x - lastX_, dy = y - lastY_;
    lastX_ = x;
    lastY_ = y;
    if (handle_ < 0) {
        MoveBy(dx, dy);
        return;
    }
    // An edge stops one pixel short of the opposite one: the band never turns inside out.
    TFloatRect r = location_;
    // A fraction of 0 or 1 picks the edge to move on that axis, and 0.5 leaves both alone: handle
    // 2 is {1, 0} and moves Right and Top. With Left 10 and Right 100, a dx of -200 gives
    // max(-100, 11) = 11.
    const double fx = kHandleAt[handle_][0], fy = kHandleAt[handle_][1];
    if (fx == 0)
        r.Left = std::min(r.Left + dx, r.Right - 1);
    else if (fx == 1)
        r.Right = std::max(r.Right + dx, r.Left + 1);
    if (fy == 0)
        r.Top = std::min(r.Top + dy, r.Bottom - 1);
    else if (fy == 1)
        r.Bottom = std::max(r.Bottom + dy, r.Top + 1);
    SetLocation(r);
}

TImage32::TImage32(QWidget* parent) : QWidget(parent)
{
    // Qt no longer erases the view before a paint, so paintEvent has to cover it. With smNormal
    // and baTopLeft nothing is filled around the bitmap, which must then be as large as the view.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt reports moves only while a button is down, and MouseMove would not be
    // emitted for a plain hover.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

TImage32::~TImage32() = default;

// Updates nest, and only the outermost end repaints, whether or not something changed. A surplus
// call is ignored, so the count cannot go negative.
void TImage32::EndUpdate()
{
    if (updateCount_ > 0 && --updateCount_ == 0)
        update();
}

void TImage32::Changed()
{
    if (updateCount_ == 0)
        update();
}

void TImage32::ClearLayers()
{
    // A raw pointer into layers_, so it must be cleared before the layers are destroyed.
    dragLayer_ = nullptr;
    layers_.clear();
    Changed();
}

// An index out of range is ignored. The raw pointers to the layer, the drag target and the
// ChildLayer of each band, are cleared before the erase destroys it.
void TImage32::DeleteLayer(int index)
{
    if (index < 0 || index >= LayerCount())
        return;
    if (dragLayer_ == layers_[size_t(index)].get())
        dragLayer_ = nullptr;
    for (auto& layer : layers_)
        if (auto* band = dynamic_cast<TRubberbandLayer*>(layer.get()); band && band->ChildLayer == layers_[size_t(index)].get())
            band->ChildLayer = nullptr;
    layers_.erase(layers_.begin() + index);
    Changed();
}

void TImage32::SetScaleMode(TScaleMode mode)
{
    scaleMode_ = mode;
    Changed();
}

void TImage32::SetScale(double scale)
{
    // Written as a negation so that NaN is refused as well as zero and negative values.
    if (!(scale > 0))
        return;
    scale_ = scale;
    Changed();
}

void TImage32::SetBitmapAlign(TBitmapAlign align)
{
    align_ = align;
    Changed();
}

QRect TImage32::BitmapRect() const
{
    if (scaleMode_ == smStretch)
        return rect();
    double w = bitmap_.Width(), h = bitmap_.Height();
    if (scaleMode_ == smScale) {
        w *= scale_;
        h *= scale_;
    } else if (scaleMode_ == smResize && w > 0 && h > 0) {
        // The smaller ratio fits both sides, and it may enlarge: a 100 x 50 bitmap in a 400 x 400
        // view gets min(4, 8) = 4 and becomes 400 x 200.
        const double fit = std::min(width() / w, height() / h);
        w *= fit;
        h *= fit;
    }
    const int iw = std::max(1, int(std::lround(w))), ih = std::max(1, int(std::lround(h)));
    if (align_ == baCenter)
        return QRect((width() - iw) / 2, (height() - ih) / 2, iw, ih);
    return QRect(0, 0, iw, ih);
}

void TImage32::paintEvent(QPaintEvent*)
{
    Guard::Run(this, [&] {
        QPainter painter(this);
        if (bitmap_.Empty()) {
            painter.fillRect(rect(), Qt::black);
        } else {
            // An opaque background (the usual one) is painted as RGB32: copied, not blended.
            const TBitmap32& bg = bitmap_;
            auto image = [&bg](bool opaque) {
                return QImage(reinterpret_cast<const uchar*>(bg.Bits()), bg.Width(), bg.Height(), qsizetype(bg.Width()) * 4,
                              opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32);
            };
            auto wholeIsOpaque = [this] {
                // The full scan runs once per change of the bitmap, not on each paint.
                // backgroundKnown_ forces the first scan, when the stamp's start value means
                // nothing yet.
                if (backgroundStamp_ != bitmap_.ChangeStamp() || !backgroundKnown_) {
                    backgroundOpaque_ = AllOpaque(std::as_const(bitmap_));
                    backgroundStamp_ = bitmap_.ChangeStamp();
                    backgroundKnown_ = true;
                }
                return backgroundOpaque_;
            };
            if (scaleMode_ == smNormal && align_ == baTopLeft) {
                // Only what the picture layer leaves uncovered: the strips above, below and beside it.
                const QRect all(0, 0, bg.Width(), bg.Height());
                // Only the bottom layer is asked. The intersection keeps the strips inside the
                // bitmap, where OpaqueIn may read.
                const QRect hole = layers_.empty() ? QRect() : layers_.front()->OpaqueRect(painter).intersected(all);
                if (hole.isEmpty()) {
                    painter.drawImage(QPoint(0, 0), image(wholeIsOpaque()));
                } else {
                    // For a 100 x 80 bitmap and a hole at (20, 10) of 30 x 40, the strips are 100
                    // x 10 above, 100 x 30 below from y 50, 20 x 40 at the left and 50 x 40 at the
                    // right from x 50. They do not overlap.
                    const QRect strips[4] = {QRect(0, 0, all.width(), hole.top()),
                                             QRect(0, hole.bottom() + 1, all.width(), all.bottom() - hole.bottom()),
                                             QRect(0, hole.top(), hole.left(), hole.height()),
                                             QRect(hole.right() + 1, hole.top(), all.right() - hole.right(), hole.height())};
                    for (const QRect& strip : strips)
                        if (!strip.isEmpty())
                            painter.drawImage(strip.topLeft(), image(OpaqueIn(bg, strip)), strip);
                }
            } else {
                const QRect target = BitmapRect();
                painter.fillRect(rect(), FillColor);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawImage(target, image(wholeIsOpaque()));
            }
        }
        for (auto& layer : layers_)
            layer->Paint(painter);
    });
}

void TImage32::resizeEvent(QResizeEvent*) { Guard::Run(this, [&] { emit Resized(); }); }

void TImage32::mousePressEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        const QPoint p = e->position().toPoint();
        const Qt::MouseButton button = e->button();
        if (MouseHandlers.Down) {
            // Copied: the handler may replace the handlers.
            auto down = MouseHandlers.Down;
            down(button, p.x(), p.y());
            return;
        }
        // The signal goes out before the hit test, so the loop sees the layers as the slots leave
        // them.
        emit MouseDown(button, p.x(), p.y());
        for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
            TCustomLayer* layer = it->get();
            if (!layer->HitTest(p.x(), p.y()))
                continue;
            // The handler may rebuild the layers; look the layer up again afterwards.
            auto handler = layer->OnMouseDown;
            // A local copy is called, so the function survives even if it deletes its own layer.
            if (handler) {
                handler(button, p.x(), p.y());
                if (std::none_of(layers_.begin(), layers_.end(), [&](auto& l) { return l.get() == layer; }))
                    return;
            }
            if (layer->MouseDown(button, p.x(), p.y()))
                dragLayer_ = layer;
            // Only the topmost layer hit gets the press, even if it declines the drag.
            return;
        }
    });
}

void TImage32::mouseMoveEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        const QPoint p = e->position().toPoint();
        // Down alone decides who owns the mouse: with Down set and Move empty, the move is
        // dropped.
        if (MouseHandlers.Down) {
            if (auto move = MouseHandlers.Move)
                move(p.x(), p.y());
            return;
        }
        // A drag follows the pointer outside the layer too. The signal comes after it, so slots
        // see the new location.
        if (dragLayer_)
            dragLayer_->MouseMove(p.x(), p.y());
        emit MouseMove(p.x(), p.y());
    });
}

void TImage32::mouseReleaseEvent(QMouseEvent*)
{
    Guard::Run(this, [&] {
        if (MouseHandlers.Down) {
            if (auto up = MouseHandlers.Up)
                up();
            return;
        }
        // The release of any button ends the drag.
        if (dragLayer_)
            dragLayer_->MouseUp();
        dragLayer_ = nullptr;
        if (cursor().shape() == Qt::ClosedHandCursor)
            setCursor(Qt::OpenHandCursor);
    });
}

void TImage32::mouseDoubleClickEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        if (e->button() == Qt::LeftButton)
            emit DoubleClicked();
    });
}
