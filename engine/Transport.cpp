/*
 * Implements the blocking transport declared in Transport.h. The POSIX backend resolves the host,
 * then tries each address under one shared connect deadline, using a non-blocking connect and
 * poll; Receive and Send retry on EINTR and wait with poll when the socket is not ready.
 * TTcpTransport keeps one byte buffer with a head and a tail index: each read calls Fill, which
 * calls MakeRoom and then ReceiveOnce until enough unread bytes are there. Because MakeRoom may
 * move or grow the buffer, a pointer returned by ReadSpan lasts only until the next read.
 * WrapBackend hands the unread bytes to a new layer, such as TLS, and the byte counts carry on
 * across the switch.
 */
#include "engine/Transport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QtEndian>

namespace {

// The buffer starts large so that a burst of updates is taken from the socket in few receives.
constexpr qsizetype InitialBufferSize = qsizetype(1) << 20;
// Free space asked of the socket per receive once the buffer has grown.
constexpr qsizetype ReceiveChunk = qsizetype(256) << 10;
// A write that cannot make progress this long means the server stopped reading.
constexpr int WriteTimeoutMS = 30000;

QString ErrnoText(int err) {
    return QString::fromLocal8Bit(strerror(err));
}

// Waits for the socket to become ready; returns false on time-out. waitMs -1 waits without limit.
bool WaitFor(int fd, short events, int waitMs) {
    // revents starts at 0. An EINTR restarts poll with the full waitMs, so repeated signals can
    // lengthen the wait. poll also reports POLLERR and POLLHUP, which were not asked for; true
    // then means the next call will report that state.
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, waitMs);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR)
            throw TTransportError(TTransportError::Kind::Io,
                                  QStringLiteral("poll failed: %1").arg(ErrnoText(errno)));
    }
}

// The caller knows which host it asked for and names it; the message says only what happened.
TTransportError ConnectError(int err) {
    // Every errno without its own case becomes Kind::Io, with the system's text attached.
    switch (err) {
    case ECONNREFUSED:
        return {TTransportError::Kind::Refused, QStringLiteral("Connection refused")};
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return {TTransportError::Kind::Unreachable, QStringLiteral("Host unreachable")};
    case ETIMEDOUT:
        return {TTransportError::Kind::ConnectTimeout, QStringLiteral("Connection timed out")};
    default:
        return {TTransportError::Kind::Io, QStringLiteral("Cannot connect: %1").arg(ErrnoText(err))};
    }
}

// Connects one address with a deadline; returns the socket or -1 and leaves the reason in err.
int ConnectAddress(const addrinfo* ai, QElapsedTimer& clock, int timeoutMs, int& err) {
    // SOCK_NONBLOCK makes connect return EINPROGRESS so the deadline can be kept with poll. The
    // socket stays non-blocking afterwards, which is why Receive and Send wait with poll on
    // EAGAIN.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    // Key and pointer events are small writes that must leave at once: with Nagle's algorithm a key
    // release would wait for the server's delayed acknowledgement of the press.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // A connect can finish at once, for example over loopback.
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
        err = errno;
        ::close(fd);
        return -1;
    }
    // The clock is shared by all addresses. With a 5000 ms limit and 3000 ms spent on a first
    // address, 2000 ms are left; once the limit has passed, 0 makes poll only check.
    const int left = std::max<qint64>(0, timeoutMs - clock.elapsed());
    if (!WaitFor(fd, POLLOUT, left)) {
        err = ETIMEDOUT;
        ::close(fd);
        return -1;
    }
    // POLLOUT means the connect finished, successfully or not; SO_ERROR tells which.
    int soErr = 0;
    socklen_t len = sizeof soErr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
    if (soErr != 0) {
        err = soErr;
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// toStdString stores the message as UTF-8, which message() decodes again.
TTransportError::TTransportError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString()), FKind(kind) {}

// ---- POSIX socket backend ----

TPosixSocketBackend::~TPosixSocketBackend() {
    Close();
}

