/*
 * Runs the accept loop of the demo server until SIGINT, SIGTERM or a poll failure. Signal handlers
 * write a byte to a pipe, and the main thread polls that pipe and the loopback listening socket
 * together. Each accepted connection runs a ClientSession on its own thread, and finished threads
 * are joined before a newcomer is counted against kMaxClients. On stopping, closing the stop
 * pipe's write end tells every session at once; all client threads are joined before the ticker
 * they hold by reference is stopped.
 */
#include "tools/demo/DemoServer.h"

#include "tools/demo/ClientSession.h"
#include "tools/demo/Log.h"
#include "tools/demo/SceneTicker.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace demo {

namespace {

// Integer division gives 66 ms, close to 15 ticks a second.
constexpr std::chrono::milliseconds kTickPeriod(1000 / 15);

// The signal handler only tells the accept loop, through this pipe.
int signalPipeWrite = -1;

// Only write is called, and errno is restored. If the non-blocking pipe is full the write fails,
// which does no harm because a byte is already waiting.
extern "C" void onStopSignal(int) {
    const int savedErrno = errno;
    const uint8_t byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(signalPipeWrite, &byte, 1);
    errno = savedErrno;
}

class Pipe {
  public:
    // FD_CLOEXEC keeps both ends out of any child process.
    Pipe() {
        if (pipe(fds_) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        for (int fd : fds_)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // closeWriteEnd skips an end that is already closed, so an earlier call is not repeated here.
    ~Pipe() {
        closeWriteEnd();
        close(fds_[0]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    // Every poll on the read end then sees it readable (end of file), for good.
    void closeWriteEnd() {
        if (fds_[1] >= 0) close(fds_[1]);
        fds_[1] = -1;
    }

  private:
    int fds_[2] = {-1, -1};
};

// The listening socket on 127.0.0.1:port, or -1 with the reason logged.
int listenOnLoopback(uint16_t port) {
    // Non-blocking, so an accept whose client has already gone returns at once instead of hanging
    // the loop.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        logLine(std::string("cannot create a socket: ") + std::strerror(errno));
        return -1;
    }
    // Lets a restarted server take its port while old connections linger in TIME_WAIT; a port that
    // another program listens on stays refused.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The backlog is kMaxClients pending connections.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, kMaxClients) != 0) {
        const int error = errno;
        close(fd);
        // A port in use gets its own hint; every other failure is reported with strerror.
        if (error == EADDRINUSE)
            logLine("port " + std::to_string(port) +
                    " on 127.0.0.1 is already in use; choose another with --port");
        else
            logLine("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(error));
        return -1;
    }
    return fd;
}

std::string peerName(const sockaddr_in& addr) {
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &addr.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(addr.sin_port));
}

// The finished flag is shared with the thread. The thread sets it on exit, and the accept loop
// reads it to know the join will not wait.
struct ClientThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

// Joins the threads whose clients have gone; returns how many are still serving.
int reapFinished(std::list<ClientThread>& clients) {
    // Erasing from a std::list leaves references to the other elements valid.
    for (auto it = clients.begin(); it != clients.end();) {
        if (it->finished->load()) {
            it->thread.join();
            it = clients.erase(it);
        } else {
            ++it;
        }
    }
    return int(clients.size());
}

} // namespace

int runDemoServer(const DemoOptions& options, std::optional<std::string> password) {
    Pipe signals;
    signalPipeWrite = signals.writeEnd();
    // Without O_NONBLOCK a full pipe would block the handler.
    fcntl(signalPipeWrite, F_SETFL, O_NONBLOCK); // a handler must never block
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART; // other threads' reads and writes go on; poll still wakes
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write to a client that has gone then fails with an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    const int listenFd = listenOnLoopback(options.port);
    if (listenFd < 0) return 1;

    // Threads capture settings and the ticker by reference, so both must outlive the joins at the
    // end.
    const SessionSettings settings{std::move(password)};
    // Each session gets the read end; closing the write end makes it readable for all of them.
    Pipe stop;
    SceneTicker ticker(kTickPeriod, options.frameLimit, [](uint64_t frames) {
        logLine("animation stopped after " + std::to_string(frames) + " frames");
    });
    ticker.start();
    logLine("listening on 127.0.0.1:" + std::to_string(options.port) + " (\"" + kDesktopName + "\", " +
            std::to_string(kDesktopWidth) + " x " + std::to_string(kDesktopHeight) + ", " +
            (settings.password ? "VNC authentication" : "no password") + ")");

    std::list<ClientThread> clients;
    int nextId = 1;
    int status = 0;
    for (;;) {
        pollfd fds[2] = {{signals.readEnd(), POLLIN, 0}, {listenFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            logLine(std::string("poll: ") + std::strerror(errno));
            status = 1;
            break;
        }
        // Any event on the signal pipe ends the loop; the byte is not read.
        if (fds[0].revents) break;
        if (!fds[1].revents) continue;

        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = accept(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (fd < 0) continue; // the client gave up before we took it, or a transient error
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        // Ids are used up even by clients that are turned away.
        const int id = nextId++;
        // Finished threads are reaped only here, when a new client arrives, or at shutdown.
        if (reapFinished(clients) >= kMaxClients) {
            logLine("client " + std::to_string(id) + " from " + peerName(peer) + " turned away (" +
                    std::to_string(kMaxClients) + " clients are connected)");
            close(fd);
            continue;
        }
        // Added before the thread starts so its finished flag exists; if no thread can be made,
        // the element is removed again.
        ClientThread& client = clients.emplace_back();
        try {
            client.thread = std::thread([fd, id, name = peerName(peer), &settings, &ticker,
                                         stopFd = stop.readEnd(), finished = client.finished] {
                ClientSession(fd, id, name, settings, ticker, stopFd).run();
                // Set only after run returns, so reapFinished's join will not wait.
                finished->store(true);
            });
        } catch (const std::system_error& e) {
            logLine("client " + std::to_string(id) + " from " + peerName(peer) +
                    " turned away (no thread for it: " + e.what() + ")");
            close(fd);
            clients.pop_back();
        }
    }

    logLine("stopping");
    close(listenFd);
    stop.closeWriteEnd();
    for (ClientThread& client : clients)
        client.thread.join();
    // The ticker is stopped only once no session can still use it.
    ticker.stop();
    logLine("stopped");
    return status;
}

} // namespace demo
