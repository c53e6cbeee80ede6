/*
 * Builds the test picture and the fake desktop's handshake, turns the picture into a QImage for
 * comparison, and drives the shared steps: connecting, serving the picture and checking the panel,
 * then acting and waiting for the viewer's messages. All client messages are read back from the
 * bytes the fake server received after the handshake.
 */
#include "tests/e2e/FakeServerFixture.h"

using namespace fakerfb;

namespace {

// The caption the viewer shows once connected: title, " - ", desktop name.
const std::string ConnectedCaption = std::string(ViewerTitle) + " - " + FakeDesktopName;

} // namespace

uint32_t Noise(int x, int y) {
    uint32_t h = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ h >> 12;
}

RgbImage TestPicture() {
    RgbImage picture(PictureWidth, PictureHeight);
    for (int y = 0; y < PictureHeight; ++y)
        for (int x = 0; x < PictureWidth; ++x)
            picture.at(x, y) = uint32_t(x * 255 / (PictureWidth - 1)) << 16 |
                               uint32_t(y * 255 / (PictureHeight - 1)) << 8 | (Noise(x, y) & 0xFF);
    return picture;
}

QImage ToQImage(const RgbImage& picture) {
    QImage image(picture.width, picture.height, QImage::Format_RGBA8888);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            image.setPixel(x, y, 0xFF000000u | picture.at(x, y));
    return image;
}

HandshakeOptions DesktopHandshake() {
    HandshakeOptions options;
    options.serverInit = {PictureWidth, PictureHeight, PixelFormat::viewerTrueColour(), FakeDesktopName, {}};
    options.clientTimeoutMs = ServerWaitMs;
    return options;
}

std::vector<ClientMessage> TFakeServerE2eTest::SentFrom(size_t first) const {
    // The whole stream is split again on each call, so the result grows as messages arrive.
    std::vector<ClientMessage> messages =
        splitClientMessages(FServer.receivedFrom(FServer.handshakeClientBytes()));
    // min makes a `first` past the end give an empty list.
    messages.erase(messages.begin(), messages.begin() + std::ptrdiff_t(std::min(first, messages.size())));
    return messages;
}

bool TFakeServerE2eTest::StartShowingDesktop(const RgbImage& picture, int scale, QSize screen) {
    FServer.scriptHandshake(DesktopHandshake());
    StartViewer(scale, screen);
    if (!FViewer) return false;
    ConnectAndShow(picture);
    // ConnectAndShow's ASSERTs return only from ConnectAndShow itself, so HasFailure is how the
    // caller learns of them.
    return !HasFailure();
}

void TFakeServerE2eTest::ConnectAndShow(const RgbImage& picture) {
    ASSERT_TRUE(FViewer->ConnectThroughDialog("127.0.0.1", FServer.port()));
    ASSERT_TRUE(FViewer->WaitForCaption(ConnectedCaption, ClientWaitMs)) << "caption: " << FViewer->Caption();
    // The picture goes out in the pixel format the viewer asks for after the handshake.
    ASSERT_TRUE(PollUntil(ClientWaitMs, [&] { return !messagesOfType(SentFrom(), 3).empty(); }))
        << "no FramebufferUpdateRequest arrived";
    UpdateBuilder update;
    // One raw rectangle covering the whole picture.
    addEncodedRect(update, kEncodingRaw, PixelFormat::viewerTrueColour(), picture, fullRect(picture));
    FServer.send(update.build());
    ExpectPanelShows(ToQImage(picture), QStringLiteral("panel"));
}

void TFakeServerE2eTest::ActAndWait(const std::vector<std::string>& command, size_t first, uint8_t type,
                                    size_t count) {
    ASSERT_TRUE(FSession->XDoTool(command));
    // A timeout adds a failure but lets the test go on. Counts are cumulative from `first`, so
    // each later call passes a larger count.
    EXPECT_TRUE(
        PollUntil(ClientWaitMs, [&] { return messagesOfType(SentFrom(first), type).size() >= count; }))
        << "after xdotool " << command.front() << ": fewer than " << count << " messages of type "
        << int(type);
}
