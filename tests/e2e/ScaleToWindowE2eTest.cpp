// "Scale to window" in the real window at a scale factor of 2 (two device pixels a logical pixel): the
// fake desktop fitted into the window between bars, and clicks that reach the server as the framebuffer
// pixel under the device pixel clicked, for pixels inside a logical pixel and at the picture's edges.
#include "tests/e2e/FakeServerFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace fakerfb;

constexpr int Scale = 2;
// The window's size on the screen: below the toolbar (65 logical pixels) a 900 x 450 area, in which the
// 300 x 200 desktop is shown 2.25 times enlarged, 675 x 450, between bars 112 and 113 pixels wide.
constexpr int AreaWidth = 900, AreaHeight = 450, ToolbarHeight = 65 * Scale;
constexpr int PictureLeft = 112, PictureShownWidth = 675;

// The framebuffer pixel under the centre of device pixel p of a picture `shown` pixels long that shows
// `length` framebuffer pixels.
int UnderCentre(int p, int shown, int length) {
    return (2 * p + 1) * length / (2 * shown);
}

class TScaleToWindowE2eTest : public TFakeServerE2eTest {
  protected:
    void SetUp() override {
        TFakeServerE2eTest::SetUp();
        if (IsSkipped()) return;
        // The viewer reads the choice from its settings file at start.
        ASSERT_TRUE(WriteViewerSettings("[VNCClient]\nScaleToWindow=1\n"));
    }
};

TEST_F(TScaleToWindowE2eTest, FitsTheDesktopIntoTheWindowAndClicksReachThePixelUnderThePointer) {
    const RgbImage picture = TestPicture();
    FServer.scriptHandshake(DesktopHandshake());
    StartViewer(Scale, QSize(1920, 1200));
    if (!FViewer) return;
    ASSERT_TRUE(FViewer->ConnectThroughDialog("127.0.0.1", FServer.port()));
    ASSERT_TRUE(FViewer->WaitForCaption(std::string(ViewerTitle) + " - " + FakeDesktopName, ClientWaitMs));
    ASSERT_TRUE(PollUntil(ClientWaitMs, [&] { return !messagesOfType(SentFrom(), 3).empty(); }));
    UpdateBuilder update;
    addEncodedRect(update, kEncodingRaw, PixelFormat::viewerTrueColour(), picture, fullRect(picture));
    FServer.send(update.build());
    ASSERT_TRUE(FSession->ResizeWindow(FViewer->MainWindow(), QSize(AreaWidth, ToolbarHeight + AreaHeight),
                                       ClientWaitMs));

    // The bar left of the picture shows the background; the picture's middle shows the desktop's
    // middle (red grows to the right and green downwards; blue is noise, which smoothing blends).
    const QPoint middle(PictureLeft + PictureShownWidth / 2, AreaHeight / 2);
    const QPoint fbMiddle(UnderCentre(middle.x() - PictureLeft, PictureShownWidth, PictureWidth),
                          UnderCentre(middle.y(), AreaHeight, PictureHeight));
    const QRgb expected = picture.at(fbMiddle.x(), fbMiddle.y());
    QRgb bar = 0, shown = 0;
    QString error;
    const bool painted = PollUntil(ClientWaitMs, [&] {
        const std::optional<QImage> panel = FViewer->CapturePanel(QSize(AreaWidth, AreaHeight), &error);
        if (!panel) return false;
        bar = panel->pixel(PictureLeft / 2, AreaHeight / 2) & 0xFFFFFF;
        shown = panel->pixel(middle) & 0xFFFFFF;
        return bar == 0x000020 && std::abs(qRed(shown) - qRed(expected)) <= 2 &&
               std::abs(qGreen(shown) - qGreen(expected)) <= 2;
    });
    EXPECT_TRUE(painted) << "bar " << std::hex << bar << ", middle " << shown << " for " << expected << " "
                         << error.toStdString();

    // The move that brings the pointer onto the panel comes from Qt's enter handling at a rounded
    // position; it goes first, on its own.
    ActAndWait(FViewer->PointAt(QPoint(400, 200)), SentFrom().size(), 5, 1);
    const size_t first = SentFrom().size();
    // The picture's first device pixel, its last column and the last framebuffer row (the window's
    // last device row rounds to the logical row past the window, where Qt finds no widget), and an odd
    // device pixel inside a logical pixel.
    const QPoint clicks[] = {
        {PictureLeft, 0}, {PictureLeft + PictureShownWidth - 1, AreaHeight - 2}, {451, 227}};
    std::vector<PointerEventMsg> expectedEvents;
    for (const QPoint at : clicks) {
        const uint16_t x = uint16_t(UnderCentre(at.x() - PictureLeft, PictureShownWidth, PictureWidth));
        const uint16_t y = uint16_t(UnderCentre(at.y(), AreaHeight, PictureHeight));
        expectedEvents.insert(expectedEvents.end(), {{0, x, y}, {1, x, y}, {0, x, y}});
        std::vector<std::string> command = FViewer->PointAt(at);
        command.insert(command.end(), {"click", "1"});
        ActAndWait(command, first, 5, expectedEvents.size());
    }
    EXPECT_EQ(expectedEvents.front(), (PointerEventMsg{0, 0, 0}));
    EXPECT_EQ(expectedEvents[3], (PointerEventMsg{0, PictureWidth - 1, PictureHeight - 1}));
    const std::vector<PointerEventMsg> sent = pointerEvents(SentFrom(first));
    EXPECT_EQ(sent, expectedEvents) << "pointer events:" << Listed(sent);
}

} // namespace
