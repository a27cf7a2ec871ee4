// The selection tool of the picture view: while enabled it takes the view's mouse over, lets the
// user draw a rectangle, move it and drag its edges and corners, and shades the view outside it.
#pragma once

#include "editing/USelection.h"
#include "widgets/GR32_Image.h"

#include <QCursor>
#include <QPointer>

#include <cstdint>
#include <memory>

class TImageSelection {
public:
    // The part of the rectangle under the mouse.
    enum : uint8_t {
        htNone, htLeft, htRight, htTop, htBottom, htTopLeft, htTopRight, htBottomLeft, htBottomRight, htInside
    };

    explicit TImageSelection(TImage32* view);
    ~TImageSelection();
    TImageSelection(const TImageSelection&) = delete;
    TImageSelection& operator=(const TImageSelection&) = delete;

    QPointer<TImage32> Image;
    TSelection Selection;
    bool Enabled = false;
    QCursor SavedCursor;
    uint8_t HitType = htNone;
    TPoint LastPoint{};
    bool Moving = false;
    // The view's own mouse handlers while selection mode is on.
    TImage32::TMouseHandlers SavedHandlers;

    void SetEnabled(bool value);
    // The part of the rectangle at p (none while a rectangle is drawn), with the matching cursor.
    uint8_t HitTest(TPoint p);
    TRect GetRect() const { return Selection.GetRect(); }
    void SetColor(TColor32 c) { Selection.SetShadeColor(c); }
    void SetFrameColor(TColor32 c) { Selection.SetFrameColor(c); }
    void SetOpacity(uint8_t o) { Selection.SetOpacity(o); }

    // The mouse while selection mode is on.
    void MouseDown(int x, int y);
    void MouseMove(int x, int y);
    void MouseUp();

private:
    class TViewLayers;
    std::unique_ptr<TViewLayers> layers_;
    // The screen cursor shows the drag hand while a part of the rectangle is moved.
    bool dragCursor_ = false;
    void setDragCursor(bool on);
};
