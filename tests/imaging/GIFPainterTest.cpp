#include "imaging/GIFPainter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>

#include <thread>

namespace {

class FakeClock : public TGIFClock {
public:
    int64_t now = 1000;
    int64_t slept = 0;
    int64_t NowMs() override { return now; }
    void Sleep(int ms) override
    {
        now += ms;
        slept += ms;
    }
};

struct FrameSpec {
    int left, top, width, height;
    TGIFColor color;
    int delay;       // -1: no control extension
    int disposal;
};

// An image of solid frames; frame 0 may carry a loop extension.
std::unique_ptr<TGIFImage> makeImage(const std::vector<FrameSpec>& specs, int repeats = -1)
{
    auto image = std::make_unique<TGIFImage>();
    image->BackdropColor = clWhite;
    for (const FrameSpec& s : specs) {
        auto frame = std::make_unique<TGIFSubImage>(image.get());
        TGIFSubImage* f = frame.get();
        image->AppendFrame(std::move(frame));
        f->SetGeometry(s.left, s.top, s.height, s.width);
        f->LocalMap.AddColor(s.color);
        f->LocalMap.AddColor({0, 0, 0});
        if (repeats >= 0 && image->Frames.Count() == 1) {
            auto loop = std::make_unique<TGIFAppExtNSLoop>(f);
            loop->Repeats = uint16_t(repeats);
            f->ExtensionBlocks.Add(std::move(loop));
        }
        if (s.delay >= 0) {
            auto gce = std::make_unique<TGIFGraphicControlExtension>(f);
            gce->DelayTime = uint16_t(s.delay);
            gce->SetDisposal(s.disposal);
            f->ExtensionBlocks.Add(std::move(gce));
        }
    }
    return image;
}

std::vector<FrameSpec> threeFrames()
{
    return {{0, 0, 4, 4, {255, 0, 0}, 1, 1}, {1, 1, 2, 2, {0, 0, 255}, -1, 0}, {0, 0, 1, 1, {0, 255, 0}, 50, 1}};
}

QRgb at(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }

constexpr TGIFDrawOptions kTimed = gpoThreaded | gpoAnimate | gpoLoop;

} // namespace

TEST(GIFPainter, DelaysAndLoopCountOnAFakeClock)
{
    auto image = makeImage(threeFrames(), 3);
    QImage canvas(4, 4, QImage::Format_ARGB32);
    canvas.fill(Qt::black);
    FakeClock clock;
    TGIFPainter painter(image.get(), &canvas, QRect(0, 0, 4, 4), kTimed, &clock);
    painter.Start();
    // The first frame is painted at once; its stored delay of 1 is raised to 3: 36 ms.
    EXPECT_EQ(painter.FramesPainted(), 1);
    EXPECT_EQ(painter.ActiveFrame(), 1);
    EXPECT_EQ(painter.PendingWait(), 36);
    painter.Step();
    EXPECT_EQ(painter.PendingWait(), 120);  // no control extension: 10 hundredths
    painter.Step();
    EXPECT_EQ(painter.PendingWait(), 600);
    EXPECT_EQ(painter.ActiveFrame(), 0);
    EXPECT_EQ(painter.Passes(), 2);
    // Time spent since the last frame shortens the next wait by half of it.
    clock.now += 100;
    painter.Step();
    EXPECT_EQ(painter.PendingWait(), 0);
    while (!painter.Finished())
        painter.Step();
    EXPECT_EQ(painter.FramesPainted(), 9);  // three passes
    EXPECT_EQ(painter.ActiveFrame(), -1);
}

