/*
 * Runs the demo server as a child process whose standard output and standard error share one pipe,
 * and turns that output into lines on a reader thread. The reader appends to FLines under FMutex
 * and notifies FNewLine, which WaitForLine and WaitForOutputEnd wait on; bOutputEnded turns true
 * once the pipe reaches end of file. WaitForExit reaps the child by polling waitpid and keeps the
 * status in FExitStatus, which Signal and the destructor check so that a reaped pid is never
 * signalled. Listening retries on a new port only while the log reports the address in use.
 */
#include "tests/demo/DemoServerProcess.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

const char* const DemoServerProgram = VORNVNC_DEMO_SERVER_PATH;

DemoServerProcess::DemoServerProcess(const std::vector<std::string>& args) {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the server after execv; the dup2 copies on descriptors
    // 1 and 2 do not carry the flag, so only those stay open there.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv{DemoServerProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cArgs;
    // The pointers refer into argv's strings, so argv must outlive execv; building them before
    // fork leaves the child only system calls to make.
    for (std::string& a : argv)
        cArgs.push_back(a.data());
    cArgs.push_back(nullptr);
    // Taken before fork so the child can tell whether the test process died before
    // PR_SET_PDEATHSIG was in place.
    const pid_t parent = getpid();

    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A different parent means the test process is already gone and the death signal would
        // never come, so the child leaves at once.
        if (getppid() != parent) _exit(127);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        execv(cArgs[0], cArgs.data());
        // Reached only when execv fails; _exit skips the atexit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // The parent must drop its write end, or the reader would never see end of file after the
    // server exits.
    close(out[1]);
    FReader = std::thread([this, fd = out[0]] { ReadOutput(fd); });
}

DemoServerProcess::~DemoServerProcess() {
    if (!FExitStatus) {
        Signal(SIGTERM);
        if (!WaitForExit(kWaitMs)) {
            Signal(SIGKILL);
            WaitForExit(-1);
        }
    }
    // The reader ends once the reaped server's pipe end is closed, so the join comes after the
    // wait.
    FReader.join();
}

std::unique_ptr<DemoServerProcess> DemoServerProcess::Listening(std::vector<std::string> extraArgs,
                                                                std::string* why) {
    // Another program may take the port between our look and the server's bind; try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = FreeLoopbackPort();
        if (port < 0) throw std::runtime_error("no free loopback port");
        std::vector<std::string> args{"--port", std::to_string(port)};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        auto server = std::make_unique<DemoServerProcess>(args);
        server->iPort = port;
        // WaitForLine also returns nothing when the output ends, so a server that exits at once is
        // noticed without waiting out kWaitMs.
        if (server->WaitForLine("listening on 127.0.0.1:" + std::to_string(port))) return server;
        *why = server->Output();
        // Only an in-use port is retried; any other failure returns at once with its log in *why.
        if (why->find("already in use") == std::string::npos) return nullptr;
    }
    return nullptr;
}

void DemoServerProcess::ReadOutput(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard lock(FMutex);
        FPartial.append(buffer, size_t(n));
        // Complete lines move to FLines and the rest stays for the next read: "ab\ncd" gives the
        // line "ab" and leaves "cd".
        for (size_t end; (end = FPartial.find('\n')) != std::string::npos;) {
            FLines.push_back(FPartial.substr(0, end));
            FPartial.erase(0, end + 1);
        }
        FNewLine.notify_all();
    }
    close(fd);
    std::lock_guard lock(FMutex);
    // A last line without a line feed is still kept.
    if (!FPartial.empty()) FLines.push_back(FPartial);
    bOutputEnded = true;
    FNewLine.notify_all();
}

std::optional<std::string> DemoServerProcess::WaitForLine(const std::string& text, int timeoutMs,
                                                          size_t from) {
    std::unique_lock lock(FMutex);
    std::optional<std::string> found;
    // The predicate runs before the first wait and on each wakeup, scanning every line from
    // `from`; a match wins over ended output, and a timeout leaves found empty.
    FNewLine.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (size_t i = from; i < FLines.size(); ++i)
            if (FLines[i].find(text) != std::string::npos) {
                found = FLines[i];
                return true;
            }
        return bOutputEnded;
    });
    return found;
}

bool DemoServerProcess::WaitForOutputEnd(int timeoutMs) {
    std::unique_lock lock(FMutex);
    return FNewLine.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return bOutputEnded; });
}

std::vector<std::string> DemoServerProcess::Lines() {
    std::lock_guard lock(FMutex);
    return FLines;
}

std::string DemoServerProcess::Output() {
    std::string all;
    for (const std::string& line : Lines())
        all += line + '\n';
    return all;
}

void DemoServerProcess::Signal(int signal) {
    // Once reaped the pid may belong to another process, so no signal is sent.
    if (!FExitStatus) kill(FPid, signal);
}

std::optional<int> DemoServerProcess::WaitForExit(int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!FExitStatus) {
        int status = 0;
        // A negative waitMs blocks in waitpid; otherwise WNOHANG is polled every 10 ms until the
        // deadline.
        const pid_t done = waitpid(FPid, &status, waitMs < 0 ? 0 : WNOHANG);
        if (done == FPid)
            FExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else if (waitMs >= 0 && std::chrono::steady_clock::now() >= deadline)
            break;
        else
            usleep(10000);
    }
    return FExitStatus;
}

TempFile::TempFile(const std::string& content) {
    std::string pattern = ::testing::TempDir() + "vornvnc-demo-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("no temporary file");
    FPath = pattern;
    // A short write counts as failure, after the descriptor is closed.
    const bool written = write(fd, content.data(), content.size()) == ssize_t(content.size());
    close(fd);
    if (!written) throw std::runtime_error("temporary file not written");
}

TempFile::~TempFile() {
    unlink(FPath.c_str());
}

RunResult RunDemoServer(const std::vector<std::string>& args, int timeoutMs) {
    DemoServerProcess server(args);
    RunResult result;
    result.exitStatus = server.WaitForExit(timeoutMs);
    // The process can exit before the reader has drained the pipe, so the output is read only
    // after it ends.
    server.WaitForOutputEnd(timeoutMs);
    result.output = server.Output();
    return result;
}
