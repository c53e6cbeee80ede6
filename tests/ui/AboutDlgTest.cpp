#include "tests/ui/UiTestSupport.h"
#include "ui/AboutAnimation.h"
#include "ui/VornUtils.h"
#include "ui/frmAboutDlg.h"
#include "ui_frmAboutDlg.h"

#include <QAbstractAnimation>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using uitest::WaitUntil;
using uitest::WhenModal;

const QColor kSteelBlue(0x46, 0x82, 0xB4);

// The smallest rectangle that holds every pixel of `image` that is not the dialog's steel blue.
QRect ContentBounds(const QImage& image) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != kSteelBlue) bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// Whether every pixel of `area` blends white text into steel blue, and some are pure white.
bool WhiteOnSteelBlue(const QImage& image, const QRect& area) {
    bool white = false;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() < kSteelBlue.red() || c.green() < kSteelBlue.green() || c.blue() < kSteelBlue.blue())
                return false;
            white |= c == Qt::white;
        }
    return white;
}

// The leftmost column with content in the top tenth of the rows of `bounds`.
int LeftmostInTopRows(const QImage& image, const QRect& bounds) {
    int leftmost = bounds.right();
    for (int y = bounds.top(); y < bounds.top() + bounds.height() / 10; ++y)
        for (int x = bounds.left(); x < leftmost; ++x)
            if (image.pixelColor(x, y) != kSteelBlue) leftmost = x;
    return leftmost;
}

// The dialog as the program has it: a child of the main window, under the main window's style sheet.
class AboutDlgTest : public uitest::FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        dlg = AboutDlg;
    }

    // Opens the dialog and holds the movement back, so the still content can be looked at.
    void OpenStill() {
        dlg->show();
        ASSERT_TRUE(WaitUntil([&] { return dlg->isVisible(); }));
        dlg->tmrGoAnim->stop();
    }
    QImage Picture() { return dlg->grab().toImage(); }
    QAbstractAnimation* Timeline() const { return dlg->ContentAnim->Timeline(); }
    // Starts the movement at once and stops its clock at `ms`.
    void PlayAndHoldAt(int ms) {
        dlg->tmrGoAnimTimer();
        Timeline()->pause();
        Timeline()->setCurrentTime(ms);
    }
    bool ContentUncovered() const {
        return !dlg->ContentAnim->isVisibleTo(dlg) && dlg->ui->ScaleRoot->isVisibleTo(dlg) &&
               dlg->ui->ScaleRoot->geometry() == dlg->rect();
    }

    TAboutDlg* dlg = nullptr;
};

TEST_F(AboutDlgTest, VersionLineIsWrittenAtEveryActivation) {
    EXPECT_EQ(GetAppVersionInfo(), "2.00.01");
    EXPECT_NE(dlg->ui->lblVersion->text(), "Version 2.00.01");
    OpenStill();
    EXPECT_EQ(dlg->ui->lblVersion->text(), "Version 2.00.01");
    dlg->ui->lblVersion->setText(QStringLiteral("stale"));
    dlg->FormActivate();
    EXPECT_EQ(dlg->ui->lblVersion->text(), "Version 2.00.01");
    dlg->reject();
}

TEST_F(AboutDlgTest, TextIsWhiteOnSteelBlue) {
    OpenStill();
    const QImage still = Picture();
    for (const QLabel* label : {dlg->ui->lblVornVNCViewer, dlg->ui->lblVersion, dlg->ui->lblMsg1,
                                dlg->ui->lblMsg2, dlg->ui->lblRFBInfo1, dlg->ui->lblIconsInfo}) {
        const QRect area(label->mapTo(dlg, QPoint()), label->size());
        EXPECT_TRUE(WhiteOnSteelBlue(still, area)) << label->objectName().toStdString();
    }
    dlg->reject();
}

TEST_F(AboutDlgTest, ReturnAndEscapeCloseWithOkAlsoDuringTheMovement) {
    const struct {
        const char* what;
        Qt::Key key; // Qt::Key_unknown: the close box
        bool moving;
        int expected;
    } cases[] = {
        {"Return", Qt::Key_Return, false, mrOk},         {"Escape", Qt::Key_Escape, false, mrOk},
        {"Return", Qt::Key_Return, true, mrOk},          {"Escape", Qt::Key_Escape, true, mrOk},
        {"close box", Qt::Key_unknown, false, mrCancel},
    };
    for (const auto& c : cases) {
        WhenModal([&](QWidget* modal) {
            if (c.moving) PlayAndHoldAt(1000);
            if (c.key == Qt::Key_unknown) {
                modal->close();
                return;
            }
            // The keyboard is with OK once the dialog is active, also while the content is covered.
            EXPECT_TRUE(WaitUntil([&] { return modal->isActiveWindow(); }));
            EXPECT_EQ(modal->focusWidget(), dlg->ui->cmdOK);
            QTest::keyClick(dlg->ui->cmdOK, c.key);
            if (modal->isVisible()) modal->close(); // the key did nothing: give up with Cancel
        });
        EXPECT_EQ(ShowModal(dlg), c.expected) << c.what << (c.moving ? " while moving" : "");
        EXPECT_TRUE(ContentUncovered()) << c.what;
    }
}

