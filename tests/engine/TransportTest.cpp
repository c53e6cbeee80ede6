// The engine's TCP transport on its own, over real loopback sockets: line reads, exact-count reads
// across split sends, the input buffer and the connected test, the read time-out, connect failures,
// IPv6, writes larger than the socket buffers, and the two ways of closing.
#include "engine/Transport.h"
#include "engine/VNCProto.h"
#include "tests/engine/LoopbackListener.h"
#include "tests/fakeserver/FakeRfbServer.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>

#include <netinet/tcp.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace fakerfb;
using enginetest::TClosedPort;
using enginetest::TLoopbackListener;
using enginetest::TPeerSocket;

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");
constexpr int kConnectTimeoutMs = 5000;
constexpr int kWaitMs = 5000;

Bytes Ascii(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes AsBytes(const QByteArray& data) {
    return Bytes(data.begin(), data.end());
}

// Bytes whose values differ from their neighbours, so a lost, doubled or moved byte shows.
Bytes Pattern(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = uint8_t(i * 7 + i / 251);
    return out;
}

// Calls the connected test, which pulls what has arrived, until `count` bytes are buffered.
bool PullUntilBuffered(TTcpTransport& transport, qsizetype count) {
    const QDeadlineTimer deadline(kWaitMs);
    while (transport.Connected() && transport.BufferedBytes() < count && !deadline.hasExpired())
        QThread::msleep(1);
    return transport.BufferedBytes() >= count;
}

// The kind of transport error `action` raises, or nothing when it raises none.
std::optional<TTransportError::Kind> ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const TTransportError& e) {
        return e.kind();
    }
    return std::nullopt;
}

// ---- line reads -----------------------------------------------------------------------------------

struct TLineCase {
    const char* name;
    Bytes sent;
    size_t chunk; // 0: one send; otherwise pieces of this size with a pause between them
    std::vector<QByteArray> lines;
    Bytes rest; // what must still be readable after the lines
};

void PrintTo(const TLineCase& c, std::ostream* os) {
    *os << c.name;
}

const QByteArray kLongestLine(TTcpTransport::LineLimit, 'x');

Bytes LongestLineFollowedBy(std::string_view ending) {
    return Ascii(std::string(size_t(TTcpTransport::LineLimit), 'x') + std::string(ending));
}

const TLineCase kLineCases[] = {
    {"LineFeed", Ascii("RFB 003.008\n"), 0, {"RFB 003.008"}, {}},
    {"CarriageReturnLineFeed", Ascii("RFB 003.008\r\n"), 0, {"RFB 003.008"}, {}},
    {"LoneCarriageReturnStays", Ascii("a\rb\n"), 0, {"a\rb"}, {}},
    {"OnlyOneCarriageReturnDropped", Ascii("ab\r\r\n"), 0, {"ab\r"}, {}},
    {"EmptyLines", Ascii("\n\r\n"), 0, {"", ""}, {}},
    {"SplitAcrossSends", Ascii("RFB 003.008\r\nnext\n"), 1, {"RFB 003.008", "next"}, {}},
    {"BinaryAfterTheLine", Ascii(std::string_view("ok\n\0\xFF\n", 6)), 0, {"ok"}, {0x00, 0xFF, '\n'}},
    {"LongestLine", LongestLineFollowedBy("\n"), 0, {kLongestLine}, {}},
    {"LongestLineWithCarriageReturn", LongestLineFollowedBy("\r\nz"), 4096, {kLongestLine}, {'z'}},
};

class TransportLineTest : public ::testing::TestWithParam<TLineCase> {};

