/*
 * Draws a repeatable benchmark desktop on an X display from a background thread, and reads it back
 * from screen captures. The constructor starts a thread that runs run. run opens the display,
 * paints the root window teal, and lays out three things: a paper-white text window on the left, a
 * moving box in a lane on the right, and an optional video band under the text. It then calls
 * Scene::tick at a fixed rate until the destructor sets stopping. Each tick scrolls the text by
 * copying it, draws one new line, moves the box, handles queued exposures, redraws the band and
 * ends with the tick-number marker. findDesktop and readMarker are static and work only on capture
 * pixels.
 */
#include "bench/link/LinkDesktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vornbench {

namespace {

// Gap between the screen edges, the text window, the band and the box lane; findDesktop's probes
// are placed relative to it, so changing it moves them too.
constexpr int kMargin = 16;
// The box's size in pixels; the vertical bounce range is the screen height less this height and
// two margins.
constexpr int kBoxWidth = 360, kBoxHeight = 240;
// Pixels the box moves per tick, horizontally and vertically.
constexpr int kBoxStepX = 3, kBoxStepY = 4;
// The moving window's lane on the right: its width and the window's to and fro within it.
constexpr int kBoxTravelX = 120;
// With the values here, 360 + 120 + 16 = 496 pixels are taken off the right of the screen.
constexpr int kLaneWidth = kBoxWidth + kBoxTravelX + kMargin;

// run sets the root background from this value and findDesktop looks for it, so the two stay in
// step.
constexpr uint32_t kBackground = 0x008080; // teal: unlike any viewer's toolbars and menus
// Fills the text window and the marker's set bits.
constexpr uint32_t kPaper = 0xFFFFFF;

// Whether two colours are alike, allowing for lossy compression.
bool alike(uint32_t a, uint32_t b) {
    // Compares the low three bytes in turn and ignores the top one: 0x008080 against 0x10707F
    // differs by 1, 16 and 16, all within 32, so they are alike.
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 32) return false;
    return true;
}

// Everything left of the box lane, less a margin on each side: on a 1920-wide screen, 1920 - 32 -
// 496 = 1392.
int textWidth(int screenWidth) {
    return screenWidth - 2 * kMargin - kLaneWidth;
}
// Whole lines between the margins once the band and its margin are taken off: a height of 1080,
// 13-pixel lines and a 200-pixel band give (1080 - 32 - 216) / 13 = 64 rows.
int textRows(int screenHeight, int lineHeight, int videoHeight) {
    return (screenHeight - 2 * kMargin - (videoHeight > 0 ? videoHeight + kMargin : 0)) / lineHeight;
}

// The video band's picture, one period wide: it pans by kVideoStep pixels a tick and wraps around.
constexpr int kVideoPeriod = 1024, kVideoStep = 6;

// Built once, row-major, kVideoPeriod pixels per row as 0xRRGGBB; drawVideo then only copies a
// shifted window out of it each tick.
std::vector<uint32_t> videoPicture(int height) {
    std::vector<uint32_t> picture(size_t(kVideoPeriod) * size_t(height));
    // A fixed seed gives the same grain on every run; the state carries on from pixel to pixel and
    // row to row.
    uint32_t grain = 2463534242u;
    // Radians per pixel, so x * kTurn * 3 completes three whole sine cycles across one period.
    constexpr double kTurn = 2 * 3.14159265358979 / kVideoPeriod;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < kVideoPeriod; ++x) {
            // Shapes that repeat exactly once a period, so that the wrap shows no seam.
            const double sky = 0.5 + 0.5 * std::sin(x * kTurn * 3 + y * 0.02);
            const double hills = 0.5 + 0.5 * std::sin(x * kTurn * 7 + std::sin(y * 0.05) * 2);
            // Advances the shift-and-xor generator by one step for each pixel.
            grain ^= grain << 13;
            grain ^= grain >> 17;
            grain ^= grain << 5;
            // Noise from -12 to 12, since grain % 25 is 0 to 24.
            const int noise = int(grain % 25) - 12;
            // Scales 0..1 to 0..255, adds the noise and clamps: 0.5 with noise -12 gives 127 - 12
            // = 115, and 1.2 gives 306, clamped to 255.
            const auto channel = [noise](double v) {
                return uint32_t(std::clamp(int(v * 255) + noise, 0, 255));
            };
            // 0 at the top and nearing 1 at the bottom: red and blue fade down the band while the
            // hills' green grows.
            const double shade = double(y) / height;
            picture[size_t(y) * kVideoPeriod + size_t(x)] =
                channel(0.9 * sky * (1 - shade) + 0.3 * hills) << 16 |
                channel(0.4 + 0.5 * hills * shade) << 8 | channel(0.8 * (1 - shade) + 0.2 * sky);
        }
    return picture;
}

