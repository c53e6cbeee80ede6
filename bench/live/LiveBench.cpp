// vornvnc-live-bench: the whole viewer, measured live beside xtigervncviewer and gvncviewer.
//
//     vornvnc-live-bench [--runs N] [--seconds S] [--fps F] [--streams 1080p-desktop-hextile,...]
//                        [--clients vorn,vorn-scaled,vorn-continuous,vorn-tls,tigervnc,gvnc]
//                        [--latency-samples N]
//                        [--vornvnc PATH]
//
// For every stream, run and client in turn: the live server (in this process) waits on a loopback
// port, the viewer is started on an X server of the bench's own (Xvfb, one per screen size, no window
// manager) and connects the way a user connects, from its command line. Once the first frames have
// come, the bench measures for S seconds:
//   frames/s   frames the server sent (it answers every request, at most F frames a second);
//   paints/s   bursts of drawing on the X screen (XDamage on the root window, bursts closer than 3 ms
//              counted once): frames the viewer actually showed;
//   CPU        time on a processor of the viewer's and of the X server's process, all threads, from
//              /proc/PID/task/*/schedstat (nanoseconds), per frame sent and as a share of one core;
//   peak RSS   the viewer's VmHWM at the end.
// An idle stream is measured from the first 2.5 s in which the viewer drew nothing (at most 10 s on).
// Input latency, on the 1080p idle and the 1080p Hextile desktop streams: the pointer moved with XTest
// inside the viewer's window, from just after the request has been flushed to the X server until the
// PointerEvent arrives at the server's socket.
// "vorn-continuous" is our viewer with continuous updates chosen: the server then pushes its frames.
// "vorn-tls" is our viewer against the same server offering only VeNCrypt's TLSNone: the same stream
// through anonymous TLS, so that the cost of encryption shows beside "vorn" in the same run.
// Progress goes to stderr, Markdown tables of the medians over the runs to stdout. A viewer that does
// not connect, or shows no frame of a playing stream, fails the bench (exit code 1).
#include "bench/live/LiveServer.h"
#include "bench/live/LiveStreams.h"
#include "bench/viewer/LatencyProbe.h"
#include "bench/viewer/ViewerScreen.h"
#include "tests/interop/ChildProcess.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

using namespace vornbench;
using namespace std::chrono_literals;

namespace {

// ---- options -------------------------------------------------------------------------------------------

struct ClientKind {
    std::string name;
    std::string program;
};

struct Options {
    int runs = 3;
    double seconds = 3;
    int fps = 50;
    int latencySamples = 100;
    std::vector<LiveStreamSpec> streams = allLiveStreams();
    std::vector<std::string> clients{"vorn", "tigervnc", "gvnc"};
    std::string vornvnc = VORNVNC_VIEWER_PATH;
    std::string command;
};

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(
        stderr,
        "%s\nusage: vornvnc-live-bench [--runs N] [--seconds S] [--fps F] [--streams a,b,...]\n"
        "                          [--clients vorn,vorn-scaled,vorn-continuous,vorn-tls,tigervnc,gvnc]\n"
        "                          [--latency-samples N]\n"
        "                          [--vornvnc PATH]\n"
        "streams:",
        problem.c_str());
    for (const LiveStreamSpec& s : allLiveStreams()) {
        std::string n = s.name();
        std::replace(n.begin(), n.end(), ' ', '-');
        std::fprintf(stderr, " %s", n.c_str());
    }
    std::fprintf(stderr, "\n");
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 0; i < argc; ++i)
        o.command += (i ? " " : "") + std::string(i ? argv[i] : "vornvnc-live-bench");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--runs") {
            o.runs = std::max(1, std::atoi(value.c_str()));
        } else if (arg == "--seconds") {
            o.seconds = std::max(0.2, std::atof(value.c_str()));
        } else if (arg == "--fps") {
            o.fps = std::max(1, std::atoi(value.c_str()));
        } else if (arg == "--latency-samples") {
            o.latencySamples = std::max(0, std::atoi(value.c_str()));
        } else if (arg == "--vornvnc") {
            o.vornvnc = value;
        } else if (arg == "--streams") {
            o.streams.clear();
            for (const std::string& name : splitList(value)) {
                const std::optional<LiveStreamSpec> s = liveStreamFromName(name);
                if (!s) usage("unknown stream " + name);
                o.streams.push_back(*s);
            }
        } else if (arg == "--clients") {
            o.clients = splitList(value);
            for (const std::string& c : o.clients)
                if (c != "vorn" && c != "vorn-scaled" && c != "vorn-continuous" && c != "vorn-tls" &&
                    c != "tigervnc" && c != "gvnc")
                    usage("unknown client " + c);
        } else {
            usage("unknown option " + arg);
        }
    }
    return o;
}