// Closing first keeps a reopen from leaking the previous descriptor.
void TPosixSocketBackend::Open(const QString& host, int port, int connectTimeoutMs) {
    Close();
    if (host.isEmpty())
        throw TTransportError(TTransportError::Kind::HostNotFound, QStringLiteral("No host name given"));
    // An invalid port is reported as Refused, not as a failed lookup.
    if (port <= 0 || port > 65535)
        throw TTransportError(TTransportError::Kind::Refused,
                              QStringLiteral("Port %1 is not a valid port").arg(port));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const QByteArray service = QByteArray::number(port);
    int rc = ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &list);
    if (rc == EAI_ADDRFAMILY || rc == EAI_NONAME) {
        // AI_ADDRCONFIG hides loopback-only families on hosts without a configured address; ask again.
        hints.ai_flags = 0;
        rc = ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &list);
    }
    if (rc != 0)
        throw TTransportError(
            TTransportError::Kind::HostNotFound,
            QStringLiteral("Host not found: %1").arg(QString::fromLocal8Bit(gai_strerror(rc))));

    QElapsedTimer clock;
    clock.start();
    // This value is reported only when no address was tried at all.
    int err = EHOSTUNREACH;
    // Addresses are tried in resolver order until one connects; a refused IPv6 address falls
    // through to an IPv4 one.
    for (const addrinfo* ai = list; ai && iSocket < 0; ai = ai->ai_next) {
        iSocket = ConnectAddress(ai, clock, connectTimeoutMs, err);
        if (err == ETIMEDOUT && iSocket < 0) break; // the deadline covers all addresses
    }
    ::freeaddrinfo(list);
    // The error reported is that of the last address tried.
    if (iSocket < 0) throw ConnectError(err);
}

void TPosixSocketBackend::Close() {
    if (iSocket >= 0) {
        ::close(iSocket);
        // -1 marks the backend closed, so Close can be called repeatedly.
        iSocket = -1;
    }
}

qsizetype TPosixSocketBackend::Receive(uint8_t* dst, qsizetype max, int waitMs) {
    for (;;) {
        ssize_t n = ::recv(iSocket, dst, size_t(max), 0);
        if (n > 0) return n;
        // recv returning 0 is an orderly shutdown, which the interface reports as -1.
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            if (errno == ECONNRESET)
                throw TTransportError(TTransportError::Kind::Closed,
                                      QStringLiteral("Connection reset by the server"));
            throw TTransportError(TTransportError::Kind::Io,
                                  QStringLiteral("Receive failed: %1").arg(ErrnoText(errno)));
        }
        // With waitMs 0 an empty socket returns 0 at once; after a successful poll the loop calls
        // recv again.
        if (waitMs == 0 || !WaitFor(iSocket, POLLIN, waitMs)) return 0;
    }
}

void TPosixSocketBackend::Send(const uint8_t* data, qsizetype size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
        ssize_t n = ::send(iSocket, data, size_t(size), MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The 30 s limit applies to each wait, so a slow but moving reader never times out.
            if (!WaitFor(iSocket, POLLOUT, WriteTimeoutMS))
                throw TTransportError(TTransportError::Kind::Io,
                                      QStringLiteral("The server stopped reading"));
            continue;
        }
        throw TTransportError(TTransportError::Kind::Closed,
                              QStringLiteral("Send failed: %1").arg(ErrnoText(errno)));
    }
}

// ---- memory backend ----

qsizetype TMemorySocketBackend::Receive(uint8_t* dst, qsizetype max, int) {
    // This backend ignores waitMs and never returns 0. iMaxChunk splits the input: 10 bytes with
    // maxChunk 3 arrive as 3, 3, 3 and 1, then -1.
    const qsizetype left = FInput.size() - iPos;
    if (left == 0) return -1;
    qsizetype n = std::min(left, max);
    if (iMaxChunk > 0) n = std::min(n, iMaxChunk);
    std::memcpy(dst, FInput.constData() + iPos, size_t(n));
    iPos += n;
    return n;
}

// ---- transport ----

