// VeNCrypt over a real loopback socket against the scripted server, which speaks TLS with a test CA and
// certificates made here: every subtype end to end with its exact client bytes inside TLS, the choice
// among security types and subtypes, Plain never in clear, "Only encrypted connections", and the
// certificate checks (trusted through a CA file, or shown to the caller with its reason and
// fingerprint and then accepted or refused).
#include "engine/ProtocolText.h"
#include "engine/VNCProto.h"
#include "engine/security/SecurityTable.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/RecordingListener.h"
#include "tests/engine/TestQuestions.h"
#include "tests/engine/VncAuthResponse.h"
#include "tests/fakeserver/FakeRfbServer.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/fakeserver/RfbWire.h"
#include "tests/fakeserver/TestCertificates.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

using namespace fakerfb;
using enginetest::kWaitMs;
using enginetest::MirroredKey;
using enginetest::TEngineSession;
using enginetest::TTestQuestions;
using enginetest::VncResponse;

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");
const std::string kUser = "alice";
const std::string kPassword = "secret";

// Writes v as four bytes, most significant first, through the fake server's Writer; for example
// 258 becomes 00 00 01 02. Subtypes and Plain lengths are compared in that form against what the
// server received.
Bytes BigEndian32(uint32_t v) {
    return Writer().u32(v).take();
}

// One CA and the certificates it signs, made once for the whole suite; the CA also sits in a file.
struct TTestPki {
    // The fields are made in declaration order, and that order matters. Dir must exist before
    // CaFile takes a path inside it, and Ca must exist before Server, which it signs.
    QTemporaryDir Dir;
    TestCertificate Ca = makeTestCa();
    TestCertificate Server = makeServerCertificate(Ca);
    QString CaFile = Dir.filePath(QStringLiteral("ca.pem"));
    // Writes the CA's PEM into CaFile so the engine can load it through Options().CAFile. The file
    // lives in Dir, so it lasts as long as this object.
    TTestPki() {
        QFile file(CaFile);
        if (file.open(QIODevice::WriteOnly)) file.write(Ca.certificatePem.c_str());
    }
};

// A function-local static, so the CA and server certificate are made once, on first use, and
// shared by every test; the language runs that first construction only once.
const TTestPki& Pki() {
    static const TTestPki pki;
    return pki;
}

// Builds the scripted server's TLS settings from a test certificate's PEM and private key, so the
// X509 subtypes present that certificate.
TlsServerOptions Certificate(const TestCertificate& c) {
    return TlsServerOptions{c.certificatePem, c.keyPem};
}

// ---- every subtype end to end ----------------------------------------------------------------------

struct TSubtypeCase {
    const char* sName;
    uint32_t Subtype;
    // Only the X509 cases give the server a certificate; the TLS cases leave o.tls unset.
    bool bCertificate;
};

void PrintTo(const TSubtypeCase& c, std::ostream* os) {
    *os << c.sName;
}

class VeNCryptSubtypeTest : public ::testing::TestWithParam<TSubtypeCase> {};