// The text of line n, the same on every run: a line number and words picked by a small generator.
std::string lineText(uint64_t n) {
    static constexpr std::array<const char*, 16> words{
        "connect", "frame",  "update", "request", "pixel",  "buffer", "rectangle", "encoding",
        "tile",    "stream", "server", "viewer",  "scroll", "window", "palette",   "gradient"};
    // The seed depends only on n, so a row redrawn after an exposure shows the same text as the
    // copied rows around it.
    uint32_t state = uint32_t(n) * 2654435761u + 12345u;
    char number[16];
    // Seven zero-padded digits and two spaces: n = 42 gives "0000042  ".
    std::snprintf(number, sizeof number, "%07llu  ", static_cast<unsigned long long>(n));
    std::string text = number;
    // From 4 to 16 words: n = 42 gives 42 % 13 = 3, so 7 words.
    const int count = 4 + int(n % 13);
    for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        // Upper bits pick the word; middle bits then add a "(); " in about one case in five.
        text += words[(state >> 16) % words.size()];
        text += (state >> 8) % 5 == 0 ? "(); " : " ";
    }
    return text;
}

// A position that goes back and forth between 0 and `range`, `step` pixels a tick.
int bounce(uint64_t tick, int step, int range) {
    // A screen too short for the box's travel keeps it at 0.
    if (range <= 0) return 0;
    // The position runs up over the first half of a 2 * range cycle and down over the second: step
    // 3, range 120, tick 50 gives 150 % 240 = 150, so 240 - 150 = 90.
    const uint64_t p = (tick * uint64_t(step)) % uint64_t(2 * range);
    return int(p < uint64_t(range) ? p : uint64_t(2 * range) - p);
}

// The drawing thread's X state; it lives on run's stack and only that thread uses it.
struct Scene {
    Display* dpy = nullptr;
    Window text = 0, box = 0;
    GC gc = nullptr;
    XFontStruct* font = nullptr;
    int textWidth = 0, textHeight = 0, lineHeight = 0, rows = 0;
    // tick raises it by one, and row r always shows line firstLine + r.
    uint64_t firstLine = 0; // the line shown at the top of the text window
    int videoX = 0, videoY = 0, videoWidth = 0, videoHeight = 0;
    std::vector<uint32_t> video; // one period of the band's picture
    // Text colours cycled by line number; inks[0] also draws the marker's clear bits.
    std::array<unsigned long, 4> inks{};
    unsigned long paper = 0, boxFace = 0, boxTitle = 0;

