/*
 * Relays loopback TCP connections between a viewer and an upstream server while imitating a slow,
 * distant link. The constructor listens on a kernel-chosen loopback port and starts acceptLoop.
 * For each viewer it accepts, acceptLoop connects to the upstream port and builds a Relay of two
 * Pipes, one per direction. Each Pipe's reader throttles recv with a token bucket and queues
 * chunks due half a round trip later; its writer sends each chunk when due and adds its size to a
 * shared counter. Destruction stops accepting, then shuts and joins every relay.
 */
#include "bench/link/ShapingProxy.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <optional>
#include <stdexcept>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vornbench {

namespace {

using Clock = std::chrono::steady_clock;

// What the bucket lets through at once after an idle spell, and the least it waits for: a few packets.
constexpr double kBurstBytes = 16 * 1024;
// The reader sleeps until this many tokens are there, so each recv may take at least this much.
constexpr double kQuantumBytes = 1500;
// The largest single recv, and the reader's buffer size.
constexpr size_t kMaxRead = 64 * 1024;
// The proxy's own receive buffers stay small, so that data waits before the link in the sender's
// socket, not in the proxy's, as with a real bottleneck.
constexpr int kReceiveBuffer = 64 * 1024;

// Turns off Nagle's algorithm, so the pipes' delay is the only delay added.
void tuneSocket(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Loops over partial sends and retries after EINTR. MSG_NOSIGNAL makes a closed peer return an
// error instead of raising SIGPIPE. Returns false on an error or a zero-byte send.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// One direction of a relayed connection: the bucket in the reading thread, the delay in the writing one.
class Pipe {
  public:
    // The threads are declared last, so they start only after the queue, lock and settings they
    // use exist: 8,000,000 bits a second become 1,000,000 bytes.
    Pipe(int from, int to, const LinkShape& shape, std::atomic<uint64_t>& delivered)
        : from(from), to(to), bytesPerSecond(shape.bitsPerSecond / 8), oneWay(shape.roundTrip / 2),
          delivered(delivered), reader([this] { readLoop(); }), writer([this] { writeLoop(); }) {}
    // The reader ends when its socket reads end or fail, and the writer ends on the end chunk this
    // pushes; both must end before the join returns.
    ~Pipe() {
        reader.join();
        writer.join();
    }

  private:
    struct Chunk {
        std::string data; // empty: the end of the stream
        Clock::time_point due;
    };

    void readLoop() {
        // Starts full, so the first burst passes without delay.
        double tokens = kBurstBytes;
        Clock::time_point refilled = Clock::now();
        std::string buffer(kMaxRead, '\0');
        for (;;) {
            const Clock::time_point now = Clock::now();
            // Refills by elapsed time, capped at the burst: at 1,000,000 bytes a second, 5 ms idle
            // adds 5000 tokens.
            tokens = std::min(
                kBurstBytes, tokens + bytesPerSecond * std::chrono::duration<double>(now - refilled).count());
            refilled = now;
            // Sleeps off the shortfall: 500 tokens at 1,000,000 bytes a second are 1000 short, so
            // 1 ms.
            if (tokens < kQuantumBytes) {
                std::this_thread::sleep_for(
                    std::chrono::duration<double>((kQuantumBytes - tokens) / bytesPerSecond));
                continue;
            }
            // Never asks for more than the tokens, so they never go below zero.
            const ssize_t n = ::recv(from, buffer.data(), std::min(kMaxRead, size_t(tokens)), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            tokens -= double(n);
            // Due times rise in read order, so the writer sleeping on each in turn keeps the
            // order.
            push({buffer.substr(0, size_t(n)), Clock::now() + oneWay});
        }
        // The empty chunk marks the end and arrives after the same delay.
        push({{}, Clock::now() + oneWay});
    }

    void writeLoop() {
        for (;;) {
            Chunk c;
            {
                std::unique_lock lock(queueLock);
                queued.wait(lock, [this] { return !queue.empty(); });
                c = std::move(queue.front());
                queue.pop_front();
            }
            // Sleeps outside the lock, so the reader can keep queuing.
            std::this_thread::sleep_until(c.due);
            if (c.data.empty() || !writeAll(to, c.data.data(), c.data.size())) break;
            // Counted only once written.
            delivered += c.data.size();
        }
        // The far side learns of the end; a failed write ends the other direction as well.
        ::shutdown(to, SHUT_WR);
        ::shutdown(from, SHUT_RD);
    }

    void push(Chunk c) {
        {
            std::lock_guard lock(queueLock);
            queue.push_back(std::move(c));
        }
        queued.notify_one();
    }

    const int from, to;
    const double bytesPerSecond;
    const std::chrono::microseconds oneWay;
    std::atomic<uint64_t>& delivered;
    std::mutex queueLock;
    std::condition_variable queued;
    std::deque<Chunk> queue;
    std::thread reader, writer;
};

} // namespace

// Owns both sockets; down carries server to viewer into toViewer, up viewer to server into
// toServer.
class ShapingProxy::Relay {
  public:
    Relay(int viewerFd, int serverFd, const LinkShape& shape, std::atomic<uint64_t>& toViewer,
          std::atomic<uint64_t>& toServer)
        : viewer(viewerFd), server(serverFd), down(std::in_place, serverFd, viewerFd, shape, toViewer),
          up(std::in_place, viewerFd, serverFd, shape, toServer) {}
    // Shutting first makes blocked reads return and writes fail, so the pipes' threads finish and
    // the sockets are closed only once no thread uses them.
    ~Relay() {
        close();
        // The pipes' threads end on the shut sockets; their destructors join them before the close.
        down.reset();
        up.reset();
        ::close(viewer);
        ::close(server);
    }
    void close() {
        ::shutdown(viewer, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
    }

  private:
    const int viewer, server;
    // Held in optionals so they can be destroyed before the sockets close.
    std::optional<Pipe> down, up;
};

ShapingProxy::ShapingProxy(int upstreamPort, const LinkShape& shape) : upstream(upstreamPort), shape(shape) {
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(listenFd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    // Port 0 lets the kernel choose; getsockname reads the choice back.
    sockaddr_in a = loopback(0);
    socklen_t length = sizeof a;
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd, 4) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (listenFd >= 0) ::close(listenFd);
        throw std::runtime_error("the shaping proxy cannot listen on a loopback port");
    }
    listenPort = ntohs(a.sin_port);
    acceptor = std::thread([this] { acceptLoop(); });
}

// acceptLoop notices stopping within its 100 ms poll, and only then are the relays torn down.
ShapingProxy::~ShapingProxy() {
    stopping = true;
    acceptor.join();
    closeConnections();
    ::close(listenFd);
}

// Destroying each Relay shuts its sockets and joins its threads.
void ShapingProxy::closeConnections() {
    std::lock_guard lock(relaysLock);
    relays.clear();
}

void ShapingProxy::acceptLoop() {
    while (!stopping) {
        pollfd p{listenFd, POLLIN, 0};
        // The 100 ms timeout makes the loop check stopping at least ten times a second; timeouts
        // and errors just loop.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int viewerFd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (viewerFd < 0) continue;
        const int serverFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt(serverFd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
        const sockaddr_in a = loopback(upstream);
        // If the upstream cannot be reached, the viewer's connection is closed and dropped.
        if (serverFd < 0 || ::connect(serverFd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            ::close(viewerFd);
            if (serverFd >= 0) ::close(serverFd);
            continue;
        }
        tuneSocket(viewerFd);
        tuneSocket(serverFd);
        std::lock_guard lock(relaysLock);
        // Relays stay until closeConnections or the destructor, which take the same lock.
        relays.push_back(std::make_unique<Relay>(viewerFd, serverFd, shape, toViewer, toServer));
    }
}

} // namespace vornbench
