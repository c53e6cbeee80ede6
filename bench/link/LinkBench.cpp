// vornvnc-link-bench: our viewer and xtigervncviewer over slower, longer links to the same Xvnc.
//
//     vornvnc-link-bench [--runs N] [--seconds S] [--links 20:40,100:5]
//                        [--viewers vorn,vorn-continuous,tigervnc]
//                        [--size 1280x720] [--ticks T] [--video H] [--quality Q]
//                        [--latency-samples N] [--vornvnc PATH]
//
// Xvnc (no authentication) shows a desktop of our own drawing (LinkDesktop: text scrolling a line a
// tick and a window moving, T ticks a second; with --video, a band H pixels high below the text shows
// a picture that pans every tick and so is sent again every frame). For every link (Mbit/s : round trip in
// ms), run and viewer in turn, a shaping proxy in this process stands between Xvnc and the viewer, and the
// viewer runs on an Xvfb of the bench's own, connected to the proxy from its command line: ours with Tight
// and JPEG quality Q from a settings file of the bench's own (TargetFPS 50), xtigervncviewer with its
// automatic choice of encoding and quality; "vorn-continuous" is ours with continuous updates chosen as
// well (Xvnc then pushes its updates, paced by fences). After the first frames and a settling time, for S
// seconds:
//   frames/s     the frames the viewer showed: after every burst of drawing on its X screen (XDamage,
//                counted as the live bench counts them), the desktop's tick marker is read from the
//                screen, and each new tick number is a frame;
//   paints/s     the bursts of drawing, also those that showed no new tick;
//   KB/frame     bytes the proxy delivered from the server to the viewer, per frame shown;
//   Mbit/s       the same bytes per second, against the link's rate;
//   viewer CPU   the viewer's process, all threads, as a share of one core.
// With --latency-samples N (N > 0), after those seconds, pointer-to-screen latency: the desktop has a
// small window that turns from black to white or back when clicked (ClickTarget); the bench clicks it
// N times with XTest on the viewer's screen and times each click from the press until the viewer's
// screen shows the window's new colour: the round trip through the link, the server's answer and the
// viewer's drawing, behind whatever else the link carries then. Printed as median and 90th percentile
// over all clicks of all runs. Without it (the default) the desktop has no such window.
// Progress goes to stderr; Markdown tables of the medians over the runs to stdout. A viewer that does
// not connect or shows no frame fails the bench (exit code 1).
#include "bench/link/ClickTarget.h"
#include "bench/link/LinkDesktop.h"
#include "bench/link/ShapingProxy.h"
#include "bench/viewer/LatencyProbe.h"
#include "bench/viewer/ViewerScreen.h"
#include "tests/interop/TestServers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

using namespace vornbench;
using namespace std::chrono_literals;

namespace {

// Room on the viewer's screen for a window around the remote desktop: toolbars, menus, borders.
constexpr int kRoomX = 256, kRoomY = 160;

struct Options {
    int runs = 3;
    double seconds = 5;
    std::vector<LinkShape> links;
    std::vector<std::string> viewers{"vorn", "tigervnc"};
    int width = 1280, height = 720;
    int ticks = 50;
    int video = 0; // the video band's height; 0: none
    int quality = 6;
    int latencySamples = 0;
    std::string vornvnc = VORNVNC_VIEWER_PATH;
    std::string command;
};

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr,
                 "%s\nusage: vornvnc-link-bench [--runs N] [--seconds S] [--links MBIT:RTTMS,...]\n"
                 "                          [--viewers vorn,vorn-continuous,tigervnc] [--size WxH] [--ticks "
                 "T] [--video H] "
                 "[--quality Q]\n"
                 "                          [--latency-samples N]\n"
                 "                          [--vornvnc PATH]\n",
                 problem.c_str());
    std::exit(2);
}