TEST_P(VeNCryptSubtypeTest, ConnectsInsideTlsWithExactClientBytesAndDecodesAnUpdate) {
    const TSubtypeCase& c = GetParam();
    HandshakeOptions o;
    o.security = SecurityKind::VeNCrypt;
    o.veNCryptSubtype = c.Subtype;
    if (c.bCertificate) o.tls = Certificate(Pki().Server);
    o.plainUser = kUser;
    o.plainPassword = kPassword;

    TEngineSession session;
    TVNCProto& vnc = session.vnc;
    // The CA file is set for every case, and the server certificate is signed by that CA, so its
    // check passes and the certificate question should never come.
    vnc.Options().CAFile = Pki().CaFile;
    vnc.Options().UserName = QString::fromStdString(kUser);
    vnc.SetPassword(QString::fromStdString(kPassword));
    bool bAskedAboutCertificate = false;
    TTestQuestions questions;
    // The assignment's value, true, is returned, so a question would accept the certificate and
    // the connect would go on; the flag then only records that the question was asked.
    questions.Certificate = [&](const TTlsCertificateInfo&) { return bAskedAboutCertificate = true; };
    vnc.SetQuestions(&questions);
    TRecordingListener heard;
    vnc.SetListener(&heard);
    QStringList& steps = heard.steps;

    // FailureDetail is printed on failure, so a broken case shows where the connect gave up.
    ASSERT_TRUE(session.Connect(o)) << qPrintable(vnc.FailureDetail());
    EXPECT_TRUE(session.server.tlsEstablished());
    EXPECT_FALSE(bAskedAboutCertificate);
    EXPECT_EQ(vnc.SecurityType(), 19);
    EXPECT_EQ(vnc.SecuritySubtype(), int(c.Subtype));
    EXPECT_EQ(vnc.DesktopName(), QStringLiteral("fake desktop"));

    // In clear: the version reply, type 19, VeNCrypt 0.2 and the subtype; then, inside TLS, the
    // subtype's own answer and ClientInit.
    const Bytes all = session.server.received();
    // The 12-byte version reply comes first. Type 19 then sits at offset 12, the VeNCrypt version
    // 0.2 at 13 and 14, and the subtype at 15 to 18, so the clear part ends after 19 bytes.
    ASSERT_GE(all.size(), 19u);
    EXPECT_EQ(Bytes(all.begin() + 12, all.begin() + 19), concat({Bytes{19, 0, 2}, BigEndian32(c.Subtype)}));
    Bytes inner;
    // For the two VNC subtypes, the answer inside TLS is what VncResponse builds from the scripted
    // server's default challenge and the key MirroredKey makes from the password.
    if (c.Subtype == kVeNCryptTlsVnc || c.Subtype == kVeNCryptX509Vnc)
        inner = VncResponse(HandshakeOptions{}.vncChallenge, MirroredKey(QString::fromStdString(kPassword)));
    // Plain sends two big-endian lengths, here 5 for "alice" and 6 for "secret", then the user
    // name and password with no terminators.
    if (c.Subtype == kVeNCryptTlsPlain || c.Subtype == kVeNCryptX509Plain)
        inner = concat({BigEndian32(5), BigEndian32(6), Bytes(kUser.begin(), kUser.end()),
                        Bytes(kPassword.begin(), kPassword.end())});
    // The shared flag 1 of ClientInit follows every subtype's answer; for TLSNone and X509None it
    // is the only byte expected inside TLS.
    inner.push_back(1); // ClientInit, shared
    // Offsets count the bytes as the server received them after TLS, so these checks cover what
    // travelled encrypted.
    EXPECT_EQ(Bytes(all.begin() + 19, all.begin() + 19 + ptrdiff_t(inner.size())), inner);

    // The log names the TLS session, and the certificate where there is one; never the password.
    const QString log = steps.join(u'\n');
    // "TLS: TLS1." matches any TLS 1.x version name, so the check does not pin a version.
    EXPECT_TRUE(log.contains(QStringLiteral("TLS: TLS1."))) << qPrintable(log);
    EXPECT_EQ(log.contains(QStringLiteral("certificate: CN=VornVNC test server")), c.bCertificate)
        << qPrintable(log);
    // The password must appear in no log line, not even for Plain, which sends it as plain bytes
    // inside TLS.
    EXPECT_FALSE(log.contains(QString::fromStdString(kPassword)));

    // Messages after the handshake go through the same stream.
    const Bytes update = UpdateBuilder().raw(1, 2, 1, 1, packPixel(PixelFormat{}, 0x3366CC)).build();
    session.server.send(update);
    ASSERT_TRUE(session.WaitBuffered(qsizetype(update.size())));
    ASSERT_TRUE(vnc.UpdateFrameBuffer(0, 0, vnc.Width(), vnc.Height(), true));
    // Row 2, pixel 1 of the image. The packed colour 0x3366CC must read back as 0xFFCC6633: its CC
    // and 33 bytes swapped, with FF as the top byte.
    EXPECT_EQ(reinterpret_cast<const quint32*>(vnc.FrameBuffer().Image().constScanLine(2))[1], 0xFFCC6633u);
}

