/*
 * Tests the log window: messages reach its text box only while the window is shown, each as one
 * line with a bracketed time stamp before " - " and the message. The time stamp format is checked
 * alone against a fixed locale. The window stays a top-level window even when it has an owner, and
 * its Clear button keeps the same right margin when the window is resized.
 */
#include "tests/ui/UiTestSupport.h"
#include "ui/frmVNCLogWnd.h"
#include "ui_frmVNCLogWnd.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// A message logged before show() is dropped, not queued. Once shown, each call adds exactly one
// line, an empty message too, so three calls give three lines.
TEST(LogWindow, CollectsStampedLinesOnlyWhileShown) {
    TVNCLogWnd log;
    log.LogMsg(QStringLiteral("dropped"));
    EXPECT_TRUE(log.ui->txtLog->toPlainText().isEmpty());

    log.show();
    log.LogMsg(QStringLiteral("first"));
    log.LogMsg(QString());
    log.LogMsg(QStringLiteral("third"));
    const QStringList lines = log.ui->txtLog->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    // The stamp is anything up to the first "]", so the test depends on neither the clock nor the
    // locale. Capture 1 is the message itself.
    const QRegularExpression stamped(QStringLiteral("^\\[[^\\]]+\\] - (.*)$"));
    const QStringList messages = {"first", "", "third"};
    for (int i = 0; i < 3; ++i) {
        const auto match = stamped.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(match.captured(1), messages[i]);
    }
    // The caret ends after the newest line.
    EXPECT_EQ(log.ui->txtLog->textCursor().position(), log.ui->txtLog->toPlainText().size());

    // Lines survive hiding and showing; Clear removes them.
    log.hide();
    log.show();
    EXPECT_EQ(log.ui->txtLog->toPlainText().split(QLatin1Char('\n')).size(), 3);
    log.ui->cmdClear->click();
    EXPECT_TRUE(log.ui->txtLog->toPlainText().isEmpty());
}

TEST(LogWindow, TimeStampIsTheShortDateAndTheLongTimeExceptAtMidnight) {
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    // At exactly 00:00:00 only the short date is given. Any other time, down to one second past
    // midnight, adds a space and the long time.
    const QDate day(2026, 12, 14);
    EXPECT_EQ(TVNCLogWnd::FormatTimeStamp(QDateTime(day, QTime(0, 0)), locale),
              locale.toString(day, QLocale::ShortFormat));
    const QTime afternoon(13, 5, 9);
    EXPECT_EQ(TVNCLogWnd::FormatTimeStamp(QDateTime(day, afternoon), locale),
              locale.toString(day, QLocale::ShortFormat) + " " +
                  locale.toString(afternoon, QLocale::LongFormat));
    // One second past midnight is not midnight.
    EXPECT_NE(TVNCLogWnd::FormatTimeStamp(QDateTime(day, QTime(0, 0, 1)), locale),
              locale.toString(day, QLocale::ShortFormat));
}

TEST(LogWindow, IsAWindowOfItsOwnWithTheClearButtonAtTheTopRight) {
    QWidget owner;
    TVNCLogWnd log(&owner);
    EXPECT_TRUE(log.isWindow());
    EXPECT_EQ(log.windowTitle(), "VNC Log Window");
    log.resize(600, 400);
    log.show();
    // At width 600 the button's left edge is 508, so its right edge is 12 pixels from the window's
    // right. At width 800, x is 708 and the margin is again 12, so the button follows the right
    // edge.
    EXPECT_EQ(log.ui->cmdClear->geometry(), QRect(508, 8, 80, 25));
    log.resize(800, 400);
    EXPECT_EQ(log.ui->cmdClear->x(), 708);
}

} // namespace
