// Server addresses as VNC viewers write them.
//
//   host          port 5900
//   host:N        display N (port 5900 + N) when N < 100, otherwise port N
//   host::P       port P
//   [v6]:N        the same with an IPv6 literal in brackets; [v6]::P, [v6] likewise
//   v6            an IPv6 literal without brackets (more than one colon), port 5900
//
// A bracket-less text whose only colons are one "::" after a name ("fe80::1") reads as host::P, the way
// other viewers read it; IPv6 literals belong in brackets to be unambiguous.
//
// A vnc:// link (RFC 7869), as desktops hand it to the program that handles the scheme:
//
//   vnc://host[:P][/][?params][#fragment]   P is a TCP port (never a display number), default 5900;
//                                           the host may be [v6] and percent-encoded
//
// A user name before an "@" is kept; the rest of the user information and the parameters are read
// past: a link's password
// (VncPassword) would sit in process lists and browser histories, so none is taken from it. Only
// ChannelType is heeded: a link meant for a tunnel or SSH (any type but 1, plain TCP) is refused
// rather than connected to directly.
#pragma once

#include <QString>

#include <optional>

struct THostAddress {
    QString host;
    int port = 0;
    QString user{}; // a vnc:// link's user name, for servers that ask for one

    bool operator==(const THostAddress&) const = default;
};

constexpr int VncBasePort = 5900;
// Numbers below this after one colon are display numbers, others are ports.
constexpr int MaxDisplayNumber = 99;

// Returns the address, or nothing with a message in *error.
std::optional<THostAddress> ParseHostAddress(const QString& text, QString* error);
