// The frame-pacing thread against a real engine connected over loopback to the scripted RFB server.
//
// The server records every byte the engine sends, so each pass shows up as one FramebufferUpdateRequest;
// the panel is a probe object that observes the engine's framebuffer, which the repaint step renders; it
// timestamps every pass on the main thread. The main thread runs its event loop only inside
// SpinUntil/SpinFor, as a window's event loop would.
#include "engine/FrameUpdateThrd.h"
#include "engine/VNCProto.h"
#include "tests/fakeserver/FakeRfbServer.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/fakeserver/RfbPseudo.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegion>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

using fakerfb::Bytes;

constexpr int DesktopWidth = 64;
constexpr int DesktopHeight = 48;
constexpr int RequestSize = 10;
// Generous bounds for waits that normally end within milliseconds.
constexpr int EventTimeoutMS = 5000;
// How late the main thread may run a step on a loaded machine. Passes are timed where their repaint
// step runs, so each timestamp carries this delay; sums of spacings carry only that of their first pass.
constexpr double LatencySlackMS = 25.0;
// For the checks at one frame a second, where a missing pause would be off by a whole second.
constexpr double LongLatencySlackMS = 100.0;

bool OnMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs the main thread's event loop until done() holds or timeoutMs passes.
bool SpinUntil(const std::function<bool()>& done, int timeoutMs = EventTimeoutMS) {
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    QTimer tick; // wakes the loop so that conditions outside it (the server) are seen
    tick.start(1);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void SpinFor(int ms) {
    SpinUntil([] { return false; }, ms);
}

// Stands in for the window: the panel that observes the engine's framebuffer, which the repaint step
// renders, and the receiver of the end notice.
class Probe : public QObject, public TFrameBufferObserver {
    Q_OBJECT

  public:
    Probe() { clock.start(); }

    QElapsedTimer clock;
    std::vector<double> renderMS;  // when each repaint step ran
    std::vector<QRegion> repaints; // what each repaint step asked to repaint
    bool bRendersOnMain = true;
    std::function<void(size_t renderCount)> onRender;
    std::vector<TFrameUpdateThrd*> ended;
    bool bEndedOnMain = true;

    size_t Renders() const { return renderMS.size(); }
    double NowMS() const { return double(clock.nsecsElapsed()) / 1e6; }

    void FrameBufferChanged(const QRegion& changed) override {
        renderMS.push_back(NowMS());
        repaints.push_back(changed);
        bRendersOnMain = bRendersOnMain && OnMainThread();
        if (onRender) onRender(renderMS.size());
    }
  public slots:
    void OnEnded(TFrameUpdateThrd* which) {
        ended.push_back(which);
        bEndedOnMain = bEndedOnMain && OnMainThread();
    }
};

struct Request {
    bool bIncremental;
    int x, y, w, h;
};

// The engine, fully set up against the scripted server as the window leaves it after a connect.
class Session {
  public:
    fakerfb::FakeRfbServer server;
    TVNCProto engine;
    size_t requestStart = 0; // where the client's update requests begin in server.received()
    qint64 sentAtStart = 0;  // the engine's own count at that point

    void Connect() {
        fakerfb::HandshakeOptions options;
        options.serverInit.width = DesktopWidth;
        options.serverInit.height = DesktopHeight;
        const size_t handshakeBytes = server.scriptHandshake(options);
        ASSERT_TRUE(engine.Connect(QStringLiteral("127.0.0.1"), server.port()));
        const qint64 beforeEncodings = engine.BytesSent();
        ASSERT_TRUE(engine.SetEncodings());
        ASSERT_TRUE(engine.Connected());
        sentAtStart = engine.BytesSent();
        requestStart = handshakeBytes + size_t(sentAtStart - beforeEncodings);
        ASSERT_TRUE(server.waitReceived(requestStart, EventTimeoutMS));
    }

    qint64 SentSinceStart() const { return engine.BytesSent() - sentAtStart; }

    // Waits until the server has seen everything the engine sent, then parses it: nothing but
    // FramebufferUpdateRequests may follow the set-up.
    std::vector<Request> Requests() {
        EXPECT_TRUE(server.waitReceived(requestStart + size_t(SentSinceStart()), EventTimeoutMS));
        const Bytes sent = server.receivedFrom(requestStart);
        EXPECT_EQ(sent.size() % RequestSize, 0u);
        std::vector<Request> requests;
        for (size_t at = 0; at + RequestSize <= sent.size(); at += RequestSize) {
            const uint8_t* m = &sent[at];
            EXPECT_EQ(m[0], 3) << "message " << requests.size() << " is not an update request";
            requests.push_back(
                {m[1] != 0, m[2] << 8 | m[3], m[4] << 8 | m[5], m[6] << 8 | m[7], m[8] << 8 | m[9]});
        }
        return requests;
    }
};

class FrameUpdateThrdTest : public ::testing::Test {
  protected:
    Session session;
    Probe probe;
    QPointer<TFrameUpdateThrd> thrd;

    // Configures and starts a thread as the window does after a connect.
    TFrameUpdateThrd* Start(quint32 intervalMS, TVNCProto* engine = nullptr, bool bFreeOnTerminate = true) {
        auto* t = new TFrameUpdateThrd;
        t->SetFreeOnTerminate(bFreeOnTerminate);
        QObject::connect(t, &TFrameUpdateThrd::Ended, &probe, &Probe::OnEnded);
        t->vncCli = engine ? engine : &session.engine;
        t->vncCli->FrameBuffer().SetObserver(&probe);
        t->iTargetFrameIntervalMS = intervalMS;
        thrd = t;
        t->start();
        return t;
    }

    bool WaitEnded() {
        return SpinUntil([&] { return !probe.ended.empty(); });
    }

    // Ended has arrived once, on the main thread, naming `which`; then the thread freed itself.
    void ExpectEndedAndFreed(TFrameUpdateThrd* which) {
        ASSERT_TRUE(WaitEnded());
        ASSERT_EQ(probe.ended.size(), 1u);
        EXPECT_EQ(probe.ended[0], which);
        EXPECT_TRUE(probe.bEndedOnMain);
        EXPECT_TRUE(SpinUntil([&] { return thrd.isNull(); })) << "a free-on-terminate thread was not freed";
    }

    void TearDown() override {
        // A failed test may leave the thread running; the engine must outlive it.
        if (thrd) thrd->StopAndWait();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(probe.bRendersOnMain) << "a repaint step ran off the main thread";
    }
};

TEST(FrameUpdateThrdPause, IsWhatIsLeftOfTheIntervalInWholeMilliseconds) {
    struct Case {
        quint32 interval;
        qint64 elapsedNs;
        quint32 pause;
    } const cases[] = {
        {50, 0, 50},            // an instant pass sleeps the whole interval
        {50, 300'000, 49},      // 49.7 ms left: truncated
        {50, 49'999'999, 0},    // less than a millisecond left
        {50, 50'000'000, 0},    // the pass took the interval: no pause
        {50, 80'000'000, 0},    // longer: no pause, and nothing made up later
        {1000, 1'000'000, 999}, //
        {20, -5'000'000, 20},   // a clock that went back never lengthens the pause
        {0, 0, 0},              //
        {4'294'967'295u, 0, 4'294'967'295u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TFrameUpdateThrd::PauseAfterPassMS(c.interval, c.elapsedNs), c.pause)
            << c.interval << " ms interval, " << c.elapsedNs << " ns elapsed";
}

// The repaints of pushed updates at a 20 ms interval, as updates arrive: the first at once, then one
// per interval on average, with room for a second right after a gap, never a third.
TEST(FrameUpdateThrdRepaintPacer, AllowsOneIntervalOnAverageAndOneMoreAfterAGap) {
    struct Step {
        qint64 nowMS;
        bool bRepaint;
        qint64 waitMS; // after a refusal
    } const steps[] = {
        {1000, true, 0},   // the first repaint is never held back
        {1005, false, 15}, // too soon after it
        {1020, true, 0},   // one interval later
        {1100, true, 0},   // after a gap of four intervals: two in hand (never more)...
        {1101, true, 0},   // ...so the next one comes at once as well
        {1102, false, 18}, // but not a third
        {1121, true, 0},   //
        {1131, false, 9},  //
        {1090, false, 19}, // a clock that went back brings no credit
    };
    TRepaintPacer pacer;
    for (const Step& s : steps) {
        EXPECT_EQ(pacer.TryRepaint(s.nowMS, 20), s.bRepaint) << "at " << s.nowMS;
        if (!s.bRepaint) {
            EXPECT_EQ(pacer.WaitMS(s.nowMS, 20), s.waitMS) << "at " << s.nowMS;
        }
    }
}

// While frames come as fast as the cap, a repaint that may answer the user's click or key is not held
// back; it takes what credit there is, and the frames after it keep the cap.
TEST(FrameUpdateThrdRepaintPacer, AnswersToTheUserAreNeverHeldBack) {
    struct Step {
        qint64 nowMS;
        bool bAnswer;
        bool bRepaint;
    } const steps[] = {
        {1000, false, true},  // the first repaint; the bucket is empty after it
        {1005, false, false}, // too soon for a frame...
        {1005, true, true},   // ...but not for an answer
        {1010, false, false}, // it took the credit that had come since: the next frame waits
        {1025, false, true},  // one interval after the answer
        {1100, true, true},   // an answer with credit in hand is counted as any repaint
        {1101, false, true},  // so one more is left of the two
        {1102, false, false},
    };
    TRepaintPacer pacer;
    for (const Step& s : steps)
        EXPECT_EQ(pacer.TryRepaint(s.nowMS, 20, s.bAnswer), s.bRepaint) << "at " << s.nowMS;
}

TEST(FrameUpdateThrdRepaintPacer, AnswerWindowFollowsTheRoundTrip) {
    const struct {
        int roundTripMS;
        qint64 windowMS;
    } cases[] = {{-1, 500}, {0, 200}, {40, 200}, {100, 300}, {450, 1000}, {5000, 1000}};
    for (const auto& c : cases)
        EXPECT_EQ(TRepaintPacer::AnswerWindowMS(c.roundTripMS), c.windowMS) << c.roundTripMS << " ms";
}

// Passes over one second at 20 and 50 frames per second: one request each, spaced an interval apart.
class FrameUpdateThrdRate : public FrameUpdateThrdTest, public ::testing::WithParamInterface<int> {};

TEST_P(FrameUpdateThrdRate, KeepsPassesOneIntervalApart) {
    const int fps = GetParam();
    const quint32 interval = 1000 / fps;
    ASSERT_NO_FATAL_FAILURE(session.Connect());
    TFrameUpdateThrd* t = Start(interval);

    // The window starts with the first pass of the loop (the second render).
    ASSERT_TRUE(SpinUntil([&] { return probe.Renders() >= 2; }));
    const double windowStart = probe.renderMS[1];
    SpinUntil([&] { return probe.NowMS() >= windowStart + 1000.0; }, 3000);
    t->Terminate();
    ASSERT_NO_FATAL_FAILURE(ExpectEndedAndFreed(t));

    const std::vector<Request> requests = session.Requests();
    ASSERT_EQ(requests.size(), probe.Renders()) << "each pass sends exactly one request and one repaint";
    EXPECT_FALSE(requests[0].bIncremental);
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].bIncremental, i > 0) << "request " << i;
        EXPECT_EQ(requests[i].x, 0);
        EXPECT_EQ(requests[i].y, 0);
        EXPECT_EQ(requests[i].w, DesktopWidth);
        EXPECT_EQ(requests[i].h, DesktopHeight);
    }

    const std::vector<double>& at = probe.renderMS;
    const auto inWindow = std::count_if(
        at.begin(), at.end(), [&](double ms) { return ms >= windowStart && ms < windowStart + 1000.0; });
    // Pauses are truncated to whole milliseconds, so a pass may come up to 1 ms early, never more.
    const auto most = long(std::ceil((1000.0 + LatencySlackMS) / (interval - 1)));
    EXPECT_LE(inWindow, most) << fps << " fps";
    // Late steps on a busy machine lower the count; a pause taken twice or too long would halve it.
    EXPECT_GT(inWindow, fps / 2) << fps << " fps";

    // Over all loop passes the spacings add up to at least (interval - 1) each; only the delay of the
    // first measured step can shorten the sum. Single spacings are not bounded: a step the main thread
    // ran late makes its pass long, and the next one then rightly follows at once.
    const size_t last = at.size() - 1;
    EXPECT_GE(at[last] - at[1], double(last - 1) * (interval - 1) - LatencySlackMS);
}