    // Allocates the named colour in the default colormap and returns the pixel value the server
    // gives for it.
    unsigned long colour(const char* name) {
        XColor c, exact;
        XAllocNamedColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), name, &c, &exact);
        return c.pixel;
    }

    // Formats the value as "#RRGGBB": 0x008080 becomes "#008080", seven characters and the
    // terminator in eight bytes.
    unsigned long rgb(uint32_t value) {
        char name[8];
        std::snprintf(name, sizeof name, "#%06X", value);
        return colour(name);
    }

    // Draws the text window's rows from `fromRow` to `toRow` (exclusive) from the text they hold now.
    void drawRows(int fromRow, int toRow) {
        // Clamped to the existing rows, so an exposure rectangle that reaches past the text draws
        // only real rows.
        for (int row = std::max(0, fromRow); row < std::min(rows, toRow); ++row) {
            const uint64_t n = firstLine + uint64_t(row);
            // The row is filled with paper first because XDrawString draws only the glyphs, and
            // the old text would show through.
            XSetForeground(dpy, gc, paper);
            XFillRectangle(dpy, text, gc, 0, row * lineHeight, unsigned(textWidth), unsigned(lineHeight));
            // The ink follows the line number, not the row, so a line keeps its colour as it
            // scrolls up.
            XSetForeground(dpy, gc, inks[n % inks.size()]);
            const std::string s = lineText(n);
            // Baseline at the row's top plus the ascent, 4 pixels in, which leaves the blank paper
            // columns that findDesktop probes.
            XDrawString(dpy, text, gc, 4, row * lineHeight + font->ascent, s.c_str(), int(s.size()));
        }
    }

    // Repaints the whole box: face, a title bar lineHeight + 8 high, the title and eight bars of
    // width 40 + (i * 37) % 280 (i = 3 gives 151).
    void drawBox() {
        XSetForeground(dpy, gc, boxFace);
        XFillRectangle(dpy, box, gc, 0, 0, kBoxWidth, kBoxHeight);
        XSetForeground(dpy, gc, boxTitle);
        XFillRectangle(dpy, box, gc, 0, 0, kBoxWidth, unsigned(lineHeight + 8));
        XSetForeground(dpy, gc, paper);
        const std::string title = "Moving window";
        XDrawString(dpy, box, gc, 8, 4 + font->ascent, title.c_str(), int(title.size()));
        for (int i = 0; i < 8; ++i) {
            XSetForeground(dpy, gc, inks[size_t(i) % inks.size()]);
            XFillRectangle(dpy, box, gc, 16, 40 + i * 22, unsigned(40 + (i * 37) % 280), 12);
        }
    }

    // Redraws what the X server could not keep: uncovered parts and the parts a scroll could not copy.
    // The band's picture panned to tick n, drawn on the background.
    void drawVideo(Window root, uint64_t n) {
        // No band when run was given a height of 0.
        if (videoHeight <= 0) return;
        // Depth 24 at 32 bits a pixel; the data is allocated after creation so that its size
        // follows the image's own bytes_per_line, and XDestroyImage releases it with the image.
        XImage* image = XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 24, ZPixmap, 0, nullptr,
                                     unsigned(videoWidth), unsigned(videoHeight), 32, 0);
        if (!image) return;
        image->data = static_cast<char*>(std::malloc(size_t(image->bytes_per_line) * size_t(videoHeight)));
        // Tick 200 gives 1200 % 1024 = 176, so column x shows source column (x + 176) % 1024 and
        // wraps to the start.
        const int shift = int((n * kVideoStep) % kVideoPeriod);
        for (int y = 0; y < videoHeight; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(image->data + size_t(y) * size_t(image->bytes_per_line));
            const uint32_t* source = video.data() + size_t(y) * kVideoPeriod;
            for (int x = 0; x < videoWidth; ++x)
                row[x] = source[(x + shift) % kVideoPeriod];
        }
        // Drawn straight on the root window, with new pixels every tick.
        XPutImage(dpy, root, gc, image, 0, 0, videoX, videoY, unsigned(videoWidth), unsigned(videoHeight));
        XDestroyImage(image);
    }

    // The tick's number, last, so that a viewer that shows it has the tick's other changes too.
    void drawMarker(Window root, uint64_t n) {
        // Bit 0 is the leftmost block, paper when set and inks[0] when clear: tick 5 lights blocks
        // 0 and 2. Only the low eight bits show, so tick 256 shows as 0.
        for (int bit = 0; bit < LinkDesktop::kMarkerBits; ++bit) {
            XSetForeground(dpy, gc, (n >> bit) & 1 ? paper : inks[0]);
            XFillRectangle(dpy, root, gc, LinkDesktop::kMarkerX + bit * LinkDesktop::kMarkerBlock,
                           LinkDesktop::kMarkerY, LinkDesktop::kMarkerBlock, LinkDesktop::kMarkerBlock);
        }
    }

    // Drains the event queue without blocking. An exposure of the box redraws all of it. Expose on
    // the text and the GraphicsExpose events from the scroll's copy redraw every row the rectangle
    // touches.
    void handleEvents() {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == Expose && e.xexpose.window == box) {
                drawBox();
            } else if (e.type == Expose || e.type == GraphicsExpose) {
                const int y = e.type == Expose ? e.xexpose.y : e.xgraphicsexpose.y;
                const int h = e.type == Expose ? e.xexpose.height : e.xgraphicsexpose.height;
                // Rows are rounded outward: y 20, height 10 and 13-pixel lines give rows 1 up to
                // (30 + 12) / 13 = 3, so rows 1 and 2.
                drawRows(y / lineHeight, (y + h + lineHeight - 1) / lineHeight);
            }
        }
    }

    // One tick: the text goes up a line, a new line comes in at the bottom, the box moves.
    void tick(Window root, uint64_t n, int screenWidth, int screenHeight) {
        // Raised before drawing, so the bottom row gets the new line.
        ++firstLine;
        // Moves rows 1 onward up a line; parts that could not be copied come back as
        // GraphicsExpose events, because the GC asks for them.
        XCopyArea(dpy, text, text, gc, 0, lineHeight, unsigned(textWidth), unsigned((rows - 1) * lineHeight),
                  0, 0);
        drawRows(rows - 1, rows);
        // x stays in the lane, 0 to 120 pixels from its left edge; y stays between the top margin
        // and a margin above the screen's bottom.
        XMoveWindow(dpy, box, screenWidth - kLaneWidth + bounce(n, kBoxStepX, kBoxTravelX),
                    kMargin + bounce(n, kBoxStepY, screenHeight - 2 * kMargin - kBoxHeight));
        // Handles the exposures queued so far, before the band and the marker are drawn.
        handleEvents();
        drawVideo(root, n);
        drawMarker(root, n);
        // Sends the tick's requests as one batch, without waiting for replies.
        XFlush(dpy);
    }
};

} // namespace

