// vornvnc-snapshot end to end: the built program against real servers, its output, its exit codes and
// the image files it writes.
#include "tests/interop/InteropFixture.h"
#include "tests/interop/XwdImage.h"
#include "tools/snapshot/SnapshotTool.h"

#include <QImage>

#include <iostream>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class SnapshotToolInterop : public TInteropTest {};

TEST_F(SnapshotToolInterop, PrintsTheServerWithAPasswordFileAndFailsClearlyWithoutTheRightOne) {
    StartServer({TServerKind::Xvnc, "secret"}, false);
    if (!FServer) return;
    const std::string right = WorkPath("right"), wrong = WorkPath("wrong");
    WriteFile(right, "secret\r\nsecond line is ignored\n");
    WriteFile(wrong, "notsecret\n");

    const TRunResult ok = RunSnapshot({"--password-file", right, LoopbackAddress(FServer->Port())});
    EXPECT_EQ(ok.exitCode, ExitOk) << Describe(ok);
    const TDesktopSetup& desktop = FServer->Desktop();
    EXPECT_EQ(ok.out, "Protocol: 3.8\n"
                      "Security: VNC authentication (2)\n"
                      "Desktop name: " +
                          desktop.name + "\nSize: " + std::to_string(desktop.width) + "x" +
                          std::to_string(desktop.height) +
                          "\nPixel format: 32 bits per pixel, depth 24, little-endian, true colour, red max "
                          "255 shift 16, green max 255 shift 8, blue max 255 shift 0\n");

    // The tool passes on the reason the server gives, which the engine sees as well.
    TVNCProto proto;
    proto.SetHost(QStringLiteral("127.0.0.1"));
    proto.SetPort(FServer->Port());
    proto.SetPassword(QStringLiteral("notsecret"));
    ASSERT_FALSE(proto.Connect(QString(), -1));
    const std::string serverReason = proto.LastError().toStdString();
    ASSERT_FALSE(serverReason.empty());

    const TRunResult refused = RunSnapshot({"--password-file", wrong, LoopbackAddress(FServer->Port())});
    EXPECT_EQ(refused.exitCode, ExitAuthentication) << Describe(refused);
    EXPECT_NE(refused.err.find("Authentication failed: " + serverReason), std::string::npos)
        << Describe(refused);
    EXPECT_EQ(refused.out, "");

    const TRunResult noTerminal = RunSnapshot({LoopbackAddress(FServer->Port())});
    EXPECT_EQ(noTerminal.exitCode, ExitAuthentication) << Describe(noTerminal);
    EXPECT_NE(noTerminal.err.find("--password-file"), std::string::npos) << Describe(noTerminal);

    for (const TRunResult* run : {&ok, &refused, &noTerminal})
        EXPECT_EQ((run->out + run->err).find("secret"), std::string::npos) << "a password was printed";
}

// Without a password file the tool asks on its terminal, with echo off, and only because the server
// wants a password.
TEST_F(SnapshotToolInterop, AsksForThePasswordOnTheTerminalWithoutEcho) {
    StartServer({TServerKind::Xvnc, "secret"}, false);
    if (!FServer) return;
    const TTerminalRun run =
        RunOnTerminal({SnapshotProgram, LoopbackAddress(FServer->Port())}, "Password: ", "secret");
    EXPECT_TRUE(run.promptSeen) << run.shown;
    EXPECT_TRUE(run.echoOffAtPrompt);
    EXPECT_EQ(run.exitCode, ExitOk) << run.shown;
    EXPECT_NE(run.shown.find("Desktop name: " + FServer->Desktop().name), std::string::npos) << run.shown;
    EXPECT_EQ(run.shown.find("secret"), std::string::npos) << "the password was echoed: " << run.shown;

    const TTerminalRun wrong =
        RunOnTerminal({SnapshotProgram, LoopbackAddress(FServer->Port())}, "Password: ", "notright");
    EXPECT_EQ(wrong.exitCode, ExitAuthentication) << wrong.shown;
    EXPECT_EQ(wrong.shown.find("notright"), std::string::npos) << wrong.shown;
}

