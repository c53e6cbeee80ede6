// The frame-pacing worker: one thread per connection that drives the update cycle at the user's target
// frame rate.
//
// The worker never touches the engine, the socket or a widget itself. Each pass it hands two steps to the
// main thread in one blocking queued call to an object that lives on the main thread, and waits: an
// update request with the handling of whatever the server has already sent, then a repaint: the
// engine's framebuffer hands what was drawn to its observer, the panel. It then sleeps for what is left
// of the frame interval. All protocol work therefore runs on the main thread, one step at a time, and
// needs no lock.
//
// While the server pushes updates (TVNCProto::ContinuousUpdatesActive) there is nothing to ask for:
// instead of sleeping a fixed interval the worker waits until the socket has bytes, Wake() is called
// (stop, resume, bytes the window pulled in while sending input) or a repaint falls due. The frame
// interval then only caps how often the panel is repainted; what is drawn in between is repainted
// at once, as one area. An idle connection so costs nothing.
//
// Life of a thread, as the window's session (TVNCSession) drives it:
//
//     auto* thrd = new TFrameUpdateThrd;          // on the main thread; not started yet
//     thrd->SetFreeOnTerminate(true);
//     connect(thrd, &TFrameUpdateThrd::Ended, session, &Session::FrameThreadEnded);
//     thrd->vncCli = engine;
//     thrd->iTargetFrameIntervalMS = 1000 / TargetFPS;
//     thrd->start();
//     ...
//     thrd->Terminate();                          // returns at once; the loop ends after its sleep
//
// When the worker has finished, Ended(thread) is emitted on the main thread (the thread's end notice,
// the counterpart of an OnTerminate handler): it names the thread that ended, so an owner that has
// already replaced its thread keeps the newer one. A free-on-terminate thread then deletes itself.
//
// Rules the owner keeps:
//  - The thread object is created, started, stopped and deleted on the main thread, the thread whose
//    event loop runs the steps.
//  - The engine and the framebuffer's observer (the panel) outlive every step. An owner that goes away while the thread runs calls
//    StopAndWait() first (the destructor does the same for a thread that is still running).
#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <exception>
#include <functional>

class TVNCProto;

// Spaces the repaints of pushed updates: on average at most one per interval, but with room for one
// more at once, so that two updates that arrive close together after a gap (a link's jitter) are each
// shown instead of merged. A token bucket of repaints, holding at most two, one at the start.
//
// A repaint that may show the answer to the user's own click or key is never held back: the cap spares
// the processor on a stream of frames, and must not add to the time the user waits for the answer.
// While the server's frames come as fast as the cap, the bucket stays empty, and without this every
// answer would wait up to an interval behind the frame painted just before it.
class TRepaintPacer {
  public:
    // Whether a repaint may run at nowMS (a monotonic clock); when it may, it is counted. bAnswer: it
    // runs in any case, and takes what credit there is.
    bool TryRepaint(qint64 nowMS, qint64 intervalMS, bool bAnswer = false);
    // How long after the user's action the updates may still answer it: two round trips and the
    // server's time to draw, within bounds; half a second while the round trip is unknown (-1).
    static qint64 AnswerWindowMS(int roundTripMS);
    // After a refusal: milliseconds until the next repaint may run.
    qint64 WaitMS(qint64 nowMS, qint64 intervalMS) const;

  private:
    static constexpr qint64 Burst = 2;
    // Repaints in hand, in milliseconds of interval (one interval a repaint), as of iLastMS.
    qint64 iCreditMS = -1; // -1: not started; the first repaint is free
    qint64 iLastMS = 0;
    qint64 CreditAt(qint64 nowMS, qint64 intervalMS) const;
};

class TFrameUpdateThrd : public QThread {
    Q_OBJECT

  public:
    explicit TFrameUpdateThrd(QObject* parent = nullptr);
    // Stops and joins a thread that is still running (see StopAndWait), without an end notice.
    ~TFrameUpdateThrd() override;

    // Time from the start of one pass to the start of the next; may be changed while the thread runs.
    std::atomic<quint32> iTargetFrameIntervalMS{0};
    // When set at the start of a pass, that pass asks for a full update and clears it.
    std::atomic<bool> bRefresh{false};
    // The protocol engine of the connection. Not owned.
    TVNCProto* vncCli = nullptr;

    // Asks the loop to stop and returns at once. The flag is looked at only at the top of the loop, so
    // a pass and its sleep that are under way complete first (a wait for pushed updates is cut short).
    // A suspended thread ends without another pass. (Not QThread::terminate(), which kills the thread.)
    void Terminate();
    // Ends a wait for pushed updates: the next pass starts at once. Any thread may call it.
    void Wake();
    bool Terminated() const { return bTerminated.load(); }

