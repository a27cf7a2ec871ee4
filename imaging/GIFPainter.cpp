/*
 * Plays a GIF's frames onto a QImage canvas, driven either by a one-shot Qt timer or by a loop
 * that blocks the caller. Start sets up the run, then control goes round ScheduleNext, PaintActive
 * and AfterPaint until EndPass finds no pass left. Where frames need erasing or undoing,
 * savedArea_ holds the picture the next frame builds on, apart from what the canvas shows. The
 * image's handlers run between these steps and may stop the painter, so its state is tested again
 * after several of them. The TGIFImage functions at the end create, own and free the painters.
 */
#include "imaging/GIFPainter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <set>

namespace {

class TSystemGIFClock : public TGIFClock {
public:
    TSystemGIFClock() { timer_.start(); }
    int64_t NowMs() override { return timer_.elapsed(); }
    void Sleep(int ms) override
    {
        // A negative wait would turn into a huge unsigned one.
        QThread::msleep(ulong(std::max(ms, 0)));
        // Events are dispatched on the GUI thread alone, which lets a handler stop a painter that
        // is waiting in Start.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents();
    }

private:
    QElapsedTimer timer_;
};

QColor ToQColor(TColor c)
{
    c = ColorToRGB(c);
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

}  // namespace

TGIFClock& SystemGIFClock()
{
    static TSystemGIFClock clock;
    return clock;
}

TGIFPainter::TGIFPainter(TGIFImage* image, QImage* canvas, const QRect& rect, TGIFDrawOptions options,
                         TGIFClock* clock)
    : image_(image), canvas_(canvas), rect_(rect), options_(options), clock_(clock ? clock : &SystemGIFClock())
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TGIFPainter::Step);
    speedPercent_ = image_->SpeedPercent;

    if (image_->BackdropColor != clNone)
        background_ = ToQColor(image_->BackdropColor);
    else if (image_->Header.ColorMap.EntryCount() == 0)
        background_ = ToQColor(clWindow);
    else {
        TGIFColor c = image_->Header.ColorMap.ColorAt(image_->Header.Descriptor.BackgroundColorIndex);
        background_ = QColor(c.Red, c.Green, c.Blue);
    }

    // The disposal methods in use decide which off-screen copies are needed; clearing on loop
    // counts as method 2.
    std::set<int> methods;
    for (int i = 0; i < image_->Frames.Count(); ++i)
        methods.insert(image_->Frames[i]->Disposal());
    if (options_ & gpoClearOnLoop)
        methods.insert(2);
    const bool restores = methods.count(2) > 0;
    if (canvas_ && !rect_.isEmpty()) {
        if (restores && (options_ & gpoTransparent))
            backdropCopy_ = canvas_->copy(rect_).convertToFormat(QImage::Format_ARGB32);
        // A non-null savedArea_ is also what sends PaintActive to BufferedPaint.
        if (restores || methods.count(3) > 0) {
            savedArea_ = QImage(rect_.size(), QImage::Format_ARGB32);
            // The canvas is blended over this fill, so its transparent pixels take the background
            // colour.
            savedArea_.fill(background_);
            QPainter p(&savedArea_);
            p.drawImage(QPoint(0, 0), canvas_->copy(rect_));
            p.end();
            scratchArea_ = QImage(rect_.size(), QImage::Format_ARGB32);
        }
    }
}

TGIFPainter::~TGIFPainter()
{
    timer_.stop();
}

void TGIFPainter::Detach() noexcept
{
    Quit();
    image_ = nullptr;
    canvas_ = nullptr;
}

void TGIFPainter::Quit() noexcept
{
    // finished_ stays as it was: stopping is not the same as ending, and OnAnimationEnd is not
    // called from here.
    terminated_ = true;
    timer_.stop();
    pendingWait_ = -1;
}

void TGIFPainter::HandleError(std::exception_ptr error) noexcept
{
    // An error ends this painter and goes to the image's owner, never out of a timer slot.
    error_ = error;
    Quit();
    finished_ = true;
    activeFrame_ = -1;
    if (image_ && image_->OnPainterError) {
        // An exception leaving this noexcept function would end the program, so the handler's own
        // is swallowed.
        try {
            image_->OnPainterError(image_, error);
        } catch (...) {
        }
    }
}

