/*
 * Lets the user draw, move and resize a selection rectangle on an image view, with the
 * surroundings shaded on a layer of that view. While enabled, the object replaces the mouse
 * handlers and cursor of the view, and puts the saved ones back when disabled. Moving the mouse
 * without a grab updates HitType, and the next press uses it to choose between grabbing the
 * rectangle and starting a new one. TViewLayers is the adapter through which the selection reaches
 * the view's layers.
 */
#include "editing/forms/UImageSelection.h"

#include "widgets/controls/ProCtrls.h"

#include <QGuiApplication>

// The shade as the topmost bitmap layer of the view.
class TImageSelection::TViewLayers : public TSelectionView {
public:
    explicit TViewLayers(TImageSelection& owner) : owner_(owner) {}
    int ViewWidth() const override { return owner_.Image ? owner_.Image->width() : 0; }
    int ViewHeight() const override { return owner_.Image ? owner_.Image->height() : 0; }
    TBitmap32& AddTopLayer() override
    {
        if (!owner_.Image) {
            // The caller needs a reference even without a view, so it gets a fresh empty bitmap
            // that is never shown.
            spare_ = TBitmap32();
            return spare_;
        }
        auto* layer = owner_.Image->AddLayer<TBitmapLayer>();
        layer->SetLocation(TFloatRect{0, 0, double(ViewWidth()), double(ViewHeight())});
        return layer->Bitmap;
    }
    TBitmap32* TopLayerBitmap() override
    {
        TBitmapLayer* layer = top();
        return layer ? &layer->Bitmap : nullptr;
    }
    void DeleteTopLayer() override
    {
        if (owner_.Image && owner_.Image->LayerCount() > 0)
            owner_.Image->DeleteLayer(owner_.Image->LayerCount() - 1);
    }
    void TopLayerChanged() override
    {
        if (owner_.Image)
            owner_.Image->Changed();
    }

private:
    TImageSelection& owner_;
    TBitmap32 spare_;
    TBitmapLayer* top() const
    {
        if (!owner_.Image || owner_.Image->LayerCount() == 0)
            return nullptr;
        // The cast gives null when the topmost layer is of another kind, so a caller never gets a
        // foreign layer's bitmap.
        return dynamic_cast<TBitmapLayer*>(owner_.Image->Layer(owner_.Image->LayerCount() - 1));
    }
};

TImageSelection::TImageSelection(TImage32* view) : Image(view), layers_(std::make_unique<TViewLayers>(*this))
{
    Selection.Opacity = 192;
}

TImageSelection::~TImageSelection()
{
    // The override cursor belongs to the whole application and would outlive this object if a drag
    // were still under way.
    setDragCursor(false);
    SetEnabled(false);
}

void TImageSelection::SetEnabled(bool value)
{
    // Enabling twice must not get past here, or the second pass would save this object's own
    // handlers as the ones to restore.
    if (value == Enabled)
        return;
    Enabled = value;
    Selection.Detach(*layers_);
    // A grab left over from earlier would make the first press move the old rectangle instead of
    // starting a new one.
    HitType = htNone;
    Moving = false;
    setDragCursor(false);
    if (!Image)
        return;
    if (value) {
        SavedHandlers = Image->MouseHandlers;
        Image->MouseHandlers.Down = [this](Qt::MouseButton, int x, int y) { MouseDown(x, y); };
        Image->MouseHandlers.Move = [this](int x, int y) { MouseMove(x, y); };
        Image->MouseHandlers.Up = [this] { MouseUp(); };
        SavedCursor = Image->cursor();
        Image->setCursor(Qt::CrossCursor);
        // The whole view is shaded until a rectangle is drawn.
        Selection.AddShadeLayer(*layers_);
    } else {
        Image->MouseHandlers = SavedHandlers;
        SavedHandlers = {};
        Image->setCursor(SavedCursor);
    }
}

