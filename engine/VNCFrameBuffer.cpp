// The framebuffer primitives, the colour map, the repaint request and the PNG export.
#include "engine/FrameBufferOps.h"
#include "engine/VNCProto.h"

#include <QImageWriter>
#include <QMetaObject>
#include <QObject>
#include <QRegion>

void TVNCProto::MarkChanged(int x, int y, int width, int height) {
    if (width > 0 && height > 0) FChanged.Add(QRect(x, y, width, height), FFrameBuf.rect());
}

void TVNCProto::PasteRectToDIBits(int x, int y, int width, int height, const uint8_t* data) {
    MarkChanged(x, y, width, height);
    FrameBufferOps::PasteTrueColour(TPixelSurface::Of(FFrameBuf), x, y, width, height, data);
}

void TVNCProto::PasteRectToDIBits256(int x, int y, int width, int height, const uint8_t* data) {
    MarkChanged(x, y, width, height);
    FrameBufferOps::PastePalette(TPixelSurface::Of(FFrameBuf), x, y, width, height, data,
                                 FFrameBufColors.data());
}

void TVNCProto::CopyDIBRect(int x, int y, int width, int height, int srcX, int srcY) {
    MarkChanged(x, y, width, height);
    FrameBufferOps::Copy(TPixelSurface::Of(FFrameBuf), x, y, width, height, srcX, srcY);
}

void TVNCProto::CopyDIBRect256(int x, int y, int width, int height, int srcX, int srcY) {
    CopyDIBRect(x, y, width, height, srcX, srcY);
}

void TVNCProto::FillDIBRectTrueColor(int x, int y, int width, int height, quint32 pixel) {
    MarkChanged(x, y, width, height);
    FrameBufferOps::Fill(TPixelSurface::Of(FFrameBuf), x, y, width, height, WirePixelToColour(pixel));
}

void TVNCProto::FillDIBRect256(int x, int y, int width, int height, quint8 index) {
    MarkChanged(x, y, width, height);
    FrameBufferOps::Fill(TPixelSurface::Of(FFrameBuf), x, y, width, height, FFrameBufColors[index]);
}

void TVNCProto::SetPaletteEntry(int i, quint32 rgb) {
    if (i >= 0 && i < ColourMapSize) FFrameBufColors[size_t(i)] = 0xFF000000u | (rgb & 0x00FFFFFFu);
}

void TVNCProto::SetColourMapEntries(quint32 first, quint32 count, const uint8_t* entries) {
    FFrameBufColors[0] = 0xFF000000u;
    // Entries that would land past the end of the table are consumed and dropped.
    const quint32 stored =
        first >= quint32(ColourMapSize) ? 0 : std::min(count, quint32(ColourMapSize) - first);
    for (quint32 k = 0; k < stored; ++k) {
        const uint8_t* e = entries + 6 * k; // red, green, blue: 16 bits each, the top byte counts
        FFrameBufColors[first + k] = 0xFF000000u | quint32(e[4]) << 16 | quint32(e[2]) << 8 | e[0];
    }
}

bool TVNCProto::RenderFrameBuffer(QObject* TargetPanel) {
    // Only what was drawn since the last pass is repainted: redrawing the whole panel every pass costs
    // the window system a full-screen copy per pass even on an idle desktop. The panel is called by
    // name, so that the engine needs no widget code; it gets the (possibly empty) area every pass.
    const QRegion changed = TakeChangedRegion();
    if (TargetPanel)
        QMetaObject::invokeMethod(TargetPanel, "RepaintFrameBuffer", Qt::DirectConnection,
                                  Q_ARG(QRegion, changed));
    return true;
}

bool TVNCProto::SaveFrameBufToStream(QIODevice* ms) const {
    if (!ms || FFrameBuf.isNull()) return false;
    try {
        QImageWriter writer(ms, "png");
        return writer.write(FFrameBuf);
    } catch (...) {
        return false;
    }
}
