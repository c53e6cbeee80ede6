// Decoding throughput of the engine, in megapixels per second, for each encoding in both colour modes on
// a 1920 x 1080 stream fed from memory, beside a memcpy of the same framebuffer bytes, and, for Tight
// with JPEG, beside TurboJPEG decoding the same JPEG data on its own.
//
// Each iteration runs the engine's real path: Connect over a memory backend with a canned handshake,
// SetEncodings, SetPixelFormat (both paused), then UpdateFrameBuffer calls until the stream is used
// up. The memory backend hands out at most 256 KiB per receive, as a socket would; the transport, the
// update cycle, the decoders and the primitives are the ones a real connection uses. After the run the
// framebuffer must show exactly the picture the stream was encoded from (with JPEG: the picture within
// kMinJpegPsnr).
#include "bench/content/BenchStreams.h"
#include "bench/content/FrameHash.h"
#include "engine/VNCProto.h"

#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace vornbench;

namespace {

constexpr qsizetype kReceiveChunk = qsizetype(256) << 10;
// Scroll frames per iteration of the CopyRect case (after the full first screen, which is not played).
constexpr int kScrollFrames = 16;
// How close a JPEG stream's last screen must come to its picture.
constexpr double kMinJpegPsnr = 30.0;

struct DecodeCase {
    std::string name;
    bool palette = false;
    int32_t encoding = 0;
    QByteArray input; // handshake, prologue and frames
    int frames = 0;
    uint64_t pixels = 0;    // written into the framebuffer per iteration
    uint64_t wireBytes = 0; // of the frames
    uint64_t expectedHash = 0;
    fakerfb::RgbImage expected;                    // the last screen, for streams that are not lossless
    std::vector<std::vector<JpegRect>> jpegFrames; // Tight with JPEG: each timed frame's JPEG rectangles
};

QByteArray handshake() {
    fakerfb::ServerInit init{uint16_t(kScreenWidth), uint16_t(kScreenHeight),
                             fakerfb::PixelFormat::viewerTrueColour(), "bench"};
    const fakerfb::Bytes bytes =
        fakerfb::concat({fakerfb::greeting(3, 8), fakerfb::securityTypes({fakerfb::kSecurityNone}),
                         fakerfb::securityResult(0), fakerfb::serverInit(init)});
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

uint64_t hashRgb(const fakerfb::RgbImage& img) {
    uint64_t h = VORN_FRAME_HASH_START;
    for (uint32_t p : img.pixels)
        h = vorn_frame_hash_rgb(h, p);
    return h;
}

// The framebuffer's bytes are R, G, B, A: read as a little-endian word, red is in the low byte.
uint64_t hashFrameBuffer(const QImage& fb) {
    uint64_t h = VORN_FRAME_HASH_START;
    for (int y = 0; y < fb.height(); ++y)
        h = vorn_frame_hash_pixels(h, reinterpret_cast<const uint32_t*>(fb.constScanLine(y)),
                                   uint64_t(fb.width()), 0, 8, 16);
    return h;
}

// The desktop and photo cases play one cycle of their variants; the scroll case plays kScrollFrames
// scroll steps on an empty screen (its full first screen would be a Raw case of its own).
int firstTimedFrame(Content content) {
    return content == Content::Scroll ? 1 : 0;
}

// Made on first use, so that a filtered run draws only what it plays.
const ContentScript& contentScript(Content content) {
    static std::map<Content, std::unique_ptr<ContentScript>> scripts;
    auto& slot = scripts[content];
    if (!slot)
        slot = std::make_unique<ContentScript>(content,
                                               content == Content::Scroll ? kScrollFrames + 1 : kVariants);
    return *slot;
}

struct CaseRecipe {
    std::string name;
    Content content;
    int32_t encoding;
    bool palette;
};

DecodeCase makeCase(const CaseRecipe& recipe) {
    const ContentScript& script = contentScript(recipe.content);
    const int firstFrame = firstTimedFrame(recipe.content);
    const int32_t encoding = recipe.encoding;
    const bool palette = recipe.palette;
    const UpdateStream stream =
        palette ? encodePaletteStream(script, encoding, firstFrame)
                : encodeStream(script, encoding, fakerfb::PixelFormat::viewerTrueColour(), firstFrame);
    DecodeCase c;
    c.name = "decode/" + std::string(encodingName(encoding)) + "/" +
             std::string(contentName(script.content())) + (palette ? "/palette" : "/truecolour");
    c.palette = palette;
    c.encoding = encoding;
    c.input = handshake();
    c.input.append(reinterpret_cast<const char*>(stream.prologue.data()), qsizetype(stream.prologue.size()));
    for (size_t f = 0; f < stream.order.size(); ++f) {
        const fakerfb::Bytes& m = stream.frame(f);
        c.input.append(reinterpret_cast<const char*>(m.data()), qsizetype(m.size()));
        c.wireBytes += m.size();
        c.pixels += script.frameArea(firstFrame + int(f));
    }
    c.frames = int(stream.order.size());
    const fakerfb::RgbImage final = script.finalScreen(firstFrame);
    c.expectedHash = hashRgb(palette ? toPaletteColours(final) : final);
    if (!isLossless(encoding)) {
        c.expected = final;
        for (size_t f = 0; f < stream.order.size(); ++f)
            c.jpegFrames.push_back(jpegRectsOf(stream.frame(f)));
    }
    return c;
}

// Encoded on first use and kept: the benchmark library calls a case's function more than once.
const DecodeCase& caseFor(const CaseRecipe& recipe) {
    static std::map<std::string, DecodeCase> cases;
    auto it = cases.find(recipe.name);
    if (it == cases.end()) it = cases.emplace(recipe.name, makeCase(recipe)).first;
    return it->second;
}

// Peak signal to noise ratio of the framebuffer (bytes R, G, B, A) against the picture, in dB.
double psnr(const QImage& fb, const fakerfb::RgbImage& img) {
    double squares = 0;
    for (int y = 0; y < img.height; ++y) {
        const uint8_t* p = fb.constScanLine(y);
        for (int x = 0; x < img.width; ++x, p += 4) {
            const uint32_t rgb = img.at(x, y);
            for (int c = 0; c < 3; ++c) {
                const double d = double(p[c]) - double(rgb >> (16 - 8 * c) & 0xFF);
                squares += d * d;
            }
        }
    }
    const double mse = squares / (3.0 * img.width * img.height);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// TurboJPEG alone on the JPEG rectangles of a Tight stream's timed frames, into a framebuffer of the
// same layout as the engine's: the bound for the engine's JPEG path.
void turboJpegReference(benchmark::State& state, const DecodeCase& c) {
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> fb(size_t(kScreenWidth) * kScreenHeight * 4);
    uint64_t pixels = 0;
    for (const auto& frame : c.jpegFrames)
        for (const JpegRect& r : frame)
            pixels += uint64_t(r.w) * uint64_t(r.h);
    for (auto _ : state) {
        for (const auto& frame : c.jpegFrames)
            for (const JpegRect& r : frame)
                if (tjDecompress2(tj, r.data.data(), r.data.size(),
                                  &fb[(size_t(r.y) * kScreenWidth + size_t(r.x)) * 4], r.w, kScreenWidth * 4,
                                  r.h, TJPF_RGBX, 0) != 0) {
                    state.SkipWithError("TurboJPEG failed");
                    break;
                }
        benchmark::ClobberMemory();
    }
    tjDestroy(tj);
    state.counters["Mpx/s"] =
        benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames"] = double(c.jpegFrames.size());
}

void connectFromMemory(TVNCProto& vnc, bool palette) {
    if (!vnc.Connect(QStringLiteral("memory"), 5900)) throw std::runtime_error("handshake failed");
    vnc.SetTrueColor(!palette);
    if (!vnc.SetEncodings() || !vnc.SetPixelFormat()) throw std::runtime_error("set-up failed");
}

void decode(benchmark::State& state, const DecodeCase& c) {
    TVNCProto vnc;
    TConnectionOptions options;
    options.CopyRect = options.RRE = options.Hextile = true;
    vnc.SetOptions(options);
    vnc.Transport().SetBackendFactory(
        [&c] { return std::make_unique<TMemorySocketBackend>(c.input, kReceiveChunk); });
    for (auto _ : state) {
        state.PauseTiming();
        connectFromMemory(vnc, c.palette);
        const qint64 before = vnc.FramesReceived();
        state.ResumeTiming();
        while (vnc.UpdateFrameBuffer(0, 0, kScreenWidth, kScreenHeight, true)) {
        }
        state.PauseTiming();
        if (vnc.FramesReceived() - before != c.frames) {
            state.SkipWithError("the stream was not decoded to its end");
            break;
        }
        state.ResumeTiming();
    }
    if (isLossless(c.encoding) ? hashFrameBuffer(vnc.FrameBuffer().Image()) != c.expectedHash
                               : psnr(vnc.FrameBuffer().Image(), c.expected) < kMinJpegPsnr)
        state.SkipWithError("the framebuffer differs from the encoded picture");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.wireBytes));
    state.counters["Mpx/s"] =
        benchmark::Counter(double(c.pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames"] = c.frames;
}

// The copy bound: the framebuffer bytes of the script's timed frames moved by memcpy, frame by frame.
void copyReference(benchmark::State& state, const ContentScript& script) {
    const int first = firstTimedFrame(script.content());
    const int frames = script.frames() - first;
    const uint64_t pixels = script.frameArea(first) * uint64_t(frames);
    const size_t frameBytes = size_t(script.frameArea(first)) * 4;
    std::vector<uint8_t> src(frameBytes, 0x5A), dst(frameBytes, 0);
    for (auto _ : state) {
        for (int f = 0; f < frames; ++f) {
            std::memcpy(dst.data(), src.data(), frameBytes);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frameBytes) * frames);
    state.counters["Mpx/s"] =
        benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames"] = frames;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::vector<CaseRecipe> recipes;
    for (bool palette : {false, true}) {
        const std::string mode = palette ? "/palette" : "/truecolour";
        for (int32_t encoding : {fakerfb::kEncodingRaw, fakerfb::kEncodingRre, fakerfb::kEncodingHextile})
            for (Content content : {Content::Desktop, Content::Photo})
                recipes.push_back({"decode/" + std::string(encodingName(encoding)) + "/" +
                                       std::string(contentName(content)) + mode,
                                   content, encoding, palette});
        // CopyRect: the page scrolls; each frame's new strip comes as Raw.
        recipes.push_back({"decode/copyrect/scroll" + mode, Content::Scroll, fakerfb::kEncodingRaw, palette});
        // The compressed encodings on every content; JPEG in true colour only.
        for (int32_t encoding : {fakerfb::kEncodingZrle, fakerfb::kEncodingTight, kEncodingTightJpeg}) {
            if (palette && encoding == kEncodingTightJpeg) continue;
            for (Content content : {Content::Desktop, Content::Photo, Content::Scroll})
                recipes.push_back({"decode/" + std::string(encodingName(encoding)) + "/" +
                                       std::string(contentName(content)) + mode,
                                   content, encoding, palette});
        }
    }
    // The copy bound for each geometry: whole screens, and the scrolling page view.
    for (Content content : {Content::Desktop, Content::Scroll})
        benchmark::RegisterBenchmark(
            content == Content::Scroll ? "memcpy/scroll" : "memcpy/screen",
            [content](benchmark::State& s) { copyReference(s, contentScript(content)); })
            ->Unit(benchmark::kMillisecond);
    for (const CaseRecipe& recipe : recipes) {
        benchmark::RegisterBenchmark(recipe.name.c_str(), [recipe](benchmark::State& s) {
            decode(s, caseFor(recipe));
        })->Unit(benchmark::kMillisecond);
        if (recipe.encoding == kEncodingTightJpeg && recipe.content != Content::Scroll) // no JPEG in its text
            benchmark::RegisterBenchmark(
                ("turbojpeg/" + std::string(contentName(recipe.content))).c_str(),
                [recipe](benchmark::State& s) { turboJpegReference(s, caseFor(recipe)); })
                ->Unit(benchmark::kMillisecond);
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