// Three TLS subtypes without a certificate and three X509 subtypes with one, each run through the
// same test.
INSTANTIATE_TEST_SUITE_P(Subtypes, VeNCryptSubtypeTest,
                         ::testing::Values(TSubtypeCase{"TLSNone", kVeNCryptTlsNone, false},
                                           TSubtypeCase{"TLSVnc", kVeNCryptTlsVnc, false},
                                           TSubtypeCase{"TLSPlain", kVeNCryptTlsPlain, false},
                                           TSubtypeCase{"X509None", kVeNCryptX509None, true},
                                           TSubtypeCase{"X509Vnc", kVeNCryptX509Vnc, true},
                                           TSubtypeCase{"X509Plain", kVeNCryptX509Plain, true}),
                         [](const ::testing::TestParamInfo<TSubtypeCase>& info) { return info.param.sName; });

TEST(VeNCrypt, AWrongPasswordGivesTheServersReasonFromInsideTls) {
    HandshakeOptions o;
    o.security = SecurityKind::VeNCrypt;
    o.veNCryptSubtype = kVeNCryptTlsVnc;
    o.authSucceeds = false;
    o.failureReason = "Password check failed";
    TEngineSession session;
    session.vnc.SetPassword(QStringLiteral("wrong"));
    EXPECT_FALSE(session.Connect(o));
    // LastError carries the server's own reason, which came inside TLS after the failed check,
    // while FailureDetail gives the engine's general wording.
    EXPECT_EQ(session.vnc.LastError(), QStringLiteral("Password check failed"));
    EXPECT_EQ(session.vnc.FailureDetail(), QStringLiteral("Authentication failed"));
}

// ---- questions inside TLS --------------------------------------------------------------------------

// The password (TLSVnc) or the user name and password (Plain) are asked inside the TLS session, with
// what is known filled in; a cancelled question abandons the connect before any byte of
// authentication goes out.
struct TQuestionCase {
    const char* sName;
    uint32_t Subtype;
    bool bCertificate;
    // Whether the question is answered or cancelled; the connect must succeed exactly when it is
    // answered.
    bool bAnswer;
};

void PrintTo(const TQuestionCase& c, std::ostream* os) {
    *os << c.sName;
}

class VeNCryptQuestionTest : public ::testing::TestWithParam<TQuestionCase> {};

TEST_P(VeNCryptQuestionTest, AsksInsideTlsAndACancelSendsNothingMore) {
    const TQuestionCase& c = GetParam();
    // Plain needs a user name, so it asks Credentials; the VNC subtypes ask Password.
    const bool bPlain = c.Subtype == kVeNCryptTlsPlain || c.Subtype == kVeNCryptX509Plain;
    HandshakeOptions o;
    o.security = SecurityKind::VeNCrypt;
    o.veNCryptSubtype = c.Subtype;
    if (c.bCertificate) o.tls = Certificate(Pki().Server);
    o.plainUser = kUser;
    o.plainPassword = kPassword;
    o.clientTimeoutMs = kWaitMs;

    TEngineSession session;
    TVNCProto& vnc = session.vnc;
    // No password is set, unlike the subtype test, so the engine has to ask. The known user name
    // is expected to arrive filled in within the Credentials question.
    vnc.Options().CAFile = Pki().CaFile;
    vnc.Options().UserName = QString::fromStdString(kUser);
    TRecordingListener heard;
    vnc.SetListener(&heard);
    QStringList& steps = heard.steps;
    int passwordAsked = 0;
    int credentialsAsked = 0;
    bool bInsideTls = false;
    TTestQuestions questions;
    questions.Password = [&]() -> std::optional<QString> {
        ++passwordAsked;
        // Records whether the TLS session line was the last step logged when the question came,
        // which shows the question follows the TLS handshake.
        bInsideTls = !steps.isEmpty() && steps.last().startsWith(QStringLiteral("TLS: "));
        if (!c.bAnswer) return std::nullopt;
        return QString::fromStdString(kPassword);
    };
    // The password is filled even when cancelling; only the returned false may stop the connect,
    // and nothing must be sent after it.
    questions.Credentials = [&](QString& user, QString& password) {
        ++credentialsAsked;
        bInsideTls = !steps.isEmpty() && steps.last().startsWith(QStringLiteral("TLS: "));
        EXPECT_EQ(user, QString::fromStdString(kUser));
        EXPECT_TRUE(password.isEmpty());
        password = QString::fromStdString(kPassword);
        return c.bAnswer;
    };
    vnc.SetQuestions(&questions);

    EXPECT_EQ(session.Connect(o), c.bAnswer) << qPrintable(vnc.FailureDetail());
    // Credentials is set here, so Plain does not fall back to Password as TTestQuestions would
    // without it. Each case asks exactly one of the two questions, once.
    EXPECT_EQ(passwordAsked, bPlain ? 0 : 1);
    EXPECT_EQ(credentialsAsked, bPlain ? 1 : 0);
    EXPECT_TRUE(bInsideTls);
    if (c.bAnswer) {
        EXPECT_EQ(vnc.Password(), QString::fromStdString(kPassword));
        return;
    }
    EXPECT_EQ(vnc.FailureDetail(), QStringLiteral("Authentication was abandoned"));
    // LastError stays empty because no reason came from the server; the abandon happened on the
    // client.
    EXPECT_TRUE(vnc.LastError().isEmpty());
    // Waiting for the client to close makes received() complete before its size is compared with
    // the 19 clear bytes.
    EXPECT_TRUE(session.server.waitClientClosed(kWaitMs));
    // In clear the version, type 19, VeNCrypt 0.2 and the subtype; nothing inside the session.
    EXPECT_EQ(session.server.received().size(), 19u);
}

