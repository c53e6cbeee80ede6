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
#pragma once

#include <QString>

#include <optional>

struct THostAddress {
    QString host;
    int port = 0;

    bool operator==(const THostAddress&) const = default;
};

constexpr int VncBasePort = 5900;
// Numbers below this after one colon are display numbers, others are ports.
constexpr int MaxDisplayNumber = 99;

// Returns the address, or nothing with a message in *error.
std::optional<THostAddress> ParseHostAddress(const QString& text, QString* error);
