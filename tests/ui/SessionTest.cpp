// The session without a window: one connection's life against the fake server on the loopback
// interface, told through the session's signals and answered through a scripted TSessionPrompts.
#include "ui/session/Session.h"

#include "engine/FrameUpdateThrd.h"
#include "engine/VNCProto.h"
#include "settings/RegSettings.h"
#include "tests/fakeserver/ClientMessages.h"
#include "tests/fakeserver/FakeRfbServer.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/fakeserver/RfbPseudo.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/AutoReconnect.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace fakerfb;
using uitest::WaitUntil;

constexpr uint8_t kSetEncodings = 2;

// Answers the password question with a fixed text, or cancels; counts the questions.
class TScriptedPrompts : public TSessionPrompts {
  public:
    std::optional<QString> sAnswer;
    int iAsked = 0;
    QString sServerAsked;
    std::optional<QString> AskPassword(const QString& server, QString*) override {
        ++iAsked;
        sServerAsked = server;
        return sAnswer;
    }
    TCertificateAnswer AskCertificate(const QString&, const TTlsCertificateInfo&, bool) override {
        return TCertificateAnswer::Cancel;
    }
};

class SessionTest : public ::testing::Test {
  protected:
    SessionTest()
        : settings(dir.filePath(QStringLiteral("settings.ini"))),
          session(std::make_unique<TVNCSession>(settings)) {
        session->SetPrompts(&prompts);
        QObject::connect(session.get(), &TVNCSession::Log, [this](const QString& line) { log << line; });
    }

    TVNCProto& engine() { return *session->Engine(); }

    // The user's connect to the server, which runs the handshake with these options first.
    bool Connect(FakeRfbServer& server, const HandshakeOptions& options = {}) {
        server.scriptHandshake(options);
        engine().SetHost(QStringLiteral("127.0.0.1"));
        engine().SetPort(server.port());
        return session->Connect();
    }

    // The frame threads the session started that still run, the current one and any told to stop.
    int RunningFrameThreads() const {
        int running = 0;
        for (TFrameUpdateThrd* thread : session->findChildren<TFrameUpdateThrd*>())
            running += thread->isRunning() ? 1 : 0;
        return running;
    }

    // Returns once the server has received everything the session sent so far (after `from`): a pointer
    // event at a spot no test uses goes out behind it on the same socket.
    void WaitForAllSent(const FakeRfbServer& server, size_t from) {
        const Bytes marker{5, 0, 0x0F, 0xFD, 0x0F, 0xED};
        ASSERT_TRUE(engine().PointerEvent(0, 4093, 4077));
        EXPECT_TRUE(WaitUntil([&] {
            const Bytes got = server.receivedFrom(from);
            return std::search(got.begin(), got.end(), marker.begin(), marker.end()) != got.end();
        }));
    }

    // The SetEncodings messages the server received after `from`, as their lists of encoding numbers.
    static std::vector<std::vector<int32_t>> EncodingLists(const FakeRfbServer& server, size_t from) {
        std::vector<std::vector<int32_t>> lists;
        for (const ClientMessage& m :
             messagesOfType(splitClientMessages(server.receivedFrom(from)), kSetEncodings)) {
            std::vector<int32_t> list;
            for (size_t at = 4; at + 4 <= m.bytes.size(); at += 4)
                list.push_back(int32_t(uint32_t(m.bytes[at]) << 24 | uint32_t(m.bytes[at + 1]) << 16 |
                                       uint32_t(m.bytes[at + 2]) << 8 | uint32_t(m.bytes[at + 3])));
            lists.push_back(list);
        }
        return lists;
    }

    QTemporaryDir dir;
    TVNCRegSettings settings;
    TScriptedPrompts prompts;
    std::unique_ptr<TVNCSession> session;
    QStringList log;
};

