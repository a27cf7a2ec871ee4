/*
 * Turns drag points into an ordered rectangle and keeps a blended shade layer in step with it.
 * UpdateView and SetEndPoint act only while Dragging is set, so SetStartPoint comes first;
 * FinishDrag or Detach ends the run.
 */
#include "editing/USelection.h"

#include <algorithm>

void TSelection::SetStartPoint(TPoint p)
{
    StartPoint = p;
    Dragging = true;
}

void TSelection::SetEndPoint(TPoint p)
{
    if (Dragging)
        EndPoint = p;
}

void TSelection::FinishDrag()
{
    Dragging = false;
    const TRect r = GetRect();
    StartPoint = {r.Left, r.Top};
    EndPoint = {r.Right, r.Bottom};
}

TRect TSelection::GetRect() const
{
    return TRect{std::min(StartPoint.X, EndPoint.X), std::min(StartPoint.Y, EndPoint.Y),
                 std::max(StartPoint.X, EndPoint.X), std::max(StartPoint.Y, EndPoint.Y)};
}

void TSelection::AddShadeLayer(TSelectionView& view)
{
    TBitmap32& shade = view.AddTopLayer();
    shade.SetSize(view.ViewWidth(), view.ViewHeight());
    shade.Clear(ShadeColor);
    shade.SetDrawMode(dmBlend);
    shade.SetMasterAlpha(Opacity);
    view.TopLayerChanged();
    HasLayer = true;
}

void TSelection::UpdateView(TSelectionView& view)
{
    if (!Dragging)
        return;
    const bool existed = HasLayer;
    if (!HasLayer)
        AddShadeLayer(view);
    TBitmap32* shade = view.TopLayerBitmap();
    if (!shade)
        return;
    // A layer just added is all shade already and LastRect may stem from an earlier one, so only a
    // kept layer gets its old hole filled. This must come before the new hole is cut, because the
    // two may overlap.
    if (existed)
        shade->FillRectS(LastRect, ShadeColor);
    const TRect r = GetRect();
    LastRect = r;
    shade->FillRectS(r, 0);
    shade->FrameRectS(r, FrameColor);
    view.TopLayerChanged();
}

void TSelection::Detach(TSelectionView& view)
{
    if (HasLayer)
        view.DeleteTopLayer();
    Dragging = false;
    HasLayer = false;
}
