/*
 * Tests the password dialog on its own: the box masks what is typed and takes the focus each time
 * the dialog opens. Each way of closing gives a fixed modal result. WhenModal sets the action that
 * runs once the dialog is modal, and ShowModal returns the dialog's result.
 */
#include "tests/ui/UiTestSupport.h"
#include "ui/VornUtils.h"
#include "ui/frmVNCPasswordDlg.h"
#include "ui_frmVNCPasswordDlg.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using uitest::WhenModal;

TEST(PasswordDlg, MasksThePasswordAndFocusesItsBoxAtEveryOpening) {
    TVNCPasswordDlg dlg;
    EXPECT_EQ(dlg.ui->txtPassword->echoMode(), QLineEdit::Password);
    for (int opening = 0; opening < 2; ++opening) {
        WhenModal([&](QWidget*) {
            EXPECT_EQ(dlg.focusWidget(), dlg.ui->txtPassword);
            // bFormShowDone is true while the dialog is open and false again after ShowModal
            // returns. Running two openings shows the focus is set every time, not only the first.
            EXPECT_TRUE(dlg.bFormShowDone);
            // Typing goes into the password box without a click first.
            QTest::keyClicks(dlg.focusWidget(), QStringLiteral("pw"));
            EXPECT_EQ(dlg.ui->txtPassword->text(), "pw");
            dlg.reject();
        });
        dlg.ui->txtPassword->clear(); // as the password callback does before each opening
        ShowModal(&dlg);
        EXPECT_FALSE(dlg.bFormShowDone);
    }
}

TEST(PasswordDlg, ReturnConfirmsEscapeAndCloseBoxCancel) {
    TVNCPasswordDlg dlg;
    const struct {
        const char* what;
        std::function<void(QWidget*)> act;
        int expected;
    } cases[] = {
        {"Return", [](QWidget* m) { QTest::keyClick(m, Qt::Key_Return); }, mrOk},
        {"OK", [&](QWidget*) { dlg.ui->cmdOK->click(); }, mrOk},
        {"Escape", [](QWidget* m) { QTest::keyClick(m, Qt::Key_Escape); }, mrCancel},
        {"close box", [](QWidget* m) { m->close(); }, mrCancel},
        {"Cancel", [&](QWidget*) { dlg.ui->cmdCancel->click(); }, mrCancel},
    };
    for (const auto& c : cases) {
        // The box is emptied before each case; Return and OK still give mrOk with nothing typed.
        dlg.ui->txtPassword->clear(); // an empty password is not refused
        WhenModal(c.act);
        // Return and OK give mrOk; Escape, the close box and Cancel give mrCancel.
        EXPECT_EQ(ShowModal(&dlg), c.expected) << c.what;
    }
}

} // namespace
