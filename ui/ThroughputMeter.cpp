/*
 * Formats the throughput meter's figures: byte rates scaled to B, KB or MB with precision chosen
 * by size, counter readings turned into per-tick amounts, and the frame count with its push-mode
 * note.
 */
#include "ui/ThroughputMeter.h"

#include <QLocale>

namespace {
constexpr qint32 KiB = 1024;
constexpr qint32 MiB = 1024 * 1024;
// From here on kilobytes are shown whole: the first decimal stops carrying information.
constexpr qint32 WholeKiBFrom = 60 * KiB;
} // namespace

QString GetBPSText(qint32 bytesPerSecond) {
    const QLocale locale = QLocale::system();
    if (bytesPerSecond < KiB) return QString::number(bytesPerSecond) + QStringLiteral(" B/s");
    // For example, 5,000 B/s is 4.88 KiB and shows as 4.9 KB/s; 70,000 B/s skips this case and
    // shows 68 KB/s, cut down by integer division.
    if (bytesPerSecond < WholeKiBFrom)
        return locale.toString(double(bytesPerSecond) / KiB, 'f', 1) + QStringLiteral(" KB/s");
    if (bytesPerSecond < MiB) return QString::number(bytesPerSecond / KiB) + QStringLiteral(" KB/s");
    return locale.toString(double(bytesPerSecond) / MiB, 'f', 2) + QStringLiteral(" MB/s");
}

qint32 CounterDelta(qint64 current, qint64 previous) {
    // A counter that went backwards counted only its current value since restarting: 300 after
    // 5,000 gives 300.
    return qint32(current < previous ? current : current - previous);
}

QString FrameRateText(qint32 framesPerSecond, bool bContinuous, int roundTripMS) {
    const QString rate = QString::number(framesPerSecond) + QStringLiteral(" FPS");
    if (!bContinuous) return rate;
    if (roundTripMS < 0) return rate + QStringLiteral(" (continuous)");
    return rate + QStringLiteral(" (continuous, %1 ms round trip)").arg(roundTripMS);
}