// The thread starts at once. An exception from run is stored in failure before failed is set, so
// problem reads failure only after it has been written; the thread then ends.
LinkDesktop::LinkDesktop(const std::string& display, int ticksPerSecond, int videoHeight) {
    drawer = std::thread([this, display, ticksPerSecond, videoHeight] {
        try {
            run(display, ticksPerSecond, videoHeight);
        } catch (const std::exception& e) {
            failure = e.what();
            failed = true;
        }
    });
}

// run checks stopping once per tick, so the join waits up to one period; if run ended by an
// exception, the join returns at once.
LinkDesktop::~LinkDesktop() {
    stopping = true;
    drawer.join();
}

// Tries every corner that leaves room for the desktop, row by row, and returns the first one where
// all the probes match; a capture whose size does not fit the dimensions gives nothing.
std::optional<LinkDesktop::Point> LinkDesktop::findDesktop(const std::vector<uint32_t>& screen,
                                                           int screenWidth, int screenHeight,
                                                           int desktopWidth, int desktopHeight) {
    if (screen.size() != size_t(screenWidth) * size_t(screenHeight)) return std::nullopt;
    // The top margin right of the marker, the text window's top-left corner at (kMargin, kMargin) and its
    // left edge further down: background outside, paper inside (its first columns are blank paper, left of
    // the text).
    struct Probe {
        int x, y;
        uint32_t colour;
    };
    // Offsets from the candidate corner. The marker spans x 16 to 112, so the probes at x 200 and
    // 400 fall in bare margin.
    static constexpr std::array<Probe, 10> probes{{{kMargin - 8, kMargin - 8, kBackground},
                                                   {200, kMargin / 2, kBackground},
                                                   {400, kMargin / 2, kBackground},
                                                   {kMargin + 2, kMargin - 1, kBackground},
                                                   {kMargin + 2, kMargin, kPaper},
                                                   {kMargin - 1, kMargin + 100, kBackground},
                                                   {kMargin, kMargin + 100, kPaper},
                                                   {kMargin - 1, kMargin + 250, kBackground},
                                                   {kMargin + 1, kMargin + 250, kPaper},
                                                   {kMargin + 3, kMargin + 50, kPaper}}};
    // The probes reach x 400 and y kMargin + 250 from the corner, so they stay inside the capture
    // only for desktop sizes at least that large.
    for (int y = 0; y + desktopHeight <= screenHeight; ++y)
        for (int x = 0; x + desktopWidth <= screenWidth; ++x)
            if (std::all_of(probes.begin(), probes.end(), [&](const Probe& p) {
                    return alike(screen[size_t(y + p.y) * size_t(screenWidth) + size_t(x + p.x)], p.colour);
                }))
                return Point{x, y};
    return std::nullopt;
}

// Expects the marker area alone, 96 by 12 pixels, row-major, and gives -1 for any other size; the
// result is 0 to 255.
int LinkDesktop::readMarker(const std::vector<uint32_t>& marker) {
    if (marker.size() != size_t(kMarkerWidth) * kMarkerHeight) return -1;
    int value = 0;
    for (int bit = 0; bit < kMarkerBits; ++bit) {
        const uint32_t centre =
            marker[size_t(kMarkerBlock / 2) * kMarkerWidth + size_t(bit * kMarkerBlock + kMarkerBlock / 2)];
        // Samples each block's centre on the middle row and tests green only: paper has 0xFF there
        // and black has 0, and a compressed 0xF0F0F0 still reads as set.
        if (((centre >> 8) & 0xFF) > 128) value |= 1 << bit;
    }
    return value;
}

