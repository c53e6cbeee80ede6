// Helpers for the widget tests: the forms created as the program creates them, and a way to act on a
// modal dialog while the code under test waits in its exec().
#pragma once

#include "engine/VNCProto.h"
#include "settings/SettingsPath.h"
#include "tests/fakeserver/ClientMessages.h"
#include "tests/fakeserver/FakeRfbServer.h"
#include "ui/AppForms.h"
#include "ui/frmConnectDlg.h"
#include "ui/frmVornVNCWnd.h"
#include "ui_frmConnectDlg.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace uitest {

constexpr int kWaitMs = 5000;

// Runs `action` on the next modal dialog once it is shown and has become the active window; the caller
// then opens the dialog (for example by clicking Connect). Gives up, and fails the test, when no dialog
// shows up in time. The platform activates a window some time after showing it: acting before that would
// test a dialog a person never sees, and leave its activation to arrive after the dialog has closed.
inline void WhenModal(std::function<void(QWidget*)> action) {
    auto* poll = new QTimer;
    auto deadline = std::make_shared<QDeadlineTimer>(kWaitMs);
    QObject::connect(poll, &QTimer::timeout, [poll, deadline, action = std::move(action)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && modal->isActiveWindow()) {
            poll->stop();
            poll->deleteLater();
            action(modal);
        } else if (deadline->hasExpired()) {
            poll->stop();
            poll->deleteLater();
            ADD_FAILURE() << "no modal dialog appeared";
        }
    });
    poll->start(5);
}

// Processes events until `done` holds or the time is up; returns whether it holds.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The messages the window has sent the server since `from` (a message boundary), every one of them:
// a pointer event at a spot no test uses goes out after them on the same socket, and this waits until
// the server has received it. `from` moves on past that marker, which is not returned.
inline std::vector<fakerfb::ClientMessage> SentSince(const fakerfb::FakeRfbServer& server, size_t& from) {
    constexpr int MarkerX = 4093, MarkerY = 4077;
    const fakerfb::Bytes marker{5, 0, MarkerX >> 8, MarkerX & 0xFF, MarkerY >> 8, MarkerY & 0xFF};
    EXPECT_TRUE(VornVNCWnd->Session()->Engine()->PointerEvent(0, MarkerX, MarkerY));
    std::vector<fakerfb::ClientMessage> sent;
    const bool arrived = WaitUntil([&] {
        sent = fakerfb::splitClientMessages(server.receivedFrom(from));
        const auto found = std::find_if(sent.begin(), sent.end(),
                                        [&](const fakerfb::ClientMessage& m) { return m.bytes == marker; });
        if (found == sent.end()) return false;
        sent.erase(found, sent.end());
        return true;
    });
    EXPECT_TRUE(arrived) << "the marker pointer event did not reach the server";
    for (const fakerfb::ClientMessage& m : sent)
        from += m.bytes.size();
    from += marker.size();
    return sent;
}

// Shows the main window and waits until it is the active window. Activation releases the modifiers on
// the server whenever the platform gets round to it; a test that counts what the window sends starts
// after those releases, at the offset this returns (`from` as for SentSince).
inline size_t ShowActivated(const fakerfb::FakeRfbServer& server, size_t from) {
    VornVNCWnd->show();
    VornVNCWnd->activateWindow();
    EXPECT_TRUE(WaitUntil([] { return VornVNCWnd->isActiveWindow(); })) << "the window was never activated";
    SentSince(server, from);
    return from;
}

// The six forms, created and destroyed around each test, with an empty settings file.
class FormsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QDir().mkpath(QFileInfo(DefaultSettingsFilePath()).absolutePath());
        QFile::remove(DefaultSettingsFilePath());
        CreateForms();
    }
    void TearDown() override {
        DestroyForms();
        QFile::remove(DefaultSettingsFilePath());
    }
};

// Answers the next connect dialog with the loopback address and this port, and confirms it. `next`,
// when given, answers the dialog the connect opens after it (the password dialog).
inline void AnswerConnectDialog(int port, std::function<void(QWidget*)> next = {}) {
    WhenModal([port, next = std::move(next)](QWidget*) {
        ConnectDlg->ui->txtServer->setText(QStringLiteral("127.0.0.1"));
        ConnectDlg->ui->txtPort->setText(QString::number(port));
        if (next) WhenModal(next);
        ConnectDlg->ui->cmdOK->click();
    });
}

// Runs the main window's Connect command against the server, which answers with a handshake and then
// `afterHandshake`. Returns where the client's messages after the handshake begin.
inline size_t ConnectWindow(fakerfb::FakeRfbServer& server, const fakerfb::Bytes& afterHandshake = {}) {
    const size_t start = server.scriptHandshake();
    if (!afterHandshake.empty()) server.send(afterHandshake);
    AnswerConnectDialog(server.port());
    VornVNCWnd->cmdConnectClick();
    return start;
}

// The client messages a server received after the handshake.
inline std::vector<fakerfb::ClientMessage> MessagesAfter(const fakerfb::FakeRfbServer& server,
                                                         size_t offset) {
    return fakerfb::splitClientMessages(server.receivedFrom(offset));
}

} // namespace uitest