    // The pause gate. After Suspend() returns no new pass starts, and no update request is sent until
    // Resume(). A pass whose update step has already run when Suspend() is called still gets its
    // repaint; called from the main thread, no step can be running at that moment. The pass after
    // Resume() starts at once and is timed on its own.
    void Suspend();
    void Resume();
    bool Suspended() const;

    // Whether the thread object deletes itself once the worker has finished and Ended has been emitted.
    bool FreeOnTerminate() const { return bFreeOnTerminate; }
    void SetFreeOnTerminate(bool value) { bFreeOnTerminate = value; }

    // For an owner that is going away (window destructor, application exit): stops the thread without
    // waiting for its sleep, lets any step the worker is waiting for return without touching the
    // engine, and waits until the worker has finished. Then emits Ended (unless already emitted) and,
    // for a free-on-terminate thread, deletes the object before returning. Call it on the main thread;
    // it delivers only this thread's own queued steps, no other events.
    void StopAndWait();

    // An error that escaped a step and ended the thread; null otherwise.
    std::exception_ptr FatalException() const { return FFatalException; }

    // The longest wait for pushed updates when nothing else is due. Every reason for a pass wakes the
    // wait (the socket, Wake() for stop, resume and bytes pulled in elsewhere), so this is only a safety
    // net; each pass of an idle connection wakes the main thread as well.
    static constexpr int MaxPushedWaitMS = 10'000;

    // The pause after a pass that took elapsedNs nanoseconds: what is left of the interval, truncated
    // to whole milliseconds; zero when the pass took the whole interval or longer; never more than the
    // interval, even for an elapsed time below zero.
    static quint32 PauseAfterPassMS(quint32 intervalMS, qint64 elapsedNs);

  signals:
    // The end notice, on the main thread, after the worker has finished: `which` is the thread that ended.
    void Ended(TFrameUpdateThrd* which);

  protected:
    void run() override { Execute(); }

  private:
    enum class TStepResult { Ran, Skipped, Raised };
    enum class TGateResult { Open, Reopened, Stopped };

    // The worker's loop.
    void Execute();
    // Waits at the pause gate, then runs the update step and the repaint step on the main thread, in one
    // visit. Restarts `clock` when the gate held the thread. False when the thread must end now.
    bool RunPass(bool bFull, QElapsedTimer& clock);
    TGateResult WaitWhileSuspended();
    // Sleeps ms milliseconds unless StopAndWait cuts it short.
    void Pause(quint32 ms);
    // While updates are pushed: waits for the socket, Wake() or the due repaint, as the last pass left
    // things.
    void WaitForPushedUpdates();
    // Runs step on the main thread and waits for it. A step that finds the thread being abandoned by
    // StopAndWait is skipped; an error it raises is kept in FFatalException.
    TStepResult Synchronize(const std::function<void()>& step);

    // The steps, run on the main thread.
    void FullUpdateFrameBuffer();
    void UpdateFrameBuffer();
    void RenderFrameBuffer();
    // With pushed updates: repaints what was drawn once the frame interval since the last repaint has
    // passed, and records the outcome of the pass for the wait.
    void RenderPushedUpdates();

    // The queued end of the worker, on the main thread: the end notice and the self-release.
    void HandleFinished();
    void Abandon();
    void JoinAbandoned();

    // Lives on the main thread (the creating thread); the worker's steps are queued to it.
    QObject stepRunner;

    std::atomic<bool> bTerminated{false};
    // Set by StopAndWait and the destructor: steps return without touching the engine, sleeps end.
    std::atomic<bool> bAbandoned{false};
    bool bFreeOnTerminate = false;
    bool bEndNoticeSent = false;
    std::exception_ptr FFatalException;

    // What the last pass left for the worker, written on the main thread inside the step and read after
    // it: whether updates are pushed, whether handled bytes wait, the socket, when a repaint is due
    // (-1: none owed).
    struct TPassOutcome {
        bool bPushed = false;
        bool bInputPending = false;
        int iSocket = -1;
        int iRepaintDueMS = -1;
    } FPass;
    // Paces the repaints of pushed updates; main thread only.
    TRepaintPacer FRepaintPacer;
    QElapsedTimer FRepaintClock;
    // Wake(): an eventfd the wait polls beside the socket.
    int iWakeFd = -1;

    mutable QMutex gateMutex;
    QWaitCondition gateChanged;
    bool bSuspended = false;
};
