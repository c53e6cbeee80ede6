// Full-screen mode on a desktop of two monitors side by side (one X screen split into two RandR
// monitors, which Qt and openbox both take for two screens): the window fills the monitor it is on, and
// with "Full screen on all monitors" it spans both and comes back to its monitor on Restore.
#include "tests/e2e/FakeServerFixture.h"
#include "tests/interop/ChildProcess.h"

#include <QColor>

#include <gtest/gtest.h>

#include <ostream>

namespace {

const QSize Screen(1600, 600);
const QRect LeftMonitor(0, 0, 800, 600), RightMonitor(800, 0, 800, 600);
// Smaller than a monitor, so that the window can lie wholly on either.
const QSize Windowed(500, 400);
// What the full-screen window shows where the bar slides in, right of the 300 pixels wide picture.
constexpr QRgb ScrollBoxBackground = 0x343434;

std::string Described(const std::optional<QRect>& r) {
    if (!r) return "unknown";
    return QStringLiteral("%1 x %2 at %3, %4")
        .arg(r->width())
        .arg(r->height())
        .arg(r->x())
        .arg(r->y())
        .toStdString();
}

class TMonitorsE2eTest : public TFakeServerE2eTest {
  protected:
    void SetUp() override {
        TFakeServerE2eTest::SetUp();
        if (IsSkipped()) return;
        if (!ProgramAvailable("xrandr")) GTEST_SKIP() << "not installed: xrandr";
        FMonitors = {LeftMonitor, RightMonitor};
    }

    // The viewer connected to the fake desktop, its window made smaller than a monitor and moved to
    // `topLeft`. False when any of it failed (the failure is reported).
    bool StartWindowAt(QPoint topLeft) {
        if (!StartShowingDesktop(TestPicture(), 1, Screen)) return false;
        const TWindowId& window = FViewer->MainWindow();
        if (!FSession->ResizeWindow(window, Windowed, ClientWaitMs)) {
            ADD_FAILURE() << "the window did not take the size " << Windowed.width() << " x "
                          << Windowed.height();
            return false;
        }
        if (!FSession->XDoTool(
                {"windowmove", window, std::to_string(topLeft.x()), std::to_string(topLeft.y())}))
            return false;
        // The window manager may shift the window by its frame; the place is near the one asked for.
        std::optional<QRect> geometry;
        if (PollUntil(ClientWaitMs, [&] {
                geometry = FSession->WindowGeometry(window);
                return geometry && (geometry->topLeft() - topLeft).manhattanLength() < 60;
            }))
            return true;
        ADD_FAILURE() << "the window did not move to " << topLeft.x() << ", " << topLeft.y() << "; it is at "
                      << Described(geometry);
        return false;
    }

    // Clicks Full Screen and waits until the window covers exactly `area`.
    void ExpectFullScreenCovers(QRect area) {
        ASSERT_TRUE(FViewer->ClickFullScreen());
        std::optional<QRect> geometry;
        EXPECT_TRUE(PollUntil(ClientWaitMs,
                              [&] {
                                  geometry = FSession->WindowGeometry(FViewer->MainWindow());
                                  return geometry == area;
                              }))
            << "the full-screen window covers " << Described(geometry) << ", not " << Described(area);
    }
};

// The monitor full screen takes for a window at a place: the one that holds the larger part of it.
struct TMonitorCase {
    const char* name;
    QPoint windowAt;
    QRect monitor;
};

void PrintTo(const TMonitorCase& c, std::ostream* out) {
    *out << c.name;
}

class TFullScreenOnTheWindowsMonitor : public TMonitorsE2eTest,
                                       public ::testing::WithParamInterface<TMonitorCase> {};

TEST_P(TFullScreenOnTheWindowsMonitor, FillsTheMonitorThatHoldsMostOfTheWindow) {
    if (!StartWindowAt(GetParam().windowAt)) return;
    ExpectFullScreenCovers(GetParam().monitor);
}

INSTANTIATE_TEST_SUITE_P(TwoMonitors, TFullScreenOnTheWindowsMonitor,
                         ::testing::Values(TMonitorCase{"Left", {100, 100}, LeftMonitor},
                                           TMonitorCase{"Right", {1000, 100}, RightMonitor},
                                           // 150 pixels on the left monitor, 350 on the right one.
                                           TMonitorCase{"Straddling", {650, 100}, RightMonitor}),
                         [](const ::testing::TestParamInfo<TMonitorCase>& info) { return info.param.name; });

TEST_F(TMonitorsE2eTest, OnAllMonitorsSpansBothAndRestoreBringsTheWindowBackToItsMonitor) {
    ASSERT_TRUE(WriteViewerSettings("[VNCClient]\nFullScreenAllMonitors=1\n"));
    if (!StartWindowAt(QPoint(1000, 100))) return;
    ExpectFullScreenCovers(QRect(QPoint(0, 0), Screen));

    // The bar slides in at the top of the whole desktop, right of the picture.
    QImage withoutBar(FViewer->FullScreenBarArea().size(), QImage::Format_RGBA8888);
    withoutBar.fill(QColor::fromRgb(ScrollBoxBackground));
    if (!WaitForBarOut(withoutBar, ClientWaitMs)) return;
    ASSERT_TRUE(FViewer->ClickBarButton(TBarButton::Restore));
    std::optional<QRect> geometry;
    EXPECT_TRUE(PollUntil(ClientWaitMs,
                          [&] {
                              geometry = FSession->WindowGeometry(FViewer->MainWindow());
                              return geometry && geometry->size() == Windowed &&
                                     RightMonitor.contains(*geometry);
                          }))
        << "after Restore the window is " << Described(geometry);
}

} // namespace
