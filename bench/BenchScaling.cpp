// The desktop scaled to the window (TScaledView::Scale, the whole cost of a repaint beyond the copy to
// the window): a 1080p desktop into a 1280 x 720 window, whole and as one small changed area; a
// 16384 x 16384 desktop into a small window, the worst a server may ask for; beside a memcpy of the
// 1080p framebuffer's bytes in the same run. A repaint must fit a frame at TargetFPS 50 (20 ms).
#include "bench/content/BenchPictures.h"
#include "ui/ScaledView.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstring>
#include <memory>

namespace {

// The bench desktop picture as the engine holds its framebuffer (bytes R, G, B, A).
const QImage& DesktopFrame() {
    static const QImage frame = [] {
        const fakerfb::RgbImage picture = vornbench::makeDesktop(0);
        QImage image(picture.width, picture.height, QImage::Format_RGBA8888);
        for (int y = 0; y < picture.height; ++y) {
            auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < picture.width; ++x) {
                const uint32_t rgb = picture.at(x, y);
                row[x] = 0xFF000000u | (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
            }
        }
        return image;
    }();
    return frame;
}

void ScaleArea(benchmark::State& state, const QImage& frame, QSize window, const QRect& changed) {
    const TScaledView view(frame.size(), window);
    QImage picture(view.Picture().size(), frame.format());
    const QRect area = changed.isNull() ? picture.rect() : view.PictureRectFed(changed);
    for (auto _ : state) {
        view.Scale(frame, picture, area);
        benchmark::DoNotOptimize(picture.constBits());
    }
    state.counters["picture px"] = double(area.width()) * area.height();
}

void BM_Scale1080pTo720pWhole(benchmark::State& state) {
    ScaleArea(state, DesktopFrame(), QSize(1280, 720), QRect());
}

void BM_Scale1080pTo720pTyping(benchmark::State& state) {
    // The live bench's "small" stream: one 300 x 40 area in the middle changes.
    ScaleArea(state, DesktopFrame(), QSize(1280, 720), QRect(810, 520, 300, 40));
}

void BM_Scale16384To800x600Whole(benchmark::State& state) {
    // 1 GiB of framebuffer: a gradient, so that no page is left untouched.
    static std::unique_ptr<QImage> frame;
    if (!frame) {
        frame = std::make_unique<QImage>(16384, 16384, QImage::Format_RGBA8888);
        if (frame->isNull()) {
            state.SkipWithError("no memory for a 16384 x 16384 framebuffer");
            return;
        }
        for (int y = 0; y < frame->height(); ++y) {
            auto* row = reinterpret_cast<quint32*>(frame->scanLine(y));
            for (int x = 0; x < frame->width(); ++x)
                row[x] =
                    0xFF000000u | quint32(x & 0xFF) | quint32(y & 0xFF) << 8 | quint32((x ^ y) & 0xFF) << 16;
        }
    }
    ScaleArea(state, *frame, QSize(800, 600), QRect());
}

void BM_Memcpy1080p(benchmark::State& state) {
    const QImage& frame = DesktopFrame();
    QImage copy(frame.size(), frame.format());
    for (auto _ : state) {
        std::memcpy(copy.bits(), frame.constBits(), size_t(frame.sizeInBytes()));
        benchmark::DoNotOptimize(copy.constBits());
    }
}

} // namespace

BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scale1080pTo720pWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scale1080pTo720pTyping)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scale16384To800x600Whole)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