std::vector<std::string> splitCommas(const std::string& s) {
    std::vector<std::string> parts;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// "20:40": 20 Mbit/s each way, 40 ms round trip.
LinkShape parseLink(const std::string& text) {
    double mbit = 0, ms = -1;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%lf:%lf%c", &mbit, &ms, &rest) != 2 || mbit <= 0 || ms < 0)
        usage("a link is MBIT:RTTMS, not " + text);
    LinkShape l;
    l.name = fmt(mbit, mbit == std::floor(mbit) ? 0 : 1) + " Mbit/s, " +
             fmt(ms, ms == std::floor(ms) ? 0 : 1) + " ms";
    l.bitsPerSecond = mbit * 1e6;
    l.roundTrip = std::chrono::microseconds(int64_t(ms * 1000));
    return l;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 0; i < argc; ++i)
        o.command += (i ? " " : "") + std::string(i ? argv[i] : "vornvnc-link-bench");
    std::string links = "20:40,100:5";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--runs") {
            o.runs = std::max(1, std::atoi(value.c_str()));
        } else if (arg == "--seconds") {
            o.seconds = std::max(0.5, std::atof(value.c_str()));
        } else if (arg == "--links") {
            links = value;
        } else if (arg == "--viewers") {
            o.viewers = splitCommas(value);
            for (const std::string& v : o.viewers)
                if (v != "vorn" && v != "vorn-continuous" && v != "tigervnc") usage("unknown viewer " + v);
        } else if (arg == "--size") {
            if (std::sscanf(value.c_str(), "%dx%d", &o.width, &o.height) != 2 || o.width < 1024 ||
                o.height < 300 || o.width > 3840 || o.height > 2160)
                usage("a size is WxH, 1024x300 to 3840x2160");
        } else if (arg == "--ticks") {
            o.ticks = std::clamp(std::atoi(value.c_str()), 1, 200);
        } else if (arg == "--video") {
            o.video = std::clamp(std::atoi(value.c_str()), 0, 400);
        } else if (arg == "--quality") {
            o.quality = std::atoi(value.c_str());
            if (o.quality < 0 || o.quality > 9) usage("the quality is 0 to 9");
        } else if (arg == "--latency-samples") {
            o.latencySamples = std::max(0, std::atoi(value.c_str()));
        } else if (arg == "--vornvnc") {
            o.vornvnc = value;
        } else {
            usage("unknown option " + arg);
        }
    }
    for (const std::string& l : splitCommas(links))
        o.links.push_back(parseLink(l));
    if (o.links.empty()) usage("no link");
    return o;
}

struct Sample {
    double framesPerS = 0;
    double burstsPerS = 0; // all drawing, frames or not
    double bytesPerFrame = 0;
    double mbitPerS = 0;
    double viewerCore = 0;
    double desktopTicksPerS = 0;
    std::vector<double> latencyMs; // click to the change on the viewer's screen
};

std::vector<std::string> viewerArgv(const Options& o, const std::string& viewer, int port) {
    const std::string hostPort = "127.0.0.1::" + std::to_string(port);
    if (viewer.rfind("vorn", 0) == 0) return {o.vornvnc, hostPort};
    // Everything else at its defaults: xtigervncviewer picks encoding and quality from the link itself.
    return {"xtigervncviewer", "-SecurityTypes=None", hostPort};
}

class Bench {
  public:
    explicit Bench(Options o);
    ~Bench();
    std::optional<Sample> measure(const LinkShape& link, const std::string& viewer);
    const Options opt;

  private:
    std::vector<double> measureLatency(const LinkDesktop::Point& origin);

    std::string workDir;
    std::unique_ptr<TTestServer> server;
    std::unique_ptr<LinkDesktop> desktop;
    std::unique_ptr<ClickTarget> clickTarget;
    std::unique_ptr<ViewerScreen> screen;
};

Bench::Bench(Options o) : opt(std::move(o)) {
    char tmpl[] = "/tmp/vornvnc-link-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    workDir = tmpl;
    // Our viewer's choices: Tight with JPEG at the given quality, passes at the highest rate it allows.
    std::filesystem::create_directories(workDir + "/config/VornVNC");
    std::ofstream(workDir + "/config/VornVNC/VornVNC.ini")
        << "[VNCClient]\nTargetFPS=50\nEncTight=1\nJPEGQuality=" << opt.quality << "\n";
    std::filesystem::create_directories(workDir + "/continuous/config/VornVNC");
    std::ofstream(workDir + "/continuous/config/VornVNC/VornVNC.ini")
        << "[VNCClient]\nTargetFPS=50\nEncTight=1\nJPEGQuality=" << opt.quality << "\nContinuousUpdates=1\n";
    std::filesystem::create_directories(workDir + "/runtime");
    std::filesystem::permissions(workDir + "/runtime", std::filesystem::perms::owner_all);

    std::string why;
    server = TTestServer::Start(TServerSetup{}, workDir, {}, &why,
                                TDesktopSetup{opt.width, opt.height, "VornVNC link bench"});
    if (!server) throw std::runtime_error(why);
    desktop =
        std::make_unique<LinkDesktop>(":" + std::to_string(server->DisplayNumber()), opt.ticks, opt.video);
    if (opt.latencySamples > 0)
        clickTarget = std::make_unique<ClickTarget>(":" + std::to_string(server->DisplayNumber()));
    screen = std::make_unique<ViewerScreen>(workDir, opt.width + kRoomX, opt.height + kRoomY);
}