// The scaled viewer's remote-desktop area, and the height of our window's toolbar above it.
constexpr int kScaledAreaWidth = 1280, kScaledAreaHeight = 720, kVornToolbarHeight = 65;

// ---- one measurement -----------------------------------------------------------------------------------

struct Sample {
    double fps = 0, paintsPerS = 0;
    double viewerMsPerFrame = 0, xMsPerFrame = 0;
    double viewerCore = 0, xCore = 0; // share of one core
    double peakRssMB = 0;
    std::vector<double> latencyMs;
};

std::vector<std::string> clientArgv(const Options& o, const std::string& client, const LiveStreamSpec& s,
                                    int port) {
    const std::string hostPort = "127.0.0.1::" + std::to_string(port);
    if (client.rfind("vorn", 0) == 0) return {o.vornvnc, hostPort};
    if (client == "tigervnc")
        return {"xtigervncviewer",
                "-AutoSelect=0",
                "-FullColor=1",
                "-SecurityTypes=None",
                std::string("-PreferredEncoding=") +
                    (s.encoding == fakerfb::kEncodingRaw ? "Raw" : "Hextile"),
                hostPort};
    // gvncviewer takes a display number: the port less 5900.
    return {"gvncviewer", "127.0.0.1:" + std::to_string(port - 5900)};
}

class Bench {
  public:
    explicit Bench(Options o) : opt(std::move(o)) {
        char tmpl[] = "/tmp/vornvnc-live-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        workDir = tmpl;
        std::filesystem::create_directories(workDir + "/config/VornVNC");
        std::filesystem::create_directories(workDir + "/runtime");
        std::filesystem::permissions(workDir + "/runtime", std::filesystem::perms::owner_all);
        // gvncviewer takes only display numbers, so the server listens on 5900 + N.
        for (int port = 5990; port > 5940 && !server; --port) {
            try {
                server = std::make_unique<LiveServer>(port);
            } catch (const std::exception&) {
            }
        }
        if (!server) throw std::runtime_error("no free port between 5941 and 5990");
    }
    ~Bench() { std::filesystem::remove_all(workDir); }

    std::optional<Sample> measure(const LiveStreamSpec& s, const std::string& client, bool latency);
    const Options opt;

  private:
    ViewerScreen& screenFor(const LiveStreamSpec& s);
    std::shared_ptr<const UpdateStream> streamFor(const LiveStreamSpec& s, const fakerfb::PixelFormat& pf);
    std::vector<double> measureLatency(ViewerScreen& x, int samples);
    // Our viewer paces its repaints by TargetFPS; the variants of ours differ in one choice each.
    void writeViewerSettings(const std::string& client) const {
        std::ofstream(workDir + "/config/VornVNC/VornVNC.ini")
            << "[VNCClient]\nTargetFPS=" << std::min(opt.fps, 50)
            << "\nScaleToWindow=" << (client == "vorn-scaled" ? 1 : 0)
            << "\nContinuousUpdates=" << (client == "vorn-continuous" ? 1 : 0) << "\n";
    }

    std::string workDir;
    std::unique_ptr<LiveServer> server;
    std::map<int, std::unique_ptr<ViewerScreen>> screens;
    std::map<std::string, std::shared_ptr<const UpdateStream>> encoded;
    std::mutex encodedLock;
};

