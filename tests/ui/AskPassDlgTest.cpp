// The viewer as ssh's ask-password program: what ssh asks is shown, a secret is typed unseen, and only
// an accepted answer reaches ssh, on standard output with a line feed.
#include "ui/AskPassDlg.h"
#include "tests/ui/UiTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

using uitest::WhenModal;

// The trailing space is expected to be trimmed from the label, as the check below compares against
// prompt.trimmed().
const QString PassphrasePrompt = QStringLiteral("Enter passphrase for key '/home/ann/.ssh/id_ed25519': ");

// Passphrase and password prompts must echo hidden. The host-key question echoes normally, so the
// typed yes, no or fingerprint can be seen.
TEST(AskPassDlg, ShowsThePromptAndHidesSecretsButNotAYesOrNo) {
    const struct {
        QString prompt;
        QLineEdit::EchoMode echo;
    } cases[] = {
        {PassphrasePrompt, QLineEdit::Password},
        {QStringLiteral("ann@gw.example.org's password: "), QLineEdit::Password},
        {QStringLiteral("The authenticity of host 'gw (127.0.0.1)' can't be established.\n"
                        "ED25519 key fingerprint is SHA256:abc.\n"
                        "Are you sure you want to continue connecting (yes/no/[fingerprint])? "),
         QLineEdit::Normal},
    };
    for (const auto& c : cases) {
        TAskPassDlg dialog(c.prompt);
        const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels.first()->text(), c.prompt.trimmed());
        EXPECT_EQ(labels.first()->textFormat(), Qt::PlainText) << "the gateway's text is shown as it is";
        EXPECT_EQ(dialog.AnswerBox()->echoMode(), c.echo) << c.prompt.toStdString();
    }
}

TEST(AskPassDlg, OnlyAnAcceptedAnswerIsWrittenForSsh) {
    const struct {
        const char* what;
        std::function<void(QWidget*)> act;
        int exitCode;
        QString written;
    } cases[] = {
        {"typed and Return",
         [](QWidget* dialog) {
             // The answer box has focus, so typing goes there. The inner and trailing spaces must
             // reach ssh unchanged, not trimmed.
             QTest::keyClicks(dialog->focusWidget(), QStringLiteral("pass phrase "));
             // Beyond ASCII, which key clicks cannot type.
             qobject_cast<QLineEdit*>(dialog->focusWidget())->insert(QStringLiteral("é"));
             // Return accepts: exit code 0 and the answer followed by a line feed.
             QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
         },
         0, QStringLiteral("pass phrase é\n")},
        {"typed and Escape",
         [](QWidget* dialog) {
             QTest::keyClicks(dialog->focusWidget(), QStringLiteral("secret"));
             // Escape rejects: exit code 1, and the typed text must not be written.
             QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
         },
         1, QString()},
        {"closed", [](QWidget* dialog) { dialog->close(); }, 1, QString()},
        {"an empty answer", [](QWidget* dialog) { QTest::keyClick(dialog->focusWidget(), Qt::Key_Return); },
         0, QStringLiteral("\n")},
    };
    // Each case gets its own buffer, so a write from one case cannot pass for another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString written;
        QTextStream out(&written);
        WhenModal([&](QWidget* dialog) {
            EXPECT_TRUE(qobject_cast<QLineEdit*>(dialog->focusWidget())) << "the answer box has no focus";
            c.act(dialog);
        });
        // A closed window counts as a refusal like Escape. An accepted empty answer still writes
        // the line feed.
        EXPECT_EQ(RunAskPass(PassphrasePrompt, TAskPassKind::Answer, out), c.exitCode);
        EXPECT_EQ(written, c.written);
    }
}

TEST(AskPassDlg, AConfirmationIsAnsweredWithTheExitCodeAlone) {
    // For a confirmation, Yes maps to exit 0 and No to exit 1. The answer is the exit code alone;
    // nothing is written.
    for (const auto& [button, exitCode] : {std::pair{QMessageBox::Yes, 0}, std::pair{QMessageBox::No, 1}}) {
        QString written;
        QTextStream out(&written);
        // The structured binding is copied into an init-capture, since a structured binding cannot
        // be captured directly before C++20.
        WhenModal([button = button](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            ASSERT_TRUE(box);
            EXPECT_EQ(box->text(), QStringLiteral("Allow use of key ann@example?"));
            box->button(button)->click();
        });
        EXPECT_EQ(RunAskPass(QStringLiteral("Allow use of key ann@example?"), TAskPassKind::Confirm, out),
                  exitCode);
        EXPECT_TRUE(written.isEmpty());
    }
}

// An unset or empty variable gives Answer, "confirm" gives Confirm, and "none" gives Notice.
TEST(AskPassDlg, TheKindComesFromSshsPromptVariable) {
    const struct {
        const char* value; // nullptr: unset
        TAskPassKind kind;
    } cases[] = {{nullptr, TAskPassKind::Answer},
                 {"confirm", TAskPassKind::Confirm},
                 {"none", TAskPassKind::Notice},
                 {"", TAskPassKind::Answer}};
    for (const auto& c : cases) {
        if (c.value)
            qputenv("SSH_ASKPASS_PROMPT", c.value);
        else
            qunsetenv("SSH_ASKPASS_PROMPT");
        EXPECT_EQ(AskPassKindFromEnvironment(), c.kind) << (c.value ? c.value : "unset");
    }
    // Clears the value left by the last case, so later tests start without it.
    qunsetenv("SSH_ASKPASS_PROMPT");
}

} // namespace
