// The GIF animation painter: plays the frames of a TGIFImage onto a QImage with their delays,
// loop counts and disposal methods. It runs on the GUI thread: "threaded" painting is driven by a
// Qt timer (the GUI stays responsive), plain painting plays the whole animation inside the call.
// The image owns its painters and stops them before any frame is freed.
#pragma once

#include "imaging/GIFImage.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <climits>
#include <cstdint>
#include <exception>

// The painter's time source; tests substitute a fake one.
class TGIFClock {
public:
    virtual ~TGIFClock() = default;
    virtual int64_t NowMs() = 0;
    // Plain (not timer-driven) painting waits here; the system clock dispatches events meanwhile.
    virtual void Sleep(int ms) = 0;
};
TGIFClock& SystemGIFClock();

class TGIFPainter : public QObject {
    Q_OBJECT
public:
    static constexpr int kEndless = INT_MAX;

    TGIFPainter(TGIFImage* image, QImage* canvas, const QRect& rect, TGIFDrawOptions options,
                TGIFClock* clock = nullptr);
    ~TGIFPainter() override;

    // Timer-driven painting paints the first frame now and returns; plain painting returns when
    // the animation has ended.
    void Start();
    // Stops at once; never throws. A stopped painter does nothing more.
    void Quit() noexcept;
    // One timer tick: paints the pending frame and schedules the next (tests call it directly).
    void Step();

    bool Finished() const { return finished_; }
    bool Terminated() const { return terminated_; }
    bool InStep() const { return inStep_; }
    int ActiveFrame() const { return activeFrame_; }
    // The wait before the pending frame in ms, kEndless for an endless wait, -1 when none.
    int PendingWait() const { return pendingWait_; }
    int FramesPainted() const { return framesPainted_; }
    int Passes() const { return pass_ + 1; }
    TGIFDrawOptions Options() const { return options_; }
    QImage* Canvas() const { return canvas_; }
    QRect Rect() const { return rect_; }
    std::exception_ptr Error() const { return error_; }
    // The image is going away: nothing may touch it any more.
    void Detach() noexcept;

private:
    void BeginRun();
    void BeginPass();
    void ScheduleNext();
    void PaintActive();
    void AfterPaint();
    void EndPass();
    void Finish();
    void BufferedPaint(TGIFSubImage* frame);
    void RestoreBackground(QImage& area, TGIFSubImage* frame);
    QRect FramePlace(TGIFSubImage* frame) const;
    void HandleError(std::exception_ptr error) noexcept;
    bool Threaded() const { return options_ & gpoThreaded; }

    TGIFImage* image_;
    QImage* canvas_;
    QRect rect_;
    TGIFDrawOptions options_;
    TGIFClock* clock_;
    QTimer timer_;

    int activeFrame_ = -1;
    bool started_ = false, finished_ = false, terminated_ = false, inStep_ = false;
    int disposal_ = 1, previousDisposal_ = 1;
    int speedPercent_ = 100;
    QColor background_;
    QImage savedArea_, scratchArea_, backdropCopy_;
    int loopCount_ = 1;
    bool loopEndless_ = false;
    int loopStart_ = 0;
    bool loopSeen_ = false;
    int64_t clockMs_ = 0;
    int64_t lag_ = 0;
    int nextDelay_ = 0;
    int pass_ = 0;
    int pendingWait_ = -1;
    int framesPainted_ = 0;
    std::exception_ptr error_;
};
