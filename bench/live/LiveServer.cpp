/*
 * Serves one RFB client on a loopback port with two threads. readLoop accepts the connection, runs
 * the handshake, starts sendLoop and then parses each client message, while sendLoop waits on
 * changed_ and writes frames. The two threads share session_, the request and continuous-update
 * flags, the pixel format, the announced encodings, the input arrival times and the first problem,
 * all under mutex_, and every change to these wakes the sender. fail keeps the first reason and
 * sets ended_, which ends the sender; stop sets the flags, shuts the session and joins both
 * threads. start calls stop first, so the server can serve again with a new config.
 */
#include "bench/live/LiveServer.h"

#include "tests/fakeserver/RfbPseudo.h"

#include <algorithm>

namespace vornbench {

namespace {
constexpr int kAcceptTimeoutMs = 60000;
} // namespace

LiveServer::LiveServer(int port) : listener_(std::make_unique<LoopbackListener>(port)) {}

LiveServer::~LiveServer() {
    stop();
}

int LiveServer::port() const {
    return listener_->port();
}

void LiveServer::start(const Config& config) {
    // Joining any earlier threads first lets reader_ and sender_ be reassigned; assigning to a
    // joinable std::thread would terminate the program.
    stop();
    config_ = config;
    stopped_ = false;
    framesSent_ = 0;
    {
        std::lock_guard lock(mutex_);
        session_.reset();
        requested_ = ended_ = false;
        continuousAnswerDue_ = continuousOffered_ = continuous_ = false;
        format_ = fakerfb::PixelFormat::viewerTrueColour();
        announced_.clear();
        inputs_.clear();
        problem_.clear();
    }
    reader_ = std::thread([this] { readLoop(); });
}

void LiveServer::stop() {
    // Set before anything else, so the accept that polls it gives up and fail keeps no problem for
    // an end the caller asked for.
    stopped_ = true;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        // session_ exists only once a client has connected; if stop runs before that, readLoop
        // sees stopped_ when it creates the session.
        if (session_) session_->shutdown();
    }
    changed_.notify_all();
    if (reader_.joinable()) reader_.join();
    // reader_ is joined first because it is the thread that assigns sender_, so sender_ is settled
    // by the time it is tested here.
    if (sender_.joinable()) sender_.join();
}

std::vector<LiveServer::Clock::time_point> LiveServer::inputArrivals() const {
    std::lock_guard lock(mutex_);
    return inputs_;
}

std::string LiveServer::problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

void LiveServer::fail(const std::string& why) {
    {
        std::lock_guard lock(mutex_);
        // Only the first reason is kept, and none after stop(), so the end that stop causes is not
        // reported.
        if (problem_.empty() && !stopped_) problem_ = why;
        ended_ = true;
    }
    changed_.notify_all();
}

