// The engine's ZRLE and Tight decoders against real servers: the framebuffer equals the X server's own
// capture, pixel for pixel, in true colour and in palette mode. Without a quality level the servers send
// Tight without JPEG, so the picture is exact.
#include "tests/interop/InteropFixture.h"

namespace {

struct TCompressedScreenCase {
    TServerKind kind;
    const char* name;
    bool palette;
};

void PrintTo(const TCompressedScreenCase& c, std::ostream* os) {
    *os << ServerName(c.kind) << ' ' << c.name << (c.palette ? " palette" : " true colour");
}

std::string CaseName(const testing::TestParamInfo<TCompressedScreenCase>& info) {
    return ServerName(info.param.kind) + "_" + info.param.name +
           (info.param.palette ? "_palette" : "_truecolour");
}

class InteropCompressedScreen : public TInteropTest,
                                public testing::WithParamInterface<TCompressedScreenCase> {};

TEST_P(InteropCompressedScreen, FramebufferEqualsTheServersCapture) {
    const TCompressedScreenCase& c = GetParam();
    StartServer({c.kind, ""});
    if (!FServer) return;
    const QImage captured = Capture(*FServer);
    ASSERT_FALSE(captured.isNull());

    TVNCProto proto;
    ASSERT_TRUE(ConnectEngine(proto, *FServer));
    StartMirroring(proto, QString::fromLatin1(c.name), c.palette);
    const TComparison comparison = MirrorUntilMatch(proto, captured, c.palette, true);
    ExpectMatch(comparison, proto, captured, QString::fromStdString(CaseName({c, 0})));
    EXPECT_TRUE(proto.UpdateError().isEmpty()) << qPrintable(proto.UpdateError());
    // Raw would take a whole screen of pixels; the compressed picture takes far less, which shows the
    // server did use the encoding.
    const qint64 rawBytes = qint64(captured.width()) * captured.height() * (c.palette ? 1 : 4);
    EXPECT_LT(proto.BytesReceived(), rawBytes / 2) << "the server sent " << proto.BytesReceived() << " bytes";
}

std::vector<TCompressedScreenCase> AllCases() {
    std::vector<TCompressedScreenCase> cases;
    for (TServerKind kind : {TServerKind::Xvnc, TServerKind::X11vnc})
        for (bool palette : {false, true}) {
            cases.push_back({kind, "zrle", palette});
            cases.push_back({kind, "tight", palette});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Servers, InteropCompressedScreen, testing::ValuesIn(AllCases()), CaseName);

} // namespace
