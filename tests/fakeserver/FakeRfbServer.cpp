/*
 * Runs a scripted loopback TCP server on its own thread for tests. The test thread queues steps
 * (send, wait for client bytes, pause, half-close, reset, stall, start TLS) under m_ and wakes the
 * worker through a pipe. The worker accepts a single connection and then runs the steps in order.
 * While it waits, it appends everything the client sends to received_, decrypting through GnuTLS
 * once TLS is up. Observers read the shared state under m_ and block on cv_, which is notified
 * after each change. scriptHandshake queues a whole RFB handshake and records where the client's
 * handshake and authentication bytes end for later checks.
 */
#include "tests/fakeserver/FakeRfbServer.h"
#include "tests/fakeserver/AnonymousTls.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <variant>

namespace fakerfb {

namespace {

using Clock = std::chrono::steady_clock;

// Sends `chunk` bytes at a time with a recorded wait of gapMs between chunks. A chunk of 0 means
// one send of everything.
struct SendStep {
    Bytes data;
    size_t chunk; // 0: all at once
    int gapMs;
};
// `total` is a running count over everything in received_, not a count of new bytes.
struct WaitBytesStep {
    size_t total;
    int timeoutMs;
};
struct PauseStep {
    int ms;
};
struct CloseStep {};
struct ResetStep {};
struct StallStep {};
// The first clientBytesBefore received bytes are the clear-text part. Anything received after them
// is moved aside as the start of the client's TLS handshake.
struct StartTlsStep {
    TlsServerOptions options;
    size_t clientBytesBefore;
};
using Step = std::variant<SendStep, WaitBytesStep, PauseStep, CloseStep, ResetStep, StallStep, StartTlsStep>;

std::string errnoText(const char* what, int err) {
    return std::string(what) + ": " + std::system_category().message(err);
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Clamps at 0 so that a passed deadline makes poll return at once; a negative timeout would make
// poll wait forever.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

} // namespace

class FakeRfbServer::Impl {
  public:
    // Port 0 lets the kernel choose one, and getsockname then reads back the port that was
    // actually bound. The non-blocking listener is polled together with the wake pipe, so a stop
    // request can interrupt accept.
    explicit Impl(uint16_t port) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listenFd_ < 0) fail("socket");
        // A server taking over the port of one that has gone: its closed connection may linger.
        const int one = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) fail("bind");
        // A backlog of 1 is enough, because the server serves one connection only.
        if (::listen(listenFd_, 1) < 0) fail("listen");
        socklen_t len = sizeof addr;
        if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) < 0) fail("getsockname");
        port_ = ntohs(addr.sin_port);
        int pipeFds[2];
        // The pipe carries wake-ups from other threads into the worker's poll. It is non-blocking,
        // so neither side can hang on it.
        if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) < 0) fail("pipe2");
        wakeRead_ = pipeFds[0];
        wakeWrite_ = pipeFds[1];
        // The worker is started last, once every descriptor it polls exists.
        worker_ = std::thread([this] { run(); });
    }

    // The worker is joined before the descriptors and the TLS session are closed, because it is
    // still using them until it returns.
    ~Impl() {
        stopping_ = true;
        wake();
        worker_.join();
        endTls();
        closeFd(connFd_);
        closeFd(listenFd_);
        closeFd(wakeRead_);
        closeFd(wakeWrite_);
    }

    uint16_t port() const { return port_; }

    // The step is queued under the lock, and the pipe is written afterwards so that a worker
    // idling in poll picks the step up.
    void append(Step step) {
        {
            std::lock_guard lock(m_);
            steps_.push_back(std::move(step));
        }
        wake();
    }

    // --- Observation (any thread) -----------------------------------------------------------------------

    template <class Pred> bool waitFor(int timeoutMs, Pred pred) const {
        // The predicate is checked under m_, so it must read only fields guarded by m_.
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
    }
    template <class F> auto locked(F f) const {
        std::lock_guard lock(m_);
        return f();
    }

    // These values are written under m_ because observers on other threads read them.
    void setHandshakeOffsets(size_t clientBytes, std::optional<size_t> authOffset) {
        std::lock_guard lock(m_);
        handshakeClientBytes_ = clientBytes;
        authOffset_ = authOffset;
    }

    // Guarded by m_.
    Bytes received_;
    bool connected_ = false;
    bool clientClosed_ = false;
    std::vector<std::string> errors_;
    std::deque<Step> steps_;
    bool stepRunning_ = false;
    bool stalled_ = false;
    bool tlsEstablished_ = false;
    size_t handshakeClientBytes_ = 0;
    std::optional<size_t> authOffset_;

  private:
    // errno is saved first because close may change it. Since the constructor throws, the
    // destructor never runs, so this closes what exists itself; the worker has not been started at
    // this point.
    [[noreturn]] void fail(const char* what) {
        const int err = errno;
        closeFd(listenFd_);
        closeFd(wakeRead_);
        closeFd(wakeWrite_);
        throw std::system_error(err, std::system_category(), std::string("FakeRfbServer: ") + what);
    }

    void wake() {
        const uint8_t b = 1;
        // A full pipe already holds a wake-up; nothing is lost.
        [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &b, 1);
    }

    // Reads until the non-blocking pipe is empty; a byte left unread would keep poll reporting it
    // readable and spin.
    void drainWake() {
        uint8_t buf[64];
        while (::read(wakeRead_, buf, sizeof buf) > 0) {
        }
    }

    void recordError(std::string text) {
        {
            std::lock_guard lock(m_);
            errors_.push_back(std::move(text));
        }
        cv_.notify_all();
    }

    // The change is made under m_, and waiters are notified after the lock is released.
    void notifyChanged(auto change) {
        {
            std::lock_guard lock(m_);
            change();
        }
        cv_.notify_all();
    }

    // --- The server's thread -----------------------------------------------------------------------------

    void run() {
        // If the stop request comes before any client connects, the thread returns without running
        // a step.
        if (!acceptClient()) return;
        while (!stopping_) {
            std::optional<Step> step;
            {
                std::lock_guard lock(m_);
                // A stall keeps every later step queued for good, although the loop below still
                // records client bytes.
                if (!stalled_ && !steps_.empty()) {
                    step = std::move(steps_.front());
                    steps_.pop_front();
                    stepRunning_ = true;
                }
            }
            if (!step) {
                // With an infinite timeout, only client data, a wake-up from append or the
                // destructor ends this wait.
                waitIo(-1, false); // idle, still recording
                continue;
            }
            std::visit([this](auto& s) { execute(s); }, *step);
            // stepRunning_ is cleared only after the step completes, so waitScriptIdle cannot
            // report idle in the middle of a step.
            notifyChanged([this] { stepRunning_ = false; });
        }
    }

    bool acceptClient() {
        while (!stopping_) {
            pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
            // An EINTR falls through with no revents set and simply polls again.
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                recordError(errnoText("poll", errno));
                return false;
            }
            if (fds[1].revents) drainWake();
            if (!(fds[0].revents & POLLIN)) continue;
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) continue; // the client gave up before we took it; wait for another
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            connFd_ = fd;
            // Closing the listener makes any further connect attempt fail.
            closeFd(listenFd_); // one connection only: later connects are refused
            notifyChanged([this] { connected_ = true; });
            return true;
        }
        return false;
    }

    // Waits up to timeoutMs (-1: no limit) for the socket to become readable (or writable when
    // wantWrite), a new step or the stop request, recording whatever the client sent. Returns whether
    // the socket is writable.
    bool waitIo(int timeoutMs, bool wantWrite) {
        // Records TLS has already decrypted never show on the socket again.
        if (tls_ && gnutls_record_check_pending(tls_) > 0) readAvailable();
        // After the client's EOF, a socket not being waited on for writing is left out of the
        // poll; otherwise a hang-up would make every poll return at once.
        const bool watchSocket = connFd_ >= 0 && (wantWrite || !peerEof_);
        short events = 0;
        if (!peerEof_) events |= POLLIN;
        if (wantWrite) events |= POLLOUT;
        pollfd fds[2] = {{watchSocket ? connFd_ : -1, events, 0}, {wakeRead_, POLLIN, 0}};
        // A failed poll, EINTR included, reports not writable, so callers loop and retry.
        if (::poll(fds, 2, timeoutMs) < 0) return false;
        if (fds[1].revents) drainWake();
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) readAvailable();
        // An error or hang-up also counts as writable, so a sender retries and sees the failure
        // from send instead of waiting forever.
        return (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
    }

    // A recv result of 0 or a hard error ends reading for good through peerEof_, and clientClosed_
    // tells observers.
    void readAvailable() {
        if (connFd_ < 0 || peerEof_) return;
        if (tls_) return readAvailableTls();
        uint8_t buf[65536];
        for (;;) {
            const ssize_t n = ::recv(connFd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                notifyChanged([&] { received_.insert(received_.end(), buf, buf + n); });
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            peerEof_ = true; // orderly close, or a reset / error: the client is gone either way
            notifyChanged([this] { clientClosed_ = true; });
            return;
        }
    }

    // Loops until every byte is written. While the socket is full it waits in waitIo, which keeps
    // recording the client's bytes meanwhile. It returns false on stop, on a closed connection or
    // on an error, recording the error in the last two cases.
    bool sendAll(const uint8_t* data, size_t size) {
        while (size > 0) {
            if (stopping_) return false;
            if (connFd_ < 0) {
                recordError("send: the connection is already closed");
                return false;
            }
            if (tls_) {
                const ssize_t n = gnutls_record_send(tls_, data, size);
                if (n > 0) {
                    data += n;
                    size -= size_t(n);
                } else if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
                    waitIo(-1, true);
                } else {
                    recordError(std::string("TLS send: ") + gnutls_strerror(int(n)));
                    return false;
                }
                continue;
            }
            const ssize_t n = ::send(connFd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                data += n;
                size -= size_t(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                waitIo(-1, true);
            } else if (n < 0 && errno != EINTR) {
                recordError(errnoText("send", errno));
                return false;
            }
        }
        return true;
    }

    // The server keeps receiving during a pause, so bytes the client sends then still reach
    // received_.
    void sleepRecording(int ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (!stopping_ && Clock::now() < deadline)
            waitIo(msLeft(deadline), false);
    }

    void execute(SendStep& s) {
        // For example, 10 bytes with chunk 4 are sent as 4, 4 and 2, with two gaps between them.
        // The first send failure ends the step.
        const size_t chunk = s.chunk == 0 ? s.data.size() : s.chunk;
        for (size_t off = 0; off < s.data.size(); off += chunk) {
            if (off > 0) sleepRecording(s.gapMs);
            if (!sendAll(s.data.data() + off, std::min(chunk, s.data.size() - off))) return;
        }
    }

    // Succeeds silently once received_ holds `total` bytes. A client close or the deadline records
    // an error, and the script moves on to the next step either way.
    void execute(const WaitBytesStep& s) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(s.timeoutMs);
        for (;;) {
            const size_t have = locked([this] { return received_.size(); });
            if (have >= s.total || stopping_) return;
            if (peerEof_ || connFd_ < 0) {
                recordError("client closed after " + std::to_string(have) + " of " + std::to_string(s.total) +
                            " bytes");
                return;
            }
            if (Clock::now() >= deadline) {
                recordError("timed out waiting for client byte " + std::to_string(s.total) + " (have " +
                            std::to_string(have) + ")");
                return;
            }
            waitIo(msLeft(deadline), false);
        }
    }

    void execute(const PauseStep& s) { sleepRecording(s.ms); }

    // A half-close sends FIN but keeps the connection open for reading, so later steps still
    // record the client.
    void execute(const CloseStep&) {
        if (connFd_ < 0) return recordError("close: the connection is already closed");
        if (::shutdown(connFd_, SHUT_WR) < 0) recordError(errnoText("shutdown", errno));
    }

    // A linger of zero makes close reset the connection. connFd_ is -1 afterwards, so later sends
    // and closes record errors.
    void execute(const ResetStep&) {
        if (connFd_ < 0) return recordError("reset: the connection is already closed");
        const linger abortive{1, 0};
        ::setsockopt(connFd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        closeFd(connFd_);
    }

    // Set under m_ because run and waitScriptIdle read it there.
    void execute(const StallStep&) {
        std::lock_guard lock(m_);
        stalled_ = true;
    }

    // --- TLS -----------------------------------------------------------------------------------------

    void execute(const StartTlsStep& s) {
        // Any earlier session is ended first, so a repeated startTls begins from a fresh one.
        if (connFd_ < 0) return recordError("startTls: the connection is already closed");
        endTls();
        // What the client sent beyond the clear part is the start of its TLS handshake.
        locked([&] {
            // If fewer bytes than clientBytesBefore have arrived, nothing is moved and tlsPending_
            // keeps whatever it held before.
            if (received_.size() > s.clientBytesBefore) {
                tlsPending_.assign(received_.begin() + ptrdiff_t(s.clientBytesBefore), received_.end());
                received_.resize(s.clientBytesBefore);
            }
            return 0;
        });
        // An empty certificate selects anonymous Diffie-Hellman; otherwise the PEM certificate and
        // key are loaded with default priorities.
        const bool anonymous = s.options.certificatePem.empty();
        int ret = gnutls_init(&tls_, GNUTLS_SERVER | GNUTLS_NONBLOCK);
        if (ret >= 0 && anonymous) {
            ret = setUpAnonymousTlsServer(tls_, &anonCred_);
        } else if (ret >= 0) {
            ret = gnutls_certificate_allocate_credentials(&certCred_);
            const gnutls_datum_t cert{
                reinterpret_cast<unsigned char*>(const_cast<char*>(s.options.certificatePem.data())),
                unsigned(s.options.certificatePem.size())};
            const gnutls_datum_t key{
                reinterpret_cast<unsigned char*>(const_cast<char*>(s.options.keyPem.data())),
                unsigned(s.options.keyPem.size())};
            if (ret >= 0)
                ret = gnutls_certificate_set_x509_key_mem(certCred_, &cert, &key, GNUTLS_X509_FMT_PEM);
            if (ret >= 0) ret = gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, certCred_);
            if (ret >= 0) ret = gnutls_set_default_priority(tls_);
        }
        if (ret < 0) {
            recordError(std::string("TLS set-up: ") + gnutls_strerror(ret));
            return endTls();
        }
        // GnuTLS does its I/O through tlsPull and tlsPush with `this` as the context, so bytes
        // held back in tlsPending_ are consumed before the socket is read.
        gnutls_transport_set_ptr(tls_, this);
        gnutls_transport_set_pull_function(tls_, &tlsPull);
        gnutls_transport_set_push_function(tls_, &tlsPush);

        // The handshake is non-blocking. Each retry polls in the direction GnuTLS needs for at
        // most 50 ms, so stopping_ and the deadline are checked again often.
        const auto deadline = Clock::now() + std::chrono::milliseconds(s.options.handshakeTimeoutMs);
        for (;;) {
            ret = gnutls_handshake(tls_);
            if (ret >= 0) break;
            if (gnutls_error_is_fatal(ret) || stopping_ || Clock::now() >= deadline) {
                recordError(std::string("TLS handshake: ") + gnutls_strerror(ret));
                return endTls();
            }
            pollfd fd{connFd_, short(gnutls_record_get_direction(tls_) ? POLLOUT : POLLIN), 0};
            ::poll(&fd, 1, std::min(msLeft(deadline), 50));
        }
        notifyChanged([this] { tlsEstablished_ = true; });
        // Records that arrived together with the last handshake flight would otherwise wait for
        // the socket to become readable again.
        readAvailableTls(); // what came with the end of the handshake
    }

    // Non-fatal errors other than AGAIN and INTERRUPTED are retried. A return of 0 or a fatal
    // error marks the client as gone, just as on the plain path.
    void readAvailableTls() {
        uint8_t buf[65536];
        for (;;) {
            const ssize_t n = gnutls_record_recv(tls_, buf, sizeof buf);
            if (n > 0) {
                notifyChanged([&] { received_.insert(received_.end(), buf, buf + n); });
                continue;
            }
            if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) return;
            if (n < 0 && !gnutls_error_is_fatal(int(n))) continue;
            peerEof_ = true;
            notifyChanged([this] { clientClosed_ = true; });
            return;
        }
    }

    // Serves tlsPending_ first, then the socket. EWOULDBLOCK is reported as EAGAIN so that GnuTLS
    // treats it as try-again.
    static ssize_t tlsPull(gnutls_transport_ptr_t ptr, void* data, size_t size) {
        auto* self = static_cast<Impl*>(ptr);
        if (!self->tlsPending_.empty()) {
            const size_t n = std::min(size, self->tlsPending_.size());
            std::copy_n(self->tlsPending_.begin(), n, static_cast<uint8_t*>(data));
            self->tlsPending_.erase(self->tlsPending_.begin(), self->tlsPending_.begin() + ptrdiff_t(n));
            return ssize_t(n);
        }
        const ssize_t n = ::recv(self->connFd_, data, size, MSG_DONTWAIT);
        if (n < 0) gnutls_transport_set_errno(self->tls_, errno == EWOULDBLOCK ? EAGAIN : errno);
        return n;
    }

    // The socket is written directly without blocking, and errno is passed on to GnuTLS the same
    // way as in tlsPull.
    static ssize_t tlsPush(gnutls_transport_ptr_t ptr, const void* data, size_t size) {
        auto* self = static_cast<Impl*>(ptr);
        const ssize_t n = ::send(self->connFd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) gnutls_transport_set_errno(self->tls_, errno == EWOULDBLOCK ? EAGAIN : errno);
        return n;
    }

    // Each handle is set to null after it is freed, so a second call does nothing. That lets the
    // destructor call it after a step already has.
    void endTls() {
        if (tls_) gnutls_deinit(tls_);
        if (anonCred_) gnutls_anon_free_server_credentials(anonCred_);
        if (certCred_) gnutls_certificate_free_credentials(certCred_);
        tls_ = nullptr;
        anonCred_ = nullptr;
        certCred_ = nullptr;
    }

    // Owned by the server's thread once it runs (the destructor closes them after joining it).
    int listenFd_ = -1;
    // Is set to -1 after a reset; the steps check for this value.
    int connFd_ = -1;
    // Is written only by the worker. It stops further reads, and it stops poll from watching the
    // socket for input.
    bool peerEof_ = false;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    gnutls_session_t tls_ = nullptr;
    gnutls_anon_server_credentials_t anonCred_ = nullptr;
    gnutls_certificate_credentials_t certCred_ = nullptr;
    // Holds client TLS bytes that arrived before the session existed; tlsPull drains it before
    // reading the socket.
    Bytes tlsPending_;
    uint16_t port_ = 0;
    // Is atomic because the destructor sets it on another thread while the worker polls it.
    std::atomic<bool> stopping_{false};

    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::thread worker_; // last: starts after every other member exists
};