Bench::~Bench() {
    screen.reset();
    clickTarget.reset();
    desktop.reset();
    server.reset();
    std::filesystem::remove_all(workDir);
}

std::optional<Sample> Bench::measure(const LinkShape& link, const std::string& viewerName) {
    if (!desktop->problem().empty()) throw std::runtime_error("the desktop: " + desktop->problem());
    ShapingProxy proxy(server->Port(), link);
    TProcessOptions options;
    options.argv = viewerArgv(opt, viewerName, proxy.port());
    options.extraEnv = viewerEnvironment(
        screen->display(), workDir, viewerName == "vorn-continuous" ? workDir + "/continuous/config" : "");
    options.logPath = workDir + "/" + viewerName + ".log";
    options.newSession = true;
    TChildProcess viewer(options);

    // Connected and drawing: the first screen has come through the link.
    const Clock::time_point giveUp = Clock::now() + 60s;
    int first = 0;
    while (Clock::now() < giveUp && viewer.Running() && (first < 3 || proxy.bytesToViewer() < 10000))
        first += screen->countPaints(Clock::now() + 50ms);
    if (first < 3 || !viewer.Running()) {
        std::fprintf(stderr, "  %s: no frames; the end of its log:\n%s\n", viewerName.c_str(),
                     logTail(options.logPath).c_str());
        return std::nullopt;
    }
    // Ours opens at its form's size and scrolls; the peer opens at the desktop's size. Every viewer must
    // show the whole desktop, so ours is given the screen, as a user maximises it.
    if (viewerName.rfind("vorn", 0) == 0)
        if (const std::optional<ViewerScreen::ViewerWindow> w = screen->viewerWindow())
            screen->fillScreen(w->id);
    // Settling: the whole screen drawn again at the new size, the peer's first speed estimate made.
    screen->countPaints(Clock::now() + 1500ms);

    // The frames shown: new tick numbers in the desktop's marker on the viewer's screen.
    const int screenWidth = opt.width + kRoomX, screenHeight = opt.height + kRoomY;
    const std::optional<LinkDesktop::Point> origin = LinkDesktop::findDesktop(
        screen->capture(0, 0, screenWidth, screenHeight), screenWidth, screenHeight, opt.width, opt.height);
    if (!origin) {
        std::fprintf(stderr, "  %s: the desktop is not on the viewer's screen\n", viewerName.c_str());
        return std::nullopt;
    }
    if (const std::optional<ViewerScreen::ViewerWindow> w = screen->viewerWindow())
        std::fprintf(stderr, "  window %dx%d at %d,%d, the desktop at %d,%d\n", w->a.width, w->a.height,
                     w->a.x, w->a.y, origin->x, origin->y);
    const auto readMarker = [&] {
        return LinkDesktop::readMarker(
            screen->capture(origin->x + LinkDesktop::kMarkerX, origin->y + LinkDesktop::kMarkerY,
                            LinkDesktop::kMarkerWidth, LinkDesktop::kMarkerHeight));
    };
    int shownTick = readMarker(), shown = 0;

    const auto countNewTick = [&] {
        const int tick = readMarker();
        if (tick != shownTick) ++shown;
        shownTick = tick;
    };

    const Clock::time_point t0 = Clock::now();
    const uint64_t bytes0 = proxy.bytesToViewer(), cpu0 = cpuNs(viewer.Pid()), ticks0 = desktop->ticks();
    const int bursts = screen->countPaints(
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.seconds)),
        countNewTick);
    const Clock::time_point t1 = Clock::now();
    const uint64_t bytes1 = proxy.bytesToViewer(), cpu1 = cpuNs(viewer.Pid()), ticks1 = desktop->ticks();
    Sample r;
    if (opt.latencySamples > 0 && viewer.Running()) r.latencyMs = measureLatency(*origin);
    const bool running = viewer.Running();
    viewer.Stop();
    if (!running || shown == 0) {
        std::fprintf(stderr, "  %s: %s; the end of its log:\n%s\n", viewerName.c_str(),
                     running ? "no new frame was shown" : "the viewer ended",
                     logTail(options.logPath).c_str());
        return std::nullopt;
    }

    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    const double bytes = double(bytes1 - bytes0);
    r.framesPerS = shown / seconds;
    r.burstsPerS = bursts / seconds;
    r.bytesPerFrame = bytes / shown;
    r.mbitPerS = bytes * 8 / seconds / 1e6;
    r.viewerCore = double(cpu1 - cpu0) / 1e9 / seconds;
    r.desktopTicksPerS = double(ticks1 - ticks0) / seconds;
    return r;
}

