// The fixture of the end-to-end tests: a work folder per test, an X desktop of its own and the viewer
// on it. A failing test leaves a screenshot of the whole screen and the logs in its work folder.
#pragma once

#include "tests/e2e/ViewerUnderTest.h"
#include "tests/e2e/XSession.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Paths of the programs the tests run, from the build.
extern const char* const ViewerProgram;
extern const char* const SelectionProgram;
extern const char* const PictureProgram;

class TViewerE2eTest : public ::testing::Test {
  protected:
    // Skips the test when a program it needs is not installed.
    void SetUp() override;
    void TearDown() override;

    // Starts the desktop and the viewer on it, with these command-line arguments. Fails the test when
    // either does not start; FViewer stays null then, and the caller returns.
    void StartViewer(int scale = 1, QSize screen = QSize(1280, 1024),
                     const std::vector<std::string>& arguments = {});

    // Captures the panel until its top-left `expected.size()` pixels equal `expected`, for at most
    // timeoutMs; reports a mismatch with the images saved in the work folder.
    void ExpectPanelShows(const QImage& expected, const QString& what, int timeoutMs = 20000);
    // Captures the panel until every pixel of `area` (panel pixels) has the colour `rgb`.
    void ExpectPanelFilled(QRect area, QRgb rgb, const QString& what, int timeoutMs = 20000);
    // Captures the panel until its `area` equals `expected`.
    void ExpectPanelArea(QRect area, const QImage& expected, const QString& what, int timeoutMs);

    // Waits until the full-screen bar has slid in all the way and stays there: every row of its place
    // differs from `withoutBar` (what the window shows there without the bar), and two captures in a
    // row agree. Returns that capture; reports a failure after timeoutMs.
    std::optional<QImage> WaitForBarOut(const QImage& withoutBar, int timeoutMs);

    // The message of a message box as a person copies it: a triple click on its line of text selects
    // the line, which becomes the X primary selection. Nothing when no text line is found.
    std::optional<std::string> CopyMessageText(const TWindowId& messageBox);

    std::string WorkPath(const std::string& name) const;
    // Writes the settings file the viewer reads at start (its settings folder is in the work folder);
    // false when it cannot be written.
    bool WriteViewerSettings(const QByteArray& text) const;

    // When set before StartViewer, the screen is split into these monitors.
    std::vector<QRect> FMonitors;
    std::unique_ptr<QTemporaryDir> FWorkDir;
    std::unique_ptr<TXSession> FSession;
    std::unique_ptr<TViewerUnderTest> FViewer;
};
