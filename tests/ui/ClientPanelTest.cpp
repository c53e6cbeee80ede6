// The panel repaints what the engine reports as drawn, and nothing when nothing was.
#include "ui/ClientPanel.h"

#include <QApplication>
#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records the region of every paint event.
class TRecordingPanel : public TClientPanel {
  public:
    std::vector<QRegion> painted;

  protected:
    void paintEvent(QPaintEvent* event) override {
        painted.push_back(event->region());
        TClientPanel::paintEvent(event);
    }
};

TEST(ClientPanelRepaint, PaintsOnlyTheChangedAreaAndNothingForAnEmptyOne) {
    TRecordingPanel panel;
    panel.SetFrameBufferSize(QSize(200, 100));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QApplication::processEvents();
    panel.painted.clear();

    panel.FrameBufferChanged(QRegion());
    QApplication::processEvents();
    EXPECT_TRUE(panel.painted.empty()) << "an idle pass painted";

    const QRegion typed = QRegion(10, 20, 30, 4) + QRegion(150, 80, 8, 8);
    panel.FrameBufferChanged(typed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.painted.empty(); }));
    EXPECT_EQ(panel.painted.front(), typed);
    EXPECT_EQ(panel.painted.size(), 1u);
}

} // namespace
