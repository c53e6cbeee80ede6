#include "ui/ScaledView.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// floor(a / b) for b > 0, also for a numerator below zero.
qint64 FloorDiv(qint64 a, qint64 b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The sums are whole numbers: weights in units of 1 / 2^WeightBits, the rows scaled across kept with
// AcrossBits bits below the point (16 bits a channel), the picture rounded from them. Integer sums come
// out the same whatever part of the picture is scaled, and the processor's multiply-add of 16-bit pairs
// does two taps of four channels in one step.
constexpr int WeightBits = 14;
constexpr int AcrossBits = 6;
constexpr int AcrossShift = WeightBits - AcrossBits;
constexpr int DownShift = WeightBits + AcrossBits;

// A destination pixel that covers up to this many source pixels on an axis is their exact area average.
// One that covers more (a desktop shrunk about four times or more) is the mean of SampledTaps source
// pixels evenly spread over its span: a full repaint of a huge desktop then reads a bounded number of
// source rows per picture row. Reading them is what costs (a 16384 x 16384 framebuffer is 1 GiB), so
// the sample is small. Both even: taps go in pairs.
constexpr int MaxTaps = 4;
constexpr int SampledTaps = 2;

// Picture rows scaled per pass: their source rows, scaled across, stay in the cache while the rows
// down are summed from them.
constexpr int BandRows = 16;

// Two neighbouring 16-bit weights as the 32-bit pair the multiply-add takes (the first in the low half).
inline qint32 WeightPair(const qint16* weights) {
    qint32 pair;
    std::memcpy(&pair, weights, sizeof pair);
    return pair;
}

// One source row scaled across: for each of `columns` destination pixels, its taps (an even number)
// summed into four 16-bit channels.
void ScaleAcross(const quint32* source, quint16* out, const int* begins, const int* taps,
                 const qint16* weights, int columns) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(1 << (AcrossShift - 1));
    for (int x = 0; x < columns; ++x, out += 4) {
        __m128i sum = zero;
        for (int k = begins[x]; k < begins[x + 1]; k += 2) {
            // Channel by channel, the two taps side by side: c0 c1 of each channel as 16 bits.
            const __m128i pair = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(source[taps[k]])),
                                                   _mm_cvtsi32_si128(int(source[taps[k + 1]])));
            sum = _mm_add_epi32(
                sum, _mm_madd_epi16(_mm_unpacklo_epi8(pair, zero), _mm_set1_epi32(WeightPair(weights + k))));
        }
        const __m128i across = _mm_srli_epi32(_mm_add_epi32(sum, half), AcrossShift);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(across, across));
    }
#else
    for (int x = 0; x < columns; ++x, out += 4) {
        std::array<qint32, 4> sum{};
        for (int k = begins[x]; k < begins[x + 1]; ++k)
            for (int c = 0; c < 4; ++c)
                sum[size_t(c)] += qint32(source[taps[k]] >> (8 * c) & 0xFF) * weights[k];
        for (int c = 0; c < 4; ++c)
            out[c] = quint16((sum[size_t(c)] + (1 << (AcrossShift - 1))) >> AcrossShift);
    }
#endif
}

// One picture row summed down from rows scaled across: `taps` (an even number) rows and weights.
void ScaleDown(const quint16* const* rows, const qint16* weights, int taps, quint32* out, int columns) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(1 << (DownShift - 1));
    int x = 0;
    // Two pixels (eight channels) a step.
    for (; x + 2 <= columns; x += 2) {
        __m128i first = zero, second = zero;
        for (int t = 0; t < taps; t += 2) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + 4 * x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + 4 * x));
            const __m128i w = _mm_set1_epi32(WeightPair(weights + t));
            first = _mm_add_epi32(first, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
            second = _mm_add_epi32(second, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
        }
        first = _mm_srli_epi32(_mm_add_epi32(first, half), DownShift);
        second = _mm_srli_epi32(_mm_add_epi32(second, half), DownShift);
        const __m128i words = _mm_packs_epi32(first, second);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
    for (; x < columns; ++x) {
        __m128i sum = zero;
        for (int t = 0; t < taps; t += 2) {
            const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[t] + 4 * x));
            const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[t + 1] + 4 * x));
            sum = _mm_add_epi32(
                sum, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), _mm_set1_epi32(WeightPair(weights + t))));
        }
        sum = _mm_srli_epi32(_mm_add_epi32(sum, half), DownShift);
        const __m128i words = _mm_packs_epi32(sum, sum);
        out[x] = quint32(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    }
