// The protocol versions the engine speaks; a server announcing another is answered with the nearest.
#pragma once

#include <QtGlobal>

enum class TRFBVer : quint8 { VER3_3, VER3_7, VER3_8 };