INSTANTIATE_TEST_SUITE_P(TargetFPS, FrameUpdateThrdRate, ::testing::Values(20, 50));

// A pass that takes longer than the interval is followed at once; the lost time is not made up by the
// short pass after it, which sleeps only its own remainder.
TEST_F(FrameUpdateThrdTest, ALongPassIsFollowedAtOnceWithoutMakingUpTime) {
    ASSERT_NO_FATAL_FAILURE(session.Connect());
    // A long interval, so that a wrong pause stands far out of any delay of the main thread; the slow
    // pass nearly spans two intervals, so that time made up would leave almost no gap after the next.
    constexpr quint32 Interval = 250;
    constexpr size_t SlowRender = 2; // the first pass of the loop
    constexpr int SlowMS = 475;
    probe.onRender = [](size_t count) {
        if (count == SlowRender) QThread::msleep(SlowMS); // a long repaint step on the main thread
    };
    TFrameUpdateThrd* t = Start(Interval);
    ASSERT_TRUE(SpinUntil([&] { return probe.Renders() >= SlowRender + 2; }));
    t->Terminate();
    ASSERT_NO_FATAL_FAILURE(ExpectEndedAndFreed(t));

    const std::vector<double>& at = probe.renderMS;
    const double afterSlow = at[SlowRender] - at[SlowRender - 1];
    EXPECT_GE(afterSlow, SlowMS);
    EXPECT_LT(afterSlow, SlowMS + Interval / 2) << "the long pass was followed by a pause";
    EXPECT_GE(at[SlowRender + 1] - at[SlowRender], Interval / 2) << "lost time was made up";
}