// Whichever way a connection ends, nothing of it keeps running: no frame thread, no open socket.
TEST_F(SessionTest, EveryWayAConnectionEndsStopsTheThreadAndTheEngine) {
    enum class TEnd { UserDisconnect, NewConnection, ServerDropped };
    const struct {
        const char* name;
        TEnd end;
        const char* logLine;
    } cases[] = {
        {"the user's disconnect", TEnd::UserDisconnect, "Disconnected"},
        {"a new connection", TEnd::NewConnection, "Closing the connection for a new one"},
        {"the server dropping it", TEnd::ServerDropped, "The connection was lost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        FakeRfbServer server;
        ASSERT_TRUE(Connect(server));
        ASSERT_NE(session->FrameThread(), nullptr);
        QSignalSpy disconnected(session.get(), &TVNCSession::Disconnected);
        QSignalSpy offered(session.get(), &TVNCSession::ReconnectOffered);

        FakeRfbServer next;
        switch (c.end) {
        case TEnd::UserDisconnect:
            session->Disconnect();
            EXPECT_EQ(disconnected.count(), 1);
            break;
        case TEnd::NewConnection:
            ASSERT_TRUE(Connect(next));
            break;
        case TEnd::ServerDropped:
            server.reset();
            // The frame thread's failed update ends it; the watchdog's tick then closes the engine.
            ASSERT_TRUE(WaitUntil([&] { return session->FrameThread() == nullptr; }));
            EXPECT_EQ(offered.count(), 1);
            session->ThroughputTick();
            break;
        }
        EXPECT_TRUE(
            WaitUntil([&] { return RunningFrameThreads() == (c.end == TEnd::NewConnection ? 1 : 0); }));
        EXPECT_TRUE(c.end == TEnd::ServerDropped || server.waitClientClosed(uitest::kWaitMs));
        EXPECT_EQ(engine().Connected(), c.end == TEnd::NewConnection);
        EXPECT_TRUE(log.filter(QString::fromLatin1(c.logLine)).size() == 1) << log.join('\n').toStdString();
        session->Disconnect();
        EXPECT_TRUE(WaitUntil([&] { return RunningFrameThreads() == 0; }));
    }
}

// Turning "Continuous updates" on and off on a live connection goes out as one SetEncodings each way,
// and the connection stays up.
TEST_F(SessionTest, ALiveChangeOfContinuousUpdatesSendsTheEncodingsOnceAndKeepsTheConnection) {
    FakeRfbServer server;
    ASSERT_TRUE(Connect(server));
    // The connect's own SetEncodings must have arrived before the count starts.
    WaitForAllSent(server, 0);
    for (const bool bOn : {true, false}) {
        SCOPED_TRACE(bOn ? "on" : "off");
        const size_t from = server.received().size();
        settings.SetContinuousUpdates(bOn);
        session->ApplySettings();
        WaitForAllSent(server, from);
        const std::vector<std::vector<int32_t>> lists = EncodingLists(server, from);
        ASSERT_EQ(lists.size(), 1u);
        const auto& list = lists.front();
        EXPECT_EQ(std::find(list.begin(), list.end(), kEncodingContinuousUpdates) != list.end(), bOn);
        EXPECT_TRUE(engine().Connected());
        EXPECT_NE(session->FrameThread(), nullptr);
    }
    EXPECT_FALSE(server.clientClosed());
}

// Without automatic reconnecting a dropped connection is offered again, and one attempt takes it up
// with the password of the last connection, without asking.
TEST_F(SessionTest, ADroppedConnectionIsOfferedAndReconnectOnceTakesItUpWithTheLastPassword) {
    const HandshakeOptions vncAuth{.security = SecurityKind::VncAuth};
    prompts.sAnswer = QStringLiteral("s3cret");
    auto first = std::make_unique<FakeRfbServer>();
    ASSERT_TRUE(Connect(*first, vncAuth));
    EXPECT_EQ(prompts.iAsked, 1);
    EXPECT_EQ(prompts.sServerAsked, QStringLiteral("127.0.0.1:%1").arg(first->port()));
    QSignalSpy offered(session.get(), &TVNCSession::ReconnectOffered);

    FakeRfbServer second(first->port());
    second.scriptHandshake(vncAuth);
    first->reset();
    ASSERT_TRUE(WaitUntil([&] { return offered.count() == 1; }));
    EXPECT_TRUE(offered.front().front().toString().startsWith(
        QStringLiteral("The connection to 127.0.0.1:%1 was lost.").arg(first->port())));
    EXPECT_EQ(session->AutoReconnect().State(), TAutoReconnect::TState::Idle);
    EXPECT_FALSE(second.acceptedConnection()) << "reconnected without being asked";

    session->ReconnectOnce();
    EXPECT_TRUE(engine().Connected());
    EXPECT_NE(session->FrameThread(), nullptr);
    EXPECT_EQ(prompts.iAsked, 1);
    EXPECT_EQ(second.clientAuthResponse(), first->clientAuthResponse());
    EXPECT_EQ(RunningFrameThreads(), 1);
}

// A cancelled password ends the connect silently: no message for the user, the log says why. A password
// given for this server (the command line's file) is answered without asking.
TEST_F(SessionTest, ACancelledPasswordFailsSilentlyAndAGivenOneIsNotAskedFor) {
    const HandshakeOptions vncAuth{.security = SecurityKind::VncAuth};
    QSignalSpy errors(session.get(), &TVNCSession::ErrorToShow);
    {
        FakeRfbServer server;
        prompts.sAnswer.reset();
        EXPECT_FALSE(Connect(server, vncAuth));
        EXPECT_EQ(prompts.iAsked, 1);
        EXPECT_FALSE(engine().Connected());
        EXPECT_EQ(session->FrameThread(), nullptr);
        EXPECT_EQ(errors.count(), 0);
        EXPECT_TRUE(log.contains(QStringLiteral("Password dialog cancelled")))
            << log.join('\n').toStdString();
    }
    FakeRfbServer server;
    session->SetGivenPassword(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("s3cret"));
    ASSERT_TRUE(Connect(server, vncAuth));
    EXPECT_EQ(prompts.iAsked, 1);
    EXPECT_EQ(errors.count(), 0);
}

} // namespace