std::string LinkDesktop::problem() const {
    return failed ? failure : std::string();
}

// Runs on the drawer thread; any exception it throws goes to the constructor's catch.
void LinkDesktop::run(const std::string& display, int ticksPerSecond, int videoHeight) {
    Scene s;
    s.dpy = XOpenDisplay(display.c_str());
    if (!s.dpy) throw std::runtime_error("cannot open the server's display " + display);
    const int screen = DefaultScreen(s.dpy);
    const Window root = RootWindow(s.dpy, screen);
    const int width = DisplayWidth(s.dpy, screen), height = DisplayHeight(s.dpy, screen);
    // Line height is the font's ascent plus descent.
    s.font = XLoadQueryFont(s.dpy, "fixed");
    if (!s.font) throw std::runtime_error("the server has no font \"fixed\"");
    s.lineHeight = s.font->ascent + s.font->descent;
    s.paper = s.rgb(kPaper);
    s.inks = {s.colour("black"), s.colour("dark green"), s.colour("navy"), s.colour("dark red")};
    s.boxFace = s.colour("light grey");
    s.boxTitle = s.colour("steel blue");
    // With this background, the server repaints whatever the moving box uncovers in teal, matching
    // kBackground.
    XSetWindowBackground(s.dpy, root, s.rgb(kBackground));
    XClearWindow(s.dpy, root);

    s.textWidth = textWidth(width);
    s.rows = textRows(height, s.lineHeight, videoHeight);
    // An exact multiple of the line height, so the scroll copies whole rows.
    s.textHeight = s.rows * s.lineHeight;
    if (videoHeight > 0) {
        s.videoX = kMargin;
        s.videoY = kMargin + s.textHeight + kMargin;
        s.videoWidth = s.textWidth;
        // Clipped so the band ends at the screen's bottom.
        s.videoHeight = std::min(videoHeight, height - s.videoY);
        s.video = videoPicture(s.videoHeight);
    }
    XSetWindowAttributes a{};
    a.background_pixel = s.paper;
    // Override-redirect keeps a window manager from moving or decorating these windows.
    a.override_redirect = True;
    // Both windows get this mask, so handleEvents sees their exposures.
    a.event_mask = ExposureMask;
    s.text = XCreateWindow(s.dpy, root, kMargin, kMargin, unsigned(s.textWidth), unsigned(s.textHeight), 0,
                           CopyFromParent, InputOutput, CopyFromParent,
                           CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
    a.background_pixel = s.boxFace;
    // Created at the origin; the first tick moves it into its lane.
    s.box = XCreateWindow(s.dpy, root, 0, 0, kBoxWidth, kBoxHeight, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
    XGCValues g{};
    g.font = s.font->fid;
    // Makes XCopyArea report GraphicsExpose for areas it could not copy; the NoExpose events it
    // sends otherwise are ignored by handleEvents.
    g.graphics_exposures = True;
    s.gc = XCreateGC(s.dpy, s.text, GCFont | GCGraphicsExposures, &g);
    XMapWindow(s.dpy, s.text);
    XMapRaised(s.dpy, s.box);
    // Waits until the windows exist and are mapped before the first tick.
    XSync(s.dpy, False);

    // 30 ticks a second gives 33,333,333 ns.
    const auto period = std::chrono::nanoseconds(1'000'000'000 / ticksPerSecond);
    auto next = std::chrono::steady_clock::now();
    for (uint64_t n = 0; !stopping; ++n) {
        s.tick(root, n, width, height);
        // Counted only after the tick has been flushed to the server.
        ++tickCount;
        next += period;
        // A tick that came late is not made up for: the desktop moves at its rate or slower.
        next = std::max(next, std::chrono::steady_clock::now());
        std::this_thread::sleep_until(next);
    }
    // After the loop; closing the display also releases the windows.
    XFreeGC(s.dpy, s.gc);
    XFreeFont(s.dpy, s.font);
    XCloseDisplay(s.dpy);
}

} // namespace vornbench