// At 1 fps the first loop pass follows the first full pass at once; the next one an interval later.
// A stop asked for during the sleep lets the sleep complete and sends nothing more.
TEST_F(FrameUpdateThrdTest, OneFrameASecondAndAStopDuringTheSleep) {
    ASSERT_NO_FATAL_FAILURE(session.Connect());
    TFrameUpdateThrd* t = Start(1000);

    ASSERT_TRUE(SpinUntil([&] { return probe.Renders() >= 3; }));
    t->Terminate(); // the worker is now sleeping for about a second
    ASSERT_NO_FATAL_FAILURE(ExpectEndedAndFreed(t));
    const double endedAt = probe.NowMS();

    EXPECT_EQ(probe.Renders(), 3u);
    const std::vector<Request> requests = session.Requests();
    ASSERT_EQ(requests.size(), 3u) << "no request after the stop";
    EXPECT_FALSE(requests[0].bIncremental);
    EXPECT_TRUE(requests[1].bIncremental);
    EXPECT_TRUE(requests[2].bIncremental);

    const std::vector<double>& at = probe.renderMS;
    EXPECT_LT(at[1] - at[0], 500.0) << "no pause between the first full pass and the loop";
    EXPECT_GE(at[2] - at[1], 999.0 - LongLatencySlackMS);
    EXPECT_GE(endedAt - at[2], 999.0 - LongLatencySlackMS) << "the sleep was cut short by Terminate";
}

