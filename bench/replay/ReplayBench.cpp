// vornvnc-replay-bench: the same pre-encoded streams decoded by our engine, libvncclient and gvnc, in
// turn, several times, with a memcpy of the same framebuffer bytes as the reference of each run.
//
//     vornvnc-replay-bench [--runs N] [--frames N] [--contents desktop,photo,scroll]
//                          [--encodings raw,rre,hextile,zrle,tight,tight-jpeg]
//                          [--clients vorn,libvncclient,gvnc]
//
// By default 5 runs of every content, encoding and client, 150 timed frames each: about ten minutes
// on two cores.
//
// Each client runs as a child process against the replay server, which runs in this process, so the
// server's work never counts for a client. A client measures its own CPU time (getrusage of itself,
// all threads) and wall time from the end of the first frame to the end of the last, and reports a hash
// of its final screen; a client whose screen differs from the encoded picture is reported as wrong (with
// JPEG, whose picture is not exact, a client whose screen differs from the first client's).
// The progress lines on stderr also give each child's whole-life CPU time from wait4 (start-up, the
// handshake, the untimed first frame and exit included). The tables (medians over the runs) go to
// stdout as Markdown.
#include "bench/content/BenchStats.h"
#include "bench/content/BenchStreams.h"
#include "bench/content/FrameHash.h"
#include "bench/replay/ReplayServer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace vornbench;

namespace {

struct Client {
    const char* name;
    const char* executable;
};
constexpr Client kClients[] = {
    {"vorn", "vornvnc-replay-vorn"},
    {"libvncclient", "vornvnc-replay-vncclient"},
    {"gvnc", "vornvnc-replay-gvnc"},
};

struct Options {
    int runs = 5;
    int frames = 150;
    std::vector<Content> contents{Content::Desktop, Content::Photo, Content::Scroll};
    std::vector<int32_t> encodings{fakerfb::kEncodingRaw,  fakerfb::kEncodingRre,   fakerfb::kEncodingHextile,
                                   fakerfb::kEncodingZrle, fakerfb::kEncodingTight, kEncodingTightJpeg};
    std::vector<const Client*> clients{&kClients[0], &kClients[1], &kClients[2]};
};

[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr,
                 "%s\nusage: vornvnc-replay-bench [--runs N] [--frames N] [--contents desktop,photo,scroll]\n"
                 "                            [--encodings raw,rre,hextile,zrle,tight,tight-jpeg]\n"
                 "                            [--clients vorn,libvncclient,gvnc]\n",
                 problem);
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage(("missing value after " + arg).c_str());
        const std::string value = argv[++i];
        if (arg == "--runs") {
            o.runs = std::atoi(value.c_str());
            if (o.runs < 1) usage("--runs needs a positive number");
        } else if (arg == "--frames") {
            o.frames = std::atoi(value.c_str());
            if (o.frames < 1) usage("--frames needs a positive number");
        } else if (arg == "--contents") {
            o.contents.clear();
            for (const std::string& name : splitList(value)) {
                const auto c = contentFromName(name);
                if (!c) usage(("unknown content " + name).c_str());
                o.contents.push_back(*c);
            }
        } else if (arg == "--encodings") {
            o.encodings.clear();
            for (const std::string& name : splitList(value)) {
                const auto e = encodingFromName(name);
                if (!e || *e == fakerfb::kEncodingCopyRect) usage(("unknown encoding " + name).c_str());
                o.encodings.push_back(*e);
            }
        } else if (arg == "--clients") {
            o.clients.clear();
            for (const std::string& name : splitList(value)) {
                const auto it = std::find_if(std::begin(kClients), std::end(kClients),
                                             [&](const Client& c) { return name == c.name; });
                if (it == std::end(kClients)) usage(("unknown client " + name).c_str());
                o.clients.push_back(it);
            }
        } else {
            usage(("unknown option " + arg).c_str());
        }
    }
    return o;
}

std::string executableDir() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

uint64_t hashScreen(const fakerfb::RgbImage& img) {
    uint64_t h = VORN_FRAME_HASH_START;
    for (uint32_t p : img.pixels)
        h = vorn_frame_hash_rgb(h, p);
    return h;
}

// ---- streams ----------------------------------------------------------------------------------------

// Encoded streams by content, encoding and pixel format, made when a client first asks for them.
class StreamCache {
  public:
    std::shared_ptr<const UpdateStream> get(const ContentScript& script, int32_t encoding,
                                            const fakerfb::PixelFormat& pf) {
        fakerfb::Writer key;
        key.u8(uint8_t(script.content())).s32(encoding);
        fakerfb::writePixelFormat(key, pf);
        std::lock_guard lock(lock_);
        auto& slot = streams_[std::string(key.data().begin(), key.data().end())];
        if (!slot) {
            std::fprintf(stderr, "  encoding %s/%s for shifts %d/%d/%d ...\n",
                         contentName(script.content()).data(), encodingName(encoding).data(), pf.redShift,
                         pf.greenShift, pf.blueShift);
            slot = std::make_shared<const UpdateStream>(encodeStream(script, encoding, pf));
        }
        return slot;
    }

