// The engine's TCP transport: a small blocking client over POSIX sockets with a large input buffer.
//
// Reads are served from the buffer; the socket is asked only when the buffer holds too few bytes, and
// then for as much as it has, so a whole burst of server messages arrives with one receive. Every read
// waits until all requested bytes are there; a closed connection, a socket error or a read that receives
// nothing within the read time-out raises TTransportError.
//
// The bytes come from a TSocketBackend: the real one is a POSIX TCP socket; tests, fuzzers and
// benchmarks plug in a memory backend and keep every other code path of a real connection.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class TTransportError : public std::runtime_error {
  public:
    enum class Kind {
        NotOpen,
        HostNotFound,
        Refused,
        Unreachable,
        ConnectTimeout,
        ReadTimeout,
        Closed,
        Io,
        LineTooLong,
        TooLarge,
        Tls,      // the TLS layer failed: handshake, record or alert
        Untrusted // the server's certificate was refused
    };
    TTransportError(Kind kind, const QString& message);
    Kind kind() const { return FKind; }
    QString message() const { return QString::fromUtf8(what()); }

  private:
    Kind FKind;
};

// Where the transport's bytes come from and go to.
class TSocketBackend {
  public:
    virtual ~TSocketBackend() = default;
    // Opens a connection; raises TTransportError when none can be made within connectTimeoutMs.
    virtual void Open(const QString& host, int port, int connectTimeoutMs) = 0;
    virtual void Close() = 0;
    // Receives at most `max` bytes. Waits up to waitMs for the first byte (0: do not wait, -1: no limit).
    // Returns the number of bytes received, 0 when nothing arrived in time, -1 when the peer closed the
    // connection. Raises TTransportError on a socket error.
    virtual qsizetype Receive(uint8_t* dst, qsizetype max, int waitMs) = 0;
    // Sends all bytes or raises TTransportError.
    virtual void Send(const uint8_t* data, qsizetype size) = 0;
    // A descriptor that polls readable when bytes arrive, for a thread that waits for them; -1 when the
    // backend has none (memory).
    virtual int Handle() const { return -1; }
};

// A backend over a TCP socket: host names, IPv4 and IPv6 literals through getaddrinfo.
class TPosixSocketBackend final : public TSocketBackend {
  public:
    ~TPosixSocketBackend() override;
    void Open(const QString& host, int port, int connectTimeoutMs) override;
    void Close() override;
    qsizetype Receive(uint8_t* dst, qsizetype max, int waitMs) override;
    void Send(const uint8_t* data, qsizetype size) override;
    // The connected socket, -1 when closed.
    int Handle() const override { return iSocket; }

  private:
    int iSocket = -1;
};

// A backend that replays bytes from memory and swallows what is sent; the end of the bytes reads as
// a closed connection. Used by tests, fuzz targets and benchmarks.
class TMemorySocketBackend final : public TSocketBackend {
  public:
    explicit TMemorySocketBackend(QByteArray input, qsizetype maxChunk = 0)
        : FInput(std::move(input)), iMaxChunk(maxChunk) {}
    void Open(const QString&, int, int) override {}
    void Close() override {}
    qsizetype Receive(uint8_t* dst, qsizetype max, int waitMs) override;
    void Send(const uint8_t*, qsizetype size) override { iBytesSent += size; }
    qint64 BytesSwallowed() const { return iBytesSent; }

  private:
    QByteArray FInput;
    qsizetype iPos = 0;
    qsizetype iMaxChunk; // 0: hand out as much as asked
    qint64 iBytesSent = 0;
};

using TSocketBackendFactory = std::function<std::unique_ptr<TSocketBackend>()>;

class TTcpTransport {
  public:
    static constexpr int NoTimeout = -1;
    static constexpr qsizetype LineLimit = 16384;
    // No single read may ask for more than this; callers consume larger blocks in pieces.
    static constexpr qsizetype MaxReadSize = qsizetype(256) << 20;
    static constexpr qsizetype MaxPrefetch = qsizetype(16) << 20;

