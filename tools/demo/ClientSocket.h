// A client's TCP connection, non-blocking underneath: every wait also watches the server's stop signal,
// so a client that says nothing or reads nothing cannot keep the server from stopping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace demo {

// The end of a client's session; what() says why, for the log.
class SessionEnded : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a wait saw first.
enum class WaitResult { Ready, Stopped, TimedOut };

// Waits until `fd` reports one of `events` or `stopFd` becomes readable; timeoutMs -1 waits without
// limit.
WaitResult waitFor(int fd, short events, int stopFd, int timeoutMs);

class ClientSocket {
  public:
    // Takes over `fd`.
    ClientSocket(int fd, int stopFd);
    ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    int fd() const { return fd_; }

    // Reads exactly data.size() bytes, waiting at most timeoutMs for each part. Throws SessionEnded.
    void readExact(std::span<uint8_t> data, int timeoutMs);
    // Reads what has arrived, up to data.size() bytes; 0 when nothing had. Throws SessionEnded when the
    // client has closed the connection.
    size_t readAvailable(std::span<uint8_t> data);
    // Sends everything, waiting while the client's window is full. Throws SessionEnded.
    void writeAll(std::span<const uint8_t> data);

  private:
    int fd_;
    int stopFd_;
};

} // namespace demo
