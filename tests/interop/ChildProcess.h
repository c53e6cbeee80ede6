// Child processes for the interop tests: servers that run for a test's length, and short commands.
//
// Every child is bound to the test process: it gets SIGKILL when the test process dies, and the RAII
// owner stops it (SIGTERM, then SIGKILL) and reaps it, so no server outlives its test.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct TProcessOptions {
    std::vector<std::string> argv;
    std::vector<std::string> extraEnv; // "NAME=value", added to the test's environment
    bool pipeStdin = false;
    bool pipeStdout = false;
    std::string logPath;     // standard error, and standard output unless piped; /dev/null when empty
    bool newSession = false; // setsid(): the child has no controlling terminal
};

class TChildProcess {
  public:
    // Starts the program; throws std::runtime_error when it cannot.
    explicit TChildProcess(const TProcessOptions& options);
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    pid_t Pid() const { return FPid; }
    bool Running();
    // The exit code (128 + signal for a killed child), or nothing when it is still running after waitMs.
    std::optional<int> Wait(int waitMs);
    // SIGTERM, a grace period, then SIGKILL; reaps the child.
    void Stop();

    bool WriteLine(const std::string& line);
    // One line of standard output without its line feed, or nothing on end of output or time-out.
    std::optional<std::string> ReadLine(int waitMs);

  private:
    pid_t FPid = -1;
    std::optional<int> FExitCode;
    int iStdin = -1;
    int iStdout = -1;
    std::string FPending;
};

struct TRunResult {
    int exitCode = -1; // 128 + signal when killed
    bool timedOut = false;
    std::string out;
    std::string err;
};

// A run's exit code and output, for a failing test's message.
std::string Describe(const TRunResult& run);

// Runs a command to its end with `input` on its standard input; kills it after timeoutMs.
TRunResult RunProcess(const std::vector<std::string>& argv, const std::string& input = {},
                      int timeoutMs = 30000, const std::vector<std::string>& extraEnv = {},
                      bool newSession = false);

struct TTerminalRun {
    int exitCode = -1;
    bool timedOut = false;
    bool promptSeen = false;
    bool echoOffAtPrompt = false; // the terminal's echo flag when the prompt had appeared
    std::string shown;            // everything the terminal displayed
};

// Runs a command on a pseudo-terminal of its own (its controlling terminal); once `prompt` has been
// shown, types `typed` and a line feed.
TTerminalRun RunOnTerminal(const std::vector<std::string>& argv, const std::string& prompt,
                           const std::string& typed, int timeoutMs = 30000);

// Whether a program is found on PATH (or is an executable path).
bool ProgramAvailable(const std::string& program);
