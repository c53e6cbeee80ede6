// The framebuffer: its picture, colour map, changed area, and the hand-over to whoever shows it.
#include "engine/FrameBuffer.h"

#include <QImageWriter>

#include <algorithm>
#include <cstring>

void TFrameBuffer::Allocate(int width, int height) {
    FColours[0] = 0xFF000000u;
    // The old picture goes first, so that a reconnect never holds two at once.
    FImage = QImage();
    FImage = QImage(width, height, QImage::Format_RGBA8888);
    FImage.fill(0);
    FChanged.Take();
    MarkChanged(0, 0, width, height);
}

bool TFrameBuffer::Resize(int width, int height) {
    // The pixels both sizes share are kept: a server may send the resize together with updates that
    // it drew after the change, and expects what it did not redraw to stay.
    QImage resized(width, height, QImage::Format_RGBA8888);
    if (resized.isNull()) return false;
    resized.fill(0);
    const int keptWidth = std::min(width, FImage.width());
    const int keptRows = std::min(height, FImage.height());
    for (int row = 0; row < keptRows; ++row)
        std::memcpy(resized.scanLine(row), FImage.constScanLine(row), size_t(keptWidth) * 4);
    FImage = std::move(resized);
    // Everything is shown afresh at the new size.
    FChanged.Take();
    MarkChanged(0, 0, width, height);
    return true;
}

void TFrameBuffer::SetColour(int index, quint32 rgb) {
    if (index >= 0 && index < ColourMapSize) FColours[size_t(index)] = 0xFF000000u | (rgb & 0x00FFFFFFu);
}

TPixelSurface TFrameBuffer::Surface() {
    return TPixelSurface::Of(FImage);
}

void TFrameBuffer::MarkChanged(int x, int y, int width, int height) {
    if (width > 0 && height > 0) FChanged.Add(QRect(x, y, width, height), FImage.rect());
}

void TFrameBuffer::PasteTrueColour(int x, int y, int width, int height, const uint8_t* data) {
    MarkChanged(x, y, width, height);
    FrameBufferOps::PasteTrueColour(Surface(), x, y, width, height, data);
}

void TFrameBuffer::PastePalette(int x, int y, int width, int height, const uint8_t* data) {
    MarkChanged(x, y, width, height);
    FrameBufferOps::PastePalette(Surface(), x, y, width, height, data, FColours.data());
}

void TFrameBuffer::Fill(int x, int y, int width, int height, quint32 colour) {
    MarkChanged(x, y, width, height);
    FrameBufferOps::Fill(Surface(), x, y, width, height, colour);
}

void TFrameBuffer::Copy(int x, int y, int width, int height, int srcX, int srcY) {
    MarkChanged(x, y, width, height);
    FrameBufferOps::Copy(Surface(), x, y, width, height, srcX, srcY);
}

void TFrameBuffer::Render() {
    // Only what was drawn since the last pass is handed on: redrawing the whole panel every pass costs
    // the window system a full-screen copy per pass even on an idle desktop. The observer gets the
    // (possibly empty) area every pass.
    const QRegion changed = FChanged.Take();
    if (FObserver) FObserver->FrameBufferChanged(changed);
}

bool TFrameBuffer::SavePng(QIODevice* device) const {
    if (!device || FImage.isNull()) return false;
    try {
        QImageWriter writer(device, "png");
        return writer.write(FImage);
    } catch (...) {
        return false;
    }
}