TEST_P(TransportLineTest, ReadsLinesAndLeavesTheRest) {
    const TLineCase& c = GetParam();
    FakeRfbServer server;
    if (c.chunk == 0)
        server.send(c.sent);
    else
        server.sendSlowly(c.sent, c.chunk, 2);
    TTcpTransport transport;
    transport.Connect(kLoopback, server.port(), kConnectTimeoutMs);

    for (const QByteArray& line : c.lines)
        EXPECT_EQ(transport.ReadLn(), line);
    QByteArray rest;
    transport.ReadBytes(rest, qsizetype(c.rest.size()), false);
    EXPECT_EQ(AsBytes(rest), c.rest);
    EXPECT_TRUE(transport.InputBufferIsEmpty());
    EXPECT_TRUE(server.scriptErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, TransportLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A line beyond the limit fails as soon as the limit is passed: the transport neither keeps reading an
// endless line nor waits for a line feed that may never come.
TEST(Transport, ReadLnRefusesOverlongLines) {
    struct TCase {
        const char* name;
        Bytes sent;
    };
    const TCase cases[] = {
        {"OneBeyondTheLimit", LongestLineFollowedBy("x\n")},
        {"EndlessWithoutLineFeed", Bytes(size_t(TTcpTransport::LineLimit) * 4, 'x')},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRfbServer server;
        server.send(c.sent);
        server.stallForever();
        TTcpTransport transport;
        transport.Connect(kLoopback, server.port(), kConnectTimeoutMs);
        // A transport that waited for the line feed would end with a time-out instead.
        transport.SetReadTimeout(kWaitMs);
        EXPECT_EQ(ErrorOf([&] { transport.ReadLn(); }), TTransportError::Kind::LineTooLong);
    }
}

// ---- exact-count reads ----------------------------------------------------------------------------

TEST(Transport, ExactCountReadsWaitForEveryByteAcrossSplitSends) {
    FakeRfbServer server;
    const Bytes block = Pattern(100);
    Bytes sent = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x7F};
    sent.insert(sent.end(), block.begin(), block.end());
    server.sendSlowly(sent, 3, 3);
    TTcpTransport transport;
    transport.Connect(kLoopback, server.port(), kConnectTimeoutMs);

    EXPECT_EQ(transport.ReadUInt16(), 0x0102);
    EXPECT_EQ(transport.ReadUInt32(), 0x03040506u);
    EXPECT_EQ(transport.ReadSmallInt(), -2);
    EXPECT_EQ(transport.ReadLongInt(), -1);
    EXPECT_EQ(transport.ReadByte(), 0x80);
    QByteArray buffer("kept");
    transport.ReadBytes(buffer, 1, true);
    EXPECT_EQ(buffer, QByteArray("kept\x7F"));
    transport.ReadBytes(buffer, qsizetype(block.size()), false);
    EXPECT_EQ(AsBytes(buffer), block);
    EXPECT_TRUE(transport.InputBufferIsEmpty());
}

// A single read larger than the starting buffer makes the buffer grow instead of failing or tearing.
TEST(Transport, ReadLargerThanTheBufferArrivesWhole) {
    FakeRfbServer server;
    const Bytes big = Pattern(size_t(3) << 20);
    server.send(big);
    server.send({0xAB});
    TTcpTransport transport;
    transport.Connect(kLoopback, server.port(), kConnectTimeoutMs);

    QByteArray data;
    transport.ReadBytes(data, qsizetype(big.size()), false);
    EXPECT_EQ(AsBytes(data), big);
    EXPECT_EQ(transport.ReadByte(), 0xAB);
}

TEST(Transport, FixedReadLongWordByteOrder) {
    FakeRfbServer server;
    server.send({0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x01, 0x02});
    TTcpTransport transport;
    transport.Connect(kLoopback, server.port(), kConnectTimeoutMs);

    EXPECT_EQ(FixedReadLongWord(transport, true), 258u);
    EXPECT_EQ(FixedReadLongWord(transport, false), 0x02010000u);
}

// ---- the input buffer and the connected test --------------------------------------------------------

TEST(Transport, InputBufferFillsOnlyWhenAskedAndConnectedDoesNotWait) {
    FakeRfbServer server;
    server.waitForClientBytes(1);
    server.send({1, 2, 3, 4, 5});
    TTcpTransport transport;
    transport.Connect(kLoopback, server.port(), kConnectTimeoutMs);

    // Nothing has been sent yet: the test must come back at once with nothing buffered (a test that
    // waited for bytes would hang here, as the read time-out is unlimited).
    EXPECT_EQ(transport.ReadTimeout(), TTcpTransport::NoTimeout);
    EXPECT_TRUE(transport.Connected());
    EXPECT_TRUE(transport.InputBufferIsEmpty());

    transport.Write("!", 1);
    ASSERT_TRUE(server.waitScriptIdle(kWaitMs));
    // The bytes sit in the socket; only a read or the connected test moves them into the buffer.
    EXPECT_TRUE(transport.InputBufferIsEmpty());
    ASSERT_TRUE(PullUntilBuffered(transport, 5));
    EXPECT_FALSE(transport.InputBufferIsEmpty());
    EXPECT_EQ(transport.BufferedBytes(), 5);

    QByteArray data;
    transport.ReadBytes(data, 5, false);
    EXPECT_EQ(AsBytes(data), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_TRUE(transport.InputBufferIsEmpty());
    EXPECT_EQ(server.received(), Bytes{'!'});
}

// Bytes that arrived before the server closed can still be read; only then does the transport report
// the connection gone, and a further read raises instead of waiting.
TEST(Transport, PeerCloseIsReportedAfterTheLastByte) {
    FakeRfbServer server;
    server.send({7, 8, 9});
    server.close();
    TTcpTransport transport;
    transport.Connect(kLoopback, server.port(), kConnectTimeoutMs);
    ASSERT_TRUE(server.waitScriptIdle(kWaitMs));

    ASSERT_TRUE(PullUntilBuffered(transport, 3));
    EXPECT_TRUE(transport.Connected());
    QByteArray data;
    transport.ReadBytes(data, 3, false);
    EXPECT_EQ(AsBytes(data), (Bytes{7, 8, 9}));

    EXPECT_FALSE(transport.Connected());
    EXPECT_EQ(ErrorOf([&] { transport.ReadByte(); }), TTransportError::Kind::Closed);
}

// ---- the read time-out ------------------------------------------------------------------------------

TEST(Transport, ReadTimeOutRaisesAndEachConnectStartsWithoutOne) {
    FakeRfbServer server;
    server.send({0x12, 0x34});
    server.stallForever();
    TTcpTransport transport;
    transport.Connect(kLoopback, server.port(), kConnectTimeoutMs);
    transport.SetReadTimeout(100);

    // Half of the word arrives, the rest never does.
    EXPECT_EQ(ErrorOf([&] { transport.ReadUInt32(); }), TTransportError::Kind::ReadTimeout);

    FakeRfbServer next;
    next.send({0x56});
    transport.Connect(kLoopback, next.port(), kConnectTimeoutMs);
    EXPECT_EQ(transport.ReadTimeout(), TTcpTransport::NoTimeout);
    // Nothing of the old connection is left in the buffer.
    EXPECT_EQ(transport.ReadByte(), 0x56);
}

// ---- connecting -------------------------------------------------------------------------------------

TEST(Transport, ConnectFailuresRaiseTheirKind) {
    const TClosedPort closed;
    ASSERT_NE(closed.Port(), 0);
    struct TCase {
        const char* name;
        QString host;
        int port;
        std::optional<TTransportError::Kind> kind; // none: any error will do
    };
    const TCase cases[] = {
        {"Refused", kLoopback, closed.Port(), TTransportError::Kind::Refused},
        {"HostNotFound", QStringLiteral("no-such-host.invalid"), 5900, TTransportError::Kind::HostNotFound},
        {"EmptyHost", QString(), 5900, TTransportError::Kind::HostNotFound},
        {"PortZero", kLoopback, 0, std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTcpTransport transport;
        const auto error = ErrorOf([&] { transport.Connect(c.host, c.port, kConnectTimeoutMs); });
        ASSERT_TRUE(error.has_value());
        if (c.kind) {
            EXPECT_EQ(error, c.kind);
        }
        EXPECT_FALSE(transport.IsOpen());
        EXPECT_FALSE(transport.Connected());
        EXPECT_EQ(ErrorOf([&] { transport.ReadByte(); }), TTransportError::Kind::NotOpen);
        EXPECT_EQ(ErrorOf([&] { transport.Write("x", 1); }), TTransportError::Kind::NotOpen);
    }
}

TEST(Transport, ConnectsOverIpv6Loopback) {
    Bytes heard;
    auto listener = TLoopbackListener::Open(AF_INET6, 1, [&](TPeerSocket& peer) {
        if (peer.ReadExact(4, heard)) peer.Send(Bytes(heard.rbegin(), heard.rend()));
    });
    if (!listener) GTEST_SKIP() << "no IPv6 loopback address on this machine";

    TTcpTransport transport;
    transport.Connect(QStringLiteral("::1"), listener->Port(), kConnectTimeoutMs);
    transport.SetReadTimeout(kWaitMs);
    transport.Write("abcd", 4);
    QByteArray answer;
    transport.ReadBytes(answer, 4, false);
    EXPECT_EQ(answer, QByteArray("dcba"));
    listener->Join();
    EXPECT_EQ(heard, Ascii("abcd"));
}

// Key and pointer events must not wait for the server's delayed acknowledgement of the last write.
TEST(Transport, ConnectionSendsSmallWritesAtOnce) {
    FakeRfbServer server;
    TPosixSocketBackend backend;
    backend.Open(kLoopback, server.port(), kConnectTimeoutMs);
    int noDelay = 0;
    socklen_t len = sizeof noDelay;
    ASSERT_EQ(::getsockopt(backend.Handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &len), 0);
    EXPECT_NE(noDelay, 0);
}

// A write larger than the socket buffers returns only once every byte is on its way.
TEST(Transport, WriteSendsEveryByte) {
    FakeRfbServer server;
    TTcpTransport transport;
    transport.Connect(kLoopback, server.port(), kConnectTimeoutMs);
    const Bytes big = Pattern(size_t(4) << 20);
    transport.Write(big.data(), qsizetype(big.size()));
    ASSERT_TRUE(server.waitReceived(big.size(), 10000));
    EXPECT_EQ(server.received(), big);
}

// ---- closing ----------------------------------------------------------------------------------------

TEST(Transport, DisconnectNotifiesOnceAndCloseNever) {
    int notices = 0;
    TTcpTransport transport;
    transport.OnDisconnected = [&] { ++notices; };

    transport.Disconnect(); // nothing open: nothing to tell
    EXPECT_EQ(notices, 0);

    FakeRfbServer first;
    transport.Connect(kLoopback, first.port(), kConnectTimeoutMs);
    transport.Disconnect();
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(first.waitClientClosed(kWaitMs));
    transport.Disconnect();
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(transport.IsOpen());
    EXPECT_EQ(ErrorOf([&] { transport.Write("x", 1); }), TTransportError::Kind::NotOpen);

    FakeRfbServer second;
    transport.Connect(kLoopback, second.port(), kConnectTimeoutMs);
    transport.Close();
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(second.waitClientClosed(kWaitMs));
    EXPECT_FALSE(transport.HasHandler());
    EXPECT_TRUE(first.received().empty());
    EXPECT_TRUE(second.received().empty());
}

} // namespace
