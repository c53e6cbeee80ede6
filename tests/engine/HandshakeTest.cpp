// The engine's handshake and connection state over a real loopback socket against the scripted server:
// version choice, security negotiation, both password answers and the password question, failure
// reasons, ServerInit, the counters, Connected, Disconnect, Reconnect, EmptyReceiveBuffer, the bounded
// handshake reads, and the limits on what a server may announce. Every client byte is checked as the
// server recorded it.
#include "engine/VNCProto.h"
#include "engine/security/SecurityVncAuth.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/LoopbackListener.h"
#include "tests/engine/RecordingListener.h"
#include "tests/engine/TestQuestions.h"
#include "tests/engine/VncAuthResponse.h"
#include "tests/fakeserver/FakeRfbServer.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/fakeserver/RfbWire.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QImage>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>

using namespace fakerfb;
using enginetest::kWaitMs;
using enginetest::MirroredKey;
using enginetest::ReversedBits;
using enginetest::TClosedPort;
using enginetest::TEngineSession;
using enginetest::TKey;
using enginetest::TLoopbackListener;
using enginetest::TPeerSocket;
using enginetest::TTestQuestions;
using enginetest::VncResponse;

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");
const QString kPassword = QStringLiteral("secret");
// SetEncodings offering Raw alone, what a new engine sends.
const Bytes kSetEncodingsRaw = {2, 0, 0, 1, 0, 0, 0, 0};
constexpr uint8_t kClientInitShared = 1;

// Copies the characters' bytes into Bytes with no terminator. "RFB 003.008\n" gives 12 bytes, the
// length every version reply in this file has.
Bytes Ascii(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Takes the left side by value, so a chain like a + b + c appends into a copy and leaves every
// named operand unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives the version line the client is expected to write back for the version the server goes on
// in. V3_8 breaks out to the final return, so that return serves it and any other value.
Bytes Reply(RfbVersion version) {
    switch (version) {
    case RfbVersion::V3_3:
        return Ascii("RFB 003.003\n");
    case RfbVersion::V3_7:
        return Ascii("RFB 003.007\n");
    case RfbVersion::V3_8:
        break;
    }
    return Ascii("RFB 003.008\n");
}

// Maps a security kind to the type byte that goes on the wire. The result is used both for the
// client's choice byte and to check SecurityType(). Md5 breaks out to the final return.
uint8_t TypeOf(SecurityKind kind) {
    switch (kind) {
    case SecurityKind::None:
        return kSecurityNone;
    case SecurityKind::VncAuth:
        return kSecurityVncAuth;
    case SecurityKind::VeNCrypt:
        return kSecurityVeNCrypt;
    case SecurityKind::Md5:
        break;
    }
    return kSecurityMd5;
}

// The digest is 16 bytes whatever the input lengths. An empty challenge or an empty password
// simply adds nothing to the hash, and the challenge goes in before the password, the order
// Md5AuthTest checks.
Bytes Md5Response(const Bytes& challenge, const Bytes& passwordBytes) {
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(QByteArrayView(challenge.data(), qsizetype(challenge.size())));
    md5.addData(QByteArrayView(passwordBytes.data(), qsizetype(passwordBytes.size())));
    const QByteArray digest = md5.result();
    return Bytes(digest.begin(), digest.end());
}

// The choice byte (3.7 and 3.8) and the answer to the challenge, for an ASCII password.
Bytes AuthPart(const HandshakeOptions& o, const QString& password) {
    // Under 3.3 the server picks the type, so no choice byte is written. For None, neither branch
    // below adds anything, so the part is just the choice byte, or nothing under 3.3.
    Bytes out;
    if (o.version != RfbVersion::V3_3) out.push_back(TypeOf(o.security));
    // For the ASCII passwords used with this helper, Latin-1 gives the same bytes as the low byte
    // of each character. The MD5 cases with wide characters list their bytes by hand instead.
    const QByteArray pw = password.toLatin1();
    if (o.security == SecurityKind::VncAuth) out = out + VncResponse(o.vncChallenge, MirroredKey(password));
    if (o.security == SecurityKind::Md5) out = out + Md5Response(o.md5Challenge, Bytes(pw.begin(), pw.end()));
    return out;
}

// Everything the client sends in a successful handshake scripted with `o`.
Bytes HandshakeBytes(const HandshakeOptions& o, const QString& password) {
    // For example, 3.8 with VNC authentication gives 12 + 1 + 16 + 1 = 30 bytes: the reply, the
    // choice, the answer to the challenge, and ClientInit.
    return Reply(o.version) + AuthPart(o, password) + Bytes{kClientInitShared};
}

// Everything the scripted server sends in a successful handshake with `o`: the greeting, the security
// types (3.3: one word; else a count and the list), the challenge, the SecurityResult (under 3.8, and
// after a challenge under 3.3 and 3.7), ServerInit with its name.
qint64 ServerHandshakeBytes(const HandshakeOptions& o) {
    // An empty greeting means the scripted server sends its standard 12-byte line. A custom one
    // counts its own length, so "RFB 003.003\r\n" counts 13.
    const qint64 greetingBytes = o.greeting.empty() ? 12 : qint64(o.greeting.size());
    // Under 3.7 and 3.8 this is a count byte plus the list. An empty list counts as one type, so
    // the default gives 1 + 1 = 2.
    const qint64 types =
        o.version == RfbVersion::V3_3 ? 4 : 1 + qint64(o.offeredTypes.empty() ? 1 : o.offeredTypes.size());
    // MD5 carries a 4-byte length before its challenge, so the 300-byte LongChallenge counts 304.
    const qint64 challenge = o.security == SecurityKind::VncAuth ? 16
                             : o.security == SecurityKind::Md5   ? 4 + qint64(o.md5Challenge.size())
                                                                 : 0;
    // Under 3.8 the SecurityResult word always follows. Under 3.3 and 3.7 it follows only when a
    // challenge was answered, so None adds nothing there.
    const qint64 result = o.version == RfbVersion::V3_8 || o.security != SecurityKind::None ? 4 : 0;
    // Worked through for 3.8 with None and the default name "fake desktop": 12 + 2 + 0 + 4 + 24 +
    // 12 = 54. This matches the 12 + 6 + 36 of the V3_8 version case.
    return greetingBytes + types + challenge + result + 24 + qint64(o.serverInit.name.size());
}

// Only the version, the security kind and the list are set. Challenges, greeting and ServerInit
// keep HandshakeOptions' defaults.
HandshakeOptions Options(RfbVersion version, SecurityKind security, Bytes offered = {}) {
    HandshakeOptions o;
    o.version = version;
    o.security = security;
    o.offeredTypes = std::move(offered);
    return o;
}

// ---- version choice ---------------------------------------------------------------------------------

struct TVersionCase {
    // Serves both as the suffix of the test's name and as what PrintTo shows.
    const char* name;
    std::string greeting;
    RfbVersion serverSpeaks; // how the scripted server goes on after its greeting
    TRFBVer expected;
    qint64 bytesReceived; // every server byte: the greeting line, the security part, ServerInit
};
// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const TVersionCase& c, std::ostream* os) {
    *os << c.name;
}

