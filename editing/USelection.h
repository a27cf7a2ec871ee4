// The rectangle of the selection tool in view coordinates, and the shade it lays over the view
// outside the rectangle.
#pragma once

#include "platform/graphics32/GR32.h"

// The view the shade lies on, as a stack of layers; the picture view fills it in.
class TSelectionView {
public:
    virtual ~TSelectionView() = default;
    virtual int ViewWidth() const = 0;
    virtual int ViewHeight() const = 0;
    // A new bitmap layer on top of the others, covering the whole view; its bitmap is drawn with
    // its own draw mode and master alpha.
    virtual TBitmap32& AddTopLayer() = 0;
    // The bitmap of the topmost layer; nullptr when there is no layer or it holds no bitmap.
    virtual TBitmap32* TopLayerBitmap() = 0;
    virtual void DeleteTopLayer() = 0;
    // The topmost layer's bitmap was drawn on.
    virtual void TopLayerChanged() = 0;
};

class TSelection {
public:
    bool Dragging = false;
    bool HasLayer = false;
    TPoint StartPoint{};
    TPoint EndPoint{};
    TColor32 ShadeColor = 0xFFBFBFBF;
    TColor32 FrameColor = 0xFFFEFAF0;
    uint8_t Opacity = 128;
    TRect LastRect{0, 0, 0, 0};

    void SetStartPoint(TPoint p);
    // Only while a rectangle is being drawn or changed.
    void SetEndPoint(TPoint p);
    // Ends a drag and puts the corners in order in place.
    void FinishDrag();
    // The rectangle of the corners in order; the corners stay as they are.
    TRect GetRect() const;

    void AddShadeLayer(TSelectionView& view);
    // While dragging: the shade layer (added when missing) shows the rectangle clear, framed.
    void UpdateView(TSelectionView& view);
    // Removes the shade layer; no drag goes on.
    void Detach(TSelectionView& view);

    void SetShadeColor(TColor32 c) { ShadeColor = c; }
    void SetFrameColor(TColor32 c) { FrameColor = c; }
    // Counts from the next shade layer.
    void SetOpacity(uint8_t o) { Opacity = o; }
    void SetDragging(bool d) { Dragging = d; }
};