TEST_F(SnapshotToolInterop, DoesNotAskWhenTheServerWantsNoPassword) {
    StartServer({TServerKind::Xvnc, ""}, false);
    if (!FServer) return;
    const TTerminalRun run =
        RunOnTerminal({SnapshotProgram, LoopbackAddress(FServer->Port())}, "Password: ", "unused");
    EXPECT_FALSE(run.promptSeen) << run.shown;
    EXPECT_EQ(run.exitCode, ExitOk) << run.shown;
    EXPECT_NE(run.shown.find("Security: None (1)"), std::string::npos) << run.shown;
}

TEST_F(SnapshotToolInterop, ReportsX11vncAndItsRefusal) {
    StartServer({TServerKind::X11vnc, "secret"}, false);
    if (!FServer) return;
    const std::string right = WorkPath("right"), wrong = WorkPath("wrong");
    WriteFile(right, "secret\n");
    WriteFile(wrong, "wrong\n");

    const TRunResult ok = RunSnapshot({"--password-file", right, LoopbackAddress(FServer->Port())});
    EXPECT_EQ(ok.exitCode, ExitOk) << Describe(ok);
    EXPECT_NE(ok.out.find("Desktop name: " + FServer->Desktop().name + "\n"), std::string::npos)
        << Describe(ok);
    EXPECT_NE(ok.out.find("Size: " + std::to_string(FServer->Desktop().width) + "x" +
                          std::to_string(FServer->Desktop().height) + "\n"),
              std::string::npos)
        << Describe(ok);

    const TRunResult refused = RunSnapshot({"--password-file", wrong, LoopbackAddress(FServer->Port())});
    EXPECT_EQ(refused.exitCode, ExitAuthentication) << Describe(refused);
    EXPECT_NE(refused.err.find("Authentication failed"), std::string::npos) << Describe(refused);
}

// The saved file holds the screen as the X server has it: exactly in PNG and BMP over the lossless
// encodings (Tight without a JPEG quality is lossless, ZRLE always), and at the right size in a JPEG
// file. With Tight's JPEG at quality 5 (Xvnc's JPEG quality 77) the picture's smooth gradient cell
// stays within kMinGradientPsnr of the capture (47.1 dB measured) and the whole picture within
// kMinPicturePsnr (22.2 dB measured: its cell of per-pixel noise is what JPEG cannot keep).
TEST_F(SnapshotToolInterop, SavedImagesEqualTheServersCapture) {
    StartServer({TServerKind::Xvnc, ""});
    if (!FServer) return;
    const QImage captured = Capture(*FServer);
    ASSERT_FALSE(captured.isNull());
    constexpr double kMinGradientPsnr = 40.0, kMinPicturePsnr = 20.0;
    // The top-left cell of the test picture (a 4 x 3 grid) is its red and green gradient; JPEG's blocks
    // of up to 16 pixels that reach into the next cell are left out.
    const QRect gradient =
        QRect(0, 0, (captured.width() + 3) / 4, (captured.height() + 2) / 3).adjusted(0, 0, -16, -16);

    enum class TMatch { Exact, WithinPsnr, SizeOnly };
    struct TOutput {
        std::string file;
        std::vector<std::string> options;
        TMatch match;
    };
    for (const TOutput& output : {
             TOutput{"shot.png", {}, TMatch::Exact},
             TOutput{"shot.bmp", {"--encodings", "rre"}, TMatch::Exact},
             TOutput{"shot.JPG", {"--encodings", "raw,copyrect"}, TMatch::SizeOnly},
             TOutput{"tight.png", {"--encodings", "tight"}, TMatch::Exact},
             TOutput{"zrle.png", {"--encodings", "zrle"}, TMatch::Exact},
             TOutput{"zrle-first.png", {"--encodings", "zrle,tight", "--compress", "9"}, TMatch::Exact},
             TOutput{"tight-q5.png", {"--encodings", "tight", "--quality", "5"}, TMatch::WithinPsnr},
         }) {
        SCOPED_TRACE(output.file);
        std::vector<std::string> arguments = output.options;
        arguments.push_back(LoopbackAddress(FServer->Port()));
        arguments.push_back(WorkPath(output.file));
        const TRunResult run = RunSnapshot(arguments);
        ASSERT_EQ(run.exitCode, ExitOk) << Describe(run);
        EXPECT_NE(run.out.find("Saved: " + WorkPath(output.file)), std::string::npos) << Describe(run);
        // The tool follows the desktop's size: Xvnc answers its first full request with the screen
        // layout in an update of its own, and the screen in the next.
        EXPECT_NE(run.out.find("Frames: 2\n"), std::string::npos) << Describe(run);
        EXPECT_NE(run.out.find("Bytes received: "), std::string::npos) << Describe(run);

        QImage saved(QString::fromStdString(WorkPath(output.file)));
        ASSERT_FALSE(saved.isNull());
        ASSERT_EQ(saved.size(), captured.size());
        saved = saved.convertToFormat(QImage::Format_RGBA8888);
        if (output.match == TMatch::WithinPsnr) {
            const double picture = PeakSignalToNoise(saved, captured);
            const double cell = PeakSignalToNoise(saved.copy(gradient), captured.copy(gradient));
            std::cout << output.file << ": PSNR " << picture << " dB, gradient cell " << cell << " dB\n";
            EXPECT_GE(picture, kMinPicturePsnr);
            EXPECT_GE(cell, kMinGradientPsnr);
        } else if (output.match == TMatch::Exact) {
            const TComparison comparison = CompareTrueColour(saved, captured);
            EXPECT_TRUE(comparison.Equal())
                << comparison.differing << " pixels differ, first " << comparison.firstDetail.toStdString();
        }
    }
}