ViewerScreen& Bench::screenFor(const LiveStreamSpec& s) {
    // Room for a window around the remote desktop: toolbars, menus, borders.
    std::unique_ptr<ViewerScreen>& screen = screens[s.width];
    if (!screen) screen = std::make_unique<ViewerScreen>(workDir, s.width + 256, s.height + 160);
    return *screen;
}

std::shared_ptr<const UpdateStream> Bench::streamFor(const LiveStreamSpec& s,
                                                     const fakerfb::PixelFormat& pf) {
    const std::string key = s.name() + " " + std::to_string(pf.bitsPerPixel) + "/" +
                            std::to_string(pf.redShift) + "/" + std::to_string(pf.greenShift) + "/" +
                            std::to_string(pf.blueShift) + (pf.bigEndian ? "be" : "le");
    std::lock_guard lock(encodedLock);
    std::shared_ptr<const UpdateStream>& stream = encoded[key];
    if (!stream) {
        // Streams are large at 4K: keep only the one being played.
        for (auto it = encoded.begin(); it != encoded.end();)
            it = it->first.rfind(s.name() + " ", 0) == 0 ? std::next(it) : encoded.erase(it);
        std::fprintf(stderr, "  encoding %s ...\n", key.c_str());
        stream = std::make_shared<const UpdateStream>(encodeLiveStream(s, pf));
    }
    return stream;
}

std::vector<double> Bench::measureLatency(ViewerScreen& x, int samples) {
    const std::optional<ViewerScreen::ViewerWindow> found = x.viewerWindow();
    if (!found) return {};
    const XWindowAttributes* w = &found->a;
    // Inside the remote desktop of every viewer: below the menus, left of the toolbars.
    const int px = w->x + std::min(300, w->width / 3), py = w->y + std::min(300, w->height / 3);
    // The pointer may already stand where the first sample puts it: move it away first.
    x.movePointer(px + 20, py + 20);
    std::this_thread::sleep_for(200ms);
    size_t before = 0;
    LatencyProbe probe;
    probe.act = [&](int i) {
        before = server->inputArrivals().size();
        return x.movePointer(px + (i % 2) * 7, py + (i % 3) * 5);
    };
    probe.awaitEffect = [&](int, Clock::time_point deadline) -> std::optional<Clock::time_point> {
        std::vector<Clock::time_point> arrivals;
        while ((arrivals = server->inputArrivals()).size() <= before && Clock::now() < deadline)
            std::this_thread::sleep_for(50us);
        if (arrivals.size() > before) return arrivals[before];
        return std::nullopt;
    };
    return sampleLatencies(samples, probe);
}

