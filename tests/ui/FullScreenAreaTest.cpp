// The area full-screen mode covers: the monitor the window is on, or every monitor together.
#include "ui/FullScreenArea.h"

#include <gtest/gtest.h>

namespace {

// Right starts at x 800, where Left ends, so the side-by-side union is QRect(0, 0, 1824, 768):
// width 800 + 1024, height the taller 768.
const QRect Left(0, 0, 800, 600), Right(800, 0, 1024, 768);   // side by side, of unequal height
// Below runs from x -100 to 1180, so the stacked union is QRect(-100, 0, 1280, 1320), with height
// 600 + 720.
const QRect Top(0, 0, 800, 600), Below(-100, 600, 1280, 720); // stacked, the lower one wider
const QList<QRect> SideBySide{Left, Right};
const QList<QRect> Stacked{Top, Below};

struct TCase {
    const char* name;
    QList<QRect> screens;
    QRect window;
    bool allMonitors;
    QRect expected;
};

TEST(FullScreenArea, TakesTheMonitorTheWindowIsOnOrAllOfThem) {
    // Overlap picks the monitor. A window at x 700..1100 has 100 pixels on Left and 300 on Right,
    // so Right wins. At x 600..1000 it has 200 on each, and the tie goes to the first in the list.
    const TCase cases[] = {
        {"on screen 0, side by side", SideBySide, QRect(100, 100, 400, 300), false, Left},
        {"on screen 1, side by side", SideBySide, QRect(900, 200, 400, 300), false, Right},
        {"across the edge, more on 1", SideBySide, QRect(700, 100, 400, 300), false, Right},
        {"across the edge, more on 0", SideBySide, QRect(500, 100, 400, 300), false, Left},
        {"half on each: the first", SideBySide, QRect(600, 100, 400, 300), false, Left},
        {"on screen 0, stacked", Stacked, QRect(100, 100, 400, 300), false, Top},
        {"on screen 1, stacked", Stacked, QRect(100, 650, 400, 300), false, Below},
        {"off every monitor: nearest", SideBySide, QRect(2000, 100, 200, 100), false, Right},
        {"off every monitor above: nearest", Stacked, QRect(100, -500, 200, 100), false, Top},
        {"all, side by side, from 0", SideBySide, QRect(100, 100, 400, 300), true, QRect(0, 0, 1824, 768)},
        {"all, side by side, from 1", SideBySide, QRect(900, 200, 400, 300), true, QRect(0, 0, 1824, 768)},
        {"all, stacked", Stacked, QRect(100, 650, 400, 300), true, QRect(-100, 0, 1280, 1320)},
        {"one monitor, all", {Left}, QRect(100, 100, 400, 300), true, Left},
        {"no monitor", {}, QRect(100, 100, 400, 300), false, QRect()},
    };
    // The name streamed after each check labels whichever case fails.
    for (const TCase& c : cases)
        EXPECT_EQ(FullScreenArea(c.screens, c.window, c.allMonitors), c.expected) << c.name;
}

TEST(FullScreenArea, ScreenOfWindowIsMinusOneOnlyWithoutMonitors) {
    EXPECT_EQ(ScreenOfWindow({}, QRect(0, 0, 10, 10)), -1);
    EXPECT_EQ(ScreenOfWindow(SideBySide, QRect()), 0); // an empty window: the nearest to its centre
    // A window far below both monitors is nearest to Below, at index 1.
    EXPECT_EQ(ScreenOfWindow(Stacked, QRect(0, 5000, 10, 10)), 1);
}

} // namespace