// X509PlainCancelled checks that a session with a certificate cancels the same way as the
// anonymous ones.
INSTANTIATE_TEST_SUITE_P(
    Table, VeNCryptQuestionTest,
    ::testing::Values(TQuestionCase{"TLSVncAnswered", kVeNCryptTlsVnc, false, true},
                      TQuestionCase{"TLSVncCancelled", kVeNCryptTlsVnc, false, false},
                      TQuestionCase{"TLSPlainAnswered", kVeNCryptTlsPlain, false, true},
                      TQuestionCase{"TLSPlainCancelled", kVeNCryptTlsPlain, false, false},
                      TQuestionCase{"X509PlainCancelled", kVeNCryptX509Plain, true, false}),
    [](const ::testing::TestParamInfo<TQuestionCase>& info) { return info.param.sName; });

// ---- the choice ------------------------------------------------------------------------------------

struct TChoiceCase {
    const char* sName;
    Bytes Offered;
    bool bOnlyEncrypted;
    // When set, the type the client must send; a wrong guess shows up as a mismatch at byte 12.
    std::optional<uint8_t> Chosen; // empty: the connect fails before the client chooses
};

void PrintTo(const TChoiceCase& c, std::ostream* os) {
    *os << c.sName;
}

class SecurityChoiceTest : public ::testing::TestWithParam<TChoiceCase> {};

TEST_P(SecurityChoiceTest, SendsTheChosenTypeOrRefusesWithAReason) {
    const TChoiceCase& c = GetParam();
    FakeRfbServer server;
    server.send(greeting(3, 8));
    server.waitForClientBytes(12);
    server.send(securityTypes(c.Offered));
    // The server waits for the 13th byte, the chosen type, only when a choice is expected, then
    // closes. Every connect here therefore fails, and only the choice itself is checked.
    if (c.Chosen) server.waitForClientBytes(13);
    server.close();
    TVNCProto vnc;
    vnc.Options().OnlyEncrypted = c.bOnlyEncrypted;
    EXPECT_FALSE(vnc.Connect(kLoopback, server.port()));
    if (c.Chosen) {
        ASSERT_TRUE(server.waitReceived(13, kWaitMs));
        // Byte 12, right after the 12-byte version reply, is the type the client chose.
        EXPECT_EQ(server.received()[12], *c.Chosen);
    } else {
        // With nothing to choose, the client sends nothing after its version reply.
        EXPECT_EQ(server.received().size(), 12u);
        EXPECT_EQ(vnc.FailureDetail(),
                  c.bOnlyEncrypted ? QStringLiteral("The server offers no encrypted connection, and only "
                                                    "encrypted connections are allowed")
                                   : QStringLiteral("The server offers no supported security type"));
    }
}