std::optional<Sample> Bench::measure(const LiveStreamSpec& s, const std::string& client, bool latency) {
    ViewerScreen& x = screenFor(s);
    LiveServer::Config config;
    config.width = s.width;
    config.height = s.height;
    config.plays = s.plays();
    config.frameInterval = std::chrono::nanoseconds(1'000'000'000 / opt.fps);
    config.required = {s.encoding};
    config.security = client == "vorn-tls" ? ServerSecurity::TlsNone : ServerSecurity::Clear;
    config.streamFor = [this, s](const fakerfb::PixelFormat& pf) { return streamFor(s, pf); };
    // Encoded before the viewer starts, in the format every one of them asks for, so that no viewer
    // waits for the encoder.
    streamFor(s, fakerfb::PixelFormat::viewerTrueColour());
    server->start(config);

    writeViewerSettings(client);
    TProcessOptions options;
    options.argv = clientArgv(opt, client, s, server->port());
    options.extraEnv = viewerEnvironment(x.display(), workDir);
    options.logPath = workDir + "/" + client + ".log";
    options.newSession = true;
    TChildProcess viewer(options);

    // The first frames have arrived (for a stream that plays, the viewer has asked for more).
    const uint64_t startFrames = s.plays() ? 3 : 1;
    const Clock::time_point giveUp = Clock::now() + 60s;
    while (server->framesSent() < startFrames && Clock::now() < giveUp && viewer.Running() &&
           server->problem().empty())
        x.countPaints(Clock::now() + 20ms);
    if (server->framesSent() < startFrames) {
        std::fprintf(stderr, "  %s: no frames (%s); the end of its log:\n%s\n", client.c_str(),
                     server->problem().empty() ? "time-out" : server->problem().c_str(),
                     logTail(options.logPath).c_str());
        server->stop();
        return std::nullopt;
    }
    // Our window opens at the size of its form and scrolls the desktop; the peers open theirs at the
    // desktop's size. Every viewer must show the whole desktop, so ours is given the screen.
    // Scaled, ours shows the desktop in a window whose remote-desktop area is 1280 x 720 (below the
    // toolbar), as a 1080p desktop in a smaller window on a laptop.
    if (client == "vorn" || client == "vorn-continuous" || client == "vorn-tls")
        if (const std::optional<ViewerScreen::ViewerWindow> w = x.viewerWindow()) x.fillScreen(w->id);
    if (client == "vorn-scaled")
        if (const std::optional<ViewerScreen::ViewerWindow> w = x.viewerWindow())
            x.resizeWindow(w->id, kScaledAreaWidth, kScaledAreaHeight + kVornToolbarHeight);
    x.countPaints(Clock::now() + 700ms); // settle: the first screen drawn, windows mapped
    // An idle desktop is measured once the viewer has drawn its last of the connect: the first frame
    // and the meters that still count its bytes for a second or two. Until then it is not idle yet.
    if (!s.plays()) {
        const Clock::time_point quietGiveUp = Clock::now() + 10s;
        while (x.countPaints(Clock::now() + 2500ms) > 0 && Clock::now() < quietGiveUp) {
        }
    }
    if (const std::optional<ViewerScreen::ViewerWindow> w = x.viewerWindow())
        std::fprintf(stderr, "  window %dx%d at %d,%d\n", w->a.width, w->a.height, w->a.x, w->a.y);

    const pid_t vp = viewer.Pid();
    const Clock::time_point t0 = Clock::now();
    const uint64_t viewer0 = cpuNs(vp), x0 = cpuNs(x.pid()), frames0 = server->framesSent();
    const int paints = x.countPaints(
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.seconds)));
    const Clock::time_point t1 = Clock::now();
    const uint64_t viewer1 = cpuNs(vp), x1 = cpuNs(x.pid()), frames1 = server->framesSent();

    Sample r;
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    const double frames = double(frames1 - frames0);
    r.fps = frames / seconds;
    r.paintsPerS = paints / seconds;
    r.viewerCore = double(viewer1 - viewer0) / 1e9 / seconds;
    r.xCore = double(x1 - x0) / 1e9 / seconds;
    r.viewerMsPerFrame = frames > 0 ? double(viewer1 - viewer0) / 1e6 / frames : 0;
    r.xMsPerFrame = frames > 0 ? double(x1 - x0) / 1e6 / frames : 0;
    if (latency) r.latencyMs = measureLatency(x, opt.latencySamples);
    r.peakRssMB = double(peakRssBytes(vp)) / (1 << 20);
    const std::string problem = server->problem();
    viewer.Stop();
    server->stop();
    if (s.plays() && frames == 0) {
        std::fprintf(stderr, "  %s: the stream stopped (%s)\n", client.c_str(), problem.c_str());
        return std::nullopt;
    }
    return r;
}

// ---- statistics and tables ----------------------------------------------------------------------------

using Results = std::map<std::string, std::map<std::string, std::vector<Sample>>>; // stream, client

// The runs of one viewer on one stream; null when there are none.
const std::vector<Sample>* runsOf(const Results& results, const LiveStreamSpec& s,
                                  const std::string& client) {
    const auto stream = results.find(s.name());
    if (stream == results.end()) return nullptr;
    const auto runs = stream->second.find(client);
    return runs == stream->second.end() || runs->second.empty() ? nullptr : &runs->second;
}

