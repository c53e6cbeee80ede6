// A TCP relay that stands for a slower, longer link between a viewer and a server: in each direction
// a token bucket holds the bytes to the link's rate, then a timed queue holds them for half the round
// trip. The bucket's reader stops reading while it has no tokens, so the sender's socket fills as it
// would before a real bottleneck, and only a bandwidth-delay product of data is in flight.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornbench {

struct LinkShape {
    std::string name;            // e.g. "20 Mbit/s, 40 ms"
    double bitsPerSecond = 20e6; // in each direction
    std::chrono::microseconds roundTrip{40'000};
};

class ShapingProxy {
  public:
    // Listens on a free loopback port; every connection accepted is relayed to upstreamPort.
    ShapingProxy(int upstreamPort, const LinkShape& shape);
    ~ShapingProxy();
    ShapingProxy(const ShapingProxy&) = delete;
    ShapingProxy& operator=(const ShapingProxy&) = delete;

    int port() const { return listenPort; }
    // Bytes delivered to the viewers so far (from the server), and to the server (from the viewers).
    uint64_t bytesToViewer() const { return toViewer.load(); }
    uint64_t bytesToServer() const { return toServer.load(); }
    // Ends every relayed connection (the viewer and the server see them close).
    void closeConnections();

  private:
    class Relay;
    void acceptLoop();

    int upstream;
    LinkShape shape;
    int listenFd = -1;
    int listenPort = -1;
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> toViewer{0}, toServer{0};
    std::mutex relaysLock;
    std::vector<std::unique_ptr<Relay>> relays;
    std::thread acceptor;
};

} // namespace vornbench