// A refresh asked for before the start is dropped (the first pass is full anyway); one asked for while
// running makes exactly the next pass full.
TEST_F(FrameUpdateThrdTest, RefreshGivesExactlyTheNextPassAFullRequest) {
    ASSERT_NO_FATAL_FAILURE(session.Connect());
    constexpr size_t RefreshAfterRender = 4;
    TFrameUpdateThrd* t = nullptr;
    // Set between two steps on the main thread, as the settings dialog does.
    probe.onRender = [&](size_t count) {
        if (count == RefreshAfterRender) t->bRefresh = true;
    };
    t = Start(20);
    t->bRefresh = true; // before the worker has reached its first step

    ASSERT_TRUE(SpinUntil([&] { return probe.Renders() >= RefreshAfterRender + 4; }));
    EXPECT_FALSE(t->bRefresh);
    t->Terminate();
    ASSERT_NO_FATAL_FAILURE(ExpectEndedAndFreed(t));

    const std::vector<Request> requests = session.Requests();
    ASSERT_GE(requests.size(), RefreshAfterRender + 4);
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].bIncremental, i != 0 && i != RefreshAfterRender) << "request " << i;
}

// Each pass asks the panel to repaint what was drawn since the pass before: the whole new framebuffer
// first, nothing on an idle desktop, and then exactly the rectangle of a small update.
TEST_F(FrameUpdateThrdTest, EachPassAsksToRepaintOnlyWhatWasDrawnSinceThePassBefore) {
    ASSERT_NO_FATAL_FAILURE(session.Connect());
    const QRect typed(5, 6, 7, 3);
    constexpr size_t SendAfterRender = 4;
    probe.onRender = [&](size_t count) {
        if (count == SendAfterRender)
            session.server.send(fakerfb::UpdateBuilder()
                                    .raw(uint16_t(typed.x()), uint16_t(typed.y()), uint16_t(typed.width()),
                                         uint16_t(typed.height()),
                                         Bytes(size_t(typed.width() * typed.height()) * 4, 0x7F))
                                    .build());
    };
    TFrameUpdateThrd* t = Start(20);
    const auto changedAt = [&] {
        for (size_t i = SendAfterRender; i < probe.repaints.size(); ++i)
            if (!probe.repaints[i].isEmpty()) return i;
        return size_t(0);
    };
    ASSERT_TRUE(SpinUntil([&] { return changedAt() != 0 && probe.Renders() > changedAt() + 2; }));
    t->Terminate();
    ASSERT_NO_FATAL_FAILURE(ExpectEndedAndFreed(t));

    const std::vector<QRegion>& asked = probe.repaints;
    EXPECT_EQ(asked[0], QRegion(0, 0, DesktopWidth, DesktopHeight)) << "the new framebuffer";
    const size_t changed = changedAt();
    for (size_t i = 1; i < asked.size(); ++i) {
        if (i == changed) continue;
        EXPECT_TRUE(asked[i].isEmpty()) << "idle pass " << i << " asked for a repaint";
    }

    EXPECT_EQ(asked[changed], QRegion(typed));
}