// A listener that answers every connection with an HTTP error, as a web server on the wrong port would.
class TNotRfbServer {
  public:
    TNotRfbServer() {
        iListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(iListen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(iListen, 4);
        ::getsockname(iListen, reinterpret_cast<sockaddr*>(&address), &length);
        iPort = ntohs(address.sin_port);
        FThread = std::thread([this] {
            const int client = ::accept(iListen, nullptr, nullptr);
            if (client < 0) return;
            const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
            (void)::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(client);
        });
    }
    ~TNotRfbServer() {
        ::shutdown(iListen, SHUT_RDWR);
        FThread.join();
        ::close(iListen);
    }
    int Port() const { return iPort; }

  private:
    int iListen = -1;
    int iPort = 0;
    std::thread FThread;
};

// Failures that need no VNC server, each with its exit code and a message that names the cause.
TEST(SnapshotToolFailures, EachFailureHasItsExitCodeAndMessage) {
    TNotRfbServer notRfb;
    const int closedPort = FreeLoopbackPort();
    struct TCase {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    };
    const TCase cases[] = {
        {{"127.0.0.1::" + std::to_string(closedPort)}, ExitConnection, "Connection refused"},
        {{"127.0.0.1::" + std::to_string(notRfb.Port())}, ExitConnection, "Not an RFB server"},
        {{}, ExitUsage, "no server given"},
        {{"127.0.0.1:abc"}, ExitUsage, "neither a display number nor a port"},
        {{"127.0.0.1", "shot.gif"}, ExitUsage, "GIF is not supported yet"},
        {{"127.0.0.1", "shot.tiff"}, ExitUsage, "cannot tell the image format"},
        {{"--encodings", "raw,zlib", "127.0.0.1"}, ExitUsage, "unknown encoding \"zlib\""},
        {{"--timeout", "0", "127.0.0.1"}, ExitUsage, "--timeout"},
        {{"--password-file", "/nonexistent/password", "127.0.0.1::" + std::to_string(closedPort)},
         ExitUsage,
         "cannot read the password file"},
    };
    for (const TCase& c : cases) {
        const TRunResult run = RunSnapshot(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << Describe(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << Describe(run);
        EXPECT_EQ(run.out, "") << Describe(run);
    }
}

} // namespace