void TGIFPainter::Start()
{
    if (started_ || !image_)
        return;
    started_ = true;
    try {
        BeginRun();
        BeginPass();
        if (finished_)
            return;
        if (Threaded()) {
            // With a speed below 1 the wait is kEndless: no timer runs and the first frame is not
            // painted here either.
            ScheduleNext();
            // The first frame has no wait: paint it now so the canvas shows something at once.
            if (pendingWait_ == 0)
                Step();
            return;
        }
        ScheduleNext();
        while (!finished_ && !terminated_) {
            int wait = std::max(pendingWait_, 1);
            while (wait > 0 && !terminated_) {
                // Short chunks let a Quit made during Sleep take effect soon. A wait of 250 ms
                // with exact sleeps runs as 100, 100 and 50. Counting at least 1 ms a turn ends
                // the loop even if the clock stands still.
                const int chunk = std::min(wait, 100);
                const int64_t before = clock_->NowMs();
                clock_->Sleep(chunk);
                wait -= int(std::max<int64_t>(clock_->NowMs() - before, 1));
            }
            if (terminated_)
                break;
            PaintActive();
            AfterPaint();
        }
    } catch (...) {
        HandleError(std::current_exception());
    }
}

void TGIFPainter::Step()
{
    if (terminated_ || finished_ || !image_ || inStep_)
        return;
    timer_.stop();
    // Bars a nested tick when a handler dispatches events, and tells RemovePainter that this
    // object is still on the call stack.
    inStep_ = true;
    try {
        PaintActive();
        if (!terminated_)
            AfterPaint();
    } catch (...) {
        HandleError(std::current_exception());
    }
    inStep_ = false;
}

void TGIFPainter::BeginRun()
{
    activeFrame_ = 0;
    if (image_->OnAnimationStart)
        image_->OnAnimationStart(image_);
    loopCount_ = 1;
    loopEndless_ = false;
    loopStart_ = 0;
    loopSeen_ = false;
    previousDisposal_ = 1;
    clockMs_ = clock_->NowMs();
    lag_ = 0;
    // Timer-driven painting shows frame 0 without a wait; plain painting starts with one unit, 12
    // ms at full speed.
    nextDelay_ = Threaded() ? 0 : 1;
    pass_ = 0;
}

void TGIFPainter::BeginPass()
{
    // Later passes start at the frame that carried the loop extension, so frames before it play
    // once.
    activeFrame_ = loopStart_;
    if (pass_ > 0 && image_->OnAnimationLoop)
        image_->OnAnimationLoop(image_);
    if (activeFrame_ >= image_->Frames.Count() || image_->Frames[activeFrame_]->IsEmptyFrame())
        EndPass();
}

void TGIFPainter::ScheduleNext()
{
    TGIFSubImage* frame = image_->Frames[activeFrame_];
    frame->FrameBitmap();  // render before the wait, so the wait includes it
    int wait;
    if (speedPercent_ < 1) {
        wait = Threaded() ? kEndless : 12000;
    } else {
        const int64_t now = clock_->NowMs();
        const int64_t spent = now - clockMs_;
        // A delay unit counts 12 ms, less half the time since the previous schedule, scaled by the
        // speed. Delay 10 with 40 ms spent gives 120 - 20 = 100 ms, or 50 ms at 200 percent.
        int64_t w = (int64_t(nextDelay_) * 12 - spent / 2) * 100 / speedPercent_;
        // Waits out of range become 12 seconds, which also keeps the conversion to int from
        // overflowing.
        if (w > 12000 * 100 || w < INT_MIN / 2) {
            w = 12000;
            lag_ = 0;
        } else {
            lag_ = w;
        }
        clockMs_ = now;
        wait = int(std::max<int64_t>(w, 0));
    }
    pendingWait_ = wait;
    if (Threaded() && wait != kEndless)
        timer_.start(wait);
}

