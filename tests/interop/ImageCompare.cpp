/*
 * Compares a decoded framebuffer with a server capture pixel by pixel. It reports how many pixels
 * break a rule, where the first one is, and a mask of all of them. Both comparisons share one walk
 * over the pixels in Compare and differ only in the rule they pass. The palette rule first
 * derives, from map entries 0 to 255, each channel's distinct levels and the distance from every
 * captured value to its nearest level.
 */
#include "tests/interop/ImageCompare.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace {

constexpr int PaletteEntries = 256;

quint8 Channel(quint32 colour, int channel) {
    // Channel 0 is red, 1 green, 2 blue and 3 alpha, matching the byte layout PixelAt builds.
    return quint8(colour >> (8 * channel));
}

bool Opaque(quint32 colour) {
    return colour >> 24 == 0xFF;
}

// Framebuffer and capture pixels as colour words: red in the low byte, alpha in the high one.
quint32 PixelAt(const QImage& image, int x, int y) {
    // Reads the four bytes of an RGBA8888 pixel in memory order, so the word is the same on any
    // host byte order; Compare checks the format before calling this.
    const uchar* p = image.constScanLine(y) + 4 * x;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

QString ColourText(quint32 colour) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(Channel(colour, 0))
        .arg(Channel(colour, 1))
        .arg(Channel(colour, 2))
        .arg(Channel(colour, 3));
}

template <typename Rule> TComparison Compare(const QImage& shown, const QImage& expected, Rule brokenRule) {
    TComparison result;
    if (shown.size() != expected.size() || shown.format() != QImage::Format_RGBA8888 ||
        expected.format() != QImage::Format_RGBA8888) {
        // At least one, so that even an empty expected image makes Equal false.
        result.differing = qint64(std::max(1, expected.width() * expected.height()));
        result.firstDetail = QStringLiteral("images differ in size or format: %1x%2 against %3x%4")
                                 .arg(shown.width())
                                 .arg(shown.height())
                                 .arg(expected.width())
                                 .arg(expected.height());
        return result;
    }
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const quint32 s = PixelAt(shown, x, y), e = PixelAt(expected, x, y);
            if (!brokenRule(s, e)) continue;
            // The mask is made only on the first broken pixel, which keeps it null when the images
            // agree.
            if (result.differing++ == 0) {
                result.mask = QImage(expected.size(), QImage::Format_Grayscale8);
                result.mask.fill(0);
                result.firstDifference = QPoint(x, y);
                result.firstDetail = QStringLiteral("at (%1, %2) shown %3, captured %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(ColourText(s), ColourText(e));
            }
            result.mask.scanLine(y)[x] = 255;
        }
    return result;
}

std::array<std::vector<int>, 3> Levels(const std::array<quint32, 513>& map) {
    std::array<std::set<int>, 3> distinct;
    // Only opaque entries count, the same ones ComparePalette accepts as shown colours; the sets
    // sort and deduplicate, so red values 0, 255, 0 give the levels 0 and 255.
    for (int i = 0; i < PaletteEntries; ++i)
        if (Opaque(map[size_t(i)]))
            for (int c = 0; c < 3; ++c)
                distinct[size_t(c)].insert(Channel(map[size_t(i)], c));
    std::array<std::vector<int>, 3> levels;
    for (int c = 0; c < 3; ++c)
        levels[size_t(c)].assign(distinct[size_t(c)].begin(), distinct[size_t(c)].end());
    return levels;
}

} // namespace

TComparison CompareTrueColour(const QImage& shown, const QImage& expected) {
    // The captured alpha is forced to 255 before comparing, so the capture's alpha byte never
    // matters while the shown pixel must be exactly opaque.
    return Compare(shown, expected, [](quint32 s, quint32 e) { return s != (e | 0xFF000000u); });
}

TComparison ComparePalette(const QImage& shown, const QImage& expected, const std::array<quint32, 513>& map) {
    std::set<quint32> colours;
    for (int i = 0; i < PaletteEntries; ++i)
        if (Opaque(map[size_t(i)])) colours.insert(map[size_t(i)]);

    // For each channel and captured value: the distance to the nearest level of the map.
    const auto levels = Levels(map);
    std::array<std::array<int, 256>, 3> nearest{};
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            int best = 256;
            for (int level : levels[size_t(c)])
                best = std::min(best, std::abs(level - v));
            nearest[size_t(c)][size_t(v)] = best;
        }

    return Compare(shown, expected, [&](quint32 s, quint32 e) {
        // A pixel that is not one of the map's opaque colours breaks the rule before any channel
        // is looked at.
        if (!Opaque(s) || !colours.count(s)) return true;
        for (int c = 0; c < 3; ++c) {
            const int captured = Channel(e, c);
            // With levels 0, 85, 170 and 255 and a captured 43, the nearest distance is 42, so
            // shown 0 (off by 43) and shown 85 (off by 42) both pass; at 40 the distance is 40,
            // and only 0 passes, since 85 is off by 45.
            if (std::abs(Channel(s, c) - captured) > nearest[size_t(c)][size_t(captured)] + 1) return true;
        }
        return false;
    });
}

std::array<int, 3> ColourMapLevels(const std::array<quint32, 513>& map) {
    const auto levels = Levels(map);
    return {int(levels[0].size()), int(levels[1].size()), int(levels[2].size())};
}

void SaveComparisonImages(const QString& dir, const QString& prefix, const QImage& shown,
                          const QImage& expected, const TComparison& comparison) {
    // Missing parent folders are created; the mask file is skipped when nothing differed.
    QDir().mkpath(dir);
    shown.save(dir + u'/' + prefix + QStringLiteral("-shown.png"));
    expected.save(dir + u'/' + prefix + QStringLiteral("-captured.png"));
    if (!comparison.mask.isNull())
        comparison.mask.save(dir + u'/' + prefix + QStringLiteral("-differences.png"));
}

double PeakSignalToNoise(const QImage& shown, const QImage& expected) {
    // Both images are converted to RGB32, so alpha plays no part; b is read with a's size, so the
    // images must be the same size.
    const QImage a = shown.convertToFormat(QImage::Format_RGB32);
    const QImage b = expected.convertToFormat(QImage::Format_RGB32);
    double squares = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int dr = qRed(rowA[x]) - qRed(rowB[x]), dg = qGreen(rowA[x]) - qGreen(rowB[x]),
                      db = qBlue(rowA[x]) - qBlue(rowB[x]);
            squares += dr * dr + dg * dg + db * db;
        }
    }
    if (squares == 0) return std::numeric_limits<double>::infinity();
    // The mean runs over three channels per pixel: if every channel is off by 1, the mean square
    // is 1 and the result is 10·log10(65025), about 48.1 dB.
    const double meanSquare = squares / (3.0 * a.width() * a.height());
    return 10 * std::log10(255.0 * 255.0 / meanSquare);
}
