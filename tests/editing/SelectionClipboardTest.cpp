#include "editing/EG_ClipboardBitmap32.h"
#include "editing/USelection.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <memory>
#include <vector>

namespace {

// A view of layers kept in a list, as the picture view keeps them.
struct FakeView : TSelectionView {
    std::vector<std::unique_ptr<TBitmap32>> layers;
    int changes = 0;
    int ViewWidth() const override { return 120; }
    int ViewHeight() const override { return 90; }
    TBitmap32& AddTopLayer() override { return *layers.emplace_back(std::make_unique<TBitmap32>()); }
    TBitmap32* TopLayerBitmap() override { return layers.empty() ? nullptr : layers.back().get(); }
    void DeleteTopLayer() override { layers.pop_back(); }
    void TopLayerChanged() override { ++changes; }
};

TBitmap32 Gradient(int w, int h)
{
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Color32(uint8_t(x * 40), uint8_t(y * 60), 7, uint8_t(x * 50 + y * 30)));
    return b;
}

} // namespace

TEST(Selection, CornersAreOrderedWhenTheDragEnds)
{
    TSelection s;
    EXPECT_EQ(s.ShadeColor, 0xFFBFBFBFu);
    EXPECT_EQ(s.Opacity, 128);
    s.SetEndPoint({5, 5}); // not dragging: ignored
    EXPECT_EQ(s.EndPoint, (TPoint{0, 0}));
    s.SetStartPoint({100, 80});
    EXPECT_TRUE(s.Dragging);
    s.SetEndPoint({20, 10});
    EXPECT_EQ(s.GetRect(), (TRect{20, 10, 100, 80}));
    EXPECT_EQ(s.StartPoint, (TPoint{100, 80})); // GetRect leaves the corners alone
    s.FinishDrag();
    EXPECT_FALSE(s.Dragging);
    EXPECT_EQ(s.StartPoint, (TPoint{20, 10}));
    EXPECT_EQ(s.EndPoint, (TPoint{100, 80}));
    // x and y are put in order on their own.
    s.SetStartPoint({10, 70});
    s.SetEndPoint({60, 5});
    s.FinishDrag();
    EXPECT_EQ(s.StartPoint, (TPoint{10, 5}));
    EXPECT_EQ(s.EndPoint, (TPoint{60, 70}));
}

// The shade covers the view outside the rectangle, the rectangle is clear with a frame along its
// inside, and a rectangle moved on gives the old place its shade back.
TEST(Selection, ShadeLayerShowsTheRectangleClear)
{
    FakeView view;
    TSelection s;
    s.UpdateView(view); // not dragging: nothing
    EXPECT_TRUE(view.layers.empty());
    s.SetOpacity(192);
    s.SetShadeColor(0xAA000000);
    s.AddShadeLayer(view);
    ASSERT_EQ(view.layers.size(), 1u);
    const TBitmap32& shade = *view.layers[0];
    EXPECT_EQ(shade.Width(), 120);
    EXPECT_EQ(shade.Height(), 90);
    EXPECT_EQ(shade.MasterAlpha(), 192);
    EXPECT_EQ(shade.DrawMode(), dmBlend);
    EXPECT_EQ(shade.Pixel(60, 40), 0xAA000000u);

    s.SetStartPoint({50, 40});
    s.SetEndPoint({10, 20});
    s.UpdateView(view);
    ASSERT_EQ(view.layers.size(), 1u); // drawn on the layer that is there
    EXPECT_EQ(s.LastRect, (TRect{10, 20, 50, 40}));
    EXPECT_EQ(shade.Pixel(10, 20), s.FrameColor);
    EXPECT_EQ(shade.Pixel(49, 39), s.FrameColor);
    EXPECT_EQ(shade.Pixel(30, 30), 0u);
    EXPECT_EQ(shade.Pixel(50, 30), 0xAA000000u); // right edge exclusive
    EXPECT_EQ(shade.Pixel(9, 30), 0xAA000000u);

    s.SetEndPoint({30, 60});
    s.UpdateView(view);
    EXPECT_EQ(shade.Pixel(12, 22), 0xAA000000u); // the old place shaded again
    EXPECT_EQ(shade.Pixel(40, 50), 0u);
    EXPECT_EQ(shade.Pixel(30, 40), s.FrameColor);

    s.Detach(view);
    EXPECT_TRUE(view.layers.empty());
    EXPECT_FALSE(s.Dragging);
    EXPECT_FALSE(s.HasLayer);
    s.Detach(view); // no layer: nothing to remove
    EXPECT_TRUE(view.layers.empty());
}

