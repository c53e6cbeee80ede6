// Comparing the engine's framebuffer with the server's own capture.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>

#include <array>
#include <cstdint>

struct TComparison {
    qint64 differing = 0; // pixels that break the rule
    QPoint firstDifference{-1, -1};
    QString firstDetail; // what differs at the first such pixel
    QImage mask;         // white where the rule is broken; null when nothing differs

    bool Equal() const { return differing == 0; }
};

// True colour: every pixel has the captured red, green and blue exactly, and alpha 255.
TComparison CompareTrueColour(const QImage& shown, const QImage& expected);

// Palette mode loses precision, so each shown pixel must be:
//  - opaque, and one of the colours of the colour map the server sent (entries 0 to 255);
//  - per channel, the map's level nearest to the captured value. Both servers tested quantise by
//    rounding, with rounding rules that differ at the exact midpoint between two levels, so a value
//    within one unit of a midpoint may take either neighbour.
// The levels of a channel are the distinct values it takes across the map.
TComparison ComparePalette(const QImage& shown, const QImage& expected, const std::array<quint32, 513>& map);

// The peak signal-to-noise ratio of `shown` against `expected` over red, green and blue, in dB (both
// the same size); infinity when they are equal.
double PeakSignalToNoise(const QImage& shown, const QImage& expected);

// How many distinct levels each channel has in the map (red, green, blue), for checking that the map
// is a real colour map and not a handful of colours that would make the rule above trivial.
std::array<int, 3> ColourMapLevels(const std::array<quint32, 513>& map);

// Writes <prefix>-shown.png, <prefix>-captured.png and <prefix>-differences.png into dir.
void SaveComparisonImages(const QString& dir, const QString& prefix, const QImage& shown,
                          const QImage& expected, const TComparison& comparison);