// Port 0 means an ephemeral port, which port() reports.
FakeRfbServer::FakeRfbServer() : FakeRfbServer(0) {}
FakeRfbServer::FakeRfbServer(uint16_t port) : impl_(std::make_unique<Impl>(port)) {}
FakeRfbServer::~FakeRfbServer() = default;

uint16_t FakeRfbServer::port() const {
    return impl_->port();
}

void FakeRfbServer::send(Bytes data) {
    impl_->append(SendStep{std::move(data), 0, 0});
}

void FakeRfbServer::sendSlowly(Bytes data, size_t chunk, int gapMs) {
    // A chunk of 0 is turned into 1 here, so a slow send never becomes a single write.
    impl_->append(SendStep{std::move(data), chunk == 0 ? 1 : chunk, gapMs});
}

// The count is the client's total since connecting, not a count of new bytes.
void FakeRfbServer::waitForClientBytes(size_t totalCount, int timeoutMs) {
    impl_->append(WaitBytesStep{totalCount, timeoutMs});
}

void FakeRfbServer::pause(int ms) {
    impl_->append(PauseStep{ms});
}
void FakeRfbServer::startTls(const TlsServerOptions& options, size_t clientBytesBefore) {
    impl_->append(StartTlsStep{options, clientBytesBefore});
}
bool FakeRfbServer::tlsEstablished() const {
    return impl_->locked([&] { return impl_->tlsEstablished_; });
}
void FakeRfbServer::close() {
    impl_->append(CloseStep{});
}
void FakeRfbServer::reset() {
    impl_->append(ResetStep{});
}
void FakeRfbServer::stallForever() {
    impl_->append(StallStep{});
}

