// The remote desktop scaled to fit an area of device pixels, keeping its aspect ratio.
//
// Each picture pixel is a fixed weighted sum of framebuffer pixels: an area average where the picture is
// smaller (every framebuffer pixel counts by how much of it the picture pixel covers), bilinear where it
// is larger. The weights depend only on the two sizes, so scaling any part of the picture again gives
// exactly the pixels that scaling the whole framebuffer gives: a changed rectangle needs only the
// picture pixels its pixels feed (PictureRectFed) to be scaled again, and no seam can show where
// rectangles meet.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <utility>
#include <vector>

// One axis of the scaling: which source pixels, with which weights, make each destination pixel.
class TScaleAxis {
  public:
    TScaleAxis() = default;
    TScaleAxis(int sourceLength, int destLength);

    int SourceLength() const { return iSource; }
    int DestLength() const { return iDest; }
    // Destination pixel d is the sum of TapSources()[k] weighted by TapWeights()[k] / 2^14, for k from
    // TapsBegin(d) up to TapsBegin(d + 1), an even number of taps; the weights add up to one.
    int TapsBegin(int d) const { return FTapsBegin[size_t(d)]; }
    const int* TapsBegins() const { return FTapsBegin.data(); }
    const int* TapSources() const { return FTapSource.data(); }
    const qint16* TapWeights() const { return FTapWeight.data(); }
    // The destination pixels [first, second) that any source pixel in [from, to) feeds.
    std::pair<int, int> DestRangeFed(int from, int to) const;
    // The source pixel shown at destination pixel d: the one under its centre. Any d, also outside
    // the destination (a drag past the picture's edge), gives the pixel on the same line outside.
    int SourcePixelAt(int d) const;
    // The destination pixel under the centre of source pixel s.
    int DestPixelAt(int s) const;

  private:
    // Appends the next destination pixel's taps (source pixel, weight; the weights in any unit).
    void AddTaps(const std::vector<std::pair<int, double>>& taps);

    int iSource = 0;
    int iDest = 0;
    std::vector<int> FTapsBegin;
    std::vector<int> FTapSource;
    std::vector<qint16> FTapWeight;
    // The lowest and highest source pixel of each destination pixel; both never decrease along the axis.
    std::vector<int> FLowest;
    std::vector<int> FHighest;
};

class TScaledView {
  public:
    TScaledView() = default;
    // A framebuffer of `frameBuffer` pixels fitted into an area of `area` device pixels: as large as
    // fits with its aspect ratio kept, centred, at least one pixel each way.
    TScaledView(QSize frameBuffer, QSize area);

    QSize FrameBufferSize() const { return QSize(FX.SourceLength(), FY.SourceLength()); }
    QSize AreaSize() const { return FAreaSize; }
    // Where the picture lies in the area (device pixels).
    QRect Picture() const { return FPicture; }
    bool IsEmpty() const { return FPicture.isEmpty(); }

    // The framebuffer pixel shown at this device pixel of the area.
    QPoint FrameBufferPixel(QPoint devicePixel) const;
    // The device pixel of the area under the centre of this framebuffer pixel.
    QPoint DevicePixel(QPoint frameBufferPixel) const;
    // The picture's pixels (in picture coordinates, 0,0 its top left) that framebuffer pixels in this
    // rectangle feed: the rectangle scaled and grown by the filter's reach.
    QRect PictureRectFed(const QRect& frameBufferRect) const;

    // Scales the framebuffer into `area` (picture coordinates) of `picture`, an image of the picture's
    // size in the framebuffer's 32-bit format. Works on rows, one band of picture rows at a time.
    void Scale(const QImage& frameBuffer, QImage& picture, const QRect& area) const;

  private:
    TScaleAxis FX, FY;
    QSize FAreaSize;
    QRect FPicture;
};