TEST_F(AboutDlgTest, MidwayTheContentIsSmallerAndTurnedAndAtTheEndExactlyBackInPlace) {
    OpenStill();
    const QImage still = Picture();
    const QRect stillBounds = ContentBounds(still);

    PlayAndHoldAt(1000); // 500 pixels deep, half turned
    EXPECT_TRUE(dlg->ContentAnim->isVisible());
    const QImage midway = Picture();
    const QRect midBounds = ContentBounds(midway);
    ASSERT_FALSE(midBounds.isEmpty());
    EXPECT_LT(midBounds.width(), stillBounds.width() * 0.6);
    EXPECT_LT(midBounds.height(), stillBounds.height() * 0.6);
    const QRect expected =
        TAboutAnimation::Projection(dlg->rect(), 500, 180).mapRect(QRectF(stillBounds)).toAlignedRect();
    EXPECT_LE((midBounds.topLeft() - expected.topLeft()).manhattanLength(), 4);
    EXPECT_LE((midBounds.bottomRight() - expected.bottomRight()).manhattanLength(), 4);
    // Upside down: the top rows held the wide title and now hold only the OK button, right of the centre.
    const int centreX = dlg->rect().center().x();
    EXPECT_LT(LeftmostInTopRows(still, stillBounds), centreX);
    EXPECT_GT(LeftmostInTopRows(midway, midBounds), centreX);

    Timeline()->setCurrentTime(Timeline()->duration());
    EXPECT_FALSE(dlg->ContentAnim->IsPlaying());
    EXPECT_TRUE(ContentUncovered());
    EXPECT_TRUE(Picture() == still) << "the content stands where it stood";
    dlg->reject();
}

TEST_F(AboutDlgTest, EveryActivationPlaysTheMovementAgainAndItEndsByItself) {
    QWidget other;
    OpenStill();
    const QImage still = Picture();
    for (int activation = 0; activation < 2; ++activation) {
        dlg->ContentAnim->Stop();
        dlg->ui->lblVersion->setText(QStringLiteral("stale"));
        other.show();
        other.activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return other.isActiveWindow(); }));
        dlg->activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return dlg->isActiveWindow(); }));
        EXPECT_EQ(dlg->ui->lblVersion->text(), "Version 2.00.01");
        EXPECT_TRUE(WaitUntil([&] { return dlg->ContentAnim->IsPlaying(); })) << activation;
    }
    // An activation while it runs starts it again from the beginning.
    Timeline()->pause();
    Timeline()->setCurrentTime(1500);
    dlg->FormActivate();
    EXPECT_TRUE(WaitUntil([&] { return Timeline()->state() == QAbstractAnimation::Running; }));
    EXPECT_LT(Timeline()->currentTime(), 1500);

    EXPECT_TRUE(WaitUntil([&] { return !dlg->ContentAnim->IsPlaying(); }, 10000));
    EXPECT_TRUE(ContentUncovered());
    EXPECT_TRUE(Picture() == still) << "the content stands where it stood";
    dlg->reject();
}

TEST_F(AboutDlgTest, ClosingMidwayStopsTheMovementAndTheNextOpeningStartsStill) {
    OpenStill();
    const QImage still = Picture();
    PlayAndHoldAt(700);
    dlg->FormActivate(); // and a new start is pending
    dlg->reject();
    EXPECT_FALSE(dlg->ContentAnim->IsPlaying());
    EXPECT_FALSE(dlg->tmrGoAnim->isActive());
    EXPECT_TRUE(ContentUncovered());

    OpenStill();
    EXPECT_TRUE(Picture() == still) << "the content stands where it stood";
    dlg->reject();
}

TEST(AboutAnimation, ProjectionTurnsAboutTheHorizontalCentreLineAndShrinksWithDepth) {
    const QRectF rect(0, 0, 332, 251);
    const QPointF centre = rect.center();
    const qreal camera = 332;
    const struct {
        const char* what;
        qreal depth, angle;
        QPointF from, to;
    } cases[] = {
        {"still", 0, 0, {10, 20}, {10, 20}},
        {"a whole turn", 0, 360, {10, 20}, {10, 20}},
        {"upside down", 0, 180, {0, 0}, {0, 251}},
        {"upside down, centre line", 0, 180, {300, centre.y()}, {300, centre.y()}},
        {"receded", 500, 0, {0, 0}, centre - centre * camera / (camera + 500)},
        {"edge on", 0, 90, {0, 0}, {centre.x() - centre.x() * camera / (camera + centre.y()), centre.y()}},
    };
    for (const auto& c : cases) {
        const QPointF mapped = TAboutAnimation::Projection(rect, c.depth, c.angle).map(c.from);
        EXPECT_NEAR(mapped.x(), c.to.x(), 1e-6) << c.what;
        EXPECT_NEAR(mapped.y(), c.to.y(), 1e-6) << c.what;
    }
}

} // namespace
