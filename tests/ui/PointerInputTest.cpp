#include "ui/PointerInput.h"

#include <gtest/gtest.h>

TEST(PointerInput, ButtonMaskHasLeftMiddleRightAsOneTwoFour) {
    const struct {
        Qt::MouseButtons buttons;
        quint8 mask;
    } cases[] = {
        {Qt::NoButton, 0},
        {Qt::LeftButton, 1},
        {Qt::MiddleButton, 2},
        {Qt::RightButton, 4},
        {Qt::LeftButton | Qt::RightButton, 5},
        {Qt::LeftButton | Qt::MiddleButton | Qt::RightButton, 7},
        // Back and forward have no bit of their own and never turn into the wheel bits 8 and 16.
        {Qt::BackButton | Qt::ForwardButton, 0},
        {Qt::BackButton | Qt::MiddleButton, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ButtonMaskFromQt(c.buttons), c.mask) << int(c.buttons);
}

TEST(PointerInput, PositionScalesToTheFramebufferAndTruncatesTowardZero) {
    const struct {
        QPointF pos;
        QSizeF extent;
        QPoint expected;
    } cases[] = {
        {{300, 200}, {1024, 768}, {300, 200}},     // panel sized to the framebuffer: the position itself
        {{300.9, 200.5}, {1024, 768}, {300, 200}}, // fractions are cut off
        {{150.25, 100}, {512, 384}, {300, 200}},   // device pixel ratio 2: logical halves
        {{-0.5, 10}, {1024, 768}, {0, 10}},        // toward zero, not down
        {{-3.5, -1}, {1024, 768}, {-3, -1}},       // dragged out to the left and above: not clamped
        {{2000, 900}, {1024, 768}, {2000, 900}},   // and past the far edges
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameBufferPoint(c.pos, c.extent, 1024, 768), c.expected) << c.pos.x() << "," << c.pos.y();
}

TEST(PointerInput, EveryDevicePixelMapsToItselfAtCommonWidthsAndRatios) {
    // The position a window system reports for device pixel p is p / ratio in logical pixels. Dividing
    // that by the panel's extent before scaling lost the last bit for some (123 / 800 * 800 is just
    // below 123) and sent the pixel to its left.
    for (const int width : {640, 800, 1280, 1366, 1920, 3840}) {
        for (const qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
            const QSizeF extent = QSizeF(width, 600) / ratio;
            for (int p = 0; p < width; ++p)
                ASSERT_EQ(FrameBufferPoint(QPointF(p / ratio, p % 600 / ratio), extent, width, 600),
                          QPoint(p, p % 600))
                    << "width " << width << ", ratio " << ratio;
        }
    }
}

TEST(PointerInput, WheelStepsEvery120UnitsAndKeepsTheRest) {
    // Each row: the angle deltas of successive events and the wheel buttons each one sends.
    const struct {
        const char* name;
        std::vector<QPoint> deltas;
        std::vector<QList<quint8>> buttons;
    } cases[] = {
        {"one notch each way", {{0, 120}, {0, -120}, {120, 0}, {-120, 0}}, {{8}, {16}, {32}, {64}}},
        {"a fast turn", {{0, -360}}, {{16, 16, 16}}},
        {"both axes, vertical first", {{-120, 240}}, {{8, 8, 64}}},
        {"nothing", {{0, 0}}, {{}}},
        {"high resolution", {{0, 40}, {0, 40}, {0, 40}, {0, 40}}, {{}, {}, {8}, {}}},
        {"the rest carries over", {{0, 100}, {0, 50}, {0, 90}}, {{}, {8}, {8}}},
        {"a turn back eats the rest", {{0, 100}, {0, -100}, {0, -20}, {0, -100}}, {{}, {}, {}, {16}}},
        {"per axis", {{60, 60}, {0, 60}, {60, 0}}, {{}, {8}, {32}}},
    };
    for (const auto& c : cases) {
        TWheelSteps wheel;
        ASSERT_EQ(c.deltas.size(), c.buttons.size()) << c.name;
        for (size_t i = 0; i < c.deltas.size(); ++i)
            EXPECT_EQ(wheel.Take(c.deltas[i]), c.buttons[i]) << c.name << ", event " << i;
    }
}
