// The viewer started the way a desktop starts it for a vnc:// link: with the link and a password file on
// its command line it connects at once, without a dialog, and the mouse wheel over the remote desktop
// reaches the server as wheel buttons.
#include "crypto/IcsDES.h"
#include "tests/e2e/FakeServerFixture.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace fakerfb;

// The VNC authentication answer to a challenge: each half encrypted under the password's first eight
// bytes, each byte with its bits in reverse order.
Bytes VncAuthAnswer(const std::string& password, const std::array<uint8_t, 16>& challenge) {
    quint8 key[8] = {};
    for (size_t i = 0; i < 8 && i < password.size(); ++i)
        for (int bit = 0; bit < 8; ++bit)
            if (uint8_t(password[i]) & (1u << bit)) key[i] |= quint8(0x80u >> bit);
    Bytes answer(16);
    DES(challenge.data(), answer.data(), key, true);
    DES(challenge.data() + 8, answer.data() + 8, key, true);
    return answer;
}

TEST_F(TFakeServerE2eTest, AVncLinkWithAPasswordFileConnectsAtStartAndTheWheelTurnsOnTheServer) {
    const std::string password = "e2e-Pw!7";
    const std::string passwordFile = WorkPath("password");
    {
        QFile file(QString::fromStdString(passwordFile));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(password + "\n"));
    }
    HandshakeOptions options = DesktopHandshake();
    options.security = SecurityKind::VncAuth;
    FServer.scriptHandshake(options);
    StartViewer(1, QSize(1280, 1024),
                {"vnc://127.0.0.1:" + std::to_string(FServer.port()), "--password-file", passwordFile});
    if (!FViewer) return;

    const std::string connected = std::string(ViewerTitle) + " - " + FakeDesktopName;
    ASSERT_TRUE(FViewer->WaitForCaption(connected, ClientWaitMs)) << "caption: " << FViewer->Caption();
    EXPECT_TRUE(FSession->VisibleWindows(ExactName("Password")).empty()) << "a password dialog is open";
    EXPECT_EQ(FServer.clientAuthResponse(), VncAuthAnswer(password, options.vncChallenge))
        << "the answer is not made from the file's first line";

    ASSERT_TRUE(PollUntil(ClientWaitMs, [&] { return !messagesOfType(SentFrom(), 3).empty(); }))
        << "no FramebufferUpdateRequest arrived";
    const RgbImage picture = TestPicture();
    UpdateBuilder update;
    addEncodedRect(update, kEncodingRaw, PixelFormat::viewerTrueColour(), picture, fullRect(picture));
    FServer.send(update.build());
    ExpectPanelShows(ToQImage(picture), QStringLiteral("panel"));
    if (HasFailure()) return;

    // The pointer comes onto the panel first, on its own; then one notch up and one down, which go out
    // where the viewer has the pointer: at the position of its last move.
    ActAndWait(FViewer->PointAt(QPoint(30, 20)), SentFrom().size(), 5, 1);
    ActAndWait(FViewer->PointAt(QPoint(37, 23)), SentFrom().size(), 5, 1);
    const PointerEventMsg pointer = pointerEvents(SentFrom()).back();
    ASSERT_EQ(pointer.mask, 0);
    const size_t first = SentFrom().size();
    ActAndWait({"click", "4"}, first, 5, 2);
    ActAndWait({"click", "5"}, first, 5, 4);
    const uint16_t x = pointer.x, y = pointer.y;
    const std::vector<PointerEventMsg> turned = {{8, x, y}, {0, x, y}, {16, x, y}, {0, x, y}};
    const std::vector<PointerEventMsg> sent = pointerEvents(SentFrom(first));
    EXPECT_EQ(sent, turned) << "pointer events:" << Listed(sent);
}

} // namespace