std::vector<double> Bench::measureLatency(const LinkDesktop::Point& origin) {
    const int x = origin.x + ClickTarget::kX + ClickTarget::kWidth / 2;
    const int y = origin.y + ClickTarget::kY + ClickTarget::kHeight / 2;
    const auto lit = [&] {
        const std::vector<uint32_t> centre = screen->capture(x, y, 1, 1);
        return !centre.empty() && ClickTarget::lit(centre[0]);
    };
    // The pointer goes to the target first, so that every click is a press where it stands.
    screen->movePointer(x, y);
    screen->countPaints(Clock::now() + 300ms);
    bool before = false;
    LatencyProbe probe;
    probe.act = [&](int) {
        before = lit();
        return screen->click();
    };
    probe.awaitEffect = [&](int, Clock::time_point deadline) {
        return screen->waitUntilShown(deadline, [&] { return lit() != before; });
    };
    // A click waits behind the frames already on their way; on a slow link that is more than a second.
    probe.patience = 3s;
    return sampleLatencies(opt.latencySamples, probe);
}

using Results = std::map<std::string, std::map<std::string, std::vector<Sample>>>; // link, viewer

void printTables(const Options& o, const Results& results) {
    std::printf("Command: `%s`\n\n", o.command.c_str());
    std::printf("Medians of %d runs of %.1f s; desktop %dx%d drawn %d times a second%s; ours with Tight and "
                "JPEG quality %d.\n\n",
                o.runs, o.seconds, o.width, o.height, o.ticks,
                o.video > 0 ? (", a video band " + std::to_string(o.video) + " pixels high").c_str() : "",
                o.quality);
    std::printf(
        "| link | viewer | frames/s | paints/s | KB/frame | Mbit/s from the server | viewer, %% of a core "
        "| desktop ticks/s |\n|---|---|--:|--:|--:|--:|--:|--:|\n");
    const auto runsOf = [&](const LinkShape& l, const std::string& v) -> const std::vector<Sample>* {
        const auto link = results.find(l.name);
        if (link == results.end()) return nullptr;
        const auto runs = link->second.find(v);
        return runs == link->second.end() || runs->second.empty() ? nullptr : &runs->second;
    };
    for (const LinkShape& l : o.links)
        for (const std::string& v : o.viewers) {
            const std::vector<Sample>* runs = runsOf(l, v);
            if (!runs) continue;
            const auto column = [runs](double Sample::*field, double scale, int decimals) {
                return fmt(medianOf(*runs, [&](const Sample& r) { return r.*field * scale; }), decimals);
            };
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", l.name.c_str(), v.c_str(),
                        column(&Sample::framesPerS, 1, 1).c_str(), column(&Sample::burstsPerS, 1, 1).c_str(),
                        column(&Sample::bytesPerFrame, 1.0 / 1024, 1).c_str(),
                        column(&Sample::mbitPerS, 1, 2).c_str(), column(&Sample::viewerCore, 100, 1).c_str(),
                        column(&Sample::desktopTicksPerS, 1, 1).c_str());
        }

    // Every click of every run of a viewer on a link.
    const auto clicks = [&](const LinkShape& l, const std::string& v) {
        std::vector<double> all;
        if (const std::vector<Sample>* runs = runsOf(l, v))
            for (const Sample& r : *runs)
                all.insert(all.end(), r.latencyMs.begin(), r.latencyMs.end());
        return all;
    };
    if (o.latencySamples > 0) {
        std::printf(
            "\nPointer-to-screen latency, XTest click to the server's change on the viewer's screen, ms "
            "(all clicks of all runs):\n\n| link | viewer | clicks | median | 90th percentile | median, "
            "ours / tigervnc |\n|---|---|--:|--:|--:|--:|\n");
        for (const LinkShape& l : o.links)
            for (const std::string& v : o.viewers) {
                const std::vector<double> all = clicks(l, v);
                if (all.empty()) continue;
                const std::vector<double> peer = clicks(l, "tigervnc");
                const bool compared = v != "tigervnc" && !peer.empty();
                std::printf("| %s | %s | %zu | %s | %s | %s |\n", l.name.c_str(), v.c_str(), all.size(),
                            fmt(median(all), 1).c_str(), fmt(percentile(all, 90), 1).c_str(),
                            compared ? fmt(median(all) / median(peer)).c_str() : "-");
            }
    }

    // The goal: frames/s at least the peer's, bytes per frame and (when measured) the median click
    // latency no more than the peer's; for ours with requests and with continuous updates alike.
    std::printf(
        "\n| link | viewer | frames/s, ours / tigervnc | bytes/frame, ours / tigervnc | click latency, "
        "ours / tigervnc | goal |\n|---|---|--:|--:|--:|---|\n");
    for (const LinkShape& l : o.links)
        for (const char* viewer : {"vorn", "vorn-continuous"}) {
            const std::vector<Sample>* ours = runsOf(l, viewer);
            const std::vector<Sample>* peer = runsOf(l, "tigervnc");
            if (!ours || !peer) continue;
            const double fps = medianOf(*ours, [](const Sample& r) { return r.framesPerS; }) /
                               medianOf(*peer, [](const Sample& r) { return r.framesPerS; });
            const double bpf = medianOf(*ours, [](const Sample& r) { return r.bytesPerFrame; }) /
                               medianOf(*peer, [](const Sample& r) { return r.bytesPerFrame; });
            const double latency = median(clicks(l, viewer)) / median(clicks(l, "tigervnc"));
            const bool met = fps >= 1 && bpf <= 1 && !(latency > 1); // NaN: latency not measured
            // Three decimals: the verdict is strict, and two would hide what tipped it.
            std::printf("| %s | %s | %s | %s | %s | %s |\n", l.name.c_str(), viewer, fmt(fps, 3).c_str(),
                        fmt(bpf, 3).c_str(), fmt(latency, 3).c_str(), met ? "met" : "**not met**");
        }
}

} // namespace