// The expected choices give the order: 19 whenever offered, then 1, then 21, then 2; 16 and 30 are
// not taken. Under only-encrypted, only 19 is accepted.
INSTANTIATE_TEST_SUITE_P(Table, SecurityChoiceTest,
                         ::testing::Values(TChoiceCase{"VeNCryptBeforeNone", {1, 2, 19, 21}, false, 19},
                                           TChoiceCase{"VeNCryptWhenLast", {2, 19}, false, 19},
                                           TChoiceCase{"WithoutVeNCryptNoneFirst", {2, 21, 1}, false, 1},
                                           TChoiceCase{"WithoutVeNCryptMd5BeforeVnc", {2, 21}, false, 21},
                                           TChoiceCase{"WithoutVeNCryptVnc", {16, 2}, false, 2},
                                           TChoiceCase{"OnlyEncryptedTakesVeNCrypt", {1, 19}, true, 19},
                                           TChoiceCase{"OnlyEncryptedRefusesNone", {1}, true, std::nullopt},
                                           TChoiceCase{
                                               "OnlyEncryptedRefusesPasswords", {2, 21}, true, std::nullopt},
                                           TChoiceCase{"NothingKnown", {16, 30}, false, std::nullopt}),
                         [](const ::testing::TestParamInfo<TChoiceCase>& info) { return info.param.sName; });

// The table is the one place a security type is added: each row must be reachable from an offer (no
// earlier row with the same number shadows it), taken under "only encrypted" exactly when it encrypts,
// named for the log and able to make its class.
TEST(SecurityChoice, EveryRowOfTheTableIsChosenNamedAndMade) {
    QList<quint8> seen;
    for (const TSecurityTypeRow& row : SecurityTypeTable()) {
        SCOPED_TRACE(int(row.Type));
        // A second row with the same number would also fail the FindSecurityType check below,
        // since a lookup returns one row per number.
        EXPECT_FALSE(seen.contains(row.Type));
        seen << row.Type;
        const QByteArray alone(1, char(row.Type));
        // A one-byte offer holding only this row's type must pick it. Under only-encrypted the
        // result must be 0, meaning nothing chosen, unless the row encrypts.
        EXPECT_EQ(ChooseSecurityType(alone, false), row.Type);
        EXPECT_EQ(ChooseSecurityType(alone, true), row.bEncrypted ? row.Type : 0);
        EXPECT_EQ(FindSecurityType(row.Type), &row);
        EXPECT_NE(SecurityTypeName(row.Type), QStringLiteral("unknown"));
        EXPECT_NE(row.Create(), nullptr);
    }
    // 0 belongs to no row, and 16 is not in the table, so its name falls back to "unknown".
    EXPECT_EQ(FindSecurityType(0), nullptr);
    EXPECT_EQ(SecurityTypeName(16), QStringLiteral("unknown"));
}

// With protocol 3.3 the server names the type itself, VNC authentication here, and sends its
// challenge. Under only-encrypted the client must refuse before asking for a password and send
// nothing after its 12-byte version.
TEST(SecurityChoice, OnlyEncryptedRefusesATypeSetByAProtocol33Server) {
    FakeRfbServer server;
    server.send(greeting(3, 3));
    server.waitForClientBytes(12);
    server.send(securityType33(kSecurityVncAuth));
    server.send(vncAuthChallenge(HandshakeOptions{}.vncChallenge));
    // The server keeps the socket open, so the failure can only come from the client's refusal.
    server.stallForever();
    TVNCProto vnc;
    vnc.Options().OnlyEncrypted = true;
    bool bAsked = false;
    TTestQuestions questions;
    questions.Password = [&] {
        bAsked = true;
        return std::optional<QString>(QStringLiteral("secret"));
    };
    vnc.SetQuestions(&questions);
    EXPECT_FALSE(vnc.Connect(kLoopback, server.port()));
    EXPECT_FALSE(bAsked);
    EXPECT_TRUE(vnc.FailureDetail().contains(QStringLiteral("only encrypted connections")));
    EXPECT_EQ(server.received().size(), 12u);
}

struct TSubtypeChoiceCase {
    const char* sName;
    std::vector<uint32_t> Offered;
    uint32_t Chosen; // 0: none, the connect fails without a choice
};

void PrintTo(const TSubtypeChoiceCase& c, std::ostream* os) {
    *os << c.sName;
}

class SubtypeChoiceTest : public ::testing::TestWithParam<TSubtypeChoiceCase> {};

