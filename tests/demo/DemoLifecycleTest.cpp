// The demo server as a program: its command line, a taken port, and stopping on a signal.
#include "tests/demo/DemoServerProcess.h"
#include "tests/demo/EngineCycle.h"
#include "tests/demo/RawRfbClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One argument list to run the server with, the exit status it must end with, and a piece of text
// its output must contain.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    int exitStatus;
    std::string said; // part of the output
};

class DemoCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

// Stands for a password file whose first line is empty.
const char kEmptyPasswordFile[] = "@empty-password-file@";

TEST_P(DemoCommandLineTest, ExitsWithStatusAndReason) {
    const CommandLineCase& c = GetParam();
    // The file is made for every case. The placeholder is swapped for its path so the case table
    // can stay constant.
    const TempFile emptyFirstLine("\nsecond line\n");
    std::vector<std::string> args = c.args;
    for (std::string& arg : args)
        if (arg == kEmptyPasswordFile) arg = emptyFirstLine.Path();
    const RunResult result = RunDemoServer(args);
    // An empty exitStatus means the server had not ended. The server's output is shown either way.
    ASSERT_TRUE(result.exitStatus) << "still running: " << result.output;
    EXPECT_EQ(*result.exitStatus, c.exitStatus) << result.output;
    EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
}

// Help exits with 0, malformed arguments with 2, and password files that cannot be used with 1.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DemoCommandLineTest,
    ::testing::Values(
        CommandLineCase{"help", {"--help"}, 0, "Usage: vornvnc-demo-server [--port P] [--password-file F]"},
        CommandLineCase{"help_tells_threading", {"--help"}, 0, "its own thread"},
        CommandLineCase{"port_zero", {"--port", "0"}, 2, "--port needs a number from 1 to 65535"},
        CommandLineCase{"port_too_big", {"--port=65536"}, 2, "--port needs a number from 1 to 65535"},
        CommandLineCase{"port_not_a_number", {"--port", "59o0"}, 2, "--port needs a number"},
        CommandLineCase{"port_missing", {"--port"}, 2, "--port needs a value"},
        CommandLineCase{"unknown_option", {"--colour"}, 2, "unknown argument \"--colour\""},
        CommandLineCase{"password_file_missing",
                        {"--password-file", "/nonexistent/pw"},
                        1,
                        "cannot read the password file /nonexistent/pw"},
        CommandLineCase{"password_file_empty_line", {"--password-file", kEmptyPasswordFile}, 1, "is empty"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DemoServerPort, TakenPortIsReportedWithStatus1) {
    // Hold a port the way another server would.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0 from value-initialisation, so bind takes any free port, and getsockname
    // reads back which one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));

    // The holder still listens while the server runs; it is closed only after the server has
    // exited.
    const RunResult result = RunDemoServer({"--port", port});
    close(holder);
    ASSERT_TRUE(result.exitStatus);
    EXPECT_EQ(*result.exitStatus, 1);
    EXPECT_NE(result.output.find("port " + port + " on 127.0.0.1 is already in use"), std::string::npos)
        << result.output;
    // "listening" never appears, so the server did not bind some other port instead.
    EXPECT_EQ(result.output.find("listening"), std::string::npos) << "no fallback to another port";
}

// The parameter is the signal number sent to the server.
class DemoStopTest : public ::testing::TestWithParam<int> {};

// A signal ends the server with status 0 even while one client is being served and another has
// connected but not said a word yet.
TEST_P(DemoStopTest, SignalStopsTheServerCleanly) {
    std::string why;
    const auto server = DemoServerProcess::Listening({}, &why);
    ASSERT_TRUE(server) << why;
    TVNCProto viewer;
    ASSERT_TRUE(viewer.Connect(QStringLiteral("127.0.0.1"), server->Port()));
    ASSERT_TRUE(viewer.SetEncodings());
    ASSERT_TRUE(FullUpdate(viewer));
    // This client reads only the 12-byte greeting and never answers it, so it is still in the
    // handshake when the signal comes.
    RawRfbClient silent(server->Port());
    ASSERT_TRUE(silent.Read(12)) << "greeting";
    // Waiting for the log line ensures the server has taken the second connection before the
    // signal is sent.
    ASSERT_TRUE(server->WaitForLine("client 2 connected"));

    server->Signal(GetParam());
    const std::optional<int> status = server->WaitForExit(kWaitMs);
    ASSERT_TRUE(status) << "still running after the signal:\n" << server->Output();
    EXPECT_EQ(*status, 0);
    // All output is collected up to its end before it is searched, so the last lines written on
    // the way out are present.
    EXPECT_TRUE(server->WaitForOutputEnd());
    const std::string output = server->Output();
    EXPECT_NE(output.find("client 1 disconnected (server stopping): RFB 3.8"), std::string::npos) << output;
    EXPECT_NE(output.find("client 2 disconnected (server stopping) during the handshake"), std::string::npos)
        << output;
    EXPECT_NE(output.find("vornvnc-demo-server: stopped"), std::string::npos) << output;
    // The silent client must see its connection closed by the server.
    EXPECT_TRUE(silent.ServerCloses());
}

INSTANTIATE_TEST_SUITE_P(Signals, DemoStopTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });

} // namespace