TEST(ClipboardAlpha, BlockHoldsTheCountThenRowsOfAlpha)
{
    TBitmap32 b(3, 2);
    const uint8_t alpha[6] = {0, 10, 20, 255, 128, 1};
    for (int i = 0; i < 6; ++i)
        b.SetPixel(i % 3, i / 3, Color32(1, 2, 3, alpha[i]));
    EXPECT_EQ(AlphaChannelBlock(b), (std::vector<uint8_t>{6, 0, 0, 0, 0, 10, 20, 255, 128, 1}));
    EXPECT_EQ(AlphaChannelBlock(TBitmap32()), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// Alpha goes in for as many pixels as the stated count, the block's real size and the picture all
// have; every other pixel is opaque, whatever the block claims.
TEST(ClipboardAlpha, BlockIsBoundedByItsRealSize)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        std::vector<uint8_t> alpha; // of the 2 x 2 picture after
    } cases[] = {
        {"exact", {4, 0, 0, 0, 1, 2, 3, 4}, {1, 2, 3, 4}},
        {"count larger than the block", {0xFF, 0xFF, 0xFF, 0xFF, 9, 8}, {9, 8, 255, 255}},
        {"count smaller than the block", {1, 0, 0, 0, 5, 6, 7, 8}, {5, 255, 255, 255}},
        {"block for a larger picture", {6, 0, 0, 0, 1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}},
        {"count only", {4, 0, 0, 0}, {255, 255, 255, 255}},
        {"shorter than the count field", {4, 0}, {255, 255, 255, 255}},
        {"empty", {}, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBitmap32 b(2, 2);
        b.Clear(Color32(10, 20, 30, 77));
        ApplyAlphaChannelBlock(b, c.block.empty() ? nullptr : c.block.data(), c.block.size());
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(AlphaComponent(b.Pixel(i % 2, i / 2)), c.alpha[size_t(i)]) << "pixel " << i;
            EXPECT_EQ(b.Pixel(i % 2, i / 2) & 0xFFFFFF, 0x0A141Eu);
        }
    }
    TBitmap32 empty;
    const uint8_t block[] = {1, 0, 0, 0, 9};
    ApplyAlphaChannelBlock(empty, block, sizeof block);
    EXPECT_TRUE(empty.Empty());
}

TEST(ClipboardAlpha, RoundTripKeepsEveryPixelAndItsAlpha)
{
    const TBitmap32 picture = Gradient(7, 5);
    CopyBitmap32ToClipboard(picture);
    ASSERT_TRUE(ClipboardHasBitmap());
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat("G32 Bitmap32 Alpha Channel"));
    EXPECT_EQ(data->data("G32 Bitmap32 Alpha Channel").size(), 7 * 5 + 4);

    TBitmap32 pasted;
    PasteBitmap32FromClipboard(pasted);
    ASSERT_EQ(pasted.Width(), 7);
    ASSERT_EQ(pasted.Height(), 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(pasted.Pixel(x, y), picture.Pixel(x, y)) << x << "," << y;
}

// Another program's image has no private block: it keeps the alpha its own format gave it. A block
// that falls short of the image leaves the pixels it does not reach opaque.
TEST(ClipboardAlpha, PastesFromOtherProgramsAndShortBlocks)
{
    QImage opaque(4, 3, QImage::Format_RGB32);
    opaque.fill(qRgb(200, 100, 50));
    QGuiApplication::clipboard()->setImage(opaque);
    ASSERT_TRUE(ClipboardHasBitmap());
    TBitmap32 pasted;
    PasteBitmap32FromClipboard(pasted);
    ASSERT_EQ(pasted.Width(), 4);
    EXPECT_EQ(pasted.Pixel(3, 2), Color32(200, 100, 50));

    auto* data = new QMimeData;
    QImage translucent(2, 2, QImage::Format_ARGB32);
    translucent.fill(qRgba(10, 20, 30, 40));
    data->setImageData(translucent);
    data->setData("G32 Bitmap32 Alpha Channel", QByteArray("\x04\x00\x00\x00\x63", 5));
    QGuiApplication::clipboard()->setMimeData(data);
    PasteBitmap32FromClipboard(pasted);
    ASSERT_EQ(pasted.Width(), 2);
    EXPECT_EQ(pasted.Pixel(0, 0), Color32(10, 20, 30, 0x63));
    EXPECT_EQ(pasted.Pixel(1, 0), Color32(10, 20, 30, 255));
    EXPECT_EQ(pasted.Pixel(1, 1), Color32(10, 20, 30, 255));

    // Text only: nothing to paste, the picture stays.
    QGuiApplication::clipboard()->setText("not a picture");
    EXPECT_FALSE(ClipboardHasBitmap());
    PasteBitmap32FromClipboard(pasted);
    EXPECT_EQ(pasted.Width(), 2);
}
