// One client from greeting to goodbye, on a thread of its own: the handshake, then its messages and
// the updates it asks for, until it leaves, misbehaves or the server stops.
#pragma once

#include "tools/demo/ClientMessages.h"
#include "tools/demo/ClientSocket.h"
#include "tools/demo/ClientView.h"
#include "tools/demo/SceneTicker.h"

#include <optional>
#include <string>

namespace demo {

struct SessionSettings {
    std::optional<std::string> password; // set: VNC authentication
};

class ClientSession {
  public:
    // Takes over the connected socket `fd`. `stopFd` becomes readable when the server stops.
    ClientSession(int fd, int id, std::string peer, const SessionSettings& settings, SceneTicker& ticker,
                  int stopFd);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Serves the client to the end; logs its arrival and its departure with the reason.
    void run();

  private:
    void handshake();
    void authenticate(uint8_t securityType);
    struct Readiness {
        bool input = false;
        bool newFrame = false;
    };
    // Waits for the client's bytes or a new frame; throws SessionEnded when the server stops.
    Readiness waitForInputOrFrame();
    void serve();
    void handle(const ClientMessage& msg);
    void sendUpdateIfDue();
    std::string summary() const;

    ClientSocket socket_;
    const int stopFd_;
    const int id_;
    const std::string peer_;
    const SessionSettings& settings_;
    SceneTicker& ticker_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int minorVersion_ = 0; // 3, 7 or 8 once the versions are agreed
    bool initialised_ = false;
    ClientMessageReader reader_;
    ClientView view_;
    // The frame an update was last looked for without finding a change; nothing is looked for again
    // until a newer frame or the client's own input can have changed something.
    std::optional<uint64_t> unchangedFrame_;
};

} // namespace demo
