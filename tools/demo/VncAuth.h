// The server side of VNC authentication (security type 2): a random challenge, and the check of the
// client's answer, which is the challenge DES-encrypted under a key made from the password.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace demo {

using VncChallenge = std::array<uint8_t, 16>;

// 16 bytes from the system's random source; throws std::runtime_error when it cannot supply them.
VncChallenge randomChallenge();

// The answer a client that knows `password` gives to `challenge`.
VncChallenge expectedResponse(const VncChallenge& challenge, const std::string& password);

// Whether `response` is that answer; takes the same time whichever byte differs.
bool responseMatches(const VncChallenge& challenge, const VncChallenge& response,
                     const std::string& password);

} // namespace demo
