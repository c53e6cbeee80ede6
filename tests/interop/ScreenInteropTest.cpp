// The engine's framebuffer against the X server's own capture, pixel for pixel, for every encoding in
// true colour and in palette mode, and after a window move that Xvnc sends as CopyRect. Without a
// quality level the servers send Tight without JPEG, so that picture is exact too.
#include "tests/interop/InteropFixture.h"

#include <QRect>

#include <string_view>

namespace {

struct TScreenCase {
    TServerKind kind;
    const char* encoding;
    bool palette;
};

void PrintTo(const TScreenCase& c, std::ostream* os) {
    *os << ServerName(c.kind) << ' ' << c.encoding << (c.palette ? " palette" : " true colour");
}

std::string ScreenCaseName(const testing::TestParamInfo<TScreenCase>& info) {
    return ServerName(info.param.kind) + "_" + info.param.encoding +
           (info.param.palette ? "_palette" : "_truecolour");
}

bool IsCompressed(const char* encoding) {
    return std::string_view(encoding) == "zrle" || std::string_view(encoding) == "tight";
}

class InteropScreen : public TInteropTest, public testing::WithParamInterface<TScreenCase> {};

TEST_P(InteropScreen, FramebufferEqualsTheServersCapture) {
    const TScreenCase& c = GetParam();
    StartServer({c.kind, ""});
    if (!FServer) return;
    const QImage captured = Capture(*FServer);
    ASSERT_FALSE(captured.isNull());

    TVNCProto proto;
    ASSERT_TRUE(ConnectEngine(proto, *FServer));
    StartMirroring(proto, QLatin1String(c.encoding), c.palette);
    const TComparison comparison = MirrorUntilMatch(proto, captured, c.palette, true);
    ExpectMatch(comparison, proto, captured, QString::fromStdString(ScreenCaseName({c, 0})));
    EXPECT_TRUE(proto.UpdateError().isEmpty()) << qPrintable(proto.UpdateError());

    if (IsCompressed(c.encoding)) {
        // Raw would take a whole screen of pixels; the compressed picture takes far less, which shows the
        // server did use the encoding.
        const qint64 rawBytes = qint64(captured.width()) * captured.height() * (c.palette ? 1 : 4);
        EXPECT_LT(proto.BytesReceived(), rawBytes / 2)
            << "the server sent " << proto.BytesReceived() << " bytes";
    }
    if (c.palette) {
        // The map must be a real colour map (both servers send a 3-3-2 one), or the rule is too weak.
        const auto levels = ColourMapLevels(proto.FrameBuffer().Colours());
        EXPECT_GE(levels[0], 4);
        EXPECT_GE(levels[1], 4);
        EXPECT_GE(levels[2], 4);
        EXPECT_EQ(proto.BitsPerPixel(), 8);
    }
}

std::vector<TScreenCase> AllScreenCases() {
    std::vector<TScreenCase> cases;
    for (TServerKind kind : {TServerKind::Xvnc, TServerKind::X11vnc})
        for (const char* encoding : {"raw", "rre", "hextile", "zrle", "tight"})
            for (bool palette : {false, true})
                cases.push_back({kind, encoding, palette});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Servers, InteropScreen, testing::ValuesIn(AllScreenCases()), ScreenCaseName);

// A window with its own picture moves by a few pixels while the engine keeps asking for incremental
// updates with CopyRect and Raw offered.
struct TMoveCase {
    TServerKind kind;
    bool palette;
};

void PrintTo(const TMoveCase& c, std::ostream* os) {
    *os << ServerName(c.kind) << (c.palette ? " palette" : " true colour");
}

std::string MoveCaseName(const testing::TestParamInfo<TMoveCase>& info) {
    return ServerName(info.param.kind) + (info.param.palette ? "_palette" : "_truecolour");
}

class InteropCopyRect : public TInteropTest, public testing::WithParamInterface<TMoveCase> {};

TEST_P(InteropCopyRect, FramebufferFollowsAMovedWindow) {
    const TMoveCase& c = GetParam();
    StartServer({c.kind, ""});
    if (!FServer) return;
    const QRect window(101, 77, 256, 192);
    const QPoint movedTo(131, 95);
    TProcessOptions options;
    options.argv = {PictureProgram,
                    "window",
                    std::to_string(window.x()),
                    std::to_string(window.y()),
                    std::to_string(window.width()),
                    std::to_string(window.height())};
    options.extraEnv = FServer->DisplayEnv();
    options.pipeStdin = options.pipeStdout = true;
    options.logPath = WorkPath("interop_picture.log");
    TChildProcess picture(options);
    ASSERT_EQ(picture.ReadLine(30000), "ready");

    const QImage before = Capture(*FServer);
    ASSERT_FALSE(before.isNull());
    TVNCProto proto;
    ASSERT_TRUE(ConnectEngine(proto, *FServer));
    StartMirroring(proto, QStringLiteral("copyrect"), c.palette);
    ExpectMatch(MirrorUntilMatch(proto, before, c.palette, true), proto, before,
                QString::fromStdString(MoveCaseName({c, 0}) + "-before"));

    const qint64 receivedBefore = proto.BytesReceived();
    ASSERT_TRUE(picture.WriteLine("move " + std::to_string(movedTo.x()) + " " + std::to_string(movedTo.y())));
    ASSERT_EQ(picture.ReadLine(30000), "moved");
    const QImage after = Capture(*FServer);
    ASSERT_FALSE(after.isNull());
    ASSERT_NE(before, after);
    ExpectMatch(MirrorUntilMatch(proto, after, c.palette, false), proto, after,
                QString::fromStdString(MoveCaseName({c, 0}) + "-after"));

    if (c.kind == TServerKind::Xvnc) {
        // Sent as Raw, the moved window alone would take its whole area; as CopyRect it takes a
        // rectangle header, and only the strips of desktop it uncovered come as Raw.
        const qint64 bytesPerPixel = c.palette ? 1 : 4;
        const qint64 rawWindow = qint64(window.width()) * window.height() * bytesPerPixel;
        EXPECT_LT(proto.BytesReceived() - receivedBefore, rawWindow / 2)
            << "the move came as pixels, not as CopyRect";
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, InteropCopyRect,
                         testing::Values(TMoveCase{TServerKind::Xvnc, false},
                                         TMoveCase{TServerKind::Xvnc, true},
                                         TMoveCase{TServerKind::X11vnc, false},
                                         TMoveCase{TServerKind::X11vnc, true}),
                         MoveCaseName);

} // namespace