void TGIFPainter::PaintActive()
{
    pendingWait_ = -1;
    TGIFSubImage* frame = image_->Frames[activeFrame_];
    const int painted = activeFrame_;
    if (image_->OnBeforeFrame)
        image_->OnBeforeFrame(image_, activeFrame_);
    if (terminated_ || !image_)
        return;
    disposal_ = 1;
    TGIFGraphicControlExtension* control = nullptr;
    for (int i = 0; i < frame->ExtensionBlocks.Count(); ++i) {
        TGIFExtension* ext = frame->ExtensionBlocks[i];
        if (auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(ext)) {
            // The first loop extension of the run counts. loopSeen_ stays set over later passes,
            // or the count would start afresh. With looping on, Repeats 3 gives three passes in
            // all, as EndPass counts down 3, 2, 1, 0.
            if (!loopSeen_) {
                loopSeen_ = true;
                loopStart_ = activeFrame_;
                // Repeats 0 is endless for timer-driven painting; plain painting would never
                // return, so there it ends with this pass unless gpoLoopForever is set.
                if (Threaded() && (loop->Repeats == 0 || (options_ & gpoLoopForever)))
                    loopEndless_ = true;
                else
                    loopCount_ = loop->Repeats;
            }
        } else if (auto* gce = dynamic_cast<TGIFGraphicControlExtension*>(ext)) {
            // With several control extensions the last one sets the disposal and the first one the
            // delay.
            disposal_ = gce->Disposal();
            if (!control)
                control = gce;
        }
    }
    if (canvas_) {
        if (!savedArea_.isNull()) {
            BufferedPaint(frame);
        } else {
            QPainter p(canvas_);
            frame->PaintTo(p, rect_, options_ & gpoTile, options_ & gpoTransparent);
        }
    }
    previousDisposal_ = disposal_;
    // A missing or zero delay counts as 10 units and shorter ones are raised to 3, so a delay of 1
    // is timed as 36 ms at full speed.
    nextDelay_ = control && control->DelayTime != 0 ? control->DelayTime : 10;
    nextDelay_ = std::max(nextDelay_, 3);
    if (!Threaded())
        nextDelay_ = std::min(nextDelay_, 1000);
    ++framesPainted_;
    image_->Changed();
    if (image_->OnAfterFrame)
        image_->OnAfterFrame(image_, activeFrame_);
    if (activeFrame_ == painted)
        ++activeFrame_;
}

void TGIFPainter::AfterPaint()
{
    if (terminated_ || !image_)
        return;
    const bool frameLoopEnds = !(options_ & gpoAnimate) || activeFrame_ < 0 ||
                               activeFrame_ >= image_->Frames.Count() ||
                               image_->Frames[activeFrame_]->IsEmptyFrame();
    if (frameLoopEnds) {
        // Either finishes the run or puts activeFrame_ back to the loop's start, which
        // ScheduleNext then reads.
        EndPass();
        if (finished_ || terminated_)
            return;
    }
    ScheduleNext();
}

void TGIFPainter::EndPass()
{
    if (loopCount_ > 0)
        --loopCount_;
    const bool again = (options_ & gpoAnimate) && (options_ & gpoLoop) &&
                       (loopCount_ > 0 || loopEndless_ || (options_ & gpoLoopForever)) && !terminated_;
    if (!again) {
        Finish();
        return;
    }
    ++pass_;
    BeginPass();
}

void TGIFPainter::Finish()
{
    if (finished_)
        return;
    finished_ = true;
    activeFrame_ = -1;
    pendingWait_ = -1;
    timer_.stop();
    if (image_ && image_->OnAnimationEnd)
        image_->OnAnimationEnd(image_);
}

QRect TGIFPainter::FramePlace(TGIFSubImage* frame) const
{
    const int iw = image_->Width(), ih = image_->Height();
    if (iw <= 0 || ih <= 0)
        return QRect();
    const int w = rect_.width(), h = rect_.height();
    // The edges are scaled, not the size, so frames that touch in the image still touch here. On a
    // 100-wide image shown 50 wide, edges 3 and 8 become 1 and 4.
    const int left = int(int64_t(frame->Left()) * w / iw), top = int(int64_t(frame->Top()) * h / ih);
    const int right = int(int64_t(frame->Left() + frame->Width()) * w / iw);
    const int bottom = int(int64_t(frame->Top() + frame->Height()) * h / ih);
    return QRect(left, top, right - left, bottom - top);
}