// After the greeting: 3.3 sends its security type as a word (4), 3.7 a list (2), 3.8 a list and the
// SecurityResult (2 + 4); ServerInit is 24 bytes and the 12 of "fake desktop".
const TVersionCase kVersionCases[] = {
    {"V3_3", "RFB 003.003\n", RfbVersion::V3_3, TRFBVer::VER3_3, 12 + 4 + 36},
    {"V3_5", "RFB 003.005\n", RfbVersion::V3_3, TRFBVer::VER3_3, 12 + 4 + 36},
    {"V3_6", "RFB 003.006\n", RfbVersion::V3_3, TRFBVer::VER3_3, 12 + 4 + 36},
    {"V3_7", "RFB 003.007\n", RfbVersion::V3_7, TRFBVer::VER3_7, 12 + 2 + 36},
    {"V3_8", "RFB 003.008\n", RfbVersion::V3_8, TRFBVer::VER3_8, 12 + 6 + 36},
    {"V3_889", "RFB 003.889\n", RfbVersion::V3_8, TRFBVer::VER3_8, 12 + 6 + 36},
    {"V4_1", "RFB 004.001\n", RfbVersion::V3_8, TRFBVer::VER3_8, 12 + 6 + 36},
    {"V3_3WithCarriageReturn", "RFB 003.003\r\n", RfbVersion::V3_3, TRFBVer::VER3_3, 13 + 4 + 36},
    {"V3_8WithCarriageReturn", "RFB 003.008\r\n", RfbVersion::V3_8, TRFBVer::VER3_8, 13 + 6 + 36},
    {"TextAfterTheDigits", "RFB 003.003 extra\n", RfbVersion::V3_8, TRFBVer::VER3_8, 18 + 6 + 36},
    {"LetterAfterTheDigits", "RFB 003.007x\n", RfbVersion::V3_8, TRFBVer::VER3_8, 13 + 6 + 36},
};

class VersionTest : public ::testing::TestWithParam<TVersionCase> {};

// The server is scripted with None, so the only thing decided is the version. The greeting may
// differ from the version the server then speaks; "RFB 003.003 extra\n", for instance, is answered
// as 3.8.
TEST_P(VersionTest, ChoosesTheVersionAndRepliesWithIt) {
    const TVersionCase& c = GetParam();
    FakeRfbServer server;
    HandshakeOptions o = Options(c.serverSpeaks, SecurityKind::None);
    // Replaces the standard 12-byte line. Its own length then counts in what the client receives.
    o.greeting = c.greeting;
    server.scriptHandshake(o);
    TVNCProto vnc;

    // Streaming FailureDetail makes a failed connect show the engine's reason in the test output.
    ASSERT_TRUE(vnc.Connect(kLoopback, server.port())) << qPrintable(vnc.FailureDetail());
    EXPECT_EQ(vnc.ProtocolVersion(), c.expected);
    // Under 3.3 and 3.7 no SecurityResult follows None; had the engine read one, it would have eaten
    // ServerInit and the handshake would not have completed.
    EXPECT_EQ(server.received(), HandshakeBytes(o, QString()));
    // Every byte of the handshake both ways is counted.
    EXPECT_EQ(vnc.BytesSent(), qint64(HandshakeBytes(o, QString()).size()));
    // Taken from the table. For example, V3_3WithCarriageReturn gives 13 + 4 + 36 = 53.
    EXPECT_EQ(vnc.BytesReceived(), c.bytesReceived);
    // This holds for the 3.3 rows too, where the server announces the type instead of the client
    // choosing it.
    EXPECT_EQ(vnc.SecurityType(), kSecurityNone);
    // The scripted server found nothing out of step in what it read.
    EXPECT_TRUE(server.scriptErrors().empty());
}

