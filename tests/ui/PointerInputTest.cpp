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