#else
    for (int x = 0; x < columns; ++x) {
        quint32 pixel = 0;
        for (int c = 0; c < 4; ++c) {
            qint32 sum = 0;
            for (int t = 0; t < taps; ++t)
                sum += qint32(rows[t][4 * x + c]) * weights[t];
            pixel |= quint32(std::min((sum + (1 << (DownShift - 1))) >> DownShift, 255)) << (8 * c);
        }
        out[x] = pixel;
    }
#endif
}

} // namespace

// ---- One axis ---------------------------------------------------------------------------------------

TScaleAxis::TScaleAxis(int sourceLength, int destLength) : iSource(sourceLength), iDest(destLength) {
    if (sourceLength <= 0 || destLength <= 0) {
        iSource = iDest = 0;
        return;
    }
    FTapsBegin.reserve(size_t(destLength) + 1);
    FLowest.reserve(size_t(destLength));
    FHighest.reserve(size_t(destLength));
    // Source pixels per destination pixel.
    const double step = double(sourceLength) / destLength;
    std::vector<std::pair<int, double>> taps;
    for (int d = 0; d < destLength; ++d) {
        taps.clear();
        // Samples of a huge span may fall on one pixel twice: one tap with both weights.
        const auto add = [&taps](int source, double weight) {
            if (!taps.empty() && taps.back().first == source)
                taps.back().second += weight;
            else
                taps.emplace_back(source, weight);
        };
        if (step <= 1) {
            // Enlarged (or one to one): bilinear between the two source pixels around the centre.
            const double centre = (d + 0.5) * step - 0.5;
            const int left = int(std::floor(centre));
            const double right = centre - left;
            if (left < 0) {
                add(0, 1);
            } else if (left + 1 >= sourceLength) {
                add(sourceLength - 1, 1);
            } else {
                add(left, 1 - right);
                if (right > 0) add(left + 1, right);
            }
        } else {
            // Shrunk: the destination pixel covers source [from, to); each source pixel counts by the
            // part of it that lies inside.
            const double from = d * step, to = (d + 1) * step;
            const int first = int(from);
            const int last = std::min(int(std::ceil(to)), sourceLength) - 1;
            if (last - first + 1 > MaxTaps) {
                for (int k = 0; k < SampledTaps; ++k)
                    add(std::min(int(from + (k + 0.5) * step / SampledTaps), sourceLength - 1),
                        1.0 / SampledTaps);
            } else {
                for (int s = first; s <= last; ++s)
                    add(s, std::max(0.0, std::min<double>(s + 1, to) - std::max<double>(s, from)) / step);
            }
        }
        AddTaps(taps);
    }
    FTapsBegin.push_back(int(FTapSource.size()));
}

void TScaleAxis::AddTaps(const std::vector<std::pair<int, double>>& taps) {
    FTapsBegin.push_back(int(FTapSource.size()));
    // Whole weights that add up to exactly one, so that a flat colour stays exactly that colour: the
    // rounding's rest goes to the largest.
    constexpr int One = 1 << WeightBits;
    double total = 0;
    for (const auto& tap : taps)
        total += tap.second;
    int sum = 0;
    size_t largest = 0;
    const size_t begin = FTapWeight.size();
    for (size_t i = 0; i < taps.size(); ++i) {
        FTapSource.push_back(taps[i].first);
        FTapWeight.push_back(qint16(std::lround(taps[i].second / total * One)));
        sum += FTapWeight.back();
        if (taps[i].second > taps[largest].second) largest = i;
    }
    FTapWeight[begin + largest] = qint16(FTapWeight[begin + largest] + One - sum);
    // Taps go in pairs: an odd one out gets a partner of weight zero.
    if (taps.size() % 2) {
        FTapSource.push_back(taps.back().first);
        FTapWeight.push_back(0);
    }
    FLowest.push_back(taps.front().first);
    FHighest.push_back(taps.back().first);
}

std::pair<int, int> TScaleAxis::DestRangeFed(int from, int to) const {
    const auto first =
        std::partition_point(FHighest.begin(), FHighest.end(), [from](int s) { return s < from; });
    const auto last = std::partition_point(FLowest.begin(), FLowest.end(), [to](int s) { return s < to; });
    const int a = int(first - FHighest.begin()), b = int(last - FLowest.begin());
    return {a, std::max(a, b)};
}

int TScaleAxis::SourcePixelAt(int d) const {
    if (iDest == 0) return 0;
    return int(FloorDiv((2 * qint64(d) + 1) * iSource, 2 * qint64(iDest)));
}

