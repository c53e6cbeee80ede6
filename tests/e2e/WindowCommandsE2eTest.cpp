// The window's commands on a live connection to the fake server: full-screen mode with its sliding bar,
// the switch to 256 colours in the settings dialog, and the screenshot saved through the file dialog.
#include "tests/e2e/FakeServerFixture.h"
#include "tests/interop/ChildProcess.h"
#include "tests/interop/ImageCompare.h"

#include <QColor>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

const char* const TextWidthProgram = E2E_TEXTWIDTH_PATH;

namespace {

using namespace fakerfb;

// What the window shows around the panel while the whole panel fits.
constexpr QRgb ScrollBoxBackground = 0x343434;
// The bar's desktop-name label: 225 x 15 at (4, 4) of the bar, in the window's style font.
const QRect BarLabelArea(4, 4, 225, 15);
constexpr char BarLabelFont[] = "Liberation Sans";
constexpr int BarLabelPixelSize = 11;
// Anti-aliasing blurs a glyph's outer columns; the widths compared may differ by this much.
constexpr int InkWidthTolerance = 3;

// The full-screen window without the bar: the picture at the top-left, the scroll box's background
// elsewhere.
QImage FullScreenView(const QImage& picture, QSize screen) {
    QImage view(screen, QImage::Format_RGBA8888);
    view.fill(QColor::fromRgb(ScrollBoxBackground));
    QPainter(&view).drawImage(0, 0, picture);
    return view;
}

// How many columns, from the first to the last, hold white text on the bar's dark background.
int InkWidth(const QImage& image, QRect area) {
    constexpr int LitGrey = 128;
    int first = -1, last = -1;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (qGray(image.pixel(x, y)) > LitGrey) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return first < 0 ? 0 : last - first + 1;
}

class TWindowCommandsE2eTest : public TFakeServerE2eTest {
  protected:
    // The width of the text's ink in the bar's label font, as measured on this desktop.
    std::optional<int> ExpectedInkWidth(const std::string& text) const {
        const TRunResult measured =
            RunProcess({TextWidthProgram, BarLabelFont, std::to_string(BarLabelPixelSize), text}, {}, 30000,
                       FSession->QtProgramEnv());
        if (measured.exitCode != 0) return std::nullopt;
        return std::atoi(measured.out.c_str());
    }
};

TEST_F(TWindowCommandsE2eTest, FullScreenCoversTheScreenAndTheBarsRestoreBringsTheWindowBack) {
    const RgbImage picture = TestPicture();
    if (!StartShowingDesktop(picture)) return;
    const std::optional<QSize> windowed = FSession->WindowSize(FViewer->MainWindow());
    ASSERT_TRUE(windowed);

    // The window loses its frame and toolbar and covers the screen, the picture at its top-left.
    const QSize screen = FSession->ScreenSize();
    ASSERT_TRUE(FViewer->ClickFullScreen());
    std::optional<QRect> geometry;
    EXPECT_TRUE(PollUntil(ClientWaitMs,
                          [&] {
                              geometry = FSession->WindowGeometry(FViewer->MainWindow());
                              return geometry == QRect(QPoint(0, 0), screen);
                          }))
        << "the full-screen window's geometry: "
        << (geometry ? QStringLiteral("%1 x %2 at %3, %4")
                           .arg(geometry->width())
                           .arg(geometry->height())
                           .arg(geometry->x())
                           .arg(geometry->y())
                           .toStdString()
                     : std::string("unknown"));

    // The bar slides in at once, with the desktop's name.
    const QImage view = FullScreenView(ToQImage(picture), screen);
    const QImage withoutBar = view.copy(FViewer->FullScreenBarArea());
    const std::optional<QImage> bar = WaitForBarOut(withoutBar, ClientWaitMs);
    if (!bar) return;
    bar->save(QString::fromStdString(WorkPath("bar.png")));
    const std::optional<int> nameWidth = ExpectedInkWidth(FakeDesktopName);
    ASSERT_TRUE(nameWidth) << "e2e_textwidth failed";
    EXPECT_NEAR(InkWidth(*bar, BarLabelArea), *nameWidth, InkWidthTolerance)
        << "the bar's label is not as wide as \"" << FakeDesktopName << "\"; see bar.png in "
        << FWorkDir->path().toStdString();

    // The pointer on the picture sends the bar away; the screen then shows nothing but the picture.
    ASSERT_TRUE(FSession->XDoTool(FViewer->PointAt(QPoint(PictureWidth / 2, PictureHeight / 2))));
    ExpectPanelShows(view, QStringLiteral("full-screen window"));

    // The pointer at the top edge calls it back.
    ASSERT_TRUE(FSession->XDoTool(FViewer->PointAt(QPoint(PictureWidth / 2, 0))));
    ExpectPanelArea(FViewer->FullScreenBarArea(), *bar, QStringLiteral("bar called back"), ClientWaitMs);

    // Restore: the window as it was, with the toolbar above the panel.
    ASSERT_TRUE(FViewer->ClickBarButton(TBarButton::Restore));
    EXPECT_TRUE(
        PollUntil(ClientWaitMs, [&] { return FSession->WindowSize(FViewer->MainWindow()) == windowed; }))
        << "the window did not get back its size of " << windowed->width() << " x " << windowed->height();
    ExpectPanelShows(ToQImage(picture), QStringLiteral("panel after restore"));
}

std::vector<int> MessageTypes(const std::vector<ClientMessage>& messages) {
    std::vector<int> types;
    for (const ClientMessage& m : messages)
        types.push_back(m.type);
    return types;
}

// A colour map whose 16-bit components carry a low byte that differs from their high byte, so that
// anything but taking the high byte (scaling, rounding, the low byte) shows up as a wrong colour.
std::vector<Rgb16> TestColourMap() {
    std::vector<Rgb16> colours;
    for (int i = 0; i < 256; ++i) {
        const uint16_t red = uint16_t(i), green = uint16_t(i * 37 & 0xFF), blue = uint16_t(255 - i);
        colours.push_back(
            {uint16_t(red << 8 | 0xFF), uint16_t(green << 8 | 0x80), uint16_t(blue << 8 | 0x7F)});
    }
    return colours;
}

// Every pixel a colour of its own among the 256, so that a neighbour's colour or a wrong entry shows.
IndexedImage TestPalettePicture() {
    IndexedImage picture(PictureWidth, PictureHeight);
    for (int y = 0; y < PictureHeight; ++y)
        for (int x = 0; x < PictureWidth; ++x)
            picture.at(x, y) = uint8_t(Noise(x, y) >> 8);
    return picture;
}

// What the palette picture looks like: each entry's high bytes.
QImage PaletteView(const IndexedImage& picture, const std::vector<Rgb16>& colours) {
    QImage image(picture.width, picture.height, QImage::Format_RGBA8888);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const Rgb16& c = colours[picture.at(x, y)];
            image.setPixel(x, y, qRgb(c.r >> 8, c.g >> 8, c.b >> 8));
        }
    return image;
}

