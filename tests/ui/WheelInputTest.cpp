// The mouse wheel over the remote desktop reaches the server as presses and releases of the wheel
// buttons, at the pointer and with the buttons held.
#include "engine/FrameUpdateThrd.h"
#include "engine/VNCProto.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ClientPanel.h"
#include "ui/frmVornVNCWnd.h"
#include "ui_frmVornVNCWnd.h"

#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

using namespace fakerfb;
using uitest::kWaitMs;

// A wheel event over the panel as the window system delivers it; returns whether the panel took it,
// which keeps it from the scroll box around it.
bool Turn(QWidget* panel, QPointF pos, QPoint angleDelta, Qt::MouseButtons held = Qt::NoButton,
          QPoint pixelDelta = {}) {
    QWheelEvent event(pos, panel->mapToGlobal(pos), pixelDelta, angleDelta, held, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(panel, &event);
    return event.isAccepted();
}

class WheelInputTest : public uitest::FormsTest {};

TEST_F(WheelInputTest, EachStepIsAPressAndReleaseOfItsWheelButton) {
    FakeRfbServer server;
    HandshakeOptions options;
    options.serverInit = {1600, 1200, PixelFormat{}, "wheel", {}};
    // A desktop larger than the window, so that the scroll box could scroll.
    const size_t handshakeEnd = server.scriptHandshake(options);
    uitest::AnswerConnectDialog(server.port());
    VornVNCWnd->cmdConnectClick();
    ASSERT_TRUE(VornVNCWnd->Session()->Engine()->Connected());
    VornVNCWnd->Session()->FrameThread()->Suspend();
    ASSERT_GT(handshakeEnd, 0u);
    const size_t from = uitest::ShowActivated(server, handshakeEnd);
    TClientPanel* panel = VornVNCWnd->ui->pnlClient;

    EXPECT_TRUE(Turn(panel, {10, 20}, {0, 120}));                   // up
    EXPECT_TRUE(Turn(panel, {11, 21}, {0, -240}));                  // two steps down
    EXPECT_TRUE(Turn(panel, {12, 22}, {120, 0}, Qt::LeftButton));   // left, with the left button held
    EXPECT_TRUE(Turn(panel, {13, 23}, {-120, 0}, Qt::RightButton)); // right, with the right button held
    // Half a step: nothing, whatever the pixels say; then the other half.
    EXPECT_TRUE(Turn(panel, {14, 24}, {0, 60}, Qt::NoButton, {0, 500}));
    EXPECT_TRUE(Turn(panel, {15, 25}, {0, 60}, Qt::MiddleButton));
    const std::vector<PointerEventMsg> expected = {
        {8, 10, 20},  {0, 10, 20}, {16, 11, 21}, {0, 11, 21}, {16, 11, 21}, {0, 11, 21},
        {33, 12, 22}, {1, 12, 22}, {68, 13, 23}, {4, 13, 23}, {10, 15, 25}, {2, 15, 25},
    };
    ASSERT_TRUE(server.waitReceived(from + 6 * expected.size(), kWaitMs));
    EXPECT_EQ(pointerEvents(splitClientMessages(server.receivedFrom(from))), expected);
    VornVNCWnd->Session()->FrameThread()->Resume();
}

TEST_F(WheelInputTest, WithoutAConnectionTheWheelIsLeftToTheScrollBox) {
    // Qt hands a wheel event the panel does not take on to the scroll box, which scrolls the view.
    EXPECT_FALSE(Turn(VornVNCWnd->ui->pnlClient, {10, 20}, {0, -120}));
    EXPECT_EQ(VornVNCWnd->Session()->Engine()->BytesSent(), 0);
}

} // namespace
