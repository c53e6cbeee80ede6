/*
 * Drives the connect dialog against a real engine and a recent-hosts store in a temporary INI
 * file. Each opening refills the host list newest first and empties the host box; OK writes the
 * host as typed and the port by integer parsing into the engine; a clicked line is split into host
 * and port; a context action removes a host from list and store. The fixture's members are
 * declared so the directory, engine and store exist before the dialog, which receives pointers to
 * the latter two.
 */
#include "engine/VNCProto.h"
#include "settings/RecentHosts.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/VornUtils.h"
#include "ui/frmConnectDlg.h"
#include "ui_frmConnectDlg.h"

#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using uitest::WhenModal;

class ConnectDlgTest : public ::testing::Test {
  protected:
    ConnectDlgTest() : hosts(dir.filePath(QStringLiteral("VornVNC.ini"))), dlg(&engine, &hosts) {}

    // Rows are read top to bottom, so comparisons check the order as well as the content.
    QStringList ListLines() const {
        QStringList lines;
        for (int i = 0; i < dlg.ui->lstRecentHosts->count(); ++i)
            lines << dlg.ui->lstRecentHosts->item(i)->text();
        return lines;
    }
    // Shown non-modally and events processed, so the show routine has refilled the list and set
    // the focus before the test looks.
    void Open() {
        dlg.show();
        QApplication::processEvents();
    }

    QTemporaryDir dir;
    TVNCProto engine;
    TRecentHosts hosts;
    TConnectDlg dlg;
};

TEST_F(ConnectDlgTest, EachOpeningListsRecentHostsMostRecentFirstWithAnEmptyFocusedHostBox) {
    hosts.Add(QStringLiteral("alpha"), 5901);
    hosts.Add(QStringLiteral("beta"), 5900);
    Open();
    // The host added last comes first; with nothing typed yet the port box shows 5900.
    EXPECT_EQ(ListLines(), (QStringList{"beta:5900", "alpha:5901"}));
    EXPECT_EQ(dlg.focusWidget(), dlg.ui->txtServer);
    EXPECT_EQ(dlg.ui->txtPort->text(), "5900");

    // What was typed last time: the host box is emptied, the port box keeps its text.
    dlg.ui->txtServer->setText(QStringLiteral("gamma"));
    dlg.ui->txtPort->setText(QStringLiteral("5999"));
    dlg.reject();
    // A host added while the dialog was closed appears at the top on reopening, so the list is
    // rebuilt on every opening.
    hosts.Add(QStringLiteral("delta"), 1);
    Open();
    EXPECT_EQ(ListLines(), (QStringList{"delta:1", "beta:5900", "alpha:5901"}));
    EXPECT_EQ(dlg.ui->txtServer->text(), "");
    EXPECT_EQ(dlg.ui->txtPort->text(), "5999");

    // A later activation of the same opening does not run the show routine again.
    dlg.ui->txtServer->setText(QStringLiteral("typed"));
    // Calling the activation handler again inside the same opening must leave the typed host
    // alone.
    dlg.FormActivate();
    EXPECT_EQ(dlg.ui->txtServer->text(), "typed");
    dlg.reject();
}

TEST_F(ConnectDlgTest, OkWritesHostUnchangedAndPortByTheIntegerRules) {
    // 0x170D is parsed as hex, giving 5901; text that does not parse gives 5900; 70000 and -1 are
    // outside the port range, so the engine keeps the 4321 set before each case.
    const struct {
        const char* portText;
        int expectedPort;
    } cases[] = {
        {"5901", 5901},  {"abc", 5900},    {"", 5900},
        {"$170C", 5900}, {"0x170D", 5901}, {"70000", 4321}, // out of range: the engine keeps its port
        {"-1", 4321},
    };
    for (const auto& c : cases) {
        // Reset on every pass, so an out-of-range case shows the engine keeping its own port
        // rather than the previous case's.
        engine.SetPort(4321);
        Open();
        // Leading and trailing blanks are kept: the host is not trimmed.
        dlg.ui->txtServer->setText(QStringLiteral(" host with blanks "));
        dlg.ui->txtPort->setText(QString::fromLatin1(c.portText));
        dlg.ui->cmdOK->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(engine.Host(), " host with blanks ");
        EXPECT_EQ(engine.Port(), c.expectedPort) << c.portText;
    }
}