TEST(GIFPainter, LoopRules)
{
    FakeClock clock;
    QImage canvas(4, 4, QImage::Format_ARGB32);
    {
        // Repeats 0 loops forever when timer-driven...
        auto image = makeImage(threeFrames(), 0);
        TGIFPainter painter(image.get(), &canvas, QRect(0, 0, 4, 4), kTimed, &clock);
        painter.Start();
        for (int i = 0; i < 40; ++i)
            painter.Step();
        EXPECT_FALSE(painter.Finished());
        EXPECT_EQ(painter.FramesPainted(), 41);
    }
    {
        // ...and plays once when played inside the call.
        auto image = makeImage(threeFrames(), 0);
        TGIFPainter painter(image.get(), &canvas, QRect(0, 0, 4, 4), gpoAnimate | gpoLoop, &clock);
        clock.slept = 0;
        painter.Start();
        EXPECT_TRUE(painter.Finished());
        EXPECT_EQ(painter.FramesPainted(), 3);
        // Each wait is shortened by half the time spent since the previous one.
        EXPECT_EQ(clock.slept, 12 + (36 - 12 / 2) + (120 - 30 / 2));
    }
    {
        // No loop extension: once.
        auto image = makeImage(threeFrames());
        TGIFPainter painter(image.get(), &canvas, QRect(0, 0, 4, 4), kTimed, &clock);
        painter.Start();
        while (!painter.Finished())
            painter.Step();
        EXPECT_EQ(painter.FramesPainted(), 3);
    }
    {
        // Speed 0 waits for ever.
        auto image = makeImage(threeFrames());
        image->SpeedPercent = 0;
        TGIFPainter painter(image.get(), &canvas, QRect(0, 0, 4, 4), kTimed, &clock);
        painter.Start();
        EXPECT_EQ(painter.PendingWait(), TGIFPainter::kEndless);
    }
    {
        // Double speed halves the waits.
        auto image = makeImage(threeFrames());
        image->SpeedPercent = 200;
        TGIFPainter painter(image.get(), &canvas, QRect(0, 0, 4, 4), kTimed, &clock);
        painter.Start();
        EXPECT_EQ(painter.PendingWait(), 18);
    }
}

TEST(GIFPainter, DisposalMethods)
{
    FakeClock clock;
    for (int method : {1, 2, 3}) {
        auto specs = threeFrames();
        specs[1].delay = 5;
        specs[1].disposal = method;
        auto image = makeImage(specs);
        QImage canvas(4, 4, QImage::Format_ARGB32);
        canvas.fill(Qt::black);
        TGIFPainter painter(image.get(), &canvas, QRect(0, 0, 4, 4), kTimed, &clock);
        painter.Start();
        EXPECT_EQ(at(canvas, 1, 1), 0xFF0000u);
        painter.Step();
        EXPECT_EQ(at(canvas, 1, 1), 0x0000FFu) << method;
        painter.Step();
        EXPECT_EQ(at(canvas, 0, 0), 0x00FF00u) << method;
        // What frame 1 leaves behind: itself, the background, or what was there before it.
        const QRgb expected = method == 1 ? 0x0000FFu : method == 2 ? 0xFFFFFFu : 0xFF0000u;
        EXPECT_EQ(at(canvas, 1, 1), expected) << method;
        EXPECT_EQ(at(canvas, 3, 3), 0xFF0000u) << method;
    }
}

TEST(GIFPainter, TiledTransparentClearingPassesStayInside)
{
    // Every option that restores or tiles, on a canvas larger than the image, to the end.
    FakeClock clock;
    auto specs = threeFrames();
    specs[1].delay = 4;
    specs[1].disposal = 2;
    specs[2].disposal = 3;
    auto image = makeImage(specs, 2);
    QImage canvas(13, 11, QImage::Format_ARGB32);
    canvas.fill(Qt::gray);
    TGIFPainter painter(image.get(), &canvas, QRect(1, 2, 11, 9),
                        kTimed | gpoTile | gpoClearOnLoop | gpoTransparent, &clock);
    painter.Start();
    while (!painter.Finished())
        painter.Step();
    EXPECT_EQ(painter.FramesPainted(), 6);
    EXPECT_EQ(at(canvas, 0, 0), QColor(Qt::gray).rgb() & 0xFFFFFF);  // outside the rectangle
    EXPECT_EQ(at(canvas, 1 + 4, 2 + 4), 0x00FF00u);                  // the last frame, in every tile
    EXPECT_EQ(at(canvas, 1 + 7, 2 + 7), 0xFF0000u);
    EXPECT_EQ(at(canvas, 1 + 5, 2 + 5), QColor(Qt::gray).rgb() & 0xFFFFFF);  // disposed to the backdrop
}

