// The graphics32 view: a widget showing its own bitmap (the background) with layers above it. The
// bitmap layer draws a picture stretched into its location; the rubber band drags its child layer.
#pragma once

#include "platform/graphics32/GR32.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class TImage32;

struct TFloatRect {
    double Left = 0, Top = 0, Right = 0, Bottom = 0;
    double Width() const { return Right - Left; }
    double Height() const { return Bottom - Top; }
    bool Contains(double x, double y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
    bool operator==(const TFloatRect&) const = default;
};

// True when every pixel has alpha 255.
bool AllOpaque(const TBitmap32& picture);

class TCustomLayer {
public:
    explicit TCustomLayer(TImage32* owner) : owner_(owner) {}
    virtual ~TCustomLayer() = default;
    TImage32* Owner() const { return owner_; }
    virtual void Paint(QPainter& painter) = 0;
    // The part of the view that Paint covers with opaque pixels (empty if none or not known), made
    // ready for painting: what lies under it need not be painted first.
    virtual QRect OpaqueRect(QPainter& painter) { return {}; }
    virtual bool HitTest(int x, int y) const = 0;
    // Mouse handling of a layer that was hit; true when the layer takes the drag.
    virtual bool MouseDown(Qt::MouseButton button, int x, int y) { return false; }
    virtual void MouseMove(int x, int y) {}
    virtual void MouseUp() {}
    std::function<void(Qt::MouseButton, int, int)> OnMouseDown;

protected:
    void Changed();

private:
    TImage32* owner_;
};

class TBitmapLayer : public TCustomLayer {
public:
    using TCustomLayer::TCustomLayer;
    // The layer's own picture, shown unless it shows a shared one.
    TBitmap32 Bitmap;
    // Shows a picture that belongs to someone else, without copying it (nullptr: Bitmap again). The
    // owner keeps it alive while the layer shows it.
    void ShowShared(const TBitmap32* picture);
    const TBitmap32& Picture() const { return shared_ ? *shared_ : Bitmap; }
    // The resampler used when the picture is shown at another size.
    TStretchFilter StretchFilter = sfLanczos;
    TFloatRect Location() const { return location_; }
    void SetLocation(const TFloatRect& r);
    void Paint(QPainter& painter) override;
    QRect OpaqueRect(QPainter& painter) override;
    bool HitTest(int x, int y) const override { return location_.Contains(x, y); }
    // How often the picture was resampled for the screen; a move or repaint reuses the result.
    int ResampleCount() const { return resamples_; }
    // A layer that replaces this one takes its resampled picture along; it is used only while the
    // new layer shows the same, unchanged picture at the same size.
    void TakeStretched(TBitmapLayer& from);

private:
    TFloatRect location_;
    const TBitmap32* shared_ = nullptr;
    // The picture stretched to the shown size, ready for painting, made on first paint, and what
    // it was made from.
    struct Stretched {
        QImage image;
        const TBitmap32* source = nullptr;
        uint64_t stamp = 0;
        int sourceW = 0, sourceH = 0, w = -1, h = -1;
    } cache_;
    int resamples_ = 0;
    void paintVisiblePart(QPainter& painter, int w, int h);
    // The shown size and place; false when nothing is shown.
    bool shown(QRect& target) const;
    // Makes cache_ hold the picture at size w x h; false when that size is painted part by part.
    bool stretch(const QPainter& painter, int w, int h);
};

// Drags its child: with only the centre handle it moves the child without resizing it; with the
// default handles its eight square handles also drag the edges and corners.
class TRubberbandLayer : public TCustomLayer {
public:
    enum THandles { rhCenter = 1, rhDefault = 2 };
    using TCustomLayer::TCustomLayer;
    TBitmapLayer* ChildLayer = nullptr;
    THandles Handles = rhDefault;
    TFloatRect Location() const { return location_; }
    void SetLocation(const TFloatRect& r);
    void MoveBy(double dx, double dy);
    void Paint(QPainter& painter) override;
    bool HitTest(int x, int y) const override { return location_.Contains(x, y) || handleAt(x, y) >= 0; }
    bool MouseDown(Qt::MouseButton button, int x, int y) override;
    void MouseMove(int x, int y) override;
    void MouseUp() override { dragging_ = false; }

private:
    TFloatRect location_;
    bool dragging_ = false;
    // The handle being dragged (an index into the handle positions), -1 for the whole band.
    int handle_ = -1;
    int lastX_ = 0, lastY_ = 0;
    int handleAt(int x, int y) const;
};

class TImage32 : public QWidget {
    Q_OBJECT
public:
    explicit TImage32(QWidget* parent = nullptr);
    ~TImage32() override;

    // The background, sized to the view by its owner.
    TBitmap32& Bitmap() { return bitmap_; }
    const TBitmap32& Bitmap() const { return bitmap_; }
    // Changes inside one update are painted once, at its end.
    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();
    void Changed();

    int LayerCount() const { return int(layers_.size()); }
    TCustomLayer* Layer(int index) const { return layers_.at(size_t(index)).get(); }
    template <class T> T* AddLayer()
    {
        auto layer = std::make_unique<T>(this);
        T* raw = layer.get();
        layers_.push_back(std::move(layer));
        Changed();
        return raw;
    }
    void ClearLayers();
    void DeleteLayer(int index);

    // How the background bitmap is shown: as it is, at Scale, fitted into the view keeping its
    // aspect ratio, or stretched over the whole view; at the top-left or centred. Around a centred
    // or scaled bitmap the view is filled with FillColor.
    enum TScaleMode { smNormal, smScale, smResize, smStretch };
    enum TBitmapAlign { baTopLeft, baCenter };
    TScaleMode ScaleMode() const { return scaleMode_; }
    void SetScaleMode(TScaleMode mode);
    double Scale() const { return scale_; }
    void SetScale(double scale);
    TBitmapAlign BitmapAlign() const { return align_; }
    void SetBitmapAlign(TBitmapAlign align);
    QColor FillColor = Qt::gray;
    // Where the background bitmap is painted in view coordinates.
    QRect BitmapRect() const;

    // The visible part of the view in view coordinates, and view to bitmap coordinates (the
    // bitmap lies at the view's top-left, unscaled).
    QRect ViewportRect() const { return rect(); }

    // Handlers that take the view's mouse over (the selection tool): while Down is set, presses,
    // moves and releases go to them instead of the layers and the mouse signals.
    struct TMouseHandlers {
        std::function<void(Qt::MouseButton, int, int)> Down;
        std::function<void(int, int)> Move;
        std::function<void()> Up;
    };
    TMouseHandlers MouseHandlers;
    QPoint ControlToBitmap(QPoint p) const { return p; }

signals:
    void Resized();
    void MouseDown(Qt::MouseButton button, int x, int y);
    void MouseMove(int x, int y);
    void DoubleClicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    TBitmap32 bitmap_;
    // Whether the background was opaque when last looked at, and at which change of it.
    bool backgroundOpaque_ = false, backgroundKnown_ = false;
    uint64_t backgroundStamp_ = 0;
    std::vector<std::unique_ptr<TCustomLayer>> layers_;
    TCustomLayer* dragLayer_ = nullptr;
    int updateCount_ = 0;
    TScaleMode scaleMode_ = smNormal;
    TBitmapAlign align_ = baTopLeft;
    double scale_ = 1.0;
};
