// What the decoders read from: the connection's transport, whose bytes they count as they take them.
#pragma once

#include "engine/Transport.h"

#include <cstdint>

// The transport of the connection and its byte counter.
struct TDecoderIO {
    TTcpTransport& transport;
    qint64& bytesReceived;

    // The next n bytes; counted once they are there, so that a block announced and never sent does not
    // show up in the traffic counter.
    const uint8_t* Take(qsizetype n) {
        const uint8_t* p = transport.ReadSpan(n);
        bytesReceived += n;
        return p;
    }
};