void printTables(const Options& o, const Results& results) {
    std::printf("Command: `%s`\n\n", o.command.c_str());
    std::printf("Medians of %d runs of %.1f s; the server paces every viewer at %d frames/s at most.\n\n",
                o.runs, o.seconds, o.fps);
    std::printf(
        "| stream | viewer | frames/s | paints/s | viewer ms/frame | X ms/frame | (viewer + X) ms/frame "
        "| viewer + X, %% of a core | peak RSS MB |\n|---|---|--:|--:|--:|--:|--:|--:|--:|\n");
    for (const LiveStreamSpec& s : o.streams)
        for (const std::string& c : o.clients) {
            const std::vector<Sample>* runs = runsOf(results, s, c);
            if (!runs) continue;
            const std::vector<Sample>& v = *runs;
            const bool plays = s.plays();
            std::printf(
                "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", s.name().c_str(), c.c_str(),
                fmt(medianOf(v, [](const Sample& r) { return r.fps; }), 1).c_str(),
                fmt(medianOf(v, [](const Sample& r) { return r.paintsPerS; }), 1).c_str(),
                plays ? fmt(medianOf(v, [](const Sample& r) { return r.viewerMsPerFrame; })).c_str() : "-",
                plays ? fmt(medianOf(v, [](const Sample& r) { return r.xMsPerFrame; })).c_str() : "-",
                plays ? fmt(medianOf(v, [](const Sample& r) { return r.viewerMsPerFrame + r.xMsPerFrame; }))
                            .c_str()
                      : "-",
                fmt(medianOf(v, [](const Sample& r) { return 100 * (r.viewerCore + r.xCore); })).c_str(),
                fmt(medianOf(v, [](const Sample& r) { return r.peakRssMB; }), 0).c_str());
        }

    // Ratios of (viewer + X) CPU per frame, or per second for idle streams: below 1, ours costs less.
    std::printf("\n| stream | vorn / tigervnc | vorn / gvnc | vorn / better peer |\n|---|--:|--:|--:|\n");
    for (const LiveStreamSpec& s : o.streams) {
        if (!runsOf(results, s, "vorn")) continue;
        const auto cost = [&](const std::string& c) {
            const std::vector<Sample>* runs = runsOf(results, s, c);
            if (!runs) return double(NAN);
            return s.plays()
                       ? medianOf(*runs, [](const Sample& r) { return r.viewerMsPerFrame + r.xMsPerFrame; })
                       : medianOf(*runs, [](const Sample& r) { return r.viewerCore + r.xCore; });
        };
        const double vorn = cost("vorn"), tiger = cost("tigervnc"), gvnc = cost("gvnc");
        const double better = std::isnan(tiger) ? gvnc : std::isnan(gvnc) ? tiger : std::min(tiger, gvnc);
        const auto ratio = [](double ours, double theirs) {
            return theirs > 0 ? ours / theirs : double(NAN);
        };
        std::printf("| %s | %s | %s | %s |\n", s.name().c_str(), fmt(ratio(vorn, tiger)).c_str(),
                    fmt(ratio(vorn, gvnc)).c_str(), fmt(ratio(vorn, better)).c_str());
    }

    // Scaled against unscaled, our viewer both times.
    bool scaledHeader = false;
    for (const LiveStreamSpec& s : o.streams) {
        const std::vector<Sample>* scaled = runsOf(results, s, "vorn-scaled");
        const std::vector<Sample>* unscaled = runsOf(results, s, "vorn");
        if (!scaled || !unscaled || !s.plays()) continue;
        if (!scaledHeader)
            std::printf("\n| stream | (viewer + X) ms/frame, scaled to 1280 x 720 / unscaled |\n|---|--:|\n");
        scaledHeader = true;
        const auto cost = [](const Sample& r) { return r.viewerMsPerFrame + r.xMsPerFrame; };
        std::printf("| %s | %s |\n", s.name().c_str(),
                    fmt(medianOf(*scaled, cost) / medianOf(*unscaled, cost)).c_str());
    }

    // Through TLS against in clear, our viewer both times.
    bool tlsHeader = false;
    for (const LiveStreamSpec& s : o.streams) {
        const std::vector<Sample>* tls = runsOf(results, s, "vorn-tls");
        const std::vector<Sample>* clear = runsOf(results, s, "vorn");
        if (!tls || !clear || !s.plays()) continue;
        if (!tlsHeader)
            std::printf("\n| stream | (viewer + X) ms/frame, TLS / clear | viewer ms/frame, TLS / clear |\n"
                        "|---|--:|--:|\n");
        tlsHeader = true;
        const auto cost = [](const Sample& r) { return r.viewerMsPerFrame + r.xMsPerFrame; };
        const auto viewer = [](const Sample& r) { return r.viewerMsPerFrame; };
        std::printf("| %s | %s | %s |\n", s.name().c_str(),
                    fmt(medianOf(*tls, cost) / medianOf(*clear, cost)).c_str(),
                    fmt(medianOf(*tls, viewer) / medianOf(*clear, viewer)).c_str());
    }

    std::printf("\nInput latency, XTest pointer motion to PointerEvent at the server, ms:\n\n"
                "| stream | viewer | samples | median | 99th percentile |\n|---|---|--:|--:|--:|\n");
    for (const LiveStreamSpec& s : o.streams)
        for (const std::string& c : o.clients) {
            const std::vector<Sample>* runs = runsOf(results, s, c);
            if (!runs) continue;
            std::vector<double> all;
            for (const Sample& r : *runs)
                all.insert(all.end(), r.latencyMs.begin(), r.latencyMs.end());
            if (all.empty()) continue;
            std::printf("| %s | %s | %zu | %s | %s |\n", s.name().c_str(), c.c_str(), all.size(),
                        fmt(median(all)).c_str(), fmt(percentile(all, 99)).c_str());
        }
}