TEST_P(SubtypeChoiceTest, SendsTheChosenSubtypeAndNeverPlainInClear) {
    const TSubtypeChoiceCase& c = GetParam();
    FakeRfbServer server;
    server.send(greeting(3, 8));
    server.waitForClientBytes(12);
    // From the client so far: 12 bytes of version, 1 of type and 2 of VeNCrypt version, 15 in all;
    // the subtype choice brings it to 19.
    server.send(securityTypes({kSecurityVeNCrypt}));
    server.waitForClientBytes(13);
    server.send(veNCryptVersion());
    server.waitForClientBytes(15);
    // The leading 0 is the server's acceptance of VeNCrypt 0.2, sent before the subtype list.
    server.send(concat({Bytes{0}, veNCryptSubtypes(c.Offered)}));
    if (c.Chosen) server.waitForClientBytes(19);
    server.close();
    TVNCProto vnc;
    // A password is set so a VNC subtype needs no question; the refused cases must still send
    // nothing of it.
    vnc.SetPassword(QStringLiteral("secret"));
    EXPECT_FALSE(vnc.Connect(kLoopback, server.port()));
    if (c.Chosen) {
        ASSERT_TRUE(server.waitReceived(19, kWaitMs));
    }
    const Bytes all = server.received();
    if (c.Chosen) {
        // The four bytes after offset 15 are the chosen subtype, big-endian.
        EXPECT_EQ(Bytes(all.begin() + 15, all.begin() + 19), BigEndian32(c.Chosen));
    } else {
        // A subtype the client cannot pick ends the connect before any byte after the VeNCrypt
        // version, so the offer of Plain without TLS sends no credentials.
        EXPECT_EQ(all.size(), 15u); // no choice, no password, nothing after the version
        EXPECT_EQ(vnc.FailureDetail(), QStringLiteral("The server offers no supported VeNCrypt subtype"));
    }
}

// The expected choices rank 261, 262, 260, 258, 259, 257. 256, Plain without TLS, is never taken,
// even when it is the only offer.
INSTANTIATE_TEST_SUITE_P(
    Table, SubtypeChoiceTest,
    ::testing::Values(TSubtypeChoiceCase{"X509VncFirst", {257, 258, 259, 260, 261, 262}, 261},
                      TSubtypeChoiceCase{"X509PlainBeforeX509None", {257, 258, 259, 260, 262}, 262},
                      TSubtypeChoiceCase{"X509NoneBeforeAnyTls", {258, 259, 260}, 260},
                      TSubtypeChoiceCase{"TlsVncBeforeTlsPlain", {257, 259, 258}, 258},
                      TSubtypeChoiceCase{"TlsPlainBeforeTlsNone", {257, 259}, 259},
                      TSubtypeChoiceCase{"TlsNoneOverPlainInClear", {256, 257}, 257},
                      TSubtypeChoiceCase{"PlainInClearIsRefused", {256}, 0},
                      TSubtypeChoiceCase{"UnknownSubtypesOnly", {2, 300, 0xFFFFFFFFu}, 0}),
    [](const ::testing::TestParamInfo<TSubtypeChoiceCase>& info) { return info.param.sName; });

// ---- certificates ----------------------------------------------------------------------------------

struct TCertificateCase {
    const char* sName;
    // Called once per case. It yields the certificate the server presents: signed by the suite's
    // CA, self-signed, or made with a custom request.
    std::function<TestCertificate()> Make;
    // Whether the engine loads the CA file; without it, even the CA-signed certificate has an
    // untrusted issuer.
    bool bUseCaFile;
    // The reason the engine must show with the certificate; it is compared word for word.
    QString Reason; // empty: trusted, the caller is not asked
};

void PrintTo(const TCertificateCase& c, std::ostream* os) {
    *os << c.sName;
}

class CertificateTest : public ::testing::TestWithParam<TCertificateCase> {};

