// Continuous updates against Xvnc, which offers them and paces them by fences: the engine enables them,
// measures the round trip with its own fence, follows a changing screen without asking, and switches to
// the colour map and back while updates are pushed, each picture equal to Xvnc's own capture.
#include "tests/interop/InteropFixture.h"
#include "tools/snapshot/UpdateCycle.h"

namespace {

using TInteropContinuous = TInteropTest;

TEST_F(TInteropContinuous, XvncPushesTheScreenAsItChangesAndAcrossPixelFormatSwitches) {
    StartServer({TServerKind::Xvnc, ""});
    if (!FServer) return;
    const QImage picture = Capture(*FServer);
    ASSERT_FALSE(picture.isNull());

    TVNCProto proto;
    ASSERT_TRUE(ConnectEngine(proto, *FServer));
    proto.Options().ContinuousUpdates = true;
    StartMirroring(proto, QStringLiteral("hextile"), false);
    ExpectMatch(MirrorUntilMatch(proto, picture, false, true), proto, picture, QStringLiteral("cu-first"));
    EXPECT_TRUE(proto.ContinuousUpdatesActive()) << "Xvnc's answer to the offer did not arrive";

    // Pixels already on their way keep their format: the switch needs no drop and no pause of ours.
    for (const bool palette : {true, false}) {
        proto.SetTrueColor(!palette);
        ASSERT_TRUE(proto.SetPixelFormat());
        const QString what = palette ? QStringLiteral("cu-palette") : QStringLiteral("cu-true-colour");
        ExpectMatch(MirrorUntilMatch(proto, picture, palette, true), proto, picture, what);
        EXPECT_EQ(proto.BitsPerPixel(), palette ? 8 : 32);
    }

    // A new screen comes with no request at all: only incremental cycles, which send none while updates
    // are pushed.
    ASSERT_EQ(RunProcess({"xsetroot", "-solid", "#2a6f97"}, {}, 30000, FServer->DisplayEnv()).exitCode, 0);
    const QImage changed = Capture(*FServer);
    ASSERT_FALSE(changed.isNull());
    ASSERT_NE(changed, picture);
    ExpectMatch(MirrorUntilMatch(proto, changed, false, false), proto, changed, QStringLiteral("cu-changed"));
    EXPECT_TRUE(proto.ContinuousUpdatesActive());
    EXPECT_GE(proto.RoundTripMS(), 0) << "no fence of ours came back";
    EXPECT_TRUE(proto.UpdateError().isEmpty()) << qPrintable(proto.UpdateError());
}

// The choice changed on a live connection, both ways. Xvnc drops a client that sends
// EnableContinuousUpdates after a SetEncodings without the offer; the connection must stay up, the
// screen must come by request once they are off, and pushed again once they are back on.
TEST_F(TInteropContinuous, XvncKeepsTheConnectionWhenTheChoiceChangesWhileConnected) {
    StartServer({TServerKind::Xvnc, ""});
    if (!FServer) return;
    const QImage picture = Capture(*FServer);
    ASSERT_FALSE(picture.isNull());

    TVNCProto proto;
    ASSERT_TRUE(ConnectEngine(proto, *FServer));
    proto.Options().ContinuousUpdates = true;
    StartMirroring(proto, QStringLiteral("hextile"), false);
    ExpectMatch(MirrorUntilMatch(proto, picture, false, true), proto, picture, QStringLiteral("live-first"));
    ASSERT_TRUE(proto.ContinuousUpdatesActive()) << "Xvnc's answer to the offer did not arrive";

    const char* const colours[] = {"#8a2be2", "#2e8b57"};
    for (int step = 0; step < 2; ++step) {
        const bool bOn = step == 1;
        SCOPED_TRACE(bOn ? "turned on again" : "turned off");
        proto.Options().ContinuousUpdates = bOn;
        ASSERT_TRUE(proto.SetEncodings());
        // Off: Xvnc's EndOfContinuousUpdates ends them. On: its answer to the new offer enables them.
        EXPECT_EQ(RunUpdateCycle(proto, false, 30000, [&] { return proto.ContinuousUpdatesActive() == bOn; }),
                  TCycleResult::Done)
            << qPrintable(proto.UpdateError());

        ASSERT_EQ(
            RunProcess({"xsetroot", "-solid", colours[step]}, {}, 30000, FServer->DisplayEnv()).exitCode, 0);
        const QImage changed = Capture(*FServer);
        ASSERT_FALSE(changed.isNull());
        // Incremental cycles only: while updates are off each asks, while they are on none does.
        ExpectMatch(MirrorUntilMatch(proto, changed, false, false), proto, changed,
                    bOn ? QStringLiteral("live-on") : QStringLiteral("live-off"));
        EXPECT_EQ(proto.ContinuousUpdatesActive(), bOn);
        EXPECT_TRUE(proto.Connected());
        EXPECT_TRUE(proto.UpdateError().isEmpty()) << qPrintable(proto.UpdateError());
    }
}

} // namespace