// The generated names, such as Greetings/VersionTest.ChoosesTheVersionAndRepliesWithIt/V3_8, come
// from the table. gtest needs them to be letters, digits and underscores, which every row keeps.
INSTANTIATE_TEST_SUITE_P(Greetings, VersionTest, ::testing::ValuesIn(kVersionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing is sent to a peer that does not greet like an RFB server.
TEST(Handshake, NoReplyToAGreetingThatIsNotRfb) {
    // Each line fails in a different way: a foreign banner, a lower-case prefix, no space before
    // the digits, and an empty line.
    const char* const lines[] = {"SSH-2.0-OpenSSH_9.2\r\n", "rfb 003.008\n", "RFB003.008\n", "\n"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        FakeRfbServer server;
        server.send(greeting(line));
        TVNCProto vnc;
        // The engine gives up on its own, so LastError, which holds only a server's reason, stays
        // empty while FailureDetail explains.
        EXPECT_FALSE(vnc.Connect(kLoopback, server.port()));
        EXPECT_TRUE(server.waitClientClosed(kWaitMs));
        EXPECT_TRUE(server.received().empty());
        EXPECT_TRUE(vnc.LastError().isEmpty());
        EXPECT_EQ(vnc.FailureDetail(), QStringLiteral("Not an RFB server"));
        // Zero bytes sent proves the version reply was held back, not merely that the connect
        // failed.
        EXPECT_EQ(vnc.BytesSent(), 0);
    }
}

// ---- security negotiation ---------------------------------------------------------------------------

struct TSecurityCase {
    // Used as the test name and by PrintTo.
    const char* name;
    RfbVersion version;
    Bytes offered;                     // 3.7/3.8: the list; 3.3: the one type the server announces
    std::optional<SecurityKind> chose; // none: the client must give up without writing
};
void PrintTo(const TSecurityCase& c, std::ostream* os) {
    *os << c.name;
}

// The order within each list is deliberate. None wins even when listed last, and 21 wins over 2 in
// either order. A list with none of 1, 2 or 21 ends the attempt. The 3.3 rows hold the single type
// the server announces.
const TSecurityCase kSecurityCases[] = {
    {"NonePreferredWhereverListed", RfbVersion::V3_8, {16, 2, 1}, SecurityKind::None},
    {"NoneBeforeMd5AndVnc", RfbVersion::V3_7, {21, 2, 1}, SecurityKind::None},
    {"Md5BeforeVnc", RfbVersion::V3_8, {2, 21}, SecurityKind::Md5},
    {"VncAlone", RfbVersion::V3_8, {2}, SecurityKind::VncAuth},
    {"VncUnder3_7", RfbVersion::V3_7, {16, 2}, SecurityKind::VncAuth},
    {"NothingSupported", RfbVersion::V3_8, {16}, std::nullopt},
    {"NothingSupportedUnder3_7", RfbVersion::V3_7, {5, 6, 16, 18}, std::nullopt}, // 19 is VeNCrypt
    {"V3_3None", RfbVersion::V3_3, {1}, SecurityKind::None},
    {"V3_3Vnc", RfbVersion::V3_3, {2}, SecurityKind::VncAuth},
    {"V3_3Md5", RfbVersion::V3_3, {21}, SecurityKind::Md5},
    {"V3_3Unsupported", RfbVersion::V3_3, {16}, std::nullopt},
};

class SecurityTest : public ::testing::TestWithParam<TSecurityCase> {};

// The same password is set for every case, so the answers sent for VNC and MD5 can be worked out
// in advance with HandshakeBytes.
TEST_P(SecurityTest, ChoosesByPreferenceAndAnswers) {
    const TSecurityCase& c = GetParam();
    FakeRfbServer server;
    TVNCProto vnc;
    vnc.SetPassword(kPassword);

    // The 3.3 cases pass an empty list to the script, because under 3.3 the announced type is the
    // chosen one itself.
    if (c.chose) {
        const HandshakeOptions o =
            Options(c.version, *c.chose, c.version == RfbVersion::V3_3 ? Bytes{} : c.offered);
        server.scriptHandshake(o);
        ASSERT_TRUE(vnc.Connect(kLoopback, server.port())) << qPrintable(vnc.FailureDetail());
        EXPECT_EQ(server.received(), HandshakeBytes(o, kPassword));
        EXPECT_EQ(vnc.SecurityType(), TypeOf(*c.chose));
        EXPECT_EQ(vnc.BytesSent(), qint64(HandshakeBytes(o, kPassword).size()));
        // With the default challenges and name: 3.8 VncAuth with {2} receives 12 + 2 + 16 + 4 + 24
        // + 12 = 70.
        EXPECT_EQ(vnc.BytesReceived(), ServerHandshakeBytes(o));
        EXPECT_TRUE(server.scriptErrors().empty());
    } else {
        // Failing cases are scripted by hand, because scriptHandshake describes a successful
        // exchange.
        server.send(Reply(c.version)); // the standard greeting reads as the reply does
        server.waitForClientBytes(12);
        // The offer goes out only after the client's 12-byte reply has arrived. Under 3.3 the
        // single type is sent as a 4-byte word, otherwise as a count and list.
        server.send(c.version == RfbVersion::V3_3 ? securityType33(c.offered[0]) : securityTypes(c.offered));
        EXPECT_FALSE(vnc.Connect(kLoopback, server.port()));
        EXPECT_TRUE(server.waitClientClosed(kWaitMs));
        // Only the version reply reaches the server: no choice byte is written for an unusable
        // offer.
        EXPECT_EQ(server.received(), Reply(c.version));
        // The engine, not the server, ends the attempt, so the reason lives in FailureDetail and
        // LastError stays empty.
        EXPECT_TRUE(vnc.LastError().isEmpty());
        EXPECT_FALSE(vnc.FailureDetail().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Offers, SecurityTest, ::testing::ValuesIn(kSecurityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the two password answers -----------------------------------------------------------------------

struct TVncKeyCase {
    const char* name;
    QString password;
    TKey key; // worked out by hand: low byte of each character, bits reversed
};
void PrintTo(const TVncKeyCase& c, std::ostream* os) {
    *os << c.name;
}

// OnlyEightCharactersCount has eleven characters and a key of eight bytes, so the characters after
// the eighth change nothing.
const TVncKeyCase kVncKeyCases[] = {
    {"Ascii", QStringLiteral("secret"), {0xCE, 0xA6, 0xC6, 0x4E, 0xA6, 0x2E, 0x00, 0x00}},
    {"EmptyGivesZeroKey", QString(), {0, 0, 0, 0, 0, 0, 0, 0}},
    {"OnlyEightCharactersCount",
     QStringLiteral("longerthan8"),
     {0x36, 0xF6, 0x76, 0xE6, 0xA6, 0x4E, 0x2E, 0x16}},
    // U+0141 contributes 0x41, which becomes 0x82; U+00F3 0xF3 becomes 0xCF.
    {"LowByteOfWideCharacters", QString::fromUtf8("Łódź"), {0x82, 0xCF, 0x26, 0x5E, 0, 0, 0, 0}},
};

class VncAuthTest : public ::testing::TestWithParam<TVncKeyCase> {};

// No password question is installed, so the stored password from the table is the only source of
// the key.
TEST_P(VncAuthTest, EncryptsEachChallengeHalfUnderTheMirroredKey) {
    const TVncKeyCase& c = GetParam();
    HandshakeOptions o = Options(RfbVersion::V3_8, SecurityKind::VncAuth);
    // Sixteen bytes whose halves differ, so each half's encryption is checked separately.
    o.vncChallenge = {0xF0, 0x0D, 0x13, 0x37, 0x00, 0xFF, 0x80, 0x7F,
                      0x01, 0x02, 0x03, 0x04, 0xA5, 0x5A, 0xC3, 0x3C};
    FakeRfbServer server;
    server.scriptHandshake(o);
    TVNCProto vnc;
    vnc.SetPassword(c.password);

    ASSERT_TRUE(vnc.Connect(kLoopback, server.port())) << qPrintable(vnc.FailureDetail());
    // clientAuthResponse is the 16-byte answer the server recorded. It must equal the response
    // computed from the key worked out by hand.
    EXPECT_EQ(server.clientAuthResponse(), VncResponse(o.vncChallenge, c.key));
    // The whole client stream is checked, so no extra or missing byte can hide behind a correct
    // answer.
    EXPECT_EQ(server.received(), Reply(RfbVersion::V3_8) + Bytes{kSecurityVncAuth} +
                                     server.clientAuthResponse() + Bytes{kClientInitShared});
}

INSTANTIATE_TEST_SUITE_P(Passwords, VncAuthTest, ::testing::ValuesIn(kVncKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TMd5Case {
    const char* name;
    QString password;
    Bytes passwordBytes; // what the password contributes to the digest, worked out by hand
    Bytes challenge;
};
void PrintTo(const TMd5Case& c, std::ostream* os) {
    *os << c.name;
}

// EmptyChallenge and LongChallenge check that the 4-byte length, 0 or 300, is followed correctly.
// HandshakeOptions{}.md5Challenge takes the scripted server's default challenge.
const TMd5Case kMd5Cases[] = {
    {"Ascii", QStringLiteral("secret"), Ascii("secret"), HandshakeOptions{}.md5Challenge},
    {"EmptyPassword", QString(), {}, HandshakeOptions{}.md5Challenge},
    {"LowByteOfWideCharacters", QString::fromUtf8("Ł€é"), {0x41, 0xAC, 0xE9}, {0x00, 0xFF, 0x80, 0x0A}},
    {"EmptyChallenge", QStringLiteral("pw"), Ascii("pw"), {}},
    {"LongChallenge", QStringLiteral("pw"), Ascii("pw"), Bytes(300, 0x9C)},
};

class Md5AuthTest : public ::testing::TestWithParam<TMd5Case> {};

TEST_P(Md5AuthTest, HashesTheChallengeFollowedByThePassword) {
    const TMd5Case& c = GetParam();
    HandshakeOptions o = Options(RfbVersion::V3_8, SecurityKind::Md5);
    // Replaces the default challenge. The scripted server sends its length and then its bytes.
    o.md5Challenge = c.challenge;
    FakeRfbServer server;
    server.scriptHandshake(o);
    TVNCProto vnc;
    vnc.SetPassword(c.password);

    ASSERT_TRUE(vnc.Connect(kLoopback, server.port())) << qPrintable(vnc.FailureDetail());
    EXPECT_EQ(server.received(), Reply(RfbVersion::V3_8) + Bytes{kSecurityMd5} +
                                     Md5Response(c.challenge, c.passwordBytes) + Bytes{kClientInitShared});
    // This is 12 + 1 + 16 + 1 = 30 bytes whatever the challenge's length, because the answer is
    // always a 16-byte digest.
    EXPECT_EQ(vnc.BytesSent(), 12 + 1 + 16 + 1);
    // This grows with the challenge. For LongChallenge: 12 + 2 + 304 + 4 + 24 + 12 = 358.
    EXPECT_EQ(vnc.BytesReceived(), ServerHandshakeBytes(o));
}

INSTANTIATE_TEST_SUITE_P(Passwords, Md5AuthTest, ::testing::ValuesIn(kMd5Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the password question --------------------------------------------------------------------------

struct TCallbackCase {
    const char* name;
    HandshakeOptions options;
    // Passed to SetPassword before the connect. Empty means nothing is stored.
    QString stored;
    std::optional<QString> typed; // what the password question answers; none: no questions set
    // How many times the password question must be asked during the connect.
    int calls;
    QString used; // the password the answer is made from, and Password() afterwards
};
void PrintTo(const TCallbackCase& c, std::ostream* os) {
    *os << c.name;
}

// StoredPasswordWins has a question ready but must not use it. NoCallbackUsesEmpty installs no
// question at all, so its answer is made from an empty password. NoneNeverAsks offers 2 and 21 yet
// picks None, so no password is needed.
const TCallbackCase kCallbackCases[] = {
    {"StoredPasswordWins", Options(RfbVersion::V3_8, SecurityKind::VncAuth), kPassword,
     QStringLiteral("typed"), 0, kPassword},
    {"EmptyAsksOnceForVnc",
     Options(RfbVersion::V3_8, SecurityKind::VncAuth),
     {},
     QStringLiteral("typed"),
     1,
     QStringLiteral("typed")},
    {"EmptyAsksOnceForMd5",
     Options(RfbVersion::V3_7, SecurityKind::Md5),
     {},
     QStringLiteral("typed"),
     1,
     QStringLiteral("typed")},
    {"EmptyAnswerIsUsed", Options(RfbVersion::V3_3, SecurityKind::VncAuth), {}, QString(), 1, QString()},
    {"NoCallbackUsesEmpty", Options(RfbVersion::V3_8, SecurityKind::Md5), {}, std::nullopt, 0, QString()},
    {"NoneNeverAsks",
     Options(RfbVersion::V3_8, SecurityKind::None, {2, 21, 1}),
     {},
     QStringLiteral("typed"),
     0,
     QString()},
    {"NoneNeverAsksUnder3_3",
     Options(RfbVersion::V3_3, SecurityKind::None),
     {},
     QStringLiteral("typed"),
     0,
     QString()},
};

class CallbackTest : public ::testing::TestWithParam<TCallbackCase> {};

TEST_P(CallbackTest, AskedOnlyWhenAPasswordIsNeededAndNoneIsStored) {
    const TCallbackCase& c = GetParam();
    FakeRfbServer server;
    server.scriptHandshake(c.options);
    TVNCProto vnc;
    vnc.SetPassword(c.stored);
    // The lambda below raises this count each time the engine asks.
    int calls = 0;
    int readTimeoutSeen = 0;
    TTestQuestions questions;
    // Captures the case's answer by value. It also records the transport's read timeout at the
    // moment of asking, so the bound in force mid-handshake can be checked afterwards.
    questions.Password = [&, typed = c.typed] {
        ++calls;
        readTimeoutSeen = vnc.Transport().ReadTimeout();
        return typed;
    };
    // A case whose typed is nullopt gets no question object at all. That is different from a
    // question that answers nothing, which CancelledPasswordAbandonsTheAttempt covers.
    if (c.typed) vnc.SetQuestions(&questions);

    ASSERT_TRUE(vnc.Connect(kLoopback, server.port())) << qPrintable(vnc.FailureDetail());
    EXPECT_EQ(calls, c.calls);
    // The answer must be made from `used`, so a typed password must replace an empty stored one.
    EXPECT_EQ(server.received(), HandshakeBytes(c.options, c.used));
    // Password() keeps what the answer was made from; for the None cases it stays empty.
    EXPECT_EQ(vnc.Password(), c.used);
    // Even while the user is being asked, the handshake's reads are bounded.
    if (calls > 0) {
        EXPECT_EQ(readTimeoutSeen, TVNCProto::HandshakeReadTimeoutMS);
    }
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CallbackTest, ::testing::ValuesIn(kCallbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A password question left unanswered (the user cancelled the password dialog) ends the attempt: no
// answer to the challenge goes out.
TEST(Handshake, CancelledPasswordAbandonsTheAttempt) {
    // Three versions times two password kinds: six separate connects, each against a fresh server.
    const RfbVersion versions[] = {RfbVersion::V3_3, RfbVersion::V3_7, RfbVersion::V3_8};
    for (const RfbVersion version : versions) {
        for (const SecurityKind kind : {SecurityKind::VncAuth, SecurityKind::Md5}) {
            SCOPED_TRACE(testing::Message()
                         << "version " << int(version) << ", security " << int(TypeOf(kind)));
            FakeRfbServer server;
            const HandshakeOptions o = Options(version, kind);
            server.send(Reply(version));
            server.waitForClientBytes(12);
            // VNC authentication sends 16 bytes. MD5 sends a length and then its challenge.
            const Bytes challenge = kind == SecurityKind::VncAuth ? vncAuthChallenge(o.vncChallenge)
                                                                  : md5Challenge(o.md5Challenge);
            // The offer and the challenge go out together, so the engine has the challenge in hand
            // before it asks for the password.
            server.send(
                (version == RfbVersion::V3_3 ? securityType33(TypeOf(kind)) : securityTypes({TypeOf(kind)})) +
                challenge);
            TVNCProto vnc;
            int calls = 0;
            TTestQuestions questions;
            // An empty optional stands for a cancelled dialog. An empty QString is an answer and
            // is used, as EmptyAnswerIsUsed shows.
            questions.Password = [&] {
                ++calls;
                return std::optional<QString>();
            };
            vnc.SetQuestions(&questions);

            EXPECT_FALSE(vnc.Connect(kLoopback, server.port()));
            // Asked exactly once: a cancel is not followed by a second question.
            EXPECT_EQ(calls, 1);
            EXPECT_TRUE(server.waitClientClosed(kWaitMs));
            // Under 3.7 and 3.8 the choice byte was already written before the question. Under 3.3
            // nothing follows the version reply.
            const Bytes choice = version == RfbVersion::V3_3 ? Bytes{} : Bytes{TypeOf(kind)};
            EXPECT_EQ(server.received(), Reply(version) + choice);
            EXPECT_TRUE(vnc.LastError().isEmpty());
            EXPECT_EQ(vnc.FailureDetail(), QStringLiteral("Authentication was abandoned"));
            EXPECT_FALSE(vnc.Connected());
        }
    }
}

// ---- failure reasons --------------------------------------------------------------------------------

struct TRefusalCase {
    const char* name;
    // Run on the server before the client connects. It scripts whatever that server sends.
    std::function<void(FakeRfbServer&)> script;
    Bytes clientBytes; // everything the client writes before it gives up
    // The server's reason as the engine decodes it. It is empty when the server sends none.
    QString lastError;
    const char* detail; // part of FailureDetail
};
void PrintTo(const TRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// The server refuses right after the version exchange.
std::function<void(FakeRfbServer&)> RefuseAfterGreeting(RfbVersion version, Bytes refusal) {
    // Captures by copy, because the function is stored in a static table and runs long after this
    // call returns.
    return [=](FakeRfbServer& s) {
        s.send(Reply(version));
        s.waitForClientBytes(12);
        // The refusal takes the place of the security types and is sent once the 12-byte reply has
        // arrived.
        s.send(refusal);
    };
}

// The authentication itself fails; the server's reason goes with it under 3.8 only.
std::function<void(FakeRfbServer&)> FailAuthentication(HandshakeOptions o, std::string reason) {
    // The handshake runs fully up to SecurityResult, which reports failure. It must fail before
    // ClientInit is written.
    return [=](FakeRfbServer& s) {
        // A non-mutable lambda sees its copy of o as const, so a local copy is changed instead.
        HandshakeOptions failing = o;
        failing.authSucceeds = false;
        failing.failureReason = reason;
        s.scriptHandshake(failing);
    };
}

// The "unsent" rows give the script a reason that 3.3 and 3.7 never put on the wire, so LastError
// must stay empty there. V3_8ReasonInTheCodePage checks how a reason's bytes are turned into text.
const TRefusalCase kRefusalCases[] = {
    {"V3_3TypeZero",
     RefuseAfterGreeting(RfbVersion::V3_3, securityType33Refused("Too many authentication failures")),
     Reply(RfbVersion::V3_3), QStringLiteral("Too many authentication failures"), "refused"},
    {"V3_7EmptyTypeList", RefuseAfterGreeting(RfbVersion::V3_7, securityTypesRefused("No security types")),
     Reply(RfbVersion::V3_7), QStringLiteral("No security types"), "refused"},
    {"V3_8ReasonInTheCodePage",
     RefuseAfterGreeting(RfbVersion::V3_8, securityTypesRefused("Acc\xE8s refus\xE9 \x80")),
     Reply(RfbVersion::V3_8), QString::fromUtf8("Accès refusé €"), "refused"},
    {"V3_8EmptyReason", RefuseAfterGreeting(RfbVersion::V3_8, securityTypesRefused("")),
     Reply(RfbVersion::V3_8), QString(), "refused"},
    {"V3_3VncFailedWithoutReason",
     FailAuthentication(Options(RfbVersion::V3_3, SecurityKind::VncAuth), "unsent"),
     Reply(RfbVersion::V3_3) + AuthPart(Options(RfbVersion::V3_3, SecurityKind::VncAuth), kPassword),
     QString(), "Authentication failed"},
    {"V3_7VncFailedWithoutReason",
     FailAuthentication(Options(RfbVersion::V3_7, SecurityKind::VncAuth), "unsent"),
     Reply(RfbVersion::V3_7) + AuthPart(Options(RfbVersion::V3_7, SecurityKind::VncAuth), kPassword),
     QString(), "Authentication failed"},
    {"V3_8VncFailedWithReason",
     FailAuthentication(Options(RfbVersion::V3_8, SecurityKind::VncAuth), "Wrong password"),
     Reply(RfbVersion::V3_8) + AuthPart(Options(RfbVersion::V3_8, SecurityKind::VncAuth), kPassword),
     QStringLiteral("Wrong password"), "Authentication failed"},
    {"V3_8Md5FailedWithReason",
     FailAuthentication(Options(RfbVersion::V3_8, SecurityKind::Md5), "Bad digest"),
     Reply(RfbVersion::V3_8) + AuthPart(Options(RfbVersion::V3_8, SecurityKind::Md5), kPassword),
     QStringLiteral("Bad digest"), "Authentication failed"},
    {"V3_8NoneFailedWithReason", FailAuthentication(Options(RfbVersion::V3_8, SecurityKind::None), "Not now"),
     Reply(RfbVersion::V3_8) + Bytes{kSecurityNone}, QStringLiteral("Not now"), "Authentication failed"},
};

class RefusalTest : public ::testing::TestWithParam<TRefusalCase> {};

TEST_P(RefusalTest, KeepsTheServersReasonUntilTheNextConnect) {
    const TRefusalCase& c = GetParam();
    FakeRfbServer server;
    // Scripted before the connect, so the server's part is fixed before the engine reads anything.
    c.script(server);
    TVNCProto vnc;
    // A stored password lets the VNC and MD5 cases answer their challenge without a question.
    vnc.SetPassword(kPassword);

    EXPECT_FALSE(vnc.Connect(kLoopback, server.port()));
    EXPECT_TRUE(server.waitClientClosed(kWaitMs));
    EXPECT_EQ(server.received(), c.clientBytes); // no ClientInit after a failure
    EXPECT_EQ(vnc.LastError(), c.lastError);
    EXPECT_TRUE(vnc.FailureDetail().contains(QLatin1String(c.detail))) << qPrintable(vnc.FailureDetail());
    EXPECT_FALSE(vnc.Connected());

    // A Disconnect after the failure must not clear the server's reason.
    vnc.Disconnect();
    EXPECT_EQ(vnc.LastError(), c.lastError);

    // The next attempt starts with no reason, whatever becomes of it.
    const TClosedPort closed;
    // Clearing happens when an attempt starts, before it can fail. A closed port ends this one
    // without any server.
    EXPECT_FALSE(vnc.Connect(kLoopback, closed.Port()));
    EXPECT_TRUE(vnc.LastError().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Servers, RefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- ServerInit -------------------------------------------------------------------------------------

struct TServerInitCase {
    const char* name;
    // What the scripted server announces in ServerInit.
    ServerInit init;
    // The desktop name as the engine is expected to decode it.
    QString desktopName;
};
void PrintTo(const TServerInitCase& c, std::ostream* os) {
    *os << c.name;
}

// WidestDesktop and LongestName sit exactly on the limits, showing that they are inclusive.
// OversizeTest uses one past each.
const TServerInitCase kServerInitCases[] = {
    // Stored as announced: the setters' checks (8/16/32 bits, depth 8 and more) do not apply.
    {"UnusualPixelFormat",
     {1024, 768, PixelFormat{24, 4, true, false, 31, 63, 7, 11, 5, 0}, "Caf\xE9 \x93q\x94", {}},
     QString::fromUtf8("Café “q”")},
    {"EmptyName", {1, 1, PixelFormat{}, "", {}}, QString()},
    {"WidestDesktop",
     {uint16_t(TVNCProto::MaxFrameBufferSide), 2, PixelFormat::viewerPalette(), "w", {}},
     QStringLiteral("w")},
    {"LongestName",
     {8, 8, PixelFormat{}, std::string(TVNCProto::MaxServerTextLength, 'n'), {}},
     QString(qsizetype(TVNCProto::MaxServerTextLength), u'n')},
};

class ServerInitTest : public ::testing::TestWithParam<TServerInitCase> {};

TEST_P(ServerInitTest, StoresEveryFieldAndMakesABlankFrameBuffer) {
    const TServerInitCase& c = GetParam();
    HandshakeOptions o;
    // Only ServerInit differs; the rest of the handshake keeps the defaults.
    o.serverInit = c.init;
    FakeRfbServer server;
    server.scriptHandshake(o);
    TVNCProto vnc;

    ASSERT_TRUE(vnc.Connect(kLoopback, server.port())) << qPrintable(vnc.FailureDetail());
    const PixelFormat& pf = c.init.pixelFormat;
    EXPECT_EQ(vnc.Width(), c.init.width);
    EXPECT_EQ(vnc.Height(), c.init.height);
    EXPECT_EQ(vnc.BitsPerPixel(), pf.bitsPerPixel);
    EXPECT_EQ(vnc.ColorDepth(), pf.depth);
    EXPECT_EQ(vnc.BigEndian(), pf.bigEndian);
    EXPECT_EQ(vnc.TrueColor(), pf.trueColour);
    EXPECT_EQ(vnc.RedMax(), pf.redMax);
    EXPECT_EQ(vnc.GreenMax(), pf.greenMax);
    EXPECT_EQ(vnc.BlueMax(), pf.blueMax);
    EXPECT_EQ(vnc.RedShift(), pf.redShift);
    EXPECT_EQ(vnc.GreenShift(), pf.greenShift);
    EXPECT_EQ(vnc.BlueShift(), pf.blueShift);
    EXPECT_EQ(vnc.DesktopName(), c.desktopName);
    // For LongestName this includes MaxServerTextLength bytes of name.
    EXPECT_EQ(vnc.BytesReceived(), ServerHandshakeBytes(o)); // ServerInit's name included

    // The picture takes the announced size whatever the server's pixel format.
    EXPECT_EQ(vnc.FrameBuffer().Image().width(), c.init.width);
    EXPECT_EQ(vnc.FrameBuffer().Image().height(), c.init.height);
    EXPECT_EQ(vnc.FrameBuffer().Image().format(), QImage::Format_RGBA8888);
    const uchar* bits = vnc.FrameBuffer().Image().constBits();
    // Every byte of the new picture is zero until an update draws on it.
    EXPECT_TRUE(
        std::all_of(bits, bits + vnc.FrameBuffer().Image().sizeInBytes(), [](uchar b) { return b == 0; }));
    // The colour table's first entry holds 0xFF000000, even though the picture's own bytes are all
    // zero.
    EXPECT_EQ(vnc.FrameBuffer().Colours()[0], 0xFF000000u);
}

INSTANTIATE_TEST_SUITE_P(Announcements, ServerInitTest, ::testing::ValuesIn(kServerInitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what a server may announce ---------------------------------------------------------------------

struct TOversizeCase {
    const char* name;
    std::function<void(FakeRfbServer&)> script;
    const char* mentions; // the announced figure, which the reason quotes
};
void PrintTo(const TOversizeCase& c, std::ostream* os) {
    *os << c.name;
}

// The handshake is the default one except for the size. nameLengthOverride announces a name length
// that differs from the bytes actually sent.
std::function<void(FakeRfbServer&)> AnnounceDesktop(uint16_t width, uint16_t height,
                                                    std::optional<uint32_t> nameLength = {}) {
    return [=](FakeRfbServer& s) {
        HandshakeOptions o;
        o.serverInit.width = width;
        o.serverInit.height = height;
        o.serverInit.nameLengthOverride = nameLength;
        s.scriptHandshake(o);
        // The server stays silent and keeps the connection open, so the failure has to come from
        // the announced figure, not from the stream ending.
        s.stallForever();
    };
}

// One past each limit. The table's quoted figures show 65537 and 16385, so the limits are 65536
// and 16384.
constexpr uint32_t kOverTextLimit = TVNCProto::MaxServerTextLength + 1;
constexpr uint16_t kOverSideLimit = TVNCProto::MaxFrameBufferSide + 1;

// The sides are checked at zero, at one past the limit, and at 65535, the largest a 16-bit side
// can hold. The length of 0xFFFFFFFF checks that the reason quotes the full unsigned figure,
// 4294967295.
const TOversizeCase kOversizeCases[] = {
    {"ZeroWidth", AnnounceDesktop(0, 48), "0 x 48"},
    {"ZeroHeight", AnnounceDesktop(64, 0), "64 x 0"},
    {"WiderThanTheLimit", AnnounceDesktop(kOverSideLimit, 1), "16385 x 1"},
    {"TallerThanTheLimit", AnnounceDesktop(1, kOverSideLimit), "1 x 16385"},
    {"HugeDesktop", AnnounceDesktop(65535, 65535), "65535 x 65535"},
    {"DesktopNameOverTheLimit", AnnounceDesktop(64, 48, kOverTextLimit), "65537"},
    {"V3_3ReasonOverTheLimit",
     RefuseAfterGreeting(RfbVersion::V3_3, securityType33Refused("no", kOverTextLimit)), "65537"},
    {"V3_8ReasonOf4GiB", RefuseAfterGreeting(RfbVersion::V3_8, securityTypesRefused("no", 0xFFFFFFFFu)),
     "4294967295"},
    {"SecurityResultReasonOverTheLimit",
     [](FakeRfbServer& s) {
         s.send(Reply(RfbVersion::V3_8));
         s.waitForClientBytes(12);
         s.send(securityTypes({kSecurityNone}));
         // Thirteen bytes are the 12-byte reply plus the choice byte for None. Only then does
         // SecurityResult report failure, with an over-long reason length.
         s.waitForClientBytes(13);
         s.send(securityResultWithReason(1, "no", kOverTextLimit));
         s.stallForever();
     },
     "65537"},
    {"Md5ChallengeOverTheLimit",
     [](FakeRfbServer& s) {
         s.send(Reply(RfbVersion::V3_8));
         s.waitForClientBytes(12);
         s.send(securityTypes({kSecurityMd5}));
         // An empty challenge with an announced length over the limit. It follows the offer
         // without waiting for the client's choice.
         s.send(md5Challenge({}, kOverTextLimit));
         s.stallForever();
     },
     "65537"},
};

class OversizeTest : public ::testing::TestWithParam<TOversizeCase> {};

TEST_P(OversizeTest, FailsWithAReasonAllocatesNothingAndTheNextConnectWorks) {
    const TOversizeCase& c = GetParam();
    TVNCProto vnc;
    vnc.SetPassword(kPassword);
    {
        FakeRfbServer before;
        HandshakeOptions o;
        o.serverInit = ServerInit{32, 16, PixelFormat{}, "before", {}};
        before.scriptHandshake(o);
        ASSERT_TRUE(vnc.Connect(kLoopback, before.port()));
    }
    // QImage's cacheKey changes when the image data is replaced or detached. An equal key
    // afterwards means the failed attempt put no new picture in place.
    const qint64 pictureKey = vnc.FrameBuffer().Image().cacheKey();

    FakeRfbServer hostile;
    c.script(hostile);
    EXPECT_FALSE(vnc.Connect(kLoopback, hostile.port()));
    EXPECT_TRUE(vnc.LastError().contains(QLatin1String(c.mentions))) << qPrintable(vnc.LastError());
    // Here the engine's own reason fills LastError, and FailureDetail carries the same text.
    EXPECT_EQ(vnc.FailureDetail(), vnc.LastError());
    EXPECT_TRUE(hostile.waitClientClosed(kWaitMs));
    EXPECT_EQ(vnc.FrameBuffer().Image().cacheKey(), pictureKey);
    // The size announced by the earlier server stays, just as the picture does.
    EXPECT_EQ(vnc.Width(), 32);
    EXPECT_EQ(vnc.Height(), 16);

    FakeRfbServer after;
    // The default handshake. This connect must succeed and clear both the reason and the detail
    // left by the failed one.
    after.scriptHandshake();
    ASSERT_TRUE(vnc.Connect(kLoopback, after.port())) << qPrintable(vnc.FailureDetail());
    EXPECT_TRUE(vnc.LastError().isEmpty());
    EXPECT_TRUE(vnc.FailureDetail().isEmpty());
    EXPECT_EQ(vnc.Width(), HandshakeOptions{}.serverInit.width);
    // The picture takes the new default width, so the earlier 32-pixel one is not kept.
    EXPECT_EQ(vnc.FrameBuffer().Image().width(), HandshakeOptions{}.serverInit.width);
}

INSTANTIATE_TEST_SUITE_P(Announcements, OversizeTest, ::testing::ValuesIn(kOversizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The handshake bound is too long to wait for in a test; the password question, which runs in the middle of
// the handshake, checks that a finite one is in force and then shortens it, so the silent server's effect
// shows at once: a clean failure, not a hang.
TEST(Handshake, ServerThatFallsSilentFailsTheConnect) {
    FakeRfbServer server;
    server.send(Reply(RfbVersion::V3_8));
    server.waitForClientBytes(12);
    server.send(securityTypes({kSecurityVncAuth}));
    // The client's choice byte arrives, and the read that waits for the challenge never completes
    // on its own.
    server.stallForever(); // never sends the challenge
    TVNCProto vnc;
    int readTimeoutSeen = 0;
    TTestQuestions questions;
    questions.Password = [&] {
        // The timeout is recorded while the handshake is in progress. It is then cut to 200 ms so
        // the stalled read ends quickly.
        readTimeoutSeen = vnc.Transport().ReadTimeout();
        vnc.Transport().SetReadTimeout(200);
        return std::optional<QString>(kPassword);
    };
    vnc.SetQuestions(&questions);

    EXPECT_FALSE(vnc.Connect(kLoopback, server.port()));
    EXPECT_EQ(readTimeoutSeen, TVNCProto::HandshakeReadTimeoutMS);
    EXPECT_GT(TVNCProto::HandshakeReadTimeoutMS, 0);
    EXPECT_TRUE(vnc.LastError().isEmpty());
    EXPECT_EQ(vnc.FailureDetail(), QStringLiteral("The server stopped answering during the handshake"));
    // The choice went out, and no answer followed because no challenge came.
    EXPECT_EQ(server.received(), Reply(RfbVersion::V3_8) + Bytes{kSecurityVncAuth});
    EXPECT_FALSE(vnc.Connected());
}

// ---- connection state -------------------------------------------------------------------------------

TEST(Engine, NewObject) {
    TVNCProto vnc;
    EXPECT_FALSE(vnc.Connected());
    EXPECT_TRUE(vnc.FrameBuffer().Image().isNull());
    EXPECT_EQ(vnc.Port(), 0);
    // A new object starts with the shared clipboard option on.
    EXPECT_TRUE(vnc.Options().SharedClipboard);
    // Before any connect the version reads as 3.3.
    EXPECT_EQ(vnc.ProtocolVersion(), TRFBVer::VER3_3);
}

TEST(Engine, ConnectedOnlyOnceSetEncodingsIsWritten) {
    TEngineSession session;
    TVNCProto& vnc = session.vnc;
    // Passing false stops the session after the handshake, as the check right below shows.
    ASSERT_TRUE(session.Connect(Options(RfbVersion::V3_8, SecurityKind::VncAuth), false));
    EXPECT_FALSE(vnc.Connected());
    // SetPixelFormat fails while not Connected, and writes nothing.
    EXPECT_FALSE(vnc.SetPixelFormat());
    // Everything the server received so far is the handshake, and BytesSent counts exactly that.
    const qint64 handshake = qint64(session.server.received().size());
    EXPECT_EQ(vnc.BytesSent(), handshake);

    ASSERT_TRUE(vnc.SetEncodings());
    // SetEncodings comes first on the wire: the SetPixelFormat above wrote nothing.
    EXPECT_EQ(session.NextClientBytes(kSetEncodingsRaw.size()), kSetEncodingsRaw);
    EXPECT_TRUE(vnc.Connected());
    EXPECT_EQ(vnc.BytesSent(), handshake + qint64(kSetEncodingsRaw.size()));
    // After SetEncodings the same call succeeds. Its 20-byte message is compared whole.
    EXPECT_TRUE(vnc.SetPixelFormat());
    EXPECT_EQ(session.NextClientBytes(20),
              (Bytes{0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}));
}

// Disconnect forgets the desktop name and the clipboard text but keeps the counters and the picture;
// FramesReceived goes on counting over the next connection while the byte counters start again.
TEST(Engine, DisconnectKeepsCountersAndPictureAndFramesCountOn) {
    TEngineSession session;
    TVNCProto& vnc = session.vnc;
    // The server's text must not reach the application's clipboard.
    TConnectionListener silent;
    vnc.SetListener(&silent);
    ASSERT_TRUE(session.Connect());
    // A 1 x 1 raw update followed by a ServerCutText, both sent in one go.
    const Bytes messages =
        UpdateBuilder().raw(0, 0, 1, 1, packPixel(PixelFormat{}, 0xFF8000)).build() + serverCutText("clip");
    session.server.send(messages);
    // Both messages are buffered before the engine reads, so one UpdateFrameBuffer call sees them.
    ASSERT_TRUE(session.WaitBuffered(qsizetype(messages.size())));
    ASSERT_TRUE(vnc.UpdateFrameBuffer(0, 0, vnc.Width(), vnc.Height(), false));
    ASSERT_EQ(vnc.FramesReceived(), 1);
    ASSERT_EQ(vnc.CopyBuffer(), QStringLiteral("clip"));
    // copy() keeps a separate snapshot, so the later comparison checks the engine's picture
    // against it.
    const QImage picture = vnc.FrameBuffer().Image().copy();
    // The first pixel is no longer zero, which shows the update was drawn.
    ASSERT_NE(reinterpret_cast<const quint32*>(picture.constScanLine(0))[0], 0u); // not the blank picture
    const qint64 sent = vnc.BytesSent();
    const qint64 received = vnc.BytesReceived();

    vnc.Disconnect();
    EXPECT_TRUE(session.server.waitClientClosed(kWaitMs));
    EXPECT_FALSE(vnc.Connected());
    EXPECT_TRUE(vnc.DesktopName().isEmpty());
    EXPECT_TRUE(vnc.CopyBuffer().isEmpty());
    EXPECT_EQ(vnc.BytesSent(), sent);
    EXPECT_EQ(vnc.BytesReceived(), received);
    // The size of the previous desktop stays after Disconnect.
    EXPECT_EQ(vnc.Width(), 64);
    EXPECT_EQ(vnc.Height(), 48);
    EXPECT_EQ(vnc.FrameBuffer().Image(), picture);
    EXPECT_EQ(vnc.Host(), kLoopback);
    EXPECT_EQ(vnc.Port(), session.server.port());

    FakeRfbServer next;
    next.scriptHandshake();
    next.send(UpdateBuilder().build()); // an update without rectangles still counts as a frame
    // Connect restarts the byte counters but not FramesReceived.
    ASSERT_TRUE(vnc.Connect(kLoopback, next.port()));
    // The handshake alone: version, security type and ClientInit out; greeting, security types,
    // SecurityResult and ServerInit ("fake desktop") in.
    EXPECT_EQ(vnc.BytesSent(), 12 + 1 + 1);
    // This is 54 bytes. The empty update sent earlier is not counted yet, because it has not been
    // read.
    EXPECT_EQ(vnc.BytesReceived(), 12 + 2 + 4 + 24 + 12);
    // Still 1: FramesReceived carries over from the last connection.
    EXPECT_EQ(vnc.FramesReceived(), 1);
    ASSERT_TRUE(vnc.SetEncodings());
    // Four bytes make an empty FramebufferUpdate: type, padding and a 2-byte rectangle count.
    ASSERT_TRUE(session.WaitBuffered(4));
    ASSERT_TRUE(vnc.UpdateFrameBuffer(0, 0, vnc.Width(), vnc.Height(), true));
    // Reading the empty update raises the count to 2.
    EXPECT_EQ(vnc.FramesReceived(), 2);
}

TEST(Engine, PortSetterIgnoresValuesOutsideTheRange) {
    TVNCProto vnc;
    // Each pair is a value given to SetPort and the port expected afterwards. 65536 and -1 leave
    // 5900 stored; 65535 and 0 are accepted.
    const std::pair<int, int> steps[] = {{5900, 5900}, {65536, 5900}, {-1, 5900}, {65535, 65535}, {0, 0}};
    for (const auto& [value, stored] : steps) {
        vnc.SetPort(value);
        EXPECT_EQ(vnc.Port(), stored) << "after SetPort(" << value << ")";
    }
    // Port 0 is stored, and a connect with it fails without any reason from a server.
    EXPECT_FALSE(vnc.Connect(kLoopback, -1));
    EXPECT_TRUE(vnc.LastError().isEmpty());
    EXPECT_FALSE(vnc.FailureDetail().isEmpty());
    EXPECT_EQ(vnc.Port(), 0);

    // A port out of range given to Connect leaves the stored one, which is then used.
    FakeRfbServer server;
    server.scriptHandshake();
    vnc.SetPort(server.port());
    // 65536 is ignored and the stored port, the server's, is used. So the connect succeeds.
    EXPECT_TRUE(vnc.Connect(kLoopback, 65536)) << qPrintable(vnc.FailureDetail());
    EXPECT_EQ(vnc.Port(), server.port());
}

// A connect that reaches no server fails without a server reason; it has already closed the previous
// connection and restarted the byte counters.
TEST(Engine, ConnectFailuresWithoutAServer) {
    const TClosedPort closed;
    // A zero port would fall under the port-zero rule above, not be refused by the system.
    ASSERT_NE(closed.Port(), 0);
    struct TCase {
        const char* name;
        QString host;
        int port;
        const char* detail;
    };
    // The detail is matched ignoring case against a word that each kind of failure must contain.
    const TCase cases[] = {
        {"Refused", kLoopback, closed.Port(), "refused"},
        {"HostNotFound", QStringLiteral("no-such-host.invalid"), 5900, "not found"},
        {"EmptyHost", QString(), 5900, "host"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TEngineSession session;
        TVNCProto& vnc = session.vnc;
        // A working connection first, so the test can see that a failed connect closes it and
        // restarts the counters.
        ASSERT_TRUE(session.Connect());
        // Clearing the stored host means the EmptyHost case has no host at all.
        vnc.SetHost(QString());

        EXPECT_FALSE(vnc.Connect(c.host, c.port));
        EXPECT_TRUE(session.server.waitClientClosed(kWaitMs));
        EXPECT_TRUE(vnc.LastError().isEmpty());
        EXPECT_TRUE(vnc.FailureDetail().contains(QLatin1String(c.detail), Qt::CaseInsensitive))
            << qPrintable(vnc.FailureDetail());
        // The counters are zero even though the first connect counted its handshake.
        EXPECT_EQ(vnc.BytesSent(), 0);
        EXPECT_EQ(vnc.BytesReceived(), 0);
        EXPECT_TRUE(vnc.DesktopName().isEmpty());
        EXPECT_FALSE(vnc.Connected());
    }
}

// The listener plays a 3.8 handshake with VNC authentication for each of two connections, takes
// SetEncodings and then waits for the client to close.
TEST(Engine, ReconnectAfterDisconnectReusesHostPortAndPassword) {
    const HandshakeOptions o = Options(RfbVersion::V3_8, SecurityKind::VncAuth);
    std::array<Bytes, 2> heard;
    size_t served = 0;
    // The listener takes two connections. served picks which slot of heard the client's bytes go
    // into.
    auto listener = TLoopbackListener::Open(AF_INET, 2, [&](TPeerSocket& peer) {
        Bytes& in = heard[served++];
        (void)(peer.Send(Reply(RfbVersion::V3_8)) && peer.ReadExact(12, in) &&
               peer.Send(securityTypes({kSecurityVncAuth})) && peer.ReadExact(1, in) &&
               peer.Send(vncAuthChallenge(o.vncChallenge)) && peer.ReadExact(16, in) &&
               peer.Send(securityResult(0)) && peer.ReadExact(1, in) && peer.Send(serverInit(o.serverInit)) &&
               peer.ReadExact(kSetEncodingsRaw.size(), in) && peer.ReadExact(1, in));
    });
    ASSERT_TRUE(listener);
    TVNCProto vnc;
    vnc.SetPassword(kPassword);
    int calls = 0;
    TTestQuestions questions;
    // The question answers "wrong", so calls staying at 0 proves that each connect used the stored
    // password.
    questions.Password = [&] {
        ++calls;
        return std::optional<QString>(QStringLiteral("wrong"));
    };
    vnc.SetQuestions(&questions);

    ASSERT_TRUE(vnc.Connect(kLoopback, listener->Port()));
    ASSERT_TRUE(vnc.SetEncodings());
    vnc.Disconnect();
    EXPECT_EQ(vnc.Host(), kLoopback);
    EXPECT_EQ(vnc.Port(), listener->Port());
    EXPECT_EQ(vnc.Password(), kPassword);

    // Reconnect uses the host, port and password kept from the previous connect.
    EXPECT_TRUE(vnc.Reconnect());
    EXPECT_TRUE(vnc.Connected());
    EXPECT_EQ(vnc.DesktopName(), QString::fromStdString(o.serverInit.name));
    vnc.Disconnect();
    // heard is read only after Join.
    listener->Join();
    // Thirty bytes of handshake plus the eight of SetEncodings: 38 for each connection.
    const Bytes expected = HandshakeBytes(o, kPassword) + kSetEncodingsRaw;
    EXPECT_EQ(heard[0], expected);
    EXPECT_EQ(heard[1], expected);
    EXPECT_EQ(calls, 0);

    // Nobody listens there any more.
    EXPECT_FALSE(vnc.Reconnect());
    EXPECT_FALSE(vnc.Connected());
}

TEST(Engine, EmptyReceiveBufferDoesNothingUnlessConnected) {
    TVNCProto idle;
    // On an object that never connected, the drain changes neither the timeout nor the handler.
    idle.EmptyReceiveBuffer();
    EXPECT_EQ(idle.Transport().ReadTimeout(), TTcpTransport::NoTimeout);
    EXPECT_FALSE(idle.Transport().HasHandler());

    // Initialised, but SetEncodings not written yet.
    TEngineSession session;
    TVNCProto& vnc = session.vnc;
    // The default options, stopping before SetEncodings.
    ASSERT_TRUE(session.Connect({}, false));
    session.server.send({0xAB, 0xCD});
    ASSERT_TRUE(session.WaitBuffered(2));
    // A timeout set by hand must survive the drain, because the drain does nothing before
    // Connected.
    vnc.Transport().SetReadTimeout(1234);
    vnc.EmptyReceiveBuffer();
    EXPECT_EQ(vnc.Transport().ReadTimeout(), 1234);
    // The two buffered bytes are still there to be read.
    EXPECT_EQ(vnc.Transport().ReadUInt16(), 0xABCD);
}

TEST(Engine, EmptyReceiveBufferDropsOnlyWhatHasArrived) {
    TEngineSession session;
    TVNCProto& vnc = session.vnc;
    ASSERT_TRUE(session.Connect());
    // Five bytes waiting unread when the drain starts.
    const Bytes stale = {2, 2, 2, 2, 2};
    session.server.send(stale);
    // The next bytes leave only once the client has written its pixel format, after the drain.
    session.server.waitForClientBytes(session.iClientRead + 20);
    session.server.send({0xAB, 0xCD});
    // Only the stale bytes are waited for, so nothing newer is buffered when the drain runs.
    ASSERT_TRUE(session.WaitBuffered(qsizetype(stale.size())));
    const qint64 received = vnc.BytesReceived();

    vnc.EmptyReceiveBuffer();
    EXPECT_TRUE(vnc.Transport().InputBufferIsEmpty());
    // After a drain the transport keeps the drain's own timeout.
    EXPECT_EQ(vnc.Transport().ReadTimeout(), TVNCProto::DrainReadTimeoutMS);
    // The dropped bytes do not change BytesReceived.
    EXPECT_EQ(vnc.BytesReceived(), received);

    ASSERT_TRUE(vnc.SetPixelFormat());
    // The long timeout is restored before reading the bytes that arrive after the drain.
    vnc.Transport().SetReadTimeout(kWaitMs);
    EXPECT_EQ(vnc.Transport().ReadUInt16(), 0xABCD);
    EXPECT_TRUE(session.server.scriptErrors().empty());
}

// ---- handshake steps for a log ------------------------------------------------------------------------

// The steps the engine reports as it goes, so that a log shows them before a password is asked for and
// also when the connect fails later; a password never passes through them.
TEST(Handshake, ReportsVersionAndSecurityTypesAsTheyAreAgreed) {
    const struct {
        const char* name;
        HandshakeOptions options;
        QStringList steps;
    } cases[] = {
        {"3.8 VNC authentication",
         Options(RfbVersion::V3_8, SecurityKind::VncAuth, {16, 2}),
         {"Server version 003.008; speaking RFB 3.8",
          "Security types offered: 16, 2; chosen: 2 (VNC authentication)"}},
        {"3.7 MD5",
         Options(RfbVersion::V3_7, SecurityKind::Md5, {2, 21}),
         {"Server version 003.007; speaking RFB 3.7",
          "Security types offered: 2, 21; chosen: 21 (MD5 hash authentication)"}},
        {"3.3 chosen by the server",
         Options(RfbVersion::V3_3, SecurityKind::None, {}),
         {"Server version 003.003; speaking RFB 3.3", "Security type set by the server: 1 (None)"}},
    };
    for (const auto& c : cases) {
        FakeRfbServer server;
        TRecordingListener heard;
        TVNCProto vnc;
        vnc.SetListener(&heard);
        QStringList& steps = heard.steps;
        TTestQuestions questions;
        // The question writes a marker into the same list, so the order shows each step was
        // reported before the password was asked.
        questions.Password = [&] {
            steps << QStringLiteral("<password asked>");
            return std::optional<QString>(kPassword);
        };
        vnc.SetQuestions(&questions);
        server.scriptHandshake(c.options);
        ASSERT_TRUE(vnc.Connect(kLoopback, server.port())) << c.name;
        QStringList expected = c.steps;
        // None needs no password, so no marker is expected.
        if (c.options.security != SecurityKind::None) expected << QStringLiteral("<password asked>");
        EXPECT_EQ(steps, expected) << c.name;
        // The password text must appear in no reported step.
        for (const QString& step : steps)
            EXPECT_FALSE(step.contains(kPassword)) << c.name;
    }

    // A server that offers nothing usable: the list is reported before the connect fails, and an odd
    // version text shows without its control characters.
    FakeRfbServer server;
    server.send(Ascii("RFB 003.0\x01\x09\n"));
    server.waitForClientBytes(12);
    // A count of 2 followed by types 5 and 16, neither of which the engine supports.
    server.send(Bytes{2, 5, 16});
    TRecordingListener heard;
    TVNCProto vnc;
    vnc.SetListener(&heard);
    const QStringList& steps = heard.steps;
    EXPECT_FALSE(vnc.Connect(kLoopback, server.port()));
    // The version text shows its two control characters as question marks. The engine still speaks
    // 3.8 to it.
    EXPECT_EQ(steps, (QStringList{"Server version 003.0??; speaking RFB 3.8",
                                  "Security types offered: 5, 16; chosen: none supported"}));
}

// ---- free routines ----------------------------------------------------------------------------------

TEST(FreeRoutines, MirrorBitsReversesTheBitOrder) {
    // Worked out: 0x61 is 01100001, which reversed gives 10000110, that is 0x86. The loop then
    // checks all 256 byte values against the test helper.
    EXPECT_EQ(MirrorBits(0x01), 0x80);
    EXPECT_EQ(MirrorBits(0x61), 0x86);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(MirrorBits(quint8(b)), ReversedBits(uint8_t(b))) << "byte " << b;
}

} // namespace
