// A connection listener that records what the engine told it, for tests that check the engine's events.
//
//     TRecordingListener heard;
//     vnc.SetListener(&heard);
//     ...
//     EXPECT_EQ(heard.bells, 1);
#pragma once

#include "engine/ConnectionListener.h"

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

struct TRecordingListener : TConnectionListener {
    QStringList steps;
    std::vector<QString> clipboard;
    int bells = 0;
    std::vector<QImage> shapes; // pointer shapes and their hotspots
    std::vector<QPoint> hotspots;
    std::vector<QSize> sizes;
    std::vector<QString> names;
    int screensListed = 0;
    std::vector<int> refusals;
    std::vector<bool> continuous;
    std::vector<int> roundTrips;
    int inputBuffered = 0;
    int clipboardAnnouncements = 0;
    int traffic = 0;
    // Bells and clipboard texts in the order they came ("bell", "clipboard <text>").
    std::vector<std::string> order;
    // Runs at each bell, after it is recorded: a test makes the platform's beep fail with it.
    std::function<void()> onBell;

    void HandshakeStep(const QString& step) override { steps << step; }
    void ClipboardText(const QString& text) override {
        clipboard.push_back(text);
        order.push_back("clipboard " + text.toStdString());
    }
    void Bell() override {
        ++bells;
        order.push_back("bell");
        if (onBell) onBell();
    }
    void CursorShape(const QImage& shape, QPoint hotspot) override {
        shapes.push_back(shape);
        hotspots.push_back(hotspot);
    }
    void DesktopResized(QSize size) override { sizes.push_back(size); }
    void DesktopRenamed(const QString& name) override { names.push_back(name); }
    void DesktopScreensListed() override { ++screensListed; }
    void DesktopSizeRefused(int status) override { refusals.push_back(status); }
    void ContinuousUpdatesChanged(bool active) override { continuous.push_back(active); }
    void RoundTripMeasured(int milliseconds) override { roundTrips.push_back(milliseconds); }
    void InputBuffered() override { ++inputBuffered; }
    void ExtendedClipboardAnnounced() override { ++clipboardAnnouncements; }
    void Traffic() override { ++traffic; }
};
