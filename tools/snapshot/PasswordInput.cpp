#include "tools/snapshot/PasswordInput.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal's settings while echo is off, for the signal handler to put back.
int iTerminalFd = -1;
termios SavedTerminal{};

extern "C" void RestoreTerminalAndDie(int signal) {
    if (iTerminalFd >= 0) tcsetattr(iTerminalFd, TCSAFLUSH, &SavedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Switches echo off for its lifetime; an interrupt puts the terminal back before the process ends.
class TEchoOff {
  public:
    explicit TEchoOff(int fd) {
        if (tcgetattr(fd, &SavedTerminal) != 0) return;
        iTerminalFd = fd;
        for (size_t i = 0; i < std::size(Signals); ++i)
            FPrevious[i] = std::signal(Signals[i], RestoreTerminalAndDie);
        termios quiet = SavedTerminal;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    ~TEchoOff() {
        if (iTerminalFd < 0) return;
        tcsetattr(iTerminalFd, TCSAFLUSH, &SavedTerminal);
        iTerminalFd = -1;
        for (size_t i = 0; i < std::size(Signals); ++i)
            std::signal(Signals[i], FPrevious[i]);
    }
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;

  private:
    static constexpr int Signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP};
    void (*FPrevious[std::size(Signals)])(int) = {};
};

} // namespace

std::optional<QString> ReadPasswordFromTerminal(const QString& prompt) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;

    QByteArray line;
    bool answered = false;
    {
        // Echo goes off before the prompt shows, so nothing typed after it can appear.
        TEchoOff echoOff(fd);
        const QByteArray promptBytes = prompt.toLocal8Bit();
        if (::write(fd, promptBytes.constData(), size_t(promptBytes.size())) >= 0) {
            answered = true;
            char c = 0;
            while (line.size() < MaxPasswordLine) {
                const ssize_t n = ::read(fd, &c, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0 || c == '\n') break;
                line.append(c);
            }
            c = 0;
        }
    }
    ::close(fd);
    if (!answered) return std::nullopt;
    return PasswordFromLine(line);
}
