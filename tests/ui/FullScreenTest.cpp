// Full-screen mode: the toolbar goes, the bar slides in and out one pixel per 20 ms tick, and pointer
// moves near the top of the remote desktop call it.
#include "settings/RegSettings.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ClientPanel.h"
#include "ui/FullScreenArea.h"
#include "ui/frmVornVNCWnd.h"
#include "ui_frmVornVNCWnd.h"

#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class FullScreenTest : public uitest::FormsTest {
  protected:
    void SetUp() override {
        uitest::FormsTest::SetUp();
        wnd()->show();
        QApplication::processEvents();
    }
    TVornVNCWnd* wnd() { return VornVNCWnd; }
    QWidget* bar() { return wnd()->ui->pnlFullScreenBar; }
    bool Sliding() { return wnd()->tmrShowFSPanel->isActive() || wnd()->tmrHideFSPanel->isActive(); }
    // Ticks the running slide to its end (the test drives the ticks; no event loop runs meanwhile).
    int FinishSlide() {
        int ticks = 0;
        while (wnd()->tmrShowFSPanel->isActive() && ticks < 100)
            wnd()->tmrShowFSPanelTimer(), ++ticks;
        while (wnd()->tmrHideFSPanel->isActive() && ticks < 100)
            wnd()->tmrHideFSPanelTimer(), ++ticks;
        return ticks;
    }
};

TEST_F(FullScreenTest, EnteringSlidesTheBarInAndRestoreBringsTheToolbarBack) {
    wnd()->cmdFullScreenClick();
    EXPECT_TRUE(wnd()->FullScreen());
    EXPECT_TRUE(wnd()->isFullScreen());
    EXPECT_TRUE(wnd()->ui->tbrMain->isHidden());
    EXPECT_TRUE(wnd()->tmrShowFSPanel->isActive());
    EXPECT_EQ(wnd()->tmrShowFSPanel->interval(), 20);

    // First tick: the bar appears just above the top edge with the desktop name (none: not connected).
    wnd()->tmrShowFSPanelTimer();
    EXPECT_TRUE(bar()->isVisible());
    EXPECT_EQ(bar()->y(), -19);
    EXPECT_EQ(wnd()->ui->lblDesktop->text(), "");
    // Nineteen steps of one pixel, then one tick that finds it in place and stops.
    EXPECT_EQ(FinishSlide(), 20);
    EXPECT_EQ(bar()->y(), 0);
    QApplication::processEvents();
    EXPECT_EQ(bar()->x(), (wnd()->width() - bar()->width()) / 2);

    wnd()->cmdRestoreClick();
    EXPECT_FALSE(wnd()->FullScreen());
    EXPECT_FALSE(wnd()->isFullScreen());
    EXPECT_TRUE(wnd()->ui->tbrMain->isVisible());
    EXPECT_TRUE(bar()->isHidden());
    EXPECT_FALSE(Sliding());
}

TEST_F(FullScreenTest, PointerNearTheTopCallsTheBarAndElsewhereSendsItAway) {
    wnd()->cmdFullScreenClick();
    FinishSlide();
    ASSERT_EQ(bar()->y(), 0);

    wnd()->FullScreenBarTrigger(QPointF(100, 3.5)); // below the trigger line, bar out: slide out
    EXPECT_TRUE(wnd()->tmrHideFSPanel->isActive());
    wnd()->FullScreenBarTrigger(QPointF(100, 0)); // a slide is never reversed
    EXPECT_FALSE(wnd()->tmrShowFSPanel->isActive());
    EXPECT_EQ(FinishSlide(), 19);
    EXPECT_TRUE(bar()->isHidden());

    wnd()->FullScreenBarTrigger(QPointF(100, 3.5)); // hidden and not at the top: nothing
    EXPECT_FALSE(Sliding());
    // Through the panel itself, as the pointer moves over it.
    QTest::mouseMove(wnd()->ui->pnlClient, QPoint(100, 3));
    EXPECT_TRUE(wnd()->tmrShowFSPanel->isActive());

    // Restore during a slide stops it and hides the bar at once.
    wnd()->tmrShowFSPanelTimer();
    wnd()->tmrShowFSPanelTimer();
    wnd()->cmdRestoreClick();
    EXPECT_FALSE(Sliding());
    EXPECT_TRUE(bar()->isHidden());
}

TEST_F(FullScreenTest, InAWindowPointerMovesNeverCallTheBar) {
    wnd()->FullScreenBarTrigger(QPointF(10, 0));
    QTest::mouseMove(wnd()->ui->pnlClient, QPoint(10, 1));
    EXPECT_FALSE(Sliding());
    EXPECT_TRUE(bar()->isHidden());
}

TEST_F(FullScreenTest, AllMonitorsCoversTheirUnionFramelessAndRestoreGivesThePlaceBack) {
    wnd()->regSettings->SetFullScreenAllMonitors(true);
    wnd()->setGeometry(40, 50, 500, 400);
    QApplication::processEvents();
    const QRect before = wnd()->geometry();

    wnd()->cmdFullScreenClick();
    QApplication::processEvents();
    EXPECT_TRUE(wnd()->FullScreen());
    EXPECT_TRUE(wnd()->isVisible());
    EXPECT_TRUE(wnd()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(wnd()->geometry(), FullScreenArea(ScreenGeometries(), before, true));
    EXPECT_TRUE(wnd()->ui->tbrMain->isHidden());

    wnd()->cmdRestoreClick();
    QApplication::processEvents();
    EXPECT_FALSE(wnd()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(wnd()->isVisible());
    EXPECT_EQ(wnd()->geometry(), before);
}

TEST_F(FullScreenTest, OneMonitorIsAWindowManagerFullScreenOnTheWindowsScreen) {
    wnd()->cmdFullScreenClick();
    QApplication::processEvents();
    EXPECT_TRUE(wnd()->isFullScreen());
    EXPECT_FALSE(wnd()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(wnd()->screen()->geometry(), FullScreenArea(ScreenGeometries(), wnd()->frameGeometry(), false));
}

} // namespace