TTcpTransport::TTcpTransport(TSocketBackendFactory factory) {
    SetBackendFactory(std::move(factory));
}

TTcpTransport::~TTcpTransport() {
    Close();
}

void TTcpTransport::SetBackendFactory(TSocketBackendFactory factory) {
    // An empty factory falls back to the POSIX backend.
    FFactory = factory ? std::move(factory) : [] { return std::make_unique<TPosixSocketBackend>(); };
}

// The buffer keeps its allocation and only grows to the initial size. If Open raises, bOpen stays
// false, so HasHandler is true while IsOpen is false.
void TTcpTransport::Connect(const QString& host, int port, int connectTimeoutMs) {
    Close();
    FBackend = FFactory();
    iHead = iTail = 0;
    if (FBuffer.size() < size_t(InitialBufferSize)) FBuffer.resize(InitialBufferSize);
    iReadTimeoutMS = NoTimeout;
    bPeerClosed = false;
    iBytesRead = 0;
    iBytesWritten = 0;
    FBackend->Open(host, port, connectTimeoutMs);
    bOpen = true;
}

void TTcpTransport::Disconnect() {
    if (!IsOpen()) return;
    FBackend->Close();
    bOpen = false;
    // The callback runs after bOpen is cleared, so it sees a closed transport.
    if (OnDisconnected) OnDisconnected();
}

void TTcpTransport::Close() {
    if (FBackend) FBackend->Close();
    FBackend.reset();
    bOpen = false;
    bPeerClosed = false;
    iHead = iTail = 0;
}

void TTcpTransport::RequireOpen() const {
    if (!IsOpen()) throw TTransportError(TTransportError::Kind::NotOpen, QStringLiteral("Not connected"));
}

bool TTcpTransport::Connected() {
    if (!IsOpen()) return false;
    if (!bPeerClosed && BufferedBytes() < MaxPrefetch) ReceiveOnce(0);
    // A peer that closed with 100 unread bytes still counts as connected until they are read.
    return !bPeerClosed || !InputBufferIsEmpty();
}

// Example: a 1 MiB buffer holding 124 KiB unread at its end and needing 256 KiB moves them to the
// front, which leaves 900 KiB free, so it does not grow.
void TTcpTransport::MakeRoom(qsizetype needed) {
    const qsizetype unread = iTail - iHead;
    if (qsizetype(FBuffer.size()) - iTail >= needed) return;
    // Move the unread bytes to the front first; grow only when that is not enough.
    if (iHead > 0) {
        std::memmove(FBuffer.data(), FBuffer.data() + iHead, size_t(unread));
        iHead = 0;
        iTail = unread;
    }
    if (qsizetype(FBuffer.size()) - iTail < needed) FBuffer.resize(size_t(iTail + needed));
}

bool TTcpTransport::ReceiveOnce(int waitMs) {
    // This asks for 256 KiB of free space, then receives into all the space there is.
    MakeRoom(std::min<qsizetype>(ReceiveChunk, qsizetype(FBuffer.size())));
    const qsizetype n = FBackend->Receive(FBuffer.data() + iTail, qsizetype(FBuffer.size()) - iTail, waitMs);
    // Both 0 and -1 return false; Fill tells them apart by bPeerClosed.
    if (n < 0) {
        bPeerClosed = true;
        return false;
    }
    iTail += n;
    return n > 0;
}

void TTcpTransport::Fill(qsizetype n) {
    // Bytes already buffered are served even after the handler was closed.
    if (iTail - iHead >= n) return;
    RequireOpen();
    // This check runs before MakeRoom, so a bad length never grows the buffer.
    if (n > MaxReadSize)
        throw TTransportError(TTransportError::Kind::TooLarge,
                              QStringLiteral("A read of %1 bytes is too large").arg(n));
    MakeRoom(n - (iTail - iHead));
    while (iTail - iHead < n) {
        if (bPeerClosed)
            throw TTransportError(TTransportError::Kind::Closed,
                                  QStringLiteral("Connection closed by the server"));
        // The time-out covers each receive on its own, so a server trickling bytes can stretch a
        // read indefinitely.
        if (!ReceiveOnce(iReadTimeoutMS) && !bPeerClosed)
            throw TTransportError(TTransportError::Kind::ReadTimeout, QStringLiteral("Read timed out"));
    }
}