  private:
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<const UpdateStream>> streams_;
};

// ---- measuring ----------------------------------------------------------------------------------------

struct Sample {
    double cpu = 0, wall = 0; // seconds per frame
    double user = 0;          // the user part of cpu
    double wholeProcess = 0;  // CPU seconds of the child's whole life, start-up included (wait4)
    bool ok = false;
    std::string problem;
    uint64_t hash = 0; // of the client's last screen
};

Sample runClient(const std::string& dir, const Client& client, const ContentScript& script, int32_t encoding,
                 StreamCache& cache, uint64_t expectedHash) {
    ReplayServer server;
    std::vector<int32_t> required{wireEncoding(encoding)};
    if (script.content() == Content::Scroll) required.push_back(fakerfb::kEncodingCopyRect);
    std::string serverProblem;
    std::thread serving([&] {
        serverProblem = server.serveOne(
            [&](const fakerfb::PixelFormat& pf) { return cache.get(script, encoding, pf); }, required);
    });

    // Tight cuts a screen into bands; every frame of a stream has as many rectangles as the second.
    const auto ours = cache.get(script, encoding, fakerfb::PixelFormat::viewerTrueColour());
    const int rectsPerFrame = ours->frame(1)[2] << 8 | ours->frame(1)[3];

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string exe = dir + "/" + client.executable;
    const std::vector<std::string> args{exe,
                                        std::to_string(server.port()),
                                        std::to_string(wireEncoding(encoding)),
                                        std::to_string(script.frames()),
                                        std::to_string(rectsPerFrame),
                                        script.content() == Content::Scroll ? "1" : "0"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", exe.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        report.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    server.stop();
    serving.join();

    Sample s;
    s.wholeProcess = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    int frames = 0;
    double user = 0, sys = 0, wall = 0;
    unsigned long long hash = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        s.problem = "client failed";
    } else if (std::sscanf(report.c_str(), "frames=%d user=%lf sys=%lf wall=%lf hash=%llx", &frames, &user,
                           &sys, &wall, &hash) != 5 ||
               frames < 1) {
        s.problem = "no report";
    } else if (expectedHash && hash != expectedHash) {
        s.problem = "WRONG PICTURE";
    } else {
        s.hash = hash;
        s.ok = true;
        s.cpu = (user + sys) / frames;
        s.user = user / frames;
        s.wall = wall / frames;
    }
    if (!serverProblem.empty() && s.ok) {
        s.ok = false;
        s.problem = serverProblem;
    }
    if (!serverProblem.empty()) s.problem += " (server: " + serverProblem + ")";
    return s;
}