TEST_F(TWindowCommandsE2eTest, SwitchingTo256ColoursOnALiveConnectionShowsThePalettePicture) {
    if (!StartShowingDesktop(TestPicture())) return;

    // OK in the settings dialog sends the 8-bit colour-map format, then asks for the whole desktop
    // afresh, since what the panel holds came in the old format.
    const size_t first = SentFrom().size();
    ASSERT_TRUE(FViewer->ChooseColourMode(TColourMode::Palette));
    const Bytes paletteFormat = {0, 0, 0, 0, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes fullRequest = {
        3, 0, 0, 0, 0, 0, PictureWidth >> 8, PictureWidth & 0xFF, PictureHeight >> 8, PictureHeight & 0xFF};
    const auto formatThenFullRequest = [&] {
        const std::vector<ClientMessage> sent = SentFrom(first);
        const auto format =
            std::find_if(sent.begin(), sent.end(), [](const ClientMessage& m) { return m.type == 0; });
        return format != sent.end() && format->bytes == paletteFormat &&
               std::any_of(format, sent.end(),
                           [&](const ClientMessage& m) { return m.bytes == fullRequest; });
    };
    ASSERT_TRUE(PollUntil(ClientWaitMs, formatThenFullRequest))
        << "no palette SetPixelFormat followed by a full FramebufferUpdateRequest; messages sent:"
        << Listed(MessageTypes(SentFrom(first)));

    // The server answers in the new format: its colour map, then the picture as colour indexes, the
    // top half raw and the bottom half in Hextile.
    const std::vector<Rgb16> colours = TestColourMap();
    const IndexedImage picture = TestPalettePicture();
    UpdateBuilder update;
    addEncodedRect(update, kEncodingRaw, picture, {0, 0, PictureWidth, PictureHeight / 2});
    addEncodedRect(update, kEncodingHextile, picture,
                   {0, PictureHeight / 2, PictureWidth, PictureHeight / 2});
    FServer.send(concat({setColourMapEntries(0, colours), update.build()}));
    ExpectPanelShows(PaletteView(picture, colours), QStringLiteral("panel in 256 colours"));
}

TEST_F(TWindowCommandsE2eTest, ScreenshotSavesThePictureOfTheMomentOfTheClick) {
    const RgbImage picture = TestPicture();
    if (!StartShowingDesktop(picture)) return;

    // While the save dialog is open the desktop changes; the panel follows, the screenshot does not.
    ASSERT_TRUE(FViewer->ClickScreenshot());
    const std::optional<TWindowId> dialog =
        FSession->WaitForWindow(ExactName("Save Screenshot"), ClientWaitMs);
    ASSERT_TRUE(dialog) << "no save dialog appeared";
    // Dragged into the screen's bottom-right corner, the dialog leaves the panel's picture in view.
    const std::optional<QSize> dialogSize = FSession->WindowSize(*dialog);
    ASSERT_TRUE(dialogSize);
    const QSize screen = FSession->ScreenSize();
    ASSERT_TRUE(
        FSession->XDoTool({"windowmove", *dialog, std::to_string(screen.width() - dialogSize->width()),
                           std::to_string(screen.height() - dialogSize->height())}));
    RgbImage changed(PictureWidth, PictureHeight);
    for (int y = 0; y < PictureHeight; ++y)
        for (int x = 0; x < PictureWidth; ++x)
            changed.at(x, y) = ~picture.at(x, y) & 0xFFFFFF;
    UpdateBuilder update;
    addEncodedRect(update, kEncodingRaw, PixelFormat::viewerTrueColour(), changed, fullRect(changed));
    FServer.send(update.build());
    ExpectPanelShows(ToQImage(changed), QStringLiteral("panel beside the save dialog"));

    const std::string path = WorkPath("screenshot.png");
    ASSERT_TRUE(FViewer->SaveScreenshotAs(path));
    QImage saved;
    PollUntil(ClientWaitMs, [&] { return saved.load(QString::fromStdString(path), "PNG"); });
    ASSERT_FALSE(saved.isNull()) << "no PNG file at " << path;
    const QImage expected = ToQImage(picture);
    const TComparison comparison =
        CompareTrueColour(saved.convertToFormat(QImage::Format_RGBA8888), expected);
    EXPECT_TRUE(comparison.Equal()) << comparison.differing << " pixels of the screenshot differ; first "
                                    << comparison.firstDetail.toStdString();
}

} // namespace
