/*
 * Wraps a client socket in non-blocking mode and builds blocking-style reads and writes on top of
 * waitFor, which polls the socket together with the server's stop descriptor. readExact alternates
 * waiting and reading until its span is full, with each wait limited by the caller's timeout.
 * writeAll tries send first and waits for POLLOUT only when nothing could be sent, under a fixed
 * limit. Every failure, stop or timeout becomes a SessionEnded whose text is ready for the log.
 */
#include "tools/demo/ClientSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace demo {

namespace {

// A client that takes in nothing of an update for this long is taken to be gone.
constexpr int kWriteTimeoutMs = 60000;

[[noreturn]] void connectionError(const char* what) {
    throw SessionEnded(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

WaitResult waitFor(int fd, short events, int stopFd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so EINTR retries and empty wake-ups shorten the remaining wait
    // rather than restarting it; when timeoutMs is -1 it is never used.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Clamped at zero, so a passed deadline polls once without waiting; for example, being
            // 3 ms overdue gives a wait of 0.
            wait = int(std::max<int64_t>(0, left.count()));
        }
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, events, 0}};
        const int n = poll(fds, 2, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            connectionError("poll");
        }
        if (fds[0].revents) return WaitResult::Stopped;
        // Errors and hang-ups count as ready: the read or write that follows reports them.
        if (fds[1].revents) return WaitResult::Ready;
        // Only a poll that returned nothing once the deadline has passed counts as a timeout.
        if (n == 0 && wait >= 0 && Clock::now() >= deadline) return WaitResult::TimedOut;
    }
}

ClientSocket::ClientSocket(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {
    // With the socket non-blocking, recv and send return EAGAIN instead of stalling, and all
    // waiting happens in waitFor.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

ClientSocket::~ClientSocket() {
    close(fd_);
}

void ClientSocket::readExact(std::span<uint8_t> data, int timeoutMs) {
    size_t got = 0;
    while (got < data.size()) {
        switch (waitFor(fd_, POLLIN, stopFd_, timeoutMs)) {
        case WaitResult::Stopped:
            throw SessionEnded("server stopping");
        case WaitResult::TimedOut:
            throw SessionEnded("viewer sent nothing for too long");
        case WaitResult::Ready:
            break;
        }
        // Each part gets the full timeoutMs again, so with a 30 s limit a viewer sending one byte
        // every 29 s never times out.
        got += readAvailable(data.subspan(got));
    }
}

size_t ClientSocket::readAvailable(std::span<uint8_t> data) {
    for (;;) {
        const ssize_t n = recv(fd_, data.data(), data.size(), 0);
        if (n > 0) return size_t(n);
        // A return of 0 is the peer's orderly shutdown.
        if (n == 0) throw SessionEnded("closed by the viewer");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        connectionError("connection lost");
    }
}

void ClientSocket::writeAll(std::span<const uint8_t> data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE, so the failure comes back as an
        // error and becomes a SessionEnded.
        const ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) connectionError("connection lost");
        // The limit restarts after each partial send, so it bounds a stall rather than the whole
        // message.
        switch (waitFor(fd_, POLLOUT, stopFd_, kWriteTimeoutMs)) {
        case WaitResult::Stopped:
            throw SessionEnded("server stopping");
        case WaitResult::TimedOut:
            throw SessionEnded("viewer took in nothing for too long");
        case WaitResult::Ready:
            break;
        }
    }
}

} // namespace demo
