/*
 * Gives each interop test a private temporary folder and a server started in it. It also provides
 * helpers that connect the engine, choose one encoding and pixel format, and run update cycles
 * until the framebuffer matches a capture. Tests call StartServer first and return when FServer
 * stays null, which happens both on a skip and on a failed start. Mismatches save their images
 * into the folder, and TearDown keeps the folder whenever the test has failed.
 */
#include "tests/interop/InteropFixture.h"

#include "tests/interop/XwdImage.h"
#include "tools/snapshot/UpdateCycle.h"

#include <QDir>

#include <cstdio>
#include <fstream>

const char* const SnapshotProgram = VORNVNC_SNAPSHOT_PATH;
const char* const PictureProgram = INTEROP_PICTURE_PATH;

TRunResult RunSnapshot(std::vector<std::string> arguments, bool withoutTerminal) {
    arguments.insert(arguments.begin(), SnapshotProgram);
    // Runs the snapshot tool with a 60-second limit and, when withoutTerminal is set, in a new
    // session with no controlling terminal.
    return RunProcess(arguments, {}, 60000, {}, withoutTerminal);
}

std::string LoopbackAddress(int port) {
    return "127.0.0.1::" + std::to_string(port);
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void TInteropTest::SetUp() {
    FWorkDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vornvnc-interop-XXXXXX"));
    ASSERT_TRUE(FWorkDir->isValid()) << FWorkDir->errorString().toStdString();
}

void TInteropTest::TearDown() {
    // The server was started with this folder as its work path, so it is released before the
    // folder's fate is decided.
    FServer.reset();
    if (HasFailure()) {
        // Logs and images stay for diagnosis.
        FWorkDir->setAutoRemove(false);
        std::printf("Work folder kept: %s\n", qPrintable(FWorkDir->path()));
    }
}

std::string TInteropTest::WorkPath(const std::string& name) const {
    return FWorkDir->path().toStdString() + '/' + name;
}

void TInteropTest::StartServer(const TServerSetup& setup, bool paint) {
    const std::vector<std::string> missing = MissingPrograms(setup.kind);
    if (!missing.empty()) {
        std::string list;
        for (const std::string& program : missing)
            list += ' ' + program;
        // GTEST_SKIP only leaves this function, so FServer stays null and the caller must return
        // on its own.
        GTEST_SKIP() << "not installed:" << list << " (needed for " << ServerName(setup.kind) << ")";
    }
    TTestServer::TPrepareDisplay prepare;
    if (paint)
        prepare = [this](const std::vector<std::string>& displayEnv) {
            // A failed paint is recorded as a non-fatal failure of the test.
            const TRunResult painted = RunProcess({PictureProgram, "root"}, {}, 30000, displayEnv);
            EXPECT_EQ(painted.exitCode, 0) << "interop_picture root: " << painted.err;
        };
    std::string why;
    FServer = TTestServer::Start(setup, FWorkDir->path().toStdString(), prepare, &why);
    if (!FServer) ADD_FAILURE() << ServerName(setup.kind) << " did not start: " << why;
}

QImage TInteropTest::Capture(const TTestServer& server) {
    QString error;
    const auto image = CaptureScreen(server.DisplayEnv(), &error);
    if (!image) {
        ADD_FAILURE() << "capture failed: " << error.toStdString();
        // A null image is returned, which the callers assert against.
        return {};
    }
    EXPECT_EQ(image->size(), QSize(server.Desktop().width, server.Desktop().height));
    return *image;
}

bool TInteropTest::ConnectEngine(TVNCProto& proto, const TTestServer& server, const QString& password) {
    proto.SetHost(QStringLiteral("127.0.0.1"));
    proto.SetPort(server.Port());
    // An empty password leaves whatever password proto already holds.
    if (!password.isEmpty()) proto.SetPassword(password);
    const bool connected = proto.Connect(QString(), -1);
    EXPECT_TRUE(connected) << "connect to " << ServerName(server.Setup().kind)
                           << " failed: " << proto.FailureDetail().toStdString() << " / "
                           << proto.LastError().toStdString();
    return connected;
}

void TInteropTest::StartMirroring(TVNCProto& proto, const QString& encoding, bool palette) {
    // Exactly one of the five encodings is turned on for a known name; any other name turns all
    // five off.
    proto.Options().CopyRect = encoding == u"copyrect";
    proto.Options().RRE = encoding == u"rre";
    proto.Options().Hextile = encoding == u"hextile";
    proto.Options().Tight = encoding == u"tight";
    proto.Options().ZRLE = encoding == u"zrle";
    // Encodings are sent before the pixel format; an ASSERT here returns only from this function.
    ASSERT_TRUE(proto.SetEncodings());
    proto.SetTrueColor(!palette);
    ASSERT_TRUE(proto.SetPixelFormat());
}

TComparison TInteropTest::MirrorUntilMatch(TVNCProto& proto, const QImage& expected, bool palette,
                                           bool startWithFullRequest, int timeoutMs) {
    TComparison last;
    // Starts as every pixel differing, so a time-out with no decoded frame still reports a
    // mismatch.
    last.differing = qint64(expected.width()) * expected.height();
    last.firstDetail = QStringLiteral("no screen update arrived");
    qint64 framesCompared = proto.FramesReceived();
    // Compare only when something new was decoded; the picture is complete once it matches.
    const TCycleResult result = RunUpdateCycle(proto, startWithFullRequest, timeoutMs, [&] {
        // With no new frame since the last comparison the framebuffer is unchanged, so the
        // comparison is skipped.
        if (proto.FramesReceived() == framesCompared) return false;
        framesCompared = proto.FramesReceived();
        last = palette ? ComparePalette(proto.FrameBuffer().Image(), expected, proto.FrameBuffer().Colours())
                       : CompareTrueColour(proto.FrameBuffer().Image(), expected);
        return last.Equal();
    });
    // A time-out is not flagged here; the caller sees it through the returned comparison.
    EXPECT_NE(result, TCycleResult::Failed) << "an update failed; the engine lost the connection";
    return last;
}

void TInteropTest::ExpectMatch(const TComparison& comparison, const TVNCProto& proto, const QImage& expected,
                               const QString& what) {
    if (comparison.Equal()) return;
    // Spaces become dashes so the label can serve as a file name prefix.
    const QString prefix = QString(what).replace(u' ', u'-');
    SaveComparisonImages(FWorkDir->path(), prefix, proto.FrameBuffer().Image(), expected, comparison);
    // ADD_FAILURE marks the test as failed, so TearDown keeps the folder named in the message.
    ADD_FAILURE() << what.toStdString() << ": " << comparison.differing << " of "
                  << qint64(expected.width()) * expected.height() << " pixels differ; first "
                  << comparison.firstDetail.toStdString() << "; images in " << FWorkDir->path().toStdString();
}
