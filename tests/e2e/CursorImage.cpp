// Writes the pointer shape that an X display shows now, as the X server composes it, to a PNG file and
// prints its size and hotspot: "W H XHOT YHOT". For tests that check which pointer a window shows.
//
//     e2e_cursor OUT.png        (DISPLAY names the display)
#include <QImage>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    int eventBase = 0, errorBase = 0;
    XFixesCursorImage* cursor =
        XFixesQueryExtension(display, &eventBase, &errorBase) ? XFixesGetCursorImage(display) : nullptr;
    if (!cursor) {
        std::fprintf(stderr, "the display tells no pointer image\n");
        XCloseDisplay(display);
        return 1;
    }
    // The pixels come as premultiplied ARGB in unsigned longs, one a pixel, whatever their width.
    QImage image(cursor->width, cursor->height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < cursor->height; ++y)
        for (int x = 0; x < cursor->width; ++x)
            image.setPixel(x, y, uint(cursor->pixels[y * cursor->width + x] & 0xFFFFFFFFu));
    const bool saved =
        image.convertToFormat(QImage::Format_ARGB32).save(QString::fromLocal8Bit(argv[1]), "png");
    std::printf("%d %d %d %d\n", cursor->width, cursor->height, cursor->xhot, cursor->yhot);
    XFree(cursor);
    XCloseDisplay(display);
    return saved ? 0 : 1;
}
