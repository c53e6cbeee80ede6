// The encoding numbers the engine offers and decodes: encodings of pixel data and the pseudo-encodings,
// which carry no pixels but announce a capability or a change of the desktop.
#pragma once

#include <QtGlobal>

namespace Encoding {

constexpr qint32 Raw = 0;
constexpr qint32 CopyRect = 1;
constexpr qint32 RRE = 2;
constexpr qint32 Hextile = 5;
constexpr qint32 Tight = 7;
constexpr qint32 ZRLE = 16;

// Levels 0 to 9 are added to these.
constexpr qint32 CompressLevel0 = -256;
constexpr qint32 QualityLevel0 = -32;
constexpr int MaxLevel = 9;

constexpr qint32 Cursor = -239;
constexpr qint32 DesktopSize = -223;
constexpr qint32 LastRect = -224;
constexpr qint32 DesktopName = -307;
constexpr qint32 ExtendedDesktopSize = -308;
constexpr qint32 Fence = -312;
constexpr qint32 ContinuousUpdates = -313;
constexpr qint32 ExtendedClipboard = qint32(0xC0A1E5CE);

} // namespace Encoding
