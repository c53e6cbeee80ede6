/*
 * Gives each end-to-end test its setup, teardown and checks: it skips when a needed program is
 * missing, makes a temporary work folder, starts an X session and the viewer on it, and polls
 * captures of the panel or window until they match what is expected. StartViewer has to run before
 * the Expect, Wait and Copy methods, since they use FSession and FViewer. When a test fails,
 * TearDown saves a screenshot and keeps the folder. CopyMessageText finds the text line in a
 * captured message box, triple-clicks it with xdotool and reads the selection back through a
 * helper program.
 */
#include "tests/e2e/E2eFixture.h"

#include "tests/interop/ChildProcess.h"
#include "tests/interop/ImageCompare.h"

#include <QColor>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstring>

const char* const ViewerProgram = VORNVNC_VIEWER_PATH;
const char* const SelectionProgram = E2E_SELECTION_PATH;
const char* const PictureProgram = INTEROP_PICTURE_PATH;

namespace {

const std::vector<std::string> NeededPrograms = {"Xvfb",     "openbox", "xdotool", "xprop",
                                                 "xwininfo", "xwd",     "import"};

// Where a message box's line of text is: the middle of the dark pixels right of its icon (the left
// quarter) and above its buttons (the lower third).
std::optional<QPoint> TextLineCentre(const QImage& box) {
    // A pixel whose qGray is below this counts as text.
    constexpr int DarkGrey = 96;
    const int left = box.width() / 4, bottom = box.height() * 2 / 3;
    // top and lastRow are the first and last dark rows. minX and maxX start outside the scanned
    // columns, so the first dark pixel sets both.
    int top = -1, lastRow = -1, minX = box.width(), maxX = -1;
    for (int y = 0; y < bottom; ++y) {
        bool dark = false;
        for (int x = left; x < box.width(); ++x)
            if (qGray(box.pixel(x, y)) < DarkGrey) {
                dark = true;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
        if (dark) {
            if (top < 0) top = y;
            lastRow = y;
        } else if (top >= 0) {
            // Only the first band of dark rows counts, so a second line lower down is not merged
            // in. For example, rows 10 to 18 dark and row 19 light give top 10, lastRow 18 and a
            // centre row of 14.
            break;
        }
    }
    // No dark pixel right of the icon and above the buttons: there is no line of text to click.
    if (top < 0) return std::nullopt;
    return QPoint((minX + maxX) / 2, (top + lastRow) / 2);
}

} // namespace

void TViewerE2eTest::SetUp() {
    std::string missing;
    for (const std::string& program : NeededPrograms)
        if (!ProgramAvailable(program)) missing += ' ' + program;
    if (!missing.empty()) GTEST_SKIP() << "not installed:" << missing;
    // QTemporaryDir replaces the XXXXXX with random characters, so each test gets a fresh folder.
    FWorkDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vornvnc-e2e-XXXXXX"));
    ASSERT_TRUE(FWorkDir->isValid()) << FWorkDir->errorString().toStdString();
}

void TViewerE2eTest::TearDown() {
    // The screenshot is taken while the session still exists; the resets below end it.
    if (HasFailure() && FSession) {
        const std::string screenshot = WorkPath("failure-screen.png");
        if (FSession->SaveScreenshot(screenshot)) std::printf("Screen at the end: %s\n", screenshot.c_str());
    }
    // The viewer is destroyed before the session whose display it runs on.
    FViewer.reset();
    FSession.reset();
    if (FWorkDir && HasFailure()) {
        // The screenshot, the images compared and the programs' logs stay for diagnosis.
        FWorkDir->setAutoRemove(false);
        std::printf("Work folder kept: %s\n", qPrintable(FWorkDir->path()));
    }
}

std::string TViewerE2eTest::WorkPath(const std::string& name) const {
    return FWorkDir->path().toStdString() + '/' + name;
}

bool TViewerE2eTest::WriteViewerSettings(const QByteArray& text) const {
    const QString folder = FWorkDir->path() + QStringLiteral("/config/VornVNC");
    if (!QDir().mkpath(folder)) return false;
    QFile ini(folder + QStringLiteral("/VornVNC.ini"));
    return ini.open(QIODevice::WriteOnly) && ini.write(text) == text.size();
}

void TViewerE2eTest::StartViewer(int scale, QSize screen, const std::vector<std::string>& arguments) {
    std::string why;
    // FMonitors is read here, so a test sets it before calling StartViewer.
    FSession = TXSession::Start(FWorkDir->path().toStdString(), screen, &why, FMonitors);
    if (!FSession) {
        ADD_FAILURE() << "the X desktop did not start: " << why;
        return;
    }
    FViewer = TViewerUnderTest::Start(*FSession, ViewerProgram, FWorkDir->path().toStdString(), scale, &why,
                                      arguments);
    if (!FViewer) ADD_FAILURE() << why;
}

void TViewerE2eTest::ExpectPanelArea(QRect area, const QImage& expected, const QString& what, int timeoutMs) {
    QImage shown;
    QString error;
    TComparison comparison;
    // The capture starts at the panel's origin and reaches the area's far corner. For example,
    // area (10, 20) of size 30×40 has right 39 and bottom 59, so 40×60 is captured and then cut
    // down to the area.
    const QSize captured(area.right() + 1, area.bottom() + 1);
    // The first updates take a while to arrive and be painted; the panel is complete once it matches.
    const bool matched = PollUntil(timeoutMs, [&] {
        const std::optional<QImage> panel = FViewer->CapturePanel(captured, &error);
        if (!panel) return false;
        shown = panel->copy(area);
        comparison = CompareTrueColour(shown, expected);
        // shown and comparison keep the last attempt, which the report after a timeout uses.
        return comparison.Equal();
    });
    if (matched) return;
    // shown is still null only when no capture ever succeeded.
    if (shown.isNull()) {
        ADD_FAILURE() << what.toStdString() << ": no capture of the panel: " << error.toStdString();
        return;
    }
    // Spaces in `what` become dashes in the names of the saved image files.
    SaveComparisonImages(FWorkDir->path(), QString(what).replace(u' ', u'-'), shown, expected, comparison);
    // qint64 makes the pixel count a 64-bit product.
    ADD_FAILURE() << what.toStdString() << ": " << comparison.differing << " of "
                  << qint64(expected.width()) * expected.height() << " pixels differ; first "
                  << comparison.firstDetail.toStdString() << "; images in " << FWorkDir->path().toStdString();
}

void TViewerE2eTest::ExpectPanelShows(const QImage& expected, const QString& what, int timeoutMs) {
    ExpectPanelArea(QRect(QPoint(0, 0), expected.size()), expected, what, timeoutMs);
}

void TViewerE2eTest::ExpectPanelFilled(QRect area, QRgb rgb, const QString& what, int timeoutMs) {
    QImage filled(area.size(), QImage::Format_RGBA8888);
    // QColor::fromRgb ignores the alpha of a QRgb, so the fill is opaque even for a value such as
    // 0x000020.
    filled.fill(QColor::fromRgb(rgb));
    ExpectPanelArea(area, filled, what, timeoutMs);
}

std::optional<QImage> TViewerE2eTest::WaitForBarOut(const QImage& withoutBar, int timeoutMs) {
    QImage previous;
    std::optional<QImage> settled;
    QString error;
    PollUntil(timeoutMs, [&] {
        const std::optional<QImage> window = FSession->CaptureWindow(FViewer->MainWindow(), &error);
        if (!window) return false;
        const QImage bar = window->copy(FViewer->FullScreenBarArea());
        if (bar.size() != withoutBar.size()) return false;
        // A row equal to the row without the bar means the bar has not reached it yet.
        bool everyRowCovered = true;
        for (int y = 0; y < bar.height() && everyRowCovered; ++y)
            everyRowCovered = std::memcmp(bar.constScanLine(y), withoutBar.constScanLine(y),
                                          size_t(bar.bytesPerLine())) != 0;
        // previous starts null, so the first capture can never settle; two identical captures in a
        // row mean the bar has stopped moving.
        if (everyRowCovered && bar == previous) settled = bar;
        previous = bar;
        return settled.has_value();
    });
    if (!settled) {
        ADD_FAILURE() << "the full-screen bar did not slide in and stay " << error.toStdString();
        // The last capture is kept for diagnosis.
        if (!previous.isNull()) previous.save(QString::fromStdString(WorkPath("bar-last-seen.png")));
    }
    return settled;
}

std::optional<std::string> TViewerE2eTest::CopyMessageText(const TWindowId& messageBox) {
    QString error;
    const std::optional<QImage> box = FSession->CaptureWindow(messageBox, &error);
    if (!box) {
        ADD_FAILURE() << "no capture of the message box: " << error.toStdString();
        return std::nullopt;
    }
    const std::optional<QPoint> line = TextLineCentre(*box);
    // A missing text line returns nothing without a failure; the caller's comparison reports it.
    if (!line) return std::nullopt;
    box->save(QString::fromStdString(WorkPath("message-box.png")));
    // The coordinates are relative to the message box window. Three clicks 80 ms apart select the
    // whole line.
    if (!FSession->XDoTool({"mousemove", "--window", messageBox, std::to_string(line->x()),
                            std::to_string(line->y()), "click", "--repeat", "3", "--delay", "80", "1"}))
        return std::nullopt;
    // The helper's standard output is the selected text; it runs with the session's Qt environment
    // and a 30-second timeout.
    const TRunResult selection = RunProcess({SelectionProgram}, {}, 30000, FSession->QtProgramEnv());
    if (selection.exitCode != 0 || selection.out.empty()) return std::nullopt;
    return selection.out;
}
