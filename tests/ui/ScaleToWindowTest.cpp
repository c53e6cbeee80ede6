// The window's "Scale to window" choice against the scripted server: kept in the settings file, the
// desktop fitted into the window without scroll bars, partial updates painted without seams and the
// pointer sent at the framebuffer pixel under it.
#include "engine/VNCProto.h"
#include "settings/RegSettings.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ClientPanel.h"
#include "ui/ScaledView.h"
#include "ui/frmVornVNCWnd.h"
#include "ui_frmVornVNCWnd.h"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace fakerfb;
using uitest::WaitUntil;

class ScaleToWindowTest : public uitest::FormsTest {
  protected:
    TVornVNCWnd* wnd() { return VornVNCWnd; }
    TClientPanel* panel() { return VornVNCWnd->ui->pnlClient; }
};

RgbImage NoisePicture(int w, int h, std::mt19937& random) {
    RgbImage img(w, h);
    for (uint32_t& p : img.pixels)
        p = random() & 0xFFFFFF;
    return img;
}

bool ScaleToWindowInFile() {
    TVNCRegSettings stored;
    stored.ReadSettings();
    return stored.ScaleToWindow();
}

TEST_F(ScaleToWindowTest, TheButtonIsKeptInTheSettingsFileAndTheDesktopFillsTheScrollBox) {
    EXPECT_FALSE(wnd()->ui->cmdScaleToWindow->isChecked());
    EXPECT_FALSE(panel()->ScaleToWindow());
    wnd()->resize(500, 400);
    wnd()->show();
    wnd()->ui->cmdScaleToWindow->click();
    EXPECT_TRUE(panel()->ScaleToWindow());
    EXPECT_TRUE(ScaleToWindowInFile());
    QScrollArea* box = wnd()->ui->sbxClient;
    EXPECT_TRUE(WaitUntil([&] { return panel()->size() == box->viewport()->size(); }));
    EXPECT_EQ(box->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(box->verticalScrollBar()->maximum(), 0);

    wnd()->ui->cmdScaleToWindow->click();
    EXPECT_FALSE(panel()->ScaleToWindow());
    EXPECT_FALSE(ScaleToWindowInFile());
}

// The server sends the whole desktop, then small rectangles one update at a time, each painted before
// the next comes; the panel, grabbed at the end, must show the whole framebuffer scaled afresh.
TEST_F(ScaleToWindowTest, PartialUpdatesPaintTheDesktopScaledWithoutSeamsAndThePointerMapsBack) {
    wnd()->ApplyScaleToWindowSetting(true);
    wnd()->resize(500, 400);
    wnd()->show();
    FakeRfbServer server;
    HandshakeOptions options;
    options.serverInit = {317, 211, PixelFormat{}, "scaled", {}};
    const PixelFormat tc = PixelFormat::viewerTrueColour();
    std::mt19937 random(7);
    const RgbImage whole = NoisePicture(317, 211, random);
    const size_t start = server.scriptHandshake(options);
    server.send(UpdateBuilder().raw(0, 0, 317, 211, packPixels(tc, whole, fullRect(whole))).build());
    uitest::AnswerConnectDialog(server.port());
    wnd()->cmdConnectClick();
    TVNCProto* engine = wnd()->Session()->Engine();
    ASSERT_TRUE(engine->Connected());
    ASSERT_TRUE(WaitUntil([&] { return engine->FramesReceived() >= 1; }));

    for (int update = 0; update < 25; ++update) {
        const int w = 1 + int(random() % 30), h = 1 + int(random() % 30);
        const int x = int(random() % quint32(317 - w + 1)), y = int(random() % quint32(211 - h + 1));
        const RgbImage patch = NoisePicture(w, h, random);
        server.send(UpdateBuilder()
                        .raw(uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h),
                             packPixels(tc, patch, fullRect(patch)))
                        .build());
        ASSERT_TRUE(WaitUntil([&] { return engine->FramesReceived() >= 2 + update; }));
        // Paint what this update made stale before the next one comes.
        QApplication::processEvents();
    }

    const qreal dpr = panel()->devicePixelRatioF();
    const TScaledView view(engine->FrameBuffer().Image().size(),
                           QSize(qRound(panel()->width() * dpr), qRound(panel()->height() * dpr)));
    ASSERT_EQ(panel()->ScaledView().Picture(), view.Picture());
    ASSERT_GT(view.Picture().width(), 317) << "the window should enlarge this desktop";
    QImage expected(view.Picture().size(), engine->FrameBuffer().Image().format());
    view.Scale(engine->FrameBuffer().Image(), expected, expected.rect());
    const QImage shown = panel()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage picture = shown.copy(view.Picture());
    EXPECT_EQ(picture, expected.convertToFormat(QImage::Format_RGB32));
    // The bars beside the picture show the background.
    EXPECT_EQ(shown.pixel(0, 0), TClientPanel::BackgroundColor | 0xFF000000u);

    // A click in the picture goes out at the framebuffer pixel under it.
    size_t from = start;
    uitest::SentSince(server, from);
    const QPoint at = view.Picture().topLeft() + QPoint(200, 100);
    QTest::mouseClick(panel(), Qt::LeftButton, {}, at);
    const std::vector<PointerEventMsg> sent = pointerEvents(uitest::SentSince(server, from));
    const QPoint fb = view.FrameBufferPixel(at);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), (PointerEventMsg{1, uint16_t(fb.x()), uint16_t(fb.y())}));
    // 200 device pixels into a picture about 1.7 times the framebuffer: framebuffer column 116 or so.
    EXPECT_NEAR(fb.x(), 200.5 * 317 / view.Picture().width(), 1);
}

} // namespace