void LiveServer::readLoop() {
    // accept also watches stopped_ and gives up after a minute; a negative descriptor means no
    // client came.
    const int fd = listener_->accept(stopped_, kAcceptTimeoutMs);
    if (fd < 0) return fail("no client connected");
    ServerSession* s = nullptr;
    {
        std::lock_guard lock(mutex_);
        session_ = std::make_unique<ServerSession>(fd);
        s = session_.get();
        // Covers a stop() that ran between accept and here, which found no session to shut.
        if (stopped_) s->shutdown();
    }
    try {
        serverHandshake(*s, config_.width, config_.height, "live", config_.security);
        // The sender starts only after the handshake, so it never writes during it.
        sender_ = std::thread([this] { sendLoop(); });
        for (uint8_t type; s->receive(&type, 1);) {
            const Clock::time_point arrived = Clock::now();
            switch (type) {
            case 0: { // SetPixelFormat
                // The body is 19 bytes: 3 padding, then the 16-byte pixel format, hence the offset
                // of 3.
                const fakerfb::PixelFormat pf = parsePixelFormat(s->receive(19).data() + 3);
                if (!pf.trueColour || pf.bitsPerPixel != 32)
                    return fail("the client asked for a format other than 32-bit true colour");
                std::lock_guard lock(mutex_);
                format_ = pf;
                break;
            }
            case 2: { // SetEncodings
                const std::vector<uint8_t> head = s->receive(3);
                // 1 padding byte and a 16-bit count, then 4 bytes per encoding; a count of 3 reads
                // 12 bytes.
                const std::vector<uint8_t> list = s->receive(size_t(be16(head.data() + 1)) * 4);
                std::lock_guard lock(mutex_);
                announced_.clear();
                for (size_t i = 0; i < list.size(); i += 4)
                    announced_.push_back(int32_t(be32(list.data() + i)));
                // Answered once a connection, by the sender (one thread writes the socket).
                if (!continuousOffered_ &&
                    std::find(announced_.begin(), announced_.end(), fakerfb::kEncodingContinuousUpdates) !=
                        announced_.end()) {
                    // continuousOffered_ keeps a later SetEncodings from causing a second
                    // EndOfContinuousUpdates.
                    continuousOffered_ = continuousAnswerDue_ = true;
                    changed_.notify_all();
                }
                break;
            }
            case 150: { // EnableContinuousUpdates
                const std::vector<uint8_t> body = s->receive(9);
                std::lock_guard lock(mutex_);
                // body[0] is the enable flag. Enabling also counts as a request, so a frame starts
                // at once; disabling leaves a pending request as it is.
                continuous_ = body[0] != 0;
                requested_ = requested_ || continuous_;
                changed_.notify_all();
                break;
            }
            case 248: // Fence: 3 padding, flags, length, payload
                // 3 padding and 4 flag bytes put the length at index 7; that many payload bytes
                // are then read and dropped.
                s->receive(size_t(s->receive(8)[7]));
                break;
            case 3: { // FramebufferUpdateRequest
                // The incremental flag and rectangle are ignored: every request is answered with
                // the stream's next frame.
                s->receive(9);
                std::lock_guard lock(mutex_);
                requested_ = true;
                changed_.notify_all();
                break;
            }
            case 4:   // KeyEvent
            case 5: { // PointerEvent
                // KeyEvent has 7 bytes after the type and PointerEvent 5; the arrival time was
                // taken when the type byte came.
                s->receive(type == 4 ? 7 : 5);
                std::lock_guard lock(mutex_);
                inputs_.push_back(arrived);
                break;
            }
            case 6: // ClientCutText
                // 3 padding bytes and a 32-bit length, then the text, which is dropped.
                s->receive(size_t(be32(s->receive(7).data() + 3)));
                break;
            default:
                return fail("the client sent message type " + std::to_string(type));
            }
        }
        // receive returned false, so the connection ended without an error.
        fail("the client left");
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

void LiveServer::sendLoop() {
    // The stream is made before the first frame, for the pixel format the client has set by then;
    // next indexes its frames.
    std::shared_ptr<const UpdateStream> stream;
    size_t next = 0;
    // A zero time point makes the first frame due at once.
    Clock::time_point lastStart{};
    try {
        for (;;) {
            fakerfb::PixelFormat pf;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return ended_ || requested_ || continuousAnswerDue_; });
                if (ended_) return;
                // The offer is answered before any frame, here, so that only this thread writes
                // the socket.
                if (continuousAnswerDue_) {
                    continuousAnswerDue_ = false;
                    lock.unlock();
                    session_->send(fakerfb::Bytes{150}); // EndOfContinuousUpdates
                    continue;
                }
                // With continuous updates on, every frame is followed by the next, unasked (an idle stream
                // has none).
                requested_ = continuous_ && config_.plays;
                pf = format_;
                if (!stream) {
                    // Checked only before the first frame, against the encodings announced up to
                    // then.
                    for (int32_t e : config_.required)
                        if (std::find(announced_.begin(), announced_.end(), e) == announced_.end()) {
                            lock.unlock();
                            return fail("the client did not announce " + std::string(encodingName(e)));
                        }
                }
            }
            if (!stream) {
                stream = config_.streamFor(pf);
                session_->send(stream->prologue);
            } else if (!config_.plays) {
                // An idle stream sent its prologue and frame 0; later requests are taken and
                // nothing more is sent.
                continue; // nothing changes: the request waits for ever
            }
            // Paced: a frame starts no sooner than one interval after the one before.
            const Clock::time_point due = lastStart + config_.frameInterval;
            {
                std::unique_lock lock(mutex_);
                // wait_until returns true only when ended_ is set, before or while waiting until
                // due.
                if (changed_.wait_until(lock, due, [&] { return ended_; })) return;
            }
            // A late wake-up moves the schedule on: with a 16 ms interval and a frame due at 116
            // ms but started at 117 ms, the next is due at 133 ms.
            lastStart = std::max(Clock::now(), due);
            session_->send(stream->frame(next));
            framesSent_ += 1;
            // After the last frame it goes back to 1, so the whole-screen frame 0 is not sent
            // again: with 4 frames the order is 0,1,2,3,1,2,3. A one-frame stream stays at 0.
            next = next + 1 < stream->order.size() ? next + 1 : std::min<size_t>(1, stream->order.size() - 1);
        }
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

} // namespace vornbench