uint8_t TTcpTransport::ReadByte() {
    Fill(1);
    ++iBytesRead;
    return FBuffer[size_t(iHead++)];
}

quint16 TTcpTransport::ReadUInt16() {
    // The pointer overload of qFromBigEndian reads without needing alignment.
    return qFromBigEndian<quint16>(ReadSpan(2));
}

quint32 TTcpTransport::ReadUInt32() {
    return qFromBigEndian<quint32>(ReadSpan(4));
}

const uint8_t* TTcpTransport::ReadSpan(qsizetype n) {
    // With n 0, Fill returns at once and the pointer is to the head.
    Fill(n);
    const uint8_t* p = FBuffer.data() + iHead;
    iHead += n;
    iBytesRead += n;
    return p;
}

void TTcpTransport::ReadBytes(QByteArray& buffer, qsizetype n, bool append) {
    const uint8_t* p = ReadSpan(n);
    if (!append) buffer.clear();
    // The copy is made before any other read can move the buffer.
    buffer.append(reinterpret_cast<const char*>(p), n);
}

void TTcpTransport::Skip(quint64 n) {
    while (n > 0) {
        // Pieces of 256 KiB keep each Fill within MaxReadSize: 600 KiB is skipped as 256, 256 and
        // 88 KiB.
        const qsizetype piece = qsizetype(std::min<quint64>(n, quint64(ReceiveChunk)));
        ReadSpan(piece);
        n -= quint64(piece);
    }
}

QByteArray TTcpTransport::ReadLn(qsizetype maxLength) {
    qsizetype scanned = 0;
    for (;;) {
        // start is taken again on each pass because Fill may have moved the buffer; scanned makes
        // each pass search only the new bytes.
        const uint8_t* start = FBuffer.data() + iHead;
        const qsizetype avail = iTail - iHead;
        const auto* lf =
            static_cast<const uint8_t*>(std::memchr(start + scanned, '\n', size_t(avail - scanned)));
        if (lf) {
            qsizetype len = lf - start;
            iHead += len + 1;
            iBytesRead += len + 1;
            // The line is consumed before the length check, so a line that is too long is still
            // dropped from the input.
            if (len > 0 && start[len - 1] == '\r') --len;
            if (len > maxLength)
                throw TTransportError(TTransportError::Kind::LineTooLong, QStringLiteral("Line too long"));
            return QByteArray(reinterpret_cast<const char*>(start), len);
        }
        scanned = avail;
        // Allow for the carriage return and line feed beyond the limit before giving up.
        if (scanned > maxLength + 1)
            throw TTransportError(TTransportError::Kind::LineTooLong, QStringLiteral("Line too long"));
        Fill(avail + 1);
    }
}

void TTcpTransport::WrapBackend(
    const std::function<std::unique_ptr<TSocketBackend>(std::unique_ptr<TSocketBackend>, QByteArray)>& wrap) {
    RequireOpen();
    // The unread bytes are copied out before the indices are reset.
    QByteArray unread(reinterpret_cast<const char*>(FBuffer.data() + iHead), iTail - iHead);
    iHead = iTail = 0;
    bOpen = false; // until the new layer stands; a failure leaves nothing half open
    // Once wrap takes the old backend, FBackend is empty; if wrap raises it stays empty, and a
    // null result leaves the transport closed.
    FBackend = wrap(std::move(FBackend), std::move(unread));
    bOpen = FBackend != nullptr;
}

void TTcpTransport::Write(const void* data, qsizetype size) {
    RequireOpen();
    FBackend->Send(static_cast<const uint8_t*>(data), size);
    // Bytes are counted only after Send returns, so a send that raises adds nothing.
    iBytesWritten += size;
}
