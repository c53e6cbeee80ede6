// The desktop scaled to the window: the fit, the pointer mapped back for every device pixel, a smooth
// picture, and partial updates that leave exactly the picture that scaling the whole framebuffer gives.
#include "ui/ScaledView.h"
#include "ui/PointerInput.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

QImage Noise(QSize size, std::mt19937& random) {
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = quint32(random()) | 0xFF000000u;
    }
    return image;
}

QImage ScaledWhole(const TScaledView& view, const QImage& frame) {
    QImage picture(view.Picture().size(), frame.format());
    view.Scale(frame, picture, picture.rect());
    return picture;
}

// The largest difference of any channel of any pixel.
int MaxChannelDifference(const QImage& a, const QImage& b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

TEST(ScaledView, FitsTheAreaKeepingTheAspectRatioCentred) {
    const struct {
        QSize frame, area;
        QRect picture;
    } cases[] = {
        {{400, 300}, {200, 150}, {0, 0, 200, 150}},        // 0.5, exactly
        {{1920, 1080}, {1280, 720}, {0, 0, 1280, 720}},    // 1080p in a 720p window
        {{1920, 1080}, {1280, 1024}, {0, 152, 1280, 720}}, // bars above and below
        {{400, 300}, {700, 450}, {50, 0, 600, 450}},       // enlarged, bars left and right
        {{16384, 16384}, {800, 600}, {100, 0, 600, 600}},
        {{5000, 1}, {100, 100}, {0, 49, 100, 1}}, // never less than a pixel
        {{400, 300}, {0, 100}, {}},               // nothing to show in
    };
    for (const auto& c : cases) {
        const TScaledView view(c.frame, c.area);
        EXPECT_EQ(view.Picture(), c.picture) << c.frame.width() << "x" << c.frame.height();
    }
}

// Every device pixel of the picture sends the framebuffer pixel under its centre: shrunk, each device
// pixel maps back to itself through that framebuffer pixel; enlarged, each framebuffer pixel does.
TEST(ScaledView, EveryDevicePixelMapsBackToTheFrameBufferPixelUnderIt) {
    const QSize frame(400, 300);
    for (const double scale : {0.5, 0.75, 1.5}) {
        for (const qreal dpr : {1.0, 2.0, 1.25}) {
            // A wider area than the picture needs: the picture sits between bars.
            const QSize pictureSize(int(frame.width() * scale), int(frame.height() * scale));
            const TScaledView view(frame, pictureSize + QSize(37, 0));
            ASSERT_EQ(view.Picture().size(), pictureSize);
            const QPoint origin = view.Picture().topLeft();
            ASSERT_EQ(origin, QPoint(18, 0));
            const QString where = QStringLiteral("scale %1, ratio %2").arg(scale).arg(dpr);
            for (int y = 0; y < pictureSize.height(); ++y) {
                for (int x = 0; x < pictureSize.width(); ++x) {
                    const QPoint device = origin + QPoint(x, y);
                    // Where the window system reports device pixel p: p / ratio logical pixels.
                    const QPoint onScreen = DevicePixelAt(QPointF(device) / dpr, dpr);
                    ASSERT_EQ(onScreen, device) << where.toStdString();
                    const QPoint fb = view.FrameBufferPixel(onScreen);
                    // The device pixel's centre lies inside that framebuffer pixel:
                    // fb <= (x + 0.5) * frame / picture < fb + 1, in whole numbers.
                    const qint64 cx = (2 * x + 1) * qint64(frame.width()),
                                 cy = (2 * y + 1) * qint64(frame.height());
                    ASSERT_TRUE(fb.x() * 2 * qint64(pictureSize.width()) <= cx &&
                                cx < (fb.x() + 1) * 2 * qint64(pictureSize.width()))
                        << where.toStdString() << " x " << x << " -> " << fb.x();
                    ASSERT_TRUE(fb.y() * 2 * qint64(pictureSize.height()) <= cy &&
                                cy < (fb.y() + 1) * 2 * qint64(pictureSize.height()))
                        << where.toStdString() << " y " << y << " -> " << fb.y();
                    if (scale <= 1) {
                        ASSERT_EQ(view.DevicePixel(fb), device) << where.toStdString();
                    }
                }
            }
            if (scale >= 1) {
                for (int y = 0; y < frame.height(); ++y)
                    for (int x = 0; x < frame.width(); ++x)
                        ASSERT_EQ(view.FrameBufferPixel(view.DevicePixel(QPoint(x, y))), QPoint(x, y))
                            << where.toStdString();
            }
        }
    }
}

TEST(ScaledView, PointerOffThePictureMapsOutsideTheFrameBuffer) {
    const TScaledView view(QSize(400, 300), QSize(237, 150));
    // Left of the picture (on the bar) and above it: below zero; past its far edges: past the framebuffer.
    EXPECT_LT(view.FrameBufferPixel(QPoint(0, 0)).x(), 0);
    EXPECT_LT(view.FrameBufferPixel(QPoint(20, -1)).y(), 0);
    EXPECT_GE(view.FrameBufferPixel(QPoint(236, 150)).x(), 400);
    EXPECT_GE(view.FrameBufferPixel(QPoint(236, 150)).y(), 300);
    EXPECT_EQ(DevicePixelAt(QPointF(-0.25, -0.5), 2), QPoint(-1, -1));
}

TEST(ScaledView, IsSmoothAndKeepsFlatColours) {
    // A smooth picture comes out as Qt's own smooth scaling makes it, to within rounding; a flat colour
    // stays exactly that colour at every scale.
    QImage gradient(300, 200, QImage::Format_RGBA8888);
    for (int y = 0; y < gradient.height(); ++y)
        for (int x = 0; x < gradient.width(); ++x)
            gradient.setPixel(x, y, qRgb(x * 255 / 299, y * 255 / 199, (x + y) * 255 / 498));
    QImage flat(300, 200, QImage::Format_RGBA8888);
    flat.fill(QColor(12, 200, 77));
    for (const QSize area :
         {QSize(150, 100), QSize(225, 150), QSize(450, 300), QSize(37, 25), QSize(301, 201)}) {
        const TScaledView view(gradient.size(), area);
        const QImage ours = ScaledWhole(view, gradient);
        const QImage qts =
            gradient.scaled(view.Picture().size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_LE(MaxChannelDifference(ours, qts), 3) << area.width();
        QImage expected(view.Picture().size(), flat.format());
        expected.fill(QColor(12, 200, 77));
        EXPECT_EQ(ScaledWhole(view, flat), expected) << area.width();
    }
}

// Random rectangles of the framebuffer change, one after the other; after each, only the picture's
// pixels they feed are scaled again. The picture must then equal the whole framebuffer scaled afresh,
// pixel for pixel: a repaint that missed the filter's reach leaves a stale line where rectangles meet.
TEST(ScaledView, PartialUpdatesLeaveTheWholePictureScaledAfresh) {
    const struct {
        QSize frame, area;
    } cases[] = {
        {{317, 211}, {158, 105}}, // about 0.5
        {{317, 211}, {238, 158}}, // about 0.75
        {{317, 211}, {476, 317}}, // about 1.5
        {{320, 200}, {173, 97}},  // an odd ratio, bars left and right
        {{2000, 1500}, {90, 68}}, // shrunk past the filter's widest span: sampled
    };
    std::mt19937 random(22);
    for (const auto& c : cases) {
        QImage frame = Noise(c.frame, random);
        const TScaledView view(c.frame, c.area);
        QImage picture = ScaledWhole(view, frame);
        for (int update = 0; update < 40; ++update) {
            const int w = 1 + int(random() % 40), h = 1 + int(random() % 40);
            const QRect changed(int(random() % quint32(c.frame.width() - w + 1)),
                                int(random() % quint32(c.frame.height() - h + 1)), w, h);
            const QImage patch = Noise(changed.size(), random);
            for (int y = 0; y < h; ++y)
                std::memcpy(frame.scanLine(changed.y() + y) + 4 * changed.x(), patch.constScanLine(y),
                            size_t(4 * w));
            view.Scale(frame, picture, view.PictureRectFed(changed));
        }
        const QImage whole = ScaledWhole(view, frame);
        ASSERT_EQ(picture.size(), whole.size());
        int stale = 0;
        for (int y = 0; y < whole.height(); ++y)
            stale +=
                std::memcmp(picture.constScanLine(y), whole.constScanLine(y), size_t(4 * whole.width())) != 0;
        EXPECT_EQ(stale, 0) << "rows differing, " << c.frame.width() << " to " << c.area.width();
    }
}

TEST(ScaledView, TheRepaintedAreaIsTheChangeScaledAndGrownByTheFiltersReach) {
    // Shrunk by two: picture pixel d averages framebuffer pixels 2d and 2d + 1.
    const TScaledView half(QSize(400, 300), QSize(200, 150));
    EXPECT_EQ(half.PictureRectFed(QRect(10, 10, 2, 2)), QRect(5, 5, 1, 1));
    EXPECT_EQ(half.PictureRectFed(QRect(11, 11, 2, 2)), QRect(5, 5, 2, 2));
    // Enlarged: a pixel feeds the picture pixels whose centres lie within one pixel of its centre.
    const TScaledView twice(QSize(100, 100), QSize(200, 200));
    EXPECT_EQ(twice.PictureRectFed(QRect(50, 50, 1, 1)), QRect(99, 99, 4, 4));
    // Clipped to the framebuffer and to the picture.
    EXPECT_EQ(twice.PictureRectFed(QRect(-5, 90, 6, 50)), QRect(0, 179, 3, 21));
    EXPECT_TRUE(twice.PictureRectFed(QRect(100, 0, 5, 5)).isEmpty());
}

} // namespace