TEST_F(ConnectDlgTest, ModalResultIsOkOnReturnAndCancelOnCancelOrEscape) {
    engine.SetHost(QStringLiteral("kept"));
    engine.SetPort(1234);
    hosts.Add(QStringLiteral("alpha"), 5901);

    // A line clicked and then cancelled changes nothing in the engine.
    WhenModal([this](QWidget*) {
        dlg.ui->lstRecentHosts->setCurrentRow(0);
        dlg.lstRecentHostsClick();
        dlg.ui->cmdCancel->click();
    });
    EXPECT_EQ(ShowModal(&dlg), mrCancel);
    EXPECT_EQ(engine.Host(), "kept");
    EXPECT_EQ(engine.Port(), 1234);

    WhenModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    EXPECT_EQ(ShowModal(&dlg), mrCancel);

    // The host box was emptied on opening, so the keystrokes make exactly "example"; Return in it
    // takes the OK default.
    WhenModal([this](QWidget*) {
        QTest::keyClicks(dlg.ui->txtServer, QStringLiteral("example"));
        QTest::keyClick(dlg.ui->txtServer, Qt::Key_Return);
    });
    EXPECT_EQ(ShowModal(&dlg), mrOk);
    EXPECT_EQ(engine.Host(), "example");
}

TEST_F(ConnectDlgTest, ClickedLineFillsHostAndPortSplitAtTheLastColon) {
    const struct {
        const char* line;
        const char* host;
        const char* port;
    } cases[] = {
        {"alpha:5901", "alpha", "5901"},
        // An IPv6 host keeps its own colons.
        {"fe80::1:5900", "fe80::1", "5900"},
        {"::1:5905", "::1", "5905"},
        // At most ten characters of port text.
        {"h:123456789012", "h", "1234567890"},
    };
    for (const auto& c : cases) {
        // Splitting at the last colon keeps an IPv6 host's colons; the port text is cut to ten
        // characters, so "123456789012" gives "1234567890".
        const auto [host, port] = TConnectDlg::SplitHostLine(QString::fromLatin1(c.line));
        EXPECT_EQ(host, QString::fromLatin1(c.host)) << c.line;
        EXPECT_EQ(port, QString::fromLatin1(c.port)) << c.line;
    }

    // Through a real click on the list.
    hosts.Add(QStringLiteral("fe80::1"), 5900);
    hosts.Add(QStringLiteral("alpha"), 5901);
    Open();
    QListWidget* list = dlg.ui->lstRecentHosts;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    EXPECT_EQ(dlg.ui->txtServer->text(), "fe80::1");
    EXPECT_EQ(dlg.ui->txtPort->text(), "5900");
    dlg.reject();
}

TEST_F(ConnectDlgTest, RemoveDeletesTheSelectedHostOnlyAndLeavesNoSelection) {
    hosts.Add(QStringLiteral("alpha"), 1);
    hosts.Add(QStringLiteral("beta"), 2);
    hosts.Add(QStringLiteral("gamma"), 3);
    Open();

    // With no selection the list is only redrawn and the store keeps all three hosts.
    dlg.mnuRemoveHostClick(); // nothing selected: only redrawn
    EXPECT_EQ(hosts.Count(), 3);
    EXPECT_EQ(ListLines(), (QStringList{"gamma:3", "beta:2", "alpha:1"}));

    dlg.ui->txtServer->setText(QStringLiteral("typed"));
    // Row 1 is beta, between gamma and alpha.
    dlg.ui->lstRecentHosts->setCurrentRow(1);
    dlg.mnuRemoveHost->trigger();
    EXPECT_EQ(ListLines(), (QStringList{"gamma:3", "alpha:1"}));
    EXPECT_EQ(hosts.Count(), 2);
    // The store also lists newest first, so after beta goes its index 1 holds alpha.
    EXPECT_EQ(hosts.Get(1).sHostName, "alpha");
    EXPECT_TRUE(dlg.ui->lstRecentHosts->selectedItems().isEmpty());
    EXPECT_EQ(dlg.ui->txtServer->text(), "typed");
    dlg.reject();
}

TEST_F(ConnectDlgTest, PortBoxRefusesTypedLettersOnly) {
    Open();
    dlg.ui->txtPort->clear();
    QTest::keyClicks(dlg.ui->txtPort, QStringLiteral("5a9Z0$-x1"));
    // Letters are dropped, while digits and other characters such as $ and - pass.
    EXPECT_EQ(dlg.ui->txtPort->text(), "590$-1");
    // Shortcuts still work: select all, then type over it.
    QTest::keyClick(dlg.ui->txtPort, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(dlg.ui->txtPort, QStringLiteral("7"));
    EXPECT_EQ(dlg.ui->txtPort->text(), "7");
    dlg.reject();
}

} // namespace
