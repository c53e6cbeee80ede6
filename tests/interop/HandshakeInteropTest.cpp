// The handshake against real servers: version, security type, desktop name and size, the server's
// pixel format, and right and wrong passwords.
#include "tests/engine/TestQuestions.h"
#include "tests/interop/InteropFixture.h"
#include "tools/snapshot/UpdateCycle.h"

namespace {

const QString RightPassword = QStringLiteral("secret");

struct THandshakeCase {
    TServerKind kind;
    bool password;
};

void PrintTo(const THandshakeCase& c, std::ostream* os) {
    *os << ServerName(c.kind) << (c.password ? " with VNC authentication" : " without authentication");
}

std::string CaseName(const testing::TestParamInfo<THandshakeCase>& info) {
    return ServerName(info.param.kind) + (info.param.password ? "_VncAuth" : "_None");
}

class InteropHandshake : public TInteropTest, public testing::WithParamInterface<THandshakeCase> {
  protected:
    TServerSetup Setup() const {
        return {GetParam().kind, GetParam().password ? RightPassword.toStdString() : ""};
    }
};

// The password comes from the password question, as in the viewer; it is asked exactly when the server wants
// one.
TEST_P(InteropHandshake, ReportsTheDesktopAndAsksForAPasswordOnlyWhenNeeded) {
    StartServer(Setup(), false);
    if (!FServer) return;
    TVNCProto proto;
    int asked = 0;
    enginetest::TTestQuestions questions;
    questions.Password = [&] {
        ++asked;
        return std::optional<QString>(RightPassword);
    };
    proto.SetQuestions(&questions);
    ASSERT_TRUE(ConnectEngine(proto, *FServer));

    EXPECT_EQ(asked, GetParam().password ? 1 : 0);
    EXPECT_EQ(proto.ProtocolVersion(), TRFBVer::VER3_8);
    EXPECT_EQ(proto.SecurityType(), GetParam().password ? 2 : 1);
    EXPECT_EQ(proto.DesktopName().toStdString(), FServer->Desktop().name);
    EXPECT_EQ(proto.Width(), FServer->Desktop().width);
    EXPECT_EQ(proto.Height(), FServer->Desktop().height);
    EXPECT_EQ(proto.FFrameBuf.size(), QSize(FServer->Desktop().width, FServer->Desktop().height));
    // Both servers run a 24-bit TrueColor screen and announce it as 32-bit little-endian pixels.
    EXPECT_EQ(proto.BitsPerPixel(), 32);
    EXPECT_EQ(proto.ColorDepth(), 24);
    EXPECT_FALSE(proto.BigEndian());
    EXPECT_TRUE(proto.TrueColor());
    EXPECT_EQ((std::array{proto.RedMax(), proto.GreenMax(), proto.BlueMax()}), (std::array{255, 255, 255}));
    EXPECT_EQ((std::array{proto.RedShift(), proto.GreenShift(), proto.BlueShift()}), (std::array{16, 8, 0}));
    EXPECT_TRUE(proto.LastError().isEmpty());
    EXPECT_TRUE(proto.FailureDetail().isEmpty());
    EXPECT_EQ(proto.BytesSent(), 12);
    EXPECT_EQ(proto.BytesReceived(), 11);

    // A connection that is set up serves updates: the first full request brings the first frame.
    StartMirroring(proto, QStringLiteral("hextile"), false);
    const qint64 frames = proto.FramesReceived();
    EXPECT_EQ(RunUpdateCycle(proto, true, 30000, [&] { return proto.FramesReceived() > frames; }),
              TCycleResult::Done);
}

INSTANTIATE_TEST_SUITE_P(Servers, InteropHandshake,
                         testing::Values(THandshakeCase{TServerKind::Xvnc, false},
                                         THandshakeCase{TServerKind::Xvnc, true},
                                         THandshakeCase{TServerKind::X11vnc, false},
                                         THandshakeCase{TServerKind::X11vnc, true}),
                         CaseName);

using InteropPassword = InteropHandshake;

// Both servers speak 3.8, so a refused password comes with the server's own reason; the next connect
// starts clean and succeeds with the right password.
TEST_P(InteropPassword, WrongPasswordFailsWithTheServersReasonAndTheRightOneThenWorks) {
    StartServer(Setup(), false);
    if (!FServer) return;
    TVNCProto proto;
    proto.SetHost(QStringLiteral("127.0.0.1"));
    proto.SetPort(FServer->Port());
    proto.SetPassword(QStringLiteral("wrong"));
    EXPECT_FALSE(proto.Connect(QString(), -1));
    EXPECT_FALSE(proto.LastError().isEmpty()) << "the server sent no reason";
    EXPECT_EQ(proto.FailureDetail().toStdString(), "Authentication failed");
    EXPECT_EQ(proto.SecurityType(), 2);
    EXPECT_FALSE(proto.Connected());

    proto.SetPassword(RightPassword);
    ASSERT_TRUE(proto.Connect(QString(), -1)) << proto.LastError().toStdString();
    EXPECT_TRUE(proto.LastError().isEmpty());
    EXPECT_TRUE(proto.FailureDetail().isEmpty());
    EXPECT_EQ(proto.DesktopName().toStdString(), FServer->Desktop().name);
}

// Only the first eight characters take part in VNC authentication, as every VNC server agrees.
TEST_P(InteropPassword, OnlyTheFirstEightCharactersCount) {
    StartServer({GetParam().kind, "12345678"}, false);
    if (!FServer) return;
    TVNCProto proto;
    EXPECT_TRUE(ConnectEngine(proto, *FServer, QStringLiteral("12345678 and more")));
}

INSTANTIATE_TEST_SUITE_P(Servers, InteropPassword,
                         testing::Values(THandshakeCase{TServerKind::Xvnc, true},
                                         THandshakeCase{TServerKind::X11vnc, true}),
                         CaseName);

} // namespace
