// The message types of the protocol that more than one part of the engine reads or writes.
#pragma once

#include <QtGlobal>

namespace ServerMsg {

constexpr quint8 FramebufferUpdate = 0;
constexpr quint8 SetColourMapEntries = 1;
constexpr quint8 Bell = 2;
constexpr quint8 ServerCutText = 3;
constexpr quint8 EndOfContinuousUpdates = 150;
constexpr quint8 Fence = 248;

} // namespace ServerMsg

namespace ClientMsg {

constexpr quint8 SetPixelFormat = 0;
constexpr quint8 SetEncodings = 2;
constexpr quint8 FramebufferUpdateRequest = 3;
constexpr quint8 KeyEvent = 4;
constexpr quint8 PointerEvent = 5;
constexpr quint8 ClientCutText = 6;
constexpr quint8 SetDesktopSize = 251;
constexpr quint8 EnableContinuousUpdates = 150;
constexpr quint8 Fence = 248;

} // namespace ClientMsg