bool measuresLatency(const LiveStreamSpec& s) {
    return s.width == kScreenWidth &&
           (s.content == LiveContent::Idle ||
            (s.content == LiveContent::Desktop && s.encoding == fakerfb::kEncodingHextile));
}

} // namespace

int main(int argc, char** argv) {
    try {
        Bench bench(parseOptions(argc, argv));
        const Options& o = bench.opt;
        Results results;
        bool failed = false;
        for (const LiveStreamSpec& s : o.streams)
            for (int run = 0; run < o.runs; ++run)
                for (const std::string& c : o.clients) {
                    std::fprintf(stderr, "%s, run %d, %s\n", s.name().c_str(), run + 1, c.c_str());
                    const bool latency = o.latencySamples > 0 && measuresLatency(s);
                    const std::optional<Sample> r = bench.measure(s, c, latency);
                    if (!r) {
                        failed = true;
                        continue;
                    }
                    if (s.plays() && r->paintsPerS == 0) {
                        std::fprintf(stderr, "  %s: nothing was drawn on the screen\n", c.c_str());
                        failed = true;
                    }
                    if (latency && r->latencyMs.size() != size_t(o.latencySamples)) {
                        std::fprintf(stderr, "  %s: %zu of %d pointer moves reached the server\n", c.c_str(),
                                     r->latencyMs.size(), o.latencySamples);
                        failed = true;
                    }
                    std::fprintf(
                        stderr,
                        "  %.1f frames/s, %.1f paints/s, viewer %.2f + X %.2f ms/frame, viewer %.2f%% + X "
                        "%.2f%% of a core, %.0f MB\n",
                        r->fps, r->paintsPerS, r->viewerMsPerFrame, r->xMsPerFrame, 100 * r->viewerCore,
                        100 * r->xCore, r->peakRssMB);
                    results[s.name()][c].push_back(*r);
                }
        printTables(o, results);
        return failed ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vornvnc-live-bench: %s\n", e.what());
        return 1;
    }
}
