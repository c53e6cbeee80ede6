// The figures of the toolbar's throughput meter.
#pragma once

#include <QString>

// The display text of a byte rate: bytes below 1 KB/s, kilobytes with one decimal below 60 KB/s,
// whole kilobytes below 1 MB/s, megabytes with two decimals above; the decimal separator is the
// user's locale's.
QString GetBPSText(qint32 bytesPerSecond);

// What a counter grew by since the last tick, as a 32-bit rate. A byte counter that is below its
// previous value was restarted by a new connection: it then counts from zero.
qint32 CounterDelta(qint64 current, qint64 previous);

// The frame counter's text: frames a second, and while the server pushes updates, that it does and the
// last measured round trip (roundTripMS below 0: none yet).
QString FrameRateText(qint32 framesPerSecond, bool bContinuous, int roundTripMS);