TEST(GIFPainter, ErrorsGoToTheOwner)
{
    auto image = makeImage(threeFrames());
    std::exception_ptr seen;
    image->OnPainterError = [&](TGIFImage*, std::exception_ptr e) { seen = e; };
    image->OnBeforeFrame = [](TGIFImage*, int frame) {
        if (frame == 1)
            throw GIFException("boom");
    };
    QImage canvas(4, 4, QImage::Format_ARGB32);
    FakeClock clock;
    TGIFPainter painter(image.get(), &canvas, QRect(0, 0, 4, 4), kTimed, &clock);
    painter.Start();
    EXPECT_NO_THROW(painter.Step());
    EXPECT_TRUE(painter.Finished());
    ASSERT_TRUE(seen);
    EXPECT_THROW(std::rethrow_exception(seen), GIFException);
    EXPECT_TRUE(painter.Error());
    EXPECT_NO_THROW(painter.Step());
}

TEST(GIFPainter, ImageStopsItsPaintersBeforeItGoes)
{
    QImage canvas(4, 4, QImage::Format_ARGB32);
    {
        auto image = makeImage(threeFrames(), 0);
        TGIFPainter* p = image->StartPainter(&canvas, kTimed, QRect(0, 0, 4, 4));
        ASSERT_TRUE(p);
        EXPECT_EQ(image->PainterCount(), 1);
        image->Reset();  // stops and frees it
        EXPECT_EQ(image->PainterCount(), 0);
    }
    {
        auto image = makeImage(threeFrames(), 0);
        image->StartPainter(&canvas, kTimed, QRect(0, 0, 4, 4));
        image.reset();  // destroyed with a running painter: it is stopped and freed first
    }
    {
        // Reset from inside a painter's own notification.
        auto image = makeImage(threeFrames(), 0);
        TGIFImage* raw = image.get();
        image->OnAfterFrame = [raw](TGIFImage*, int frame) {
            if (frame == 1)
                raw->StopAllPainters();
        };
        TGIFPainter* p = image->StartPainter(&canvas, kTimed, QRect(0, 0, 4, 4));
        ASSERT_TRUE(p);
        p->Step();
        EXPECT_EQ(image->PainterCount(), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(GIFPainter, DrawAnimatesOnQtTimers)
{
    auto specs = threeFrames();
    specs[0].delay = 3;
    specs[1].delay = 3;
    specs[1].disposal = 1;
    auto image = makeImage(specs, 0);
    int changes = 0;
    image->OnChange = [&](TGIFImage*) { ++changes; };
    QImage target(8, 8, QImage::Format_ARGB32);
    {
        QPainter p(&target);
        image->Draw(p, QRect(0, 0, 8, 8));
    }
    EXPECT_EQ(at(target, 7, 7), 0xFF0000u);  // the first frame, stretched
    ASSERT_TRUE(image->CurrentPainter());
    // The next frame waits on a Qt timer for its delay; the test drives the ticks itself rather
    // than waiting on the wall clock.
    EXPECT_NE(image->CurrentPainter()->PendingWait(), -1);
    for (int i = 0; i < 8 && image->CurrentPainter()->FramesPainted() < 3; ++i)
        image->CurrentPainter()->Step();
    EXPECT_GE(image->CurrentPainter()->FramesPainted(), 3);
    EXPECT_GE(changes, 3);
    {
        QPainter p(&target);
        image->Draw(p, QRect(0, 0, 8, 8));
    }
    image->StopDrawPainter();
    EXPECT_FALSE(image->CurrentPainter());

    // Off the GUI thread an animation draws its first frame and starts nothing.
    std::thread worker([&] {
        QImage t(8, 8, QImage::Format_ARGB32);
        t.fill(Qt::black);
        QPainter p(&t);
        image->Draw(p, QRect(0, 0, 8, 8));
        p.end();
        EXPECT_EQ(at(t, 7, 7), 0xFF0000u);
    });
    worker.join();
    EXPECT_FALSE(image->CurrentPainter());

    // One frame paints directly, transparency leaving the canvas alone.
    auto single = makeImage({{0, 0, 2, 2, {0, 0, 255}, 0, 0}});
    auto* gce = single->Frames[0]->ControlExtension;
    gce->TransparentColorIndex = 0;
    gce->SetTransparent(true);
    QImage canvas(4, 4, QImage::Format_ARGB32);
    canvas.fill(Qt::black);
    {
        QPainter p(&canvas);
        single->Draw(p, QRect(0, 0, 4, 4));
    }
    EXPECT_EQ(at(canvas, 0, 0), 0x000000u);
    single->PaintOptions &= ~gpoTransparent;
    {
        QPainter p(&canvas);
        single->Draw(p, QRect(0, 0, 4, 4));
    }
    EXPECT_EQ(at(canvas, 0, 0), 0x0000FFu);
}