// The first full update fails: the thread still asks for its one repaint, then ends without a
// second pass, and the end notice names it.
TEST_F(FrameUpdateThrdTest, AFailingFirstUpdateEndsTheThreadAfterOneRepaint) {
    struct Case {
        const char* name;
        std::function<void(fakerfb::FakeRfbServer&)> script;
    } const cases[] = {
        {"message of an unknown type", [](fakerfb::FakeRfbServer& s) { s.send({0xFF}); }},
        {"update cut off by a close",
         [](fakerfb::FakeRfbServer& s) {
             s.send({0, 0, 0, 1}); // FramebufferUpdate with one rectangle, which never comes
             s.close();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session failing;
        ASSERT_NO_FATAL_FAILURE(failing.Connect());
        c.script(failing.server);
        ASSERT_TRUE(failing.server.waitScriptIdle(EventTimeoutMS));
        probe.renderMS.clear();
        probe.ended.clear();

        TFrameUpdateThrd* t = Start(20, &failing.engine);
        ASSERT_NO_FATAL_FAILURE(ExpectEndedAndFreed(t));
        EXPECT_EQ(probe.Renders(), 1u);
        const std::vector<Request> requests = failing.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_FALSE(requests[0].bIncremental);
    }
}

// An engine that is not connected when the thread starts: it ends at once and sends nothing.
TEST_F(FrameUpdateThrdTest, AnEngineNotConnectedAtStartEndsTheThreadAtOnce) {
    {
        SCOPED_TRACE("never connected");
        TVNCProto idle;
        TFrameUpdateThrd* t = Start(20, &idle);
        ASSERT_NO_FATAL_FAILURE(ExpectEndedAndFreed(t));
        EXPECT_EQ(idle.BytesSent(), 0);
    }
    {
        SCOPED_TRACE("server closed after the set-up");
        ASSERT_NO_FATAL_FAILURE(session.Connect());
        session.server.close();
        ASSERT_TRUE(session.server.waitScriptIdle(EventTimeoutMS));
        probe.ended.clear();
        TFrameUpdateThrd* t = Start(20);
        ASSERT_NO_FATAL_FAILURE(ExpectEndedAndFreed(t));
        EXPECT_TRUE(session.Requests().empty());
    }
    EXPECT_EQ(probe.Renders(), 0u);
}

// While suspended no request is sent, also when the worker had already passed the gate and queued its
// update step before Suspend() was called. Resume continues; Terminate releases a suspended thread.
TEST_F(FrameUpdateThrdTest, SuspendHoldsEveryRequestUntilResume) {
    ASSERT_NO_FATAL_FAILURE(session.Connect());
    TFrameUpdateThrd* t = Start(20);
    ASSERT_TRUE(SpinUntil([&] { return probe.Renders() >= 3; }));

    // Keep the main thread busy for longer than a pause: the worker queues its next update step.
    QThread::msleep(60);
    t->Suspend();
    const qint64 sentAtSuspend = session.engine.BytesSent();
    const size_t rendersAtSuspend = probe.Renders();
    SpinFor(250);
    EXPECT_EQ(session.engine.BytesSent(), sentAtSuspend) << "an update request was sent while suspended";
    EXPECT_LE(probe.Renders(), rendersAtSuspend + 1) << "more than the repaint of a pass under way";
    EXPECT_TRUE(t->Suspended());

    t->Resume();
    const size_t rendersAtResume = probe.Renders();
    ASSERT_TRUE(SpinUntil([&] { return probe.Renders() >= rendersAtResume + 3; }));
    EXPECT_GT(session.engine.BytesSent(), sentAtSuspend);

    t->Suspend();
    const qint64 sentAtSecondSuspend = session.engine.BytesSent();
    t->Terminate();
    ASSERT_NO_FATAL_FAILURE(ExpectEndedAndFreed(t));
    EXPECT_EQ(session.engine.BytesSent(), sentAtSecondSuspend);

    const std::vector<Request> requests = session.Requests();
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_TRUE(requests[i].bIncremental) << "request " << i;
}

// The notice of a thread the window has already replaced leaves the newer thread's reference alone.
TEST_F(FrameUpdateThrdTest, TheEndNoticeNamesTheThreadThatEnded) {
    ASSERT_NO_FATAL_FAILURE(session.Connect());
    TFrameUpdateThrd* FrameUpd = nullptr;
    // The window's FrameUpdTerminated.
    auto onEnded = [&](TFrameUpdateThrd* which) {
        if (FrameUpd == which) FrameUpd = nullptr;
    };

    TVNCProto idle; // the old thread ends at once
    TFrameUpdateThrd* old = Start(20, &idle);
    QObject::connect(old, &TFrameUpdateThrd::Ended, &probe, onEnded);
    FrameUpd = old;
    old->Terminate();
    TFrameUpdateThrd* newer = Start(20);
    QObject::connect(newer, &TFrameUpdateThrd::Ended, &probe, onEnded);
    FrameUpd = newer;

    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(probe.ended[0], old);
    EXPECT_EQ(FrameUpd, newer);

    ASSERT_TRUE(SpinUntil([&] { return probe.Renders() >= 2; }));
    newer->Terminate();
    ASSERT_TRUE(SpinUntil([&] { return probe.ended.size() == 2; }));
    EXPECT_EQ(probe.ended[1], newer);
    EXPECT_EQ(FrameUpd, nullptr);
}

// An error raised inside a step ends the thread like a failed update; the error is kept.
TEST_F(FrameUpdateThrdTest, AnErrorInAStepEndsTheThread) {
    ASSERT_NO_FATAL_FAILURE(session.Connect());
    probe.onRender = [](size_t) { throw std::runtime_error("paint failed"); };
    TFrameUpdateThrd* t = Start(20, nullptr, false);
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(probe.ended[0], t);
    EXPECT_EQ(probe.Renders(), 1u);
    EXPECT_EQ(session.Requests().size(), 1u);
    ASSERT_TRUE(t->FatalException());
    EXPECT_THROW(std::rethrow_exception(t->FatalException()), std::runtime_error);
    delete t;
}

// An owner going away while the worker waits for a step queued to the busy main thread: StopAndWait
// neither deadlocks nor lets the queued step reach the engine, gives the end notice and frees the
// thread before it returns, so the engine can go right after.
TEST_F(FrameUpdateThrdTest, StopAndWaitWithAStepQueuedSkipsItAndFreesTheThread) {
    auto owned = std::make_unique<Session>();
    ASSERT_NO_FATAL_FAILURE(owned->Connect());
    TFrameUpdateThrd* t = Start(20, &owned->engine);
    ASSERT_TRUE(SpinUntil([&] { return probe.Renders() >= 2; }));

    QThread::msleep(60); // the worker queues its next update step and waits for it
    const qint64 sentBefore = owned->engine.BytesSent();
    const size_t rendersBefore = probe.Renders();
    t->StopAndWait();
    EXPECT_TRUE(thrd.isNull()) << "StopAndWait returned before the thread freed itself";
    ASSERT_EQ(probe.ended.size(), 1u);
    EXPECT_EQ(probe.ended[0], t);
    EXPECT_EQ(owned->engine.BytesSent(), sentBefore);
    EXPECT_EQ(probe.Renders(), rendersBefore);

    owned.reset(); // the engine goes; nothing queued may touch it any more
    SpinFor(50);
    EXPECT_EQ(probe.ended.size(), 1u) << "the queued end gave a second notice";
}

// StopAndWait does not sit out a long sleep, and deleting a thread that still runs joins it.
TEST_F(FrameUpdateThrdTest, StopAndWaitCutsTheSleepShortAndDeletingARunningThreadJoinsIt) {
    ASSERT_NO_FATAL_FAILURE(session.Connect());
    TFrameUpdateThrd* t = Start(1000);
    ASSERT_TRUE(SpinUntil([&] { return probe.Renders() >= 2; })); // now in a one-second sleep
    t->StopAndWait();
    EXPECT_LT(probe.NowMS() - probe.renderMS[1], 900.0) << "StopAndWait sat out the sleep";
    EXPECT_TRUE(thrd.isNull());

    probe.ended.clear();
    t = Start(20, nullptr, false);
    ASSERT_TRUE(SpinUntil([&] { return probe.Renders() >= 5; }));
    QThread::msleep(60);
    const qint64 sentBefore = session.engine.BytesSent();
    delete t;
    EXPECT_EQ(session.engine.BytesSent(), sentBefore);
    SpinFor(50);
    EXPECT_TRUE(probe.ended.empty()) << "a deleted thread gave an end notice";
}

// While the server pushes updates the thread waits on the socket, not for the frame interval (a minute
// here): each update is handled as it arrives. The interval only spaces the repaints, and what was drawn
// between two of them is repainted as one area. No update request goes out but the first.
TEST_F(FrameUpdateThrdTest, PushedUpdatesAreHandledAsTheyArriveAndRepaintedTogether) {
    session.engine.Options().ContinuousUpdates = true;
    ASSERT_NO_FATAL_FAILURE(session.Connect());
    // The server's answer is there before the first pass, which so ends in the wait for pushed updates.
    session.server.send(fakerfb::endOfContinuousUpdates());
    ASSERT_TRUE(SpinUntil([&] { return session.engine.Connected() && session.engine.InputPending(); }));
    TFrameUpdateThrd* t = Start(60'000);
    ASSERT_TRUE(SpinUntil([&] { return probe.Renders() == 1 && session.engine.ContinuousUpdatesActive(); }));

    const fakerfb::PixelFormat format = fakerfb::PixelFormat::viewerTrueColour();
    const QRect drawn[] = {{0, 0, 2, 2}, {10, 12, 3, 1}};
    for (size_t i = 0; i < std::size(drawn); ++i) {
        const QRect& r = drawn[i];
        fakerfb::RgbImage img(r.width(), r.height());
        session.server.send(fakerfb::UpdateBuilder()
                                .raw(uint16_t(r.x()), uint16_t(r.y()), uint16_t(r.width()),
                                     uint16_t(r.height()),
                                     fakerfb::packPixels(format, img, fakerfb::fullRect(img)))
                                .build());
        ASSERT_TRUE(SpinUntil([&] { return session.engine.FramesReceived() == qint64(i) + 1; }))
            << "pushed update " << i << " was not handled while the thread sat in its frame interval";
        EXPECT_EQ(probe.Renders(), 1u) << "a repaint came before its interval";
    }

    t->iTargetFrameIntervalMS = 1;
    t->Wake();
    ASSERT_TRUE(SpinUntil([&] { return probe.Renders() == 2; }));
    EXPECT_EQ(probe.repaints[1], QRegion(drawn[0]) + QRegion(drawn[1]));

    t->Terminate();
    ASSERT_NO_FATAL_FAILURE(ExpectEndedAndFreed(t));
    const fakerfb::Bytes sent = session.server.receivedFrom(session.requestStart);
    ASSERT_EQ(sent.size(), 20u);
    EXPECT_EQ(sent[0], 3);
    EXPECT_EQ(fakerfb::Bytes(sent.begin() + 10, sent.end()),
              fakerfb::enableContinuousUpdates(true, 0, 0, DesktopWidth, DesktopHeight));
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

#include "FrameUpdateThrdTest.moc"