void TGIFPainter::RestoreBackground(QImage& area, TGIFSubImage* frame)
{
    QPainter p(&area);
    // Replaces pixels instead of blending, so transparent ones in the backdrop really clear the
    // area.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    std::vector<QRect> places;
    const bool tile = options_ & gpoTile;
    if (tile && frame->Width() < image_->Width() && frame->Height() < image_->Height()) {
        for (int ty = 0; ty < area.height(); ty += image_->Height())
            for (int tx = 0; tx < area.width(); tx += image_->Width())
                places.emplace_back(tx + frame->Left(), ty + frame->Top(), frame->Width(), frame->Height());
    } else {
        places.push_back(FramePlace(frame));
    }
    for (const QRect& r : places) {
        if (options_ & gpoTransparent && !backdropCopy_.isNull())
            p.drawImage(r.topLeft(), backdropCopy_, r);
        else
            p.fillRect(r, background_);
    }
}

void TGIFPainter::BufferedPaint(TGIFSubImage* frame)
{
    const bool tile = options_ & gpoTile, transparent = options_ & gpoTransparent;
    const QRect local(QPoint(0, 0), rect_.size());
    if ((options_ & gpoClearOnLoop) && activeFrame_ == 0)
        RestoreBackground(savedArea_, frame);
    auto copyToTarget = [&](const QImage& from) {
        QPainter p(canvas_);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(rect_.topLeft(), from);
    };
    switch (disposal_) {
    case 0:
    case 1:
    case 2: {
        {
            QPainter p(&savedArea_);
            frame->PaintTo(p, local, tile, transparent);
        }
        copyToTarget(savedArea_);
        // Erased after the copy, so the canvas keeps showing the frame until the next one is
        // painted.
        if (disposal_ == 2)
            RestoreBackground(savedArea_, frame);
        break;
    }
    case 3:
        // savedArea_ stays without this frame, which is how it gets undone. After method 0 or 1
        // the canvas already matches savedArea_, so the frame goes straight onto it; otherwise the
        // canvas still shows a frame that must go, and the picture is composed in scratchArea_.
        if (previousDisposal_ == 0 || previousDisposal_ == 1) {
            QPainter p(canvas_);
            frame->PaintTo(p, rect_, tile, transparent);
        } else {
            scratchArea_ = savedArea_.copy();
            {
                QPainter p(&scratchArea_);
                frame->PaintTo(p, local, tile, transparent);
            }
            copyToTarget(scratchArea_);
        }
        break;
    default:
        break;  // methods 4-7 paint nothing
    }
}

// ---------------------------------------------------------------------------------------------
// The image's side

TGIFPainter* TGIFImage::StartPainter(QImage* canvas, TGIFDrawOptions options, const QRect& rect)
{
    if (Frames.Count() == 0 || rect.isEmpty() || !canvas)
        return nullptr;
    if (Frames.Count() == 1)
        options &= TGIFDrawOptions(~(gpoThreaded | gpoAnimate));
    auto* painter = new TGIFPainter(this, canvas, rect, options);
    painters_.push_back(painter);
    if (options & gpoThreaded) {
        painter->Start();
        return painter;
    }
    // The run is over when Start returns, so the painter is freed and the caller gets null.
    painter->Start();
    RemovePainter(painter);
    return nullptr;
}

void TGIFImage::RemovePainter(TGIFPainter* painter)
{
    auto it = std::find(painters_.begin(), painters_.end(), painter);
    if (it == painters_.end())
        return;
    painters_.erase(it);
    if (drawPainter_ == painter)
        drawPainter_ = nullptr;
    if (painter->InStep()) {
        // Stopped from inside its own tick (a notification): free it once the tick is over.
        painter->Detach();
        // Step still writes inStep_ on its way out, so deletion waits for the event loop.
        painter->deleteLater();
    } else {
        delete painter;
    }
}

void TGIFImage::StopDrawPainter()
{
    if (drawPainter_) {
        TGIFPainter* painter = drawPainter_;
        painter->Quit();
        RemovePainter(painter);
    }
    // The buffer is the painter's canvas, so it goes after the painter.
    animationBuffer_.reset();
}

void TGIFImage::StopAllPainters()
{
    while (!painters_.empty()) {
        TGIFPainter* painter = painters_.back();
        painter->Quit();
        RemovePainter(painter);
    }
    drawPainter_ = nullptr;
    animationBuffer_.reset();
}
