#include "engine/FrameUpdateThrd.h"

#include "engine/VNCProto.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QPointer>

#include <algorithm>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
// How often StopAndWait hands the worker's queued steps over while it waits.
constexpr int StepPollMS = 2;
constexpr qint64 NsPerMS = 1'000'000;
} // namespace

TFrameUpdateThrd::TFrameUpdateThrd(QObject* parent) : QThread(parent) {
    // `finished` is emitted on the worker; the queued connection brings the end to the main thread.
    connect(this, &QThread::finished, this, &TFrameUpdateThrd::HandleFinished, Qt::QueuedConnection);
    iWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TFrameUpdateThrd::~TFrameUpdateThrd() {
    // QThread aborts the process when it is destroyed while running; join instead, and keep the steps
    // away from an engine whose owner is most likely being destroyed as well.
    if (isRunning()) {
        Abandon();
        JoinAbandoned();
    }
    if (iWakeFd >= 0) ::close(iWakeFd);
}

void TFrameUpdateThrd::Terminate() {
    bTerminated = true;
    Wake();
    // Only a thread held at the pause gate is woken; a sleeping one finishes its sleep.
    QMutexLocker lock(&gateMutex);
    gateChanged.wakeAll();
}

void TFrameUpdateThrd::Wake() {
    const quint64 one = 1;
    // A full counter already wakes the waiter: nothing is lost when the write fails.
    if (iWakeFd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(iWakeFd, &one, sizeof one);
    }
}

void TFrameUpdateThrd::Suspend() {
    QMutexLocker lock(&gateMutex);
    bSuspended = true;
}

void TFrameUpdateThrd::Resume() {
    QMutexLocker lock(&gateMutex);
    bSuspended = false;
    gateChanged.wakeAll();
    Wake();
}

bool TFrameUpdateThrd::Suspended() const {
    QMutexLocker lock(&gateMutex);
    return bSuspended;
}

void TFrameUpdateThrd::StopAndWait() {
    Abandon();
    JoinAbandoned();
    QPointer<TFrameUpdateThrd> self(this);
    // The queued end may not have been delivered yet; give the notice now, once.
    if (isFinished()) HandleFinished();
    if (self && bFreeOnTerminate) delete this;
}

quint32 TFrameUpdateThrd::PauseAfterPassMS(quint32 intervalMS, qint64 elapsedNs) {
    const qint64 leftNs = qint64(intervalMS) * NsPerMS - std::max<qint64>(elapsedNs, 0);
    return leftNs > 0 ? quint32(leftNs / NsPerMS) : 0;
}

void TFrameUpdateThrd::Execute() {
    bool bConnected = false;
    // Even this test runs on the main thread: it pulls waiting bytes into the engine's buffer.
    const TStepResult tested = Synchronize([&] { bConnected = vncCli != nullptr && vncCli->Connected(); });
    if (tested != TStepResult::Ran || !bConnected) return;

    // The first pass is a full update anyway.
    bRefresh = false;
    QElapsedTimer clock;
    if (!RunPass(true, clock)) return;
    clock.start();

    while (!Terminated()) {
        if (!RunPass(false, clock)) return;
        if (FPass.bPushed)
            WaitForPushedUpdates();
        else
            Pause(PauseAfterPassMS(iTargetFrameIntervalMS.load(), clock.nsecsElapsed()));
        // Taken after the pause, so the next measurement covers only the next pass's own work.
        clock.start();
    }
}

bool TFrameUpdateThrd::RunPass(bool bFull, QElapsedTimer& clock) {
    bool bUpdated = false;
    while (!bUpdated) {
        switch (WaitWhileSuspended()) {
        case TGateResult::Stopped:
            return false;
        case TGateResult::Reopened:
            clock.start(); // the time spent suspended is not part of the pass
            break;
        case TGateResult::Open:
            break;
        }
        const TStepResult result = Synchronize([&] {
            // Suspend() may have been called on the main thread after the worker passed the gate and
            // before this step was reached: the gate is checked again where the caller runs.
            if (Suspended()) return;
            bUpdated = true;
            if (bFull || bRefresh.exchange(false))
                FullUpdateFrameBuffer();
            else
                UpdateFrameBuffer();
            // The repaint follows in the same visit to the main thread, also when the update has just
            // terminated the thread: one hand-over per pass instead of two halves the wake-ups that an
            // idle connection costs, 50 times a second.
            FPass = {};
            if (vncCli->ContinuousUpdatesActive())
                RenderPushedUpdates();
            else
                RenderFrameBuffer();
        });
        if (result != TStepResult::Ran) return false;
    }
    return true;
}

TFrameUpdateThrd::TGateResult TFrameUpdateThrd::WaitWhileSuspended() {
    QMutexLocker lock(&gateMutex);
    bool bHeld = false;
    while (bSuspended && !bTerminated && !bAbandoned) {
        bHeld = true;
        gateChanged.wait(&gateMutex);
    }
    if (bAbandoned || (bHeld && bTerminated)) return TGateResult::Stopped;
    return bHeld ? TGateResult::Reopened : TGateResult::Open;
}

void TFrameUpdateThrd::Pause(quint32 ms) {
    if (ms == 0) return;
    // A timed wait rather than a plain sleep so that StopAndWait need not sit out a whole interval.
    const QDeadlineTimer deadline(qint64(ms), Qt::PreciseTimer);
    QMutexLocker lock(&gateMutex);
    while (!bAbandoned && !deadline.hasExpired())
        gateChanged.wait(&gateMutex, deadline);
}

void TFrameUpdateThrd::WaitForPushedUpdates() {
    if (FPass.bInputPending) return;
    if (FPass.iSocket < 0) {
        // No socket to wait on (a memory transport): the fixed interval.
        Pause(iTargetFrameIntervalMS.load());
        return;
    }
    pollfd fds[2] = {{FPass.iSocket, POLLIN, 0}, {iWakeFd, POLLIN, 0}};
    const int timeoutMS = FPass.iRepaintDueMS >= 0 ? FPass.iRepaintDueMS : MaxPushedWaitMS;
    if (::poll(fds, 2, timeoutMS) > 0 && (fds[1].revents & POLLIN)) {
        quint64 count = 0;
        [[maybe_unused]] const ssize_t read = ::read(iWakeFd, &count, sizeof count);
    }
}

TFrameUpdateThrd::TStepResult TFrameUpdateThrd::Synchronize(const std::function<void()>& step) {
    TStepResult result = TStepResult::Skipped;
    // If the call cannot be delivered at all, `result` stays Skipped and the thread ends.
    QMetaObject::invokeMethod(
        &stepRunner,
        [&] {
            if (bAbandoned) return;
            try {
                step();
                result = TStepResult::Ran;
            } catch (...) {
                // Nothing may leave the main thread's event dispatch; the worker ends instead.
                FFatalException = std::current_exception();
                result = TStepResult::Raised;
            }
        },
        Qt::BlockingQueuedConnection);
    return result;
}

void TFrameUpdateThrd::FullUpdateFrameBuffer() {
    if (!vncCli->UpdateFrameBuffer(0, 0, vncCli->Width(), vncCli->Height(), false)) Terminate();
}

void TFrameUpdateThrd::UpdateFrameBuffer() {
    if (!vncCli->UpdateFrameBuffer(0, 0, vncCli->Width(), vncCli->Height(), true)) Terminate();
}

void TFrameUpdateThrd::RenderFrameBuffer() {
    vncCli->FrameBuffer().Render();
}

void TFrameUpdateThrd::RenderPushedUpdates() {
    FPass.bPushed = true;
    FPass.iSocket = vncCli->Transport().Handle();
    FPass.bInputPending = vncCli->InputPending();
    if (!vncCli->FrameBuffer().HasChanges()) return;
    if (!FRepaintClock.isValid()) FRepaintClock.start();
    const qint64 interval = iTargetFrameIntervalMS.load();
    const qint64 now = FRepaintClock.elapsed();
    const qint64 sinceAction = vncCli->MsSinceUserAction();
    const bool bAnswer =
        sinceAction >= 0 && sinceAction <= TRepaintPacer::AnswerWindowMS(vncCli->RoundTripMS());
    if (!FRepaintPacer.TryRepaint(now, interval, bAnswer)) {
        FPass.iRepaintDueMS = int(std::max<qint64>(1, FRepaintPacer.WaitMS(now, interval)));
        return;
    }
    RenderFrameBuffer();
}

qint64 TRepaintPacer::CreditAt(qint64 nowMS, qint64 intervalMS) const {
    if (iCreditMS < 0) return intervalMS;
    return std::min(iCreditMS + std::max<qint64>(nowMS - iLastMS, 0), Burst * intervalMS);
}

bool TRepaintPacer::TryRepaint(qint64 nowMS, qint64 intervalMS, bool bAnswer) {
    const qint64 credit = CreditAt(nowMS, intervalMS);
    if (credit < intervalMS && !bAnswer) return false;
    iCreditMS = std::max<qint64>(credit - intervalMS, 0);
    iLastMS = nowMS;
    return true;
}

qint64 TRepaintPacer::AnswerWindowMS(int roundTripMS) {
    if (roundTripMS < 0) return 500;
    return std::clamp<qint64>(2 * qint64(roundTripMS) + 100, 200, 1000);
}

qint64 TRepaintPacer::WaitMS(qint64 nowMS, qint64 intervalMS) const {
    return std::max<qint64>(intervalMS - CreditAt(nowMS, intervalMS), 0);
}

void TFrameUpdateThrd::HandleFinished() {
    if (bEndNoticeSent) return;
    bEndNoticeSent = true;
    // `finished` is emitted a little before the worker's last instructions; let them complete.
    wait();
    QPointer<TFrameUpdateThrd> self(this);
    emit Ended(this);
    // A receiver of the notice may have deleted the thread itself.
    if (self && bFreeOnTerminate) deleteLater();
}

void TFrameUpdateThrd::Abandon() {
    bTerminated = true;
    Wake();
    QMutexLocker lock(&gateMutex);
    bAbandoned = true;
    gateChanged.wakeAll();
}

void TFrameUpdateThrd::JoinAbandoned() {
    // The worker may be waiting for a step queued to this (main) thread, which is now waiting for the
    // worker: deliver those steps (they return at once) but no other event, so that nothing else runs
    // in the middle of an owner's destruction.
    if (QThread::currentThread() != stepRunner.thread()) {
        wait();
        return;
    }
    while (!wait(QDeadlineTimer(StepPollMS, Qt::PreciseTimer)))
        QCoreApplication::sendPostedEvents(&stepRunner, QEvent::MetaCall);
}