// Finds the part of the rectangle under the point and sets the view's cursor to match. Corners and
// edges need an exact pixel match, and corners are tested first because the edge ranges leave them
// out. With start (10,10) and end (50,40), the point (50,10) is top right, (10,25) is left and
// (30,25) is inside.
uint8_t TImageSelection::HitTest(TPoint p)
{
    // While a rectangle is being dragged nothing can be hit, and the cursor stays as it is.
    if (Selection.Dragging)
        return htNone;
    const TPoint s = Selection.StartPoint, e = Selection.EndPoint;
    const TRect r = Selection.GetRect();
    uint8_t hit = htNone;
    if (p == s)
        hit = htTopLeft;
    else if (p == TPoint{e.X, s.Y})
        hit = htTopRight;
    else if (p == TPoint{s.X, e.Y})
        hit = htBottomLeft;
    else if (p == e)
        hit = htBottomRight;
    else if (p.X == s.X && s.Y < p.Y && p.Y < e.Y)
        hit = htLeft;
    else if (p.Y == s.Y && s.X < p.X && p.X < e.X)
        hit = htTop;
    else if (p.X == e.X && s.Y < p.Y && p.Y < e.Y)
        hit = htRight;
    else if (p.Y == e.Y && s.X < p.X && p.X < e.X)
        hit = htBottom;
    else if (r.Left <= p.X && p.X < r.Right && r.Top <= p.Y && p.Y < r.Bottom)
        hit = htInside;
    if (Image) {
        switch (hit) {
        case htNone:
            Image->setCursor(Qt::CrossCursor);
            break;
        case htLeft:
        case htRight:
            Image->setCursor(Qt::SizeHorCursor);
            break;
        case htTop:
        case htBottom:
            Image->setCursor(Qt::SizeVerCursor);
            break;
        case htTopLeft:
        case htBottomRight:
            Image->setCursor(Qt::SizeFDiagCursor);
            break;
        case htTopRight:
        case htBottomLeft:
            Image->setCursor(Qt::SizeBDiagCursor);
            break;
        default:
            Image->setCursor(ProCursor(crProGrabHand));
            break;
        }
    }
    return hit;
}

void TImageSelection::MouseDown(int x, int y)
{
    const TPoint p{x, y};
    // HitType comes from the last mouse move, not from the pressed point.
    if (HitType != htNone) {
        Moving = true;
        LastPoint = p;
    } else {
        Selection.SetStartPoint(p);
        // A click without a drag makes an empty rectangle, not one up to the last rectangle's corner.
        Selection.SetEndPoint(p);
    }
}

void TImageSelection::MouseMove(int x, int y)
{
    const TPoint p{x, y};
    if (!Moving) {
        Selection.SetEndPoint(p);
        Selection.UpdateView(*layers_);
        // Runs after the end point is updated, so the test sees the current rectangle.
        HitType = HitTest(p);
        return;
    }
    setDragCursor(true);
    Selection.Dragging = true;
    const int dx = p.X - LastPoint.X, dy = p.Y - LastPoint.Y;
    // Which corner coordinates follow the mouse, by hit type: start x, start y, end x, end y.
    static constexpr bool kFollows[10][4] = {
        {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1},
        {1, 1, 0, 0}, {0, 1, 1, 0}, {1, 0, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1},
    };
    // The row number is the hit type, so the table order must match the values of the ht
    // constants; a value of 10 or more moves nothing. With the row {0, 1, 1, 0}, a step of dx 5
    // and dy -3 adds 5 to the end x and -3 to the start y.
    const bool* follows = kFollows[HitType < 10 ? HitType : 0];
    Selection.StartPoint.X += follows[0] ? dx : 0;
    Selection.StartPoint.Y += follows[1] ? dy : 0;
    Selection.EndPoint.X += follows[2] ? dx : 0;
    Selection.EndPoint.Y += follows[3] ? dy : 0;
    Selection.UpdateView(*layers_);
    // Each step is measured from the previous mouse position, because the corners have already
    // taken in the earlier steps.
    LastPoint = p;
}

void TImageSelection::MouseUp()
{
    // HitType is kept, so pressing again without moving the mouse grabs the same part.
    Moving = false;
    setDragCursor(false);
    Selection.FinishDrag();
}

void TImageSelection::setDragCursor(bool on)
{
    // Qt stacks override cursors, and a drag calls this on every move, so the check keeps one push
    // matched by one restore.
    if (on == dragCursor_)
        return;
    dragCursor_ = on;
    if (on)
        QGuiApplication::setOverrideCursor(ProCursor(crProDragHand));
    else
        QGuiApplication::restoreOverrideCursor();
}