TEST_P(CertificateTest, AnUntrustedCertificateIsShownAndRefusedUnlessAccepted) {
    const TCertificateCase& c = GetParam();
    const TestCertificate certificate = c.Make();
    // Each case runs twice, refused first and then accepted, each time with a new session and
    // server.
    for (const bool bAccept : {false, true}) {
        SCOPED_TRACE(bAccept ? "accepted" : "refused");
        HandshakeOptions o;
        o.security = SecurityKind::VeNCrypt;
        o.veNCryptSubtype = kVeNCryptX509None;
        o.tls = Certificate(certificate);
        TEngineSession session;
        TVNCProto& vnc = session.vnc;
        if (c.bUseCaFile) vnc.Options().CAFile = Pki().CaFile;
        std::optional<TTlsCertificateInfo> shown;
        TTestQuestions questions;
        questions.Certificate = [&](const TTlsCertificateInfo& info) {
            shown = info;
            return bAccept;
        };
        vnc.SetQuestions(&questions);
        const bool bConnected = session.Connect(o);
        // A trusted certificate connects both times without ever reaching the question.
        if (c.Reason.isEmpty()) {
            EXPECT_TRUE(bConnected) << qPrintable(vnc.FailureDetail());
            EXPECT_FALSE(shown.has_value());
            continue;
        }
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(shown->Reason, c.Reason);
        // The fingerprint shown must equal the one the test helper computes from the PEM.
        EXPECT_EQ(shown->Fingerprint.toStdString(), certificateFingerprint(certificate.certificatePem));
        EXPECT_EQ(shown->Subject, QStringLiteral("CN=VornVNC test server"));
        EXPECT_LT(shown->NotBefore, shown->NotAfter);
        EXPECT_EQ(bConnected, bAccept) << qPrintable(vnc.FailureDetail());
        EXPECT_EQ(vnc.CertificateRefused(), !bAccept);
        if (!bAccept) {
            // A refused session stops after the 19 clear bytes, and its failure detail carries the
            // fingerprint that was shown.
            EXPECT_TRUE(vnc.FailureDetail().contains(shown->Fingerprint)) << qPrintable(vnc.FailureDetail());
            // Nothing was sent inside the refused session: no ClientInit reached the server.
            EXPECT_EQ(session.server.received().size(), 19u);
        }
    }
}

// Negative offsets in seconds, from 48 hours to 24 hours back, so the whole validity window lies
// in the past.
CertificateRequest Expired() {
    CertificateRequest r;
    r.validFromSeconds = -48 * 3600;
    r.validToSeconds = -24 * 3600;
    return r;
}

CertificateRequest OtherName() {
    CertificateRequest r;
    r.dnsNames = {"other.example"};
    r.ipAddresses = {"192.0.2.7"};
    return r;
}

// Only SignedByTheCaFile is trusted. UnknownIssuer uses the same certificate without the CA file,
// and the other three fail for their own reason even with it.
INSTANTIATE_TEST_SUITE_P(
    Table, CertificateTest,
    ::testing::Values(TCertificateCase{"SignedByTheCaFile", [] { return Pki().Server; }, true, {}},
                      TCertificateCase{"UnknownIssuer", [] { return Pki().Server; }, false,
                                       QStringLiteral("The certificate's issuer is not trusted")},
                      TCertificateCase{"SelfSigned", [] { return makeSelfSignedServerCertificate(); }, true,
                                       QStringLiteral("The certificate is self-signed")},
                      TCertificateCase{"Expired", [] { return makeServerCertificate(Pki().Ca, Expired()); },
                                       true, QStringLiteral("The certificate has expired")},
                      TCertificateCase{"OtherName",
                                       [] { return makeServerCertificate(Pki().Ca, OtherName()); }, true,
                                       QStringLiteral("The certificate is for another name than 127.0.0.1")}),
    [](const ::testing::TestParamInfo<TCertificateCase>& info) { return info.param.sName; });

// A CA file that cannot be read stops the connect, and the failure detail names its path.
TEST(Certificate, AMissingCaFileFailsTheConnectWithItsName) {
    HandshakeOptions o;
    o.security = SecurityKind::VeNCrypt;
    o.veNCryptSubtype = kVeNCryptX509None;
    o.tls = Certificate(Pki().Server);
    TEngineSession session;
    session.vnc.Options().CAFile = QStringLiteral("/nonexistent/ca.pem");
    EXPECT_FALSE(session.Connect(o));
    EXPECT_TRUE(session.vnc.FailureDetail().contains(QStringLiteral("/nonexistent/ca.pem")))
        << qPrintable(session.vnc.FailureDetail());
}

} // namespace