double threadCpuSeconds() {
    timespec ts;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
double wallSeconds() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// memcpy of one frame's framebuffer bytes, once per timed frame.
Sample copyReference(uint64_t frameBytes, int frames) {
    std::vector<uint8_t> src(frameBytes, 0x5A), dst(frameBytes, 0);
    std::memcpy(dst.data(), src.data(), frameBytes); // first touch outside the clock
    const double cpu0 = threadCpuSeconds(), wall0 = wallSeconds();
    for (int f = 0; f < frames; ++f) {
        std::memcpy(dst.data(), src.data(), frameBytes);
        asm volatile("" : : "r"(dst.data()) : "memory");
    }
    Sample s;
    s.ok = true;
    s.cpu = (threadCpuSeconds() - cpu0) / frames;
    s.wall = (wallSeconds() - wall0) / frames;
    return s;
}

// ---- the tables ---------------------------------------------------------------------------------------

struct Cell {
    std::vector<double> cpu, wall;
    std::string problem;
};

struct Row {
    Content content;
    int32_t encoding;
    double wireMBPerFrame = 0;
    std::map<std::string, Cell> clients;
    Cell copy;
    uint64_t lossyHash = 0; // the first client's last screen, for streams that are not exact
};

std::string ms(const Cell& c, bool cpu) {
    if (!c.problem.empty()) return c.problem;
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", median(cpu ? c.cpu : c.wall) * 1e3);
    return b;
}

std::string ratio(const Cell& a, const Cell& b) {
    if (!a.problem.empty() || !b.problem.empty() || a.cpu.empty() || b.cpu.empty()) return "-";
    char s[32];
    std::snprintf(s, sizeof s, "%.2f", median(a.cpu) / median(b.cpu));
    return s;
}

void printTables(const Options& o, const std::vector<Row>& rows) {
    std::printf("\n### CPU time per frame, ms (median of %d runs, %d timed frames each)\n\n", o.runs,
                o.frames);
    std::printf("| content | encoding | wire MB/frame |");
    for (const Client* c : o.clients)
        std::printf(" %s |", c->name);
    std::printf(" memcpy |");
    for (const Client* c : o.clients)
        if (c != o.clients.front()) std::printf(" %s / %s |", c->name, o.clients.front()->name);
    std::printf(" %s / memcpy |\n|---|---|--:|", o.clients.front()->name);
    for (size_t i = 0; i < 2 * o.clients.size() + 1; ++i)
        std::printf("--:|");
    std::printf("\n");
    for (const Row& r : rows) {
        std::printf("| %s | %s | %.2f |", contentName(r.content).data(), encodingName(r.encoding).data(),
                    r.wireMBPerFrame);
        for (const Client* c : o.clients)
            std::printf(" %s |", ms(r.clients.at(c->name), true).c_str());
        std::printf(" %s |", ms(r.copy, true).c_str());
        const Cell& ours = r.clients.at(o.clients.front()->name);
        for (const Client* c : o.clients)
            if (c != o.clients.front()) std::printf(" %s |", ratio(r.clients.at(c->name), ours).c_str());
        std::printf(" %s |\n", ratio(ours, r.copy).c_str());
    }

    std::printf("\n### Wall time per frame, ms (median of %d runs)\n\n| content | encoding |", o.runs);
    for (const Client* c : o.clients)
        std::printf(" %s |", c->name);
    std::printf(" memcpy |\n|---|---|");
    for (size_t i = 0; i <= o.clients.size(); ++i)
        std::printf("--:|");
    std::printf("\n");
    for (const Row& r : rows) {
        std::printf("| %s | %s |", contentName(r.content).data(), encodingName(r.encoding).data());
        for (const Client* c : o.clients)
            std::printf(" %s |", ms(r.clients.at(c->name), false).c_str());
        std::printf(" %s |\n", ms(r.copy, false).c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    const std::string dir = executableDir();
    StreamCache cache;

    // Frame 0 paints the whole screen untimed; frames 1..N are timed.
    std::vector<std::unique_ptr<ContentScript>> scripts;
    std::vector<uint64_t> expected;
    for (Content c : o.contents) {
        std::fprintf(stderr, "drawing %s ...\n", contentName(c).data());
        scripts.push_back(std::make_unique<ContentScript>(c, o.frames + 1));
        expected.push_back(hashScreen(scripts.back()->finalScreen()));
    }

    std::vector<Row> rows;
    for (size_t ci = 0; ci < o.contents.size(); ++ci)
        for (int32_t e : o.encodings)
            rows.push_back({o.contents[ci], e, 0, {}, {}, 0});

    bool allOk = true;
    for (int run = 0; run < o.runs; ++run) {
        size_t rowIndex = 0;
        for (size_t ci = 0; ci < o.contents.size(); ++ci) {
            const ContentScript& script = *scripts[ci];
            for (int32_t encoding : o.encodings) {
                Row& row = rows[rowIndex++];
                const Sample copy = copyReference(script.frameArea(1) * 4, o.frames);
                row.copy.cpu.push_back(copy.cpu);
                row.copy.wall.push_back(copy.wall);
                // Rotate the order of the clients from run to run.
                for (size_t k = 0; k < o.clients.size(); ++k) {
                    const Client& client = *o.clients[(k + size_t(run)) % o.clients.size()];
                    Sample s = runClient(dir, client, script, encoding, cache,
                                         isLossless(encoding) ? expected[ci] : 0);
                    // Without an exact picture, every client must show what the first one showed.
                    if (s.ok && !isLossless(encoding)) {
                        if (!row.lossyHash) row.lossyHash = s.hash;
                        if (s.hash != row.lossyHash) {
                            s.ok = false;
                            s.problem = "DIFFERS FROM THE OTHERS";
                        }
                    }
                    Cell& cell = row.clients[client.name];
                    if (s.ok) {
                        cell.cpu.push_back(s.cpu);
                        cell.wall.push_back(s.wall);
                    } else {
                        cell.problem = s.problem;
                        allOk = false;
                    }
                    std::fprintf(stderr,
                                 "run %d/%d %-7s %-7s %-12s cpu %7.3f (user %7.3f) wall %7.3f ms/frame, "
                                 "whole process %.2f s %s\n",
                                 run + 1, o.runs, contentName(script.content()).data(),
                                 encodingName(encoding).data(), client.name, s.cpu * 1e3, s.user * 1e3,
                                 s.wall * 1e3, s.wholeProcess, s.problem.c_str());
                }
                if (row.wireMBPerFrame == 0) {
                    const auto stream = cache.get(script, encoding, fakerfb::PixelFormat::viewerTrueColour());
                    uint64_t bytes = 0;
                    for (size_t f = 1; f < stream->order.size(); ++f)
                        bytes += stream->frame(f).size();
                    row.wireMBPerFrame = double(bytes) / 1e6 / o.frames;
                }
            }
        }
    }
    printTables(o, rows);
    return allOk ? 0 : 1;
}
