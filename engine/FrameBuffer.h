// The local copy of the remote framebuffer: the picture (QImage::Format_RGBA8888), the colour map of
// palette mode, and the area drawn since it was last shown. The engine owns one per connection's life;
// the decoders draw into it; whoever shows it observes it and reads Image().
//
// All of it lives on the thread that runs the update cycle (the window's thread); nothing is locked.
#pragma once

#include "engine/ChangedArea.h"
#include "engine/FrameBufferOps.h"

#include <QImage>
#include <QRegion>
#include <QSize>

#include <array>
#include <cstdint>

class QIODevice;

// Told of what to show: the area drawn since the last Render() (empty when nothing was drawn). Called
// on the thread that renders, once per pass.
class TFrameBufferObserver {
  public:
    virtual ~TFrameBufferObserver() = default;
    virtual void FrameBufferChanged(const QRegion& changed) = 0;
};

class TFrameBuffer {
  public:
    static constexpr int ColourMapSize = 513;

    const QImage& Image() const { return FImage; }
    int Width() const { return FImage.width(); }
    int Height() const { return FImage.height(); }
    QSize Size() const { return FImage.size(); }
    bool IsNull() const { return FImage.isNull(); }

    // A fresh black picture of this size, all of it marked changed, and colour-map entry 0 black. The
    // old picture is freed first, so that a reconnect never holds two at once.
    void Allocate(int width, int height);
    // The new size, keeping the pixels both sizes share; all of it marked changed. False, with the old
    // picture kept, when there is no memory for the new one.
    bool Resize(int width, int height);

    // Colour map of palette mode: entry 0 is black until the server sets it. Indices outside the map
    // are ignored; rgb is 0xRRGGBB.
    const std::array<quint32, ColourMapSize>& Colours() const { return FColours; }
    void SetColour(int index, quint32 rgb);

    // For the decoders: the pixels as a surface, and the area they wrote.
    TPixelSurface Surface();
    void MarkChanged(int x, int y, int width, int height);

    // Drawing that marks what it draws as changed; each clips to the picture. Wire pixels of four bytes
    // (B, G, R, X), colour-map indices of one byte, a framebuffer colour (bytes R, G, B, A), and a copy
    // inside the picture.
    void PasteTrueColour(int x, int y, int width, int height, const uint8_t* data);
    void PastePalette(int x, int y, int width, int height, const uint8_t* data);
    void Fill(int x, int y, int width, int height, quint32 colour);
    void Copy(int x, int y, int width, int height, int srcX, int srcY);
    bool HasChanges() const { return !FChanged.IsEmpty(); }
    QRegion TakeChanged() { return FChanged.Take(); }

    // Hands the observer the area drawn since the last call, then forgets it.
    void SetObserver(TFrameBufferObserver* observer) { FObserver = observer; }
    void Render();

    bool SavePng(QIODevice* device) const;

  private:
    QImage FImage;
    std::array<quint32, ColourMapSize> FColours{};
    TChangedArea FChanged;
    TFrameBufferObserver* FObserver = nullptr;
};
