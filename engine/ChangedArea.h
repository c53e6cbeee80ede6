// The part of the framebuffer written since it was last taken, so that the panel repaints what changed
// and nothing when nothing did.
//
// It keeps a few rectangles rather than a region: a frame of a real desktop touches a handful, a raw
// rectangle taken from the socket in pieces arrives as strips that join up again, and past a small
// number (a hostile server may send 65535 rectangles in one update) they collapse into the rectangle
// that bounds them all, so that recording a change never costs more than a few comparisons.
#pragma once

#include <QRect>
#include <QRegion>

#include <array>
#include <cstddef>

class TChangedArea {
  public:
    // Adds the part of r that lies inside bounds.
    void Add(const QRect& r, const QRect& bounds);
    // The area added since the last Take, and an empty area from now on.
    QRegion Take();
    bool IsEmpty() const { return iCount == 0; }

  private:
    static constexpr size_t MaxRects = 16;
    std::array<QRect, MaxRects> FRects;
    size_t iCount = 0;
    QRect FBounds;
};
