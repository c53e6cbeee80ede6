// What the decoders read from: the connection's transport (which counts the bytes taken).
#pragma once

#include "engine/Transport.h"

#include <cstdint>

// The transport of the connection.
struct TDecoderIO {
    TTcpTransport& transport;

    // The next n bytes.
    const uint8_t* Take(qsizetype n) { return transport.ReadSpan(n); }
};