// Queues the whole handshake at once and returns the running total of client bytes it expects.
// expectClient adds n to that total and queues a wait for the new total. finish stores the total
// and the authentication offset for later queries.
size_t FakeRfbServer::scriptHandshake(const HandshakeOptions& o) {
    size_t clientBytes = 0;
    std::optional<size_t> authOffset;
    const auto expectClient = [&](size_t n) {
        clientBytes += n;
        waitForClientBytes(clientBytes, o.clientTimeoutMs);
    };
    const auto finish = [&] {
        impl_->setHandshakeOffsets(clientBytes, authOffset);
        return clientBytes;
    };

    // Any version other than 3.3 or 3.7 uses minor 8.
    const int minor = o.version == RfbVersion::V3_3 ? 3 : o.version == RfbVersion::V3_7 ? 7 : 8;
    send(o.greeting.empty() ? greeting(3, minor) : greeting(o.greeting));
    expectClient(12);

    // Any security kind that is not listed falls through to MD5.
    const uint8_t type = o.security == SecurityKind::None       ? kSecurityNone
                         : o.security == SecurityKind::VncAuth  ? kSecurityVncAuth
                         : o.security == SecurityKind::VeNCrypt ? kSecurityVeNCrypt
                                                                : kSecurityMd5;
    // In 3.3 the server sends one chosen type, and the client answers nothing; later versions
    // offer a list and wait for the client's 1-byte choice.
    if (o.version == RfbVersion::V3_3) {
        send(securityType33(type));
    } else {
        send(securityTypes(o.offeredTypes.empty() ? Bytes{type} : o.offeredTypes));
        expectClient(1);
    }

    if (o.security == SecurityKind::VeNCrypt) {
        send(veNCryptVersion());
        expectClient(2);
        send(Bytes{0});
        send(veNCryptSubtypes(o.veNCryptOffered.empty() ? std::vector<uint32_t>{o.veNCryptSubtype}
                                                        : o.veNCryptOffered));
        expectClient(4);
        send(Bytes{1});
        // The clear-text total at this point becomes the TLS split, so every client byte after the
        // 4-byte subtype choice is treated as TLS handshake.
        startTls(o.tls, clientBytes);
        const uint32_t sub = o.veNCryptSubtype;
        if (sub == kVeNCryptTlsVnc || sub == kVeNCryptX509Vnc) {
            send(vncAuthChallenge(o.vncChallenge));
            // The response that follows begins at the current total, and clientAuthResponse later
            // reads 16 bytes from there.
            authOffset = clientBytes;
            expectClient(16);
        } else if (sub == kVeNCryptTlsPlain || sub == kVeNCryptX509Plain) {
            authOffset = clientBytes;
            // The client sends 8 bytes plus the user and password bytes.
            expectClient(8 + o.plainUser.size() + o.plainPassword.size());
        }
    } else if (o.security != SecurityKind::None) {
        send(o.security == SecurityKind::VncAuth ? vncAuthChallenge(o.vncChallenge)
                                                 : md5Challenge(o.md5Challenge));
        authOffset = clientBytes;
        expectClient(16);
    }

    // A security result is sent after any authentication, and in 3.8 also when the security kind
    // is None.
    if (o.security != SecurityKind::None || o.version == RfbVersion::V3_8) {
        if (!o.authSucceeds) {
            send(o.version == RfbVersion::V3_8 ? securityResultWithReason(o.failureStatus, o.failureReason)
                                               : securityResult(o.failureStatus));
            // On failure the server half-closes and stops, expecting no ClientInit.
            close();
            return finish();
        }
        send(securityResult(0));
    }

    // A 1-byte ClientInit from the client must arrive before ServerInit is sent.
    expectClient(1); // ClientInit
    send(serverInit(o.serverInit));
    return finish();
}

