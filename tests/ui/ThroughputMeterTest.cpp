#include "ui/ThroughputMeter.h"
#include "engine/FrameUpdateThrd.h"
#include "settings/RegSettings.h"
#include "tests/fakeserver/RfbPseudo.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/frmConnectDlg.h"
#include "ui/frmVNCLogWnd.h"
#include "ui/frmVornVNCWnd.h"
#include "ui_frmConnectDlg.h"
#include "ui_frmVNCLogWnd.h"
#include "ui_frmVornVNCWnd.h"

#include <QLocale>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace fakerfb;
using uitest::WaitUntil;

// The locale's decimal separator, so that the table holds in any locale the tests run under.
QString Dec(const char* number) {
    return QString::fromLatin1(number).replace(QLatin1Char('.'), QLocale::system().decimalPoint());
}

TEST(ThroughputMeter, RatesReadAsBytesKilobytesAndMegabytes) {
    const struct {
        qint32 rate;
        QString text;
    } cases[] = {
        {0, "0 B/s"},
        {-5, "-5 B/s"},
        {1023, "1023 B/s"},
        {1024, Dec("1.0") + " KB/s"},
        {1536, Dec("1.5") + " KB/s"},
        {61439, Dec("60.0") + " KB/s"}, // one decimal, rounded
        {61440, "60 KB/s"},             // whole kilobytes from 60 KB/s
        {1048575, "1023 KB/s"},         // truncated, not rounded
        {1048576, Dec("1.00") + " MB/s"},
        {3 * 1048576 + 524288, Dec("3.50") + " MB/s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetBPSText(c.rate), c.text) << c.rate;
}

TEST(ThroughputMeter, DeltaCountsARestartedCounterFromZero) {
    EXPECT_EQ(CounterDelta(1500, 1000), 500);
    EXPECT_EQ(CounterDelta(1000, 1000), 0);
    EXPECT_EQ(CounterDelta(300, 5000), 300); // a new connection restarted the counter
}

class ThroughputWindowTest : public uitest::FormsTest {
  protected:
    TVornVNCWnd* wnd() { return VornVNCWnd; }
    // Connects, with `update` sent by the server right after the handshake when given.
    void Connect(FakeRfbServer& server, const Bytes& update = {}) { uitest::ConnectWindow(server, update); }
};

TEST_F(ThroughputWindowTest, ShowsWhatEachSecondCarriedAlsoAcrossAReconnect) {
    wnd()->Session()->ThroughputTimer()->stop(); // ticks are driven by the test
    wnd()->Session()->ThroughputTick();
    EXPECT_EQ(wnd()->ui->lblSendBPS->text(), "0 B/s");
    EXPECT_EQ(wnd()->ui->lblRecvBPS->text(), "0 B/s");
    EXPECT_EQ(wnd()->ui->lblRecvFPS->text(), "0 FPS");

    FakeRfbServer first;
    Connect(first, UpdateBuilder().raw(0, 0, 1, 1, {1, 2, 3, 0}).build());
    ASSERT_TRUE(WaitUntil([&] { return wnd()->Session()->Engine()->FramesReceived() >= 1; }));
    wnd()->Session()->FrameThread()->Suspend();
    QApplication::processEvents();
    // Enough traffic that the next connection's first figures are below this one's.
    for (int i = 0; i < 100; ++i)
        wnd()->Session()->Engine()->KeyEvent(0xFFE1, 0, 0, false);
    const qint64 sent = wnd()->Session()->Engine()->BytesSent();
    const qint64 received = wnd()->Session()->Engine()->BytesReceived();
    const qint64 frames = wnd()->Session()->Engine()->FramesReceived();
    wnd()->Session()->ThroughputTick();
    EXPECT_EQ(wnd()->ui->lblSendBPS->text(), GetBPSText(qint32(sent)));
    EXPECT_EQ(wnd()->ui->lblRecvBPS->text(), GetBPSText(qint32(received)));
    EXPECT_EQ(wnd()->ui->lblRecvFPS->text(), QString::number(frames) + " FPS");
    wnd()->Session()->ThroughputTick(); // nothing moved since
    EXPECT_EQ(wnd()->ui->lblSendBPS->text(), "0 B/s");
    EXPECT_EQ(wnd()->ui->lblRecvFPS->text(), "0 FPS");
    wnd()->Session()->FrameThread()->Resume();

    // A second connection restarts the byte counters: the first tick shows its bytes, never a
    // negative rate.
    FakeRfbServer second;
    Connect(second);
    ASSERT_TRUE(wnd()->Session()->Engine()->Connected());
    wnd()->Session()->FrameThread()->Suspend();
    QApplication::processEvents();
    wnd()->Session()->ThroughputTick();
    EXPECT_EQ(wnd()->ui->lblSendBPS->text(), GetBPSText(qint32(wnd()->Session()->Engine()->BytesSent())));
    EXPECT_FALSE(wnd()->ui->lblSendBPS->text().startsWith('-'));
    EXPECT_FALSE(wnd()->ui->lblRecvBPS->text().startsWith('-'));
    wnd()->Session()->FrameThread()->Resume();
}

// With the choice on and a server that pushes updates and sends fences, the frame counter tells that
// updates are pushed and the round trip our fence measured, and the log has both.
TEST_F(ThroughputWindowTest, ShowsAndLogsContinuousUpdatesAndTheRoundTrip) {
    wnd()->Session()->ThroughputTimer()->stop();
    VNCLogWnd->show();
    wnd()->regSettings->SetContinuousUpdates(true);
    FakeRfbServer server;
    // The answer to our first fence is scripted ahead: the engine handles messages in order, so it has
    // sent that fence when the answer is read.
    Connect(server, concat({endOfContinuousUpdates(), fence(kFenceRequest, {1}),
                            UpdateBuilder().raw(0, 0, 1, 1, {1, 2, 3, 0}).build(),
                            fence(kFenceBlockBefore, {'V', 'R', 'T', 'T', 0, 0, 0, 1})}));
    ASSERT_TRUE(WaitUntil([&] { return wnd()->Session()->Engine()->RoundTripMS() >= 0; }));
    ASSERT_TRUE(wnd()->Session()->Engine()->ContinuousUpdatesActive());
    wnd()->Session()->ThroughputTick();
    const QString roundTrip = QString::number(wnd()->Session()->Engine()->RoundTripMS()) + " ms";
    EXPECT_TRUE(wnd()->ui->lblRecvFPS->text().endsWith(" FPS (continuous, " + roundTrip + " round trip)"))
        << wnd()->ui->lblRecvFPS->text().toStdString();

    QApplication::processEvents();
    const QString log = VNCLogWnd->ui->txtLog->toPlainText();
    EXPECT_TRUE(log.contains("Continuous updates in use")) << log.toStdString();
    EXPECT_TRUE(log.contains("Round trip measured with a fence: " + roundTrip)) << log.toStdString();
    EXPECT_TRUE(log.contains("Encodings sent: Hextile, RRE, CopyRect, Raw, ContinuousUpdates, Fence"))
        << log.toStdString();
}

// An idle connection with pushed updates moves nothing: after a second that carried nothing the meter
// sleeps, and a message either way wakes it, as does the end of the frame thread for the watchdog.
TEST_F(ThroughputWindowTest, SleepsWhilePushedUpdatesCarryNothingAndWakesWithTraffic) {
    wnd()->regSettings->SetContinuousUpdates(true);
    FakeRfbServer server;
    Connect(server,
            concat({endOfContinuousUpdates(), UpdateBuilder().raw(0, 0, 1, 1, {1, 2, 3, 0}).build()}));
    ASSERT_TRUE(WaitUntil([&] { return wnd()->Session()->Engine()->FramesReceived() >= 1; }));
    ASSERT_TRUE(wnd()->Session()->Engine()->ContinuousUpdatesActive());
    QTimer* meter = wnd()->Session()->ThroughputTimer();
    ASSERT_TRUE(meter->isActive());

    // Ticks until one saw nothing: the connect's traffic fills the first.
    const auto tickUntilAsleep = [&] {
        for (int tick = 0; tick < 3 && meter->isActive(); ++tick) {
            QApplication::processEvents();
            wnd()->Session()->ThroughputTick();
        }
        return !meter->isActive();
    };
    ASSERT_TRUE(tickUntilAsleep());
    EXPECT_EQ(wnd()->ui->lblRecvBPS->text(), "0 B/s");
    EXPECT_EQ(wnd()->ui->lblSendBPS->text(), "0 B/s");
    EXPECT_TRUE(wnd()->ui->lblRecvFPS->text().startsWith("0 FPS (continuous"));

    // A server message wakes it; the first tick after shows what came.
    const qint64 received = wnd()->Session()->Engine()->BytesReceived();
    server.send(bell());
    EXPECT_TRUE(WaitUntil([&] { return meter->isActive(); }));
    wnd()->Session()->ThroughputTick();
    EXPECT_EQ(wnd()->ui->lblRecvBPS->text(),
              GetBPSText(qint32(wnd()->Session()->Engine()->BytesReceived() - received)));
    EXPECT_NE(wnd()->ui->lblRecvBPS->text(), "0 B/s");

    // So does input the viewer sends.
    ASSERT_TRUE(tickUntilAsleep());
    wnd()->Session()->Engine()->PointerEvent(0, 1, 1);
    EXPECT_TRUE(meter->isActive());

    // A frame thread that ends while the meter sleeps wakes it, for the watchdog: here without a byte
    // coming, as the server closes the connection.
    ASSERT_TRUE(tickUntilAsleep());
    server.close();
    ASSERT_TRUE(WaitUntil([&] { return wnd()->Session()->FrameThread() == nullptr; }));
    EXPECT_TRUE(meter->isActive());
}

// Requested updates move bytes every pass: a quiet second does not put the meter to sleep.
TEST_F(ThroughputWindowTest, KeepsTickingWithRequestedUpdates) {
    FakeRfbServer server;
    Connect(server, UpdateBuilder().raw(0, 0, 1, 1, {1, 2, 3, 0}).build());
    ASSERT_TRUE(WaitUntil([&] { return wnd()->Session()->Engine()->FramesReceived() >= 1; }));
    wnd()->Session()->FrameThread()->Suspend();
    QApplication::processEvents();
    wnd()->Session()->ThroughputTick();
    wnd()->Session()->ThroughputTick(); // nothing moved since
    EXPECT_EQ(wnd()->ui->lblRecvBPS->text(), "0 B/s");
    EXPECT_TRUE(wnd()->Session()->ThroughputTimer()->isActive());
    wnd()->Session()->FrameThread()->Resume();
}

TEST_F(ThroughputWindowTest, WatchdogClosesAConnectionWhoseFrameThreadEnded) {
    wnd()->Session()->ThroughputTimer()->stop();
    FakeRfbServer server;
    // A message type RFB does not have fails the update step, which ends the frame thread; the socket
    // stays open.
    Connect(server, Bytes{200});
    ASSERT_TRUE(WaitUntil([&] { return wnd()->Session()->FrameThread() == nullptr; }));
    EXPECT_EQ(wnd()->windowTitle(), "Vorn VNC Viewer - fake desktop");
    wnd()->Session()->ThroughputTick();
    EXPECT_FALSE(wnd()->Session()->Engine()->Connected());
    EXPECT_TRUE(server.waitClientClosed(uitest::kWaitMs));
    // Nothing else changes: the caption stays.
    EXPECT_EQ(wnd()->windowTitle(), "Vorn VNC Viewer - fake desktop");
}

} // namespace
