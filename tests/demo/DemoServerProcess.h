// The demo server binary as a child process of the test, with its log lines (standard error and
// standard output together) collected as they come.
#pragma once

#include "tests/fakeserver/LoopbackPort.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Path of the server binary, from the build.
extern const char* const DemoServerProgram;

// Generous bound for waits that normally end within a second.
constexpr int kWaitMs = 20000;

class DemoServerProcess {
  public:
    // Starts the server with these arguments; the child is killed if the test process dies.
    explicit DemoServerProcess(const std::vector<std::string>& args);
    // Stops the server (SIGTERM, then SIGKILL if it lingers) and reaps it.
    ~DemoServerProcess();
    DemoServerProcess(const DemoServerProcess&) = delete;
    DemoServerProcess& operator=(const DemoServerProcess&) = delete;

    // Starts the server on a free port, with any extra arguments, and waits until it listens. Nothing
    // when it did not come up (the reason is in *why).
    static std::unique_ptr<DemoServerProcess> Listening(std::vector<std::string> extraArgs, std::string* why);

    int Port() const { return iPort; }

    // The first line at or after line `from` that contains `text`, waiting for it up to timeoutMs.
    std::optional<std::string> WaitForLine(const std::string& text, int timeoutMs = kWaitMs, size_t from = 0);
    std::vector<std::string> Lines();
    std::string Output(); // all lines, each with its line feed
    // Waits up to timeoutMs until the server's output has ended, so that Output() holds every line it
    // wrote: the reader may still be taking the last lines from the pipe when the process has exited.
    bool WaitForOutputEnd(int timeoutMs = kWaitMs);

    void Signal(int signal);
    // The exit status (128 + signal when killed by one), or nothing while it still runs after waitMs.
    std::optional<int> WaitForExit(int waitMs);

  private:
    void ReadOutput(int fd);

    pid_t FPid = -1;
    int iPort = -1;
    std::optional<int> FExitStatus;
    std::thread FReader;
    std::mutex FMutex;
    std::condition_variable FNewLine;
    std::vector<std::string> FLines;
    std::string FPartial;
    bool bOutputEnded = false;
};

// Tests that start one demo server each.
class DemoServerTest : public ::testing::Test {
  protected:
    // Starts the server; the test fails (and the caller returns) when it does not come up.
    bool StartServer(std::vector<std::string> args = {}) {
        std::string why;
        FServer = DemoServerProcess::Listening(std::move(args), &why);
        EXPECT_TRUE(FServer) << "the demo server did not start:\n" << why;
        return FServer != nullptr;
    }

    std::unique_ptr<DemoServerProcess> FServer;
};

// A file of its own in the test's temporary folder, with the given content; removed at the end of
// its scope. Tests run in parallel processes, so no two may share a name.
class TempFile {
  public:
    explicit TempFile(const std::string& content);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& Path() const { return FPath; }

  private:
    std::string FPath;
};

// Runs the server to its end (for arguments that make it exit at once): exit status and output.
struct RunResult {
    std::optional<int> exitStatus;
    std::string output;
};
RunResult RunDemoServer(const std::vector<std::string>& args, int timeoutMs = kWaitMs);