    explicit TTcpTransport(TSocketBackendFactory factory = {});
    ~TTcpTransport();
    TTcpTransport(const TTcpTransport&) = delete;
    TTcpTransport& operator=(const TTcpTransport&) = delete;

    void SetBackendFactory(TSocketBackendFactory factory);

    // Connection. Connect builds a new I/O handler (backend plus empty buffer) and opens it.
    void Connect(const QString& host, int port, int connectTimeoutMs);
    // Closes an open handler and then raises OnDisconnected; does nothing when none is open.
    void Disconnect();
    // Closes and drops the handler without raising OnDisconnected.
    void Close();
    bool HasHandler() const { return FBackend != nullptr; }
    // Pulls whatever has already arrived into the buffer without waiting, then reports whether the
    // connection can still deliver bytes (open, or closed by the peer with unread bytes left). Nothing
    // is pulled while MaxPrefetch unread bytes wait already: a server that sends faster than its
    // messages are handled is held back by the socket, not stored here.
    bool Connected();
    // Whether the handler is open at all, without touching the socket.
    bool IsOpen() const { return FBackend && bOpen; }
    bool InputBufferIsEmpty() const { return iHead == iTail; }
    // The backend's descriptor to wait on (see TSocketBackend::Handle); -1 without an open handler.
    int Handle() const { return IsOpen() ? FBackend->Handle() : -1; }
    qsizetype BufferedBytes() const { return iTail - iHead; }

    // Every byte this connection took from the buffer and every byte it wrote, since Connect: the one
    // count of the traffic. A byte is counted once it is read, so a block a server announces and never
    // sends does not show.
    qint64 BytesRead() const { return iBytesRead; }
    qint64 BytesWritten() const { return iBytesWritten; }

    void SetReadTimeout(int ms) { iReadTimeoutMS = ms; }
    int ReadTimeout() const { return iReadTimeoutMS; }

    std::function<void()> OnDisconnected;

    // Reads; each waits until all requested bytes are there.
    uint8_t ReadByte();
    quint16 ReadUInt16();
    quint32 ReadUInt32();
    qint16 ReadSmallInt() { return qint16(ReadUInt16()); }
    qint32 ReadLongInt() { return qint32(ReadUInt32()); }
    // Returns a pointer to the next n bytes inside the input buffer and consumes them; it stays valid
    // until the next read. n may be 0.
    const uint8_t* ReadSpan(qsizetype n);
    void ReadBytes(QByteArray& buffer, qsizetype n, bool append);
    // Consumes and drops n bytes, in bounded pieces.
    void Skip(quint64 n);
    // Drops the bytes that have arrived and are not read yet. They were never handled, so they are not
    // counted as read.
    void DropBuffered() { iHead = iTail; }
    // Bytes up to a line feed, without it and without a carriage return directly before it.
    QByteArray ReadLn(qsizetype maxLength = LineLimit);

    void Write(const void* data, qsizetype size);
    void Write(const QByteArray& data) { Write(data.constData(), data.size()); }

    // Replaces the open backend with one built over it, e.g. a TLS stream. `wrap` gets the old backend
    // and the bytes already buffered but not read, which belong to the new layer; the buffer starts
    // empty. A wrap that raises leaves the handler closed.
    void WrapBackend(const std::function<std::unique_ptr<TSocketBackend>(std::unique_ptr<TSocketBackend>,
                                                                         QByteArray)>& wrap);

  private:
    void RequireOpen() const;
    // Makes sure at least n unread bytes are in the buffer.
    void Fill(qsizetype n);
    void MakeRoom(qsizetype needed);
    // One receive into the free part of the buffer. Returns false when nothing arrived in waitMs.
    bool ReceiveOnce(int waitMs);

    TSocketBackendFactory FFactory;
    std::unique_ptr<TSocketBackend> FBackend;
    bool bOpen = false;
    bool bPeerClosed = false;
    int iReadTimeoutMS = NoTimeout;
    std::vector<uint8_t> FBuffer;
    qsizetype iHead = 0;
    qsizetype iTail = 0;
    qint64 iBytesRead = 0;
    qint64 iBytesWritten = 0;
};