int main(int argc, char** argv) {
    // The desktop is drawn from a thread of its own while the main thread counts the viewer's drawing.
    XInitThreads();
    try {
        Bench bench(parseOptions(argc, argv));
        const Options& o = bench.opt;
        Results results;
        bool failed = false;
        for (const LinkShape& l : o.links)
            for (int run = 0; run < o.runs; ++run)
                for (const std::string& v : o.viewers) {
                    std::fprintf(stderr, "%s, run %d, %s\n", l.name.c_str(), run + 1, v.c_str());
                    const std::optional<Sample> r = bench.measure(l, v);
                    if (!r) {
                        failed = true;
                        continue;
                    }
                    if (o.latencySamples > 0 && r->latencyMs.size() != size_t(o.latencySamples)) {
                        std::fprintf(stderr, "  %s: %zu of %d clicks were shown\n", v.c_str(),
                                     r->latencyMs.size(), o.latencySamples);
                        failed = true;
                    }
                    if (!r->latencyMs.empty())
                        std::fprintf(stderr, "  click to screen: median %.1f ms, 90th percentile %.1f ms\n",
                                     median(r->latencyMs), percentile(r->latencyMs, 90));
                    std::fprintf(stderr,
                                 "  %.1f frames/s (%.1f paints/s), %.1f KB/frame, %.2f Mbit/s, viewer %.1f%% "
                                 "of a core, "
                                 "desktop %.1f ticks/s\n",
                                 r->framesPerS, r->burstsPerS, r->bytesPerFrame / 1024, r->mbitPerS,
                                 100 * r->viewerCore, r->desktopTicksPerS);
                    results[l.name][v].push_back(*r);
                }
        printTables(o, results);
        return failed ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vornvnc-link-bench: %s\n", e.what());
        return 1;
    }
}