int TScaleAxis::DestPixelAt(int s) const {
    if (iSource == 0) return 0;
    return int(FloorDiv((2 * qint64(s) + 1) * iDest, 2 * qint64(iSource)));
}

// ---- The view ---------------------------------------------------------------------------------------

TScaledView::TScaledView(QSize frameBuffer, QSize area) : FAreaSize(area) {
    if (frameBuffer.isEmpty() || area.isEmpty()) return;
    const qint64 fw = frameBuffer.width(), fh = frameBuffer.height();
    const qint64 aw = area.width(), ah = area.height();
    int width, height;
    // aw / fw <= ah / fh: the width limits the picture.
    if (aw * fh <= ah * fw) {
        width = int(aw);
        height = int(std::clamp<qint64>((2 * fh * aw + fw) / (2 * fw), 1, ah));
    } else {
        height = int(ah);
        width = int(std::clamp<qint64>((2 * fw * ah + fh) / (2 * fh), 1, aw));
    }
    FPicture = QRect(int(aw - width) / 2, int(ah - height) / 2, width, height);
    FX = TScaleAxis(frameBuffer.width(), width);
    FY = TScaleAxis(frameBuffer.height(), height);
}

QPoint TScaledView::FrameBufferPixel(QPoint devicePixel) const {
    const QPoint inPicture = devicePixel - FPicture.topLeft();
    return QPoint(FX.SourcePixelAt(inPicture.x()), FY.SourcePixelAt(inPicture.y()));
}

QPoint TScaledView::DevicePixel(QPoint frameBufferPixel) const {
    return QPoint(FX.DestPixelAt(frameBufferPixel.x()), FY.DestPixelAt(frameBufferPixel.y())) +
           FPicture.topLeft();
}

QRect TScaledView::PictureRectFed(const QRect& frameBufferRect) const {
    const QRect source = frameBufferRect & QRect(QPoint(0, 0), FrameBufferSize());
    if (source.isEmpty() || IsEmpty()) return QRect();
    const auto [left, right] = FX.DestRangeFed(source.left(), source.right() + 1);
    const auto [top, bottom] = FY.DestRangeFed(source.top(), source.bottom() + 1);
    return QRect(left, top, right - left, bottom - top);
}

void TScaledView::Scale(const QImage& frameBuffer, QImage& picture, const QRect& area) const {
    const QRect target = area & QRect(QPoint(0, 0), FPicture.size());
    if (target.isEmpty() || frameBuffer.size() != FrameBufferSize() || picture.size() != FPicture.size())
        return;
    const int columns = target.width();
    std::vector<int> sourceRows;
    // The band's source rows scaled across: row r's pixel x at (r * columns + x) * 4.
    std::vector<quint16> across;
    std::vector<const quint16*> rows;
    // bits() once, before the loop: the picture must not detach while rows are written.
    uchar* const pictureBits = picture.bits();
    for (int top = target.top(); top <= target.bottom(); top += BandRows) {
        const int bottom = std::min(top + BandRows, target.bottom() + 1);
        sourceRows.assign(FY.TapSources() + FY.TapsBegin(top), FY.TapSources() + FY.TapsBegin(bottom));
        std::sort(sourceRows.begin(), sourceRows.end());
        sourceRows.erase(std::unique(sourceRows.begin(), sourceRows.end()), sourceRows.end());
        across.resize(sourceRows.size() * size_t(columns) * 4);
        for (size_t r = 0; r < sourceRows.size(); ++r)
            ScaleAcross(reinterpret_cast<const quint32*>(frameBuffer.constScanLine(sourceRows[r])),
                        across.data() + r * size_t(columns) * 4, FX.TapsBegins() + target.left(),
                        FX.TapSources(), FX.TapWeights(), columns);

        for (int y = top; y < bottom; ++y) {
            const int first = FY.TapsBegin(y), taps = FY.TapsBegin(y + 1) - first;
            rows.clear();
            for (int k = first; k < first + taps; ++k) {
                const auto found = std::lower_bound(sourceRows.begin(), sourceRows.end(), FY.TapSources()[k]);
                rows.push_back(across.data() + (found - sourceRows.begin()) * size_t(columns) * 4);
            }
            ScaleDown(rows.data(), FY.TapWeights() + first, taps,
                      reinterpret_cast<quint32*>(pictureBits + qsizetype(y) * picture.bytesPerLine()) +
                          target.left(),
                      columns);
        }
    }
}