size_t FakeRfbServer::handshakeClientBytes() const {
    return impl_->locked([&] { return impl_->handshakeClientBytes_; });
}

// Returns empty until 16 bytes have arrived past the authentication offset, or when the script
// recorded no offset.
Bytes FakeRfbServer::clientAuthResponse() const {
    return impl_->locked([&] {
        const auto& r = impl_->received_;
        const auto off = impl_->authOffset_;
        if (!off || r.size() < *off + 16) return Bytes{};
        return Bytes(r.begin() + ptrdiff_t(*off), r.begin() + ptrdiff_t(*off + 16));
    });
}

bool FakeRfbServer::acceptedConnection() const {
    return impl_->locked([&] { return impl_->connected_; });
}

bool FakeRfbServer::waitConnected(int timeoutMs) const {
    return impl_->waitFor(timeoutMs, [&] { return impl_->connected_; });
}

Bytes FakeRfbServer::received() const {
    return impl_->locked([&] { return impl_->received_; });
}

// An offset at or past the end gives an empty result rather than an error.
Bytes FakeRfbServer::receivedFrom(size_t offset) const {
    return impl_->locked([&] {
        const auto& r = impl_->received_;
        return offset >= r.size() ? Bytes{} : Bytes(r.begin() + ptrdiff_t(offset), r.end());
    });
}

bool FakeRfbServer::waitReceived(size_t count, int timeoutMs) const {
    return impl_->waitFor(timeoutMs, [&] { return impl_->received_.size() >= count; });
}

bool FakeRfbServer::clientClosed() const {
    return impl_->locked([&] { return impl_->clientClosed_; });
}

bool FakeRfbServer::waitClientClosed(int timeoutMs) const {
    return impl_->waitFor(timeoutMs, [&] { return impl_->clientClosed_; });
}

// A stalled script with steps still queued counts as idle, because those steps will never run.
bool FakeRfbServer::waitScriptIdle(int timeoutMs) const {
    return impl_->waitFor(timeoutMs,
                          [&] { return !impl_->stepRunning_ && (impl_->steps_.empty() || impl_->stalled_); });
}

std::vector<std::string> FakeRfbServer::scriptErrors() const {
    return impl_->locked([&] { return impl_->errors_; });
}

} // namespace fakerfb
