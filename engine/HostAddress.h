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
// A user name before an "@" is kept, for servers that ask for one; the rest of the user information
// and the parameters are read past: a link's password (VncPassword, SshPassword) would sit in process
// lists and browser histories, so none is taken from it. ChannelType is heeded: 1 (plain TCP) connects
// directly, 24 (integrated SSH) reaches the host and port as the SSH gateway named by SshHost, SshPort
// and SshUsername sees them, and any other type (a secure tunnel, 23) is refused rather than connected
// to directly.
//
// An SSH gateway as --via takes it:
//
//   [user@]gateway[:P]      P is the SSH port (ssh's own default when missing); [v6][:P] likewise
#pragma once

#include <QString>

#include <optional>

// The SSH server that forwards the connection; port 0 and an empty user leave the choice to ssh and
// its configuration.
struct TSshGateway {
    QString user;
    QString host;
    int port = 0;

    bool operator==(const TSshGateway&) const = default;
};

struct THostAddress {
    QString host;
    int port = 0;
    // Set when the host and port are to be reached through this gateway, as it sees them.
    std::optional<TSshGateway> via = std::nullopt;
    QString user{}; // a vnc:// link's user name, for servers that ask for one

    bool operator==(const THostAddress&) const = default;
};

constexpr int VncBasePort = 5900;
// Numbers below this after one colon are display numbers, others are ports.
constexpr int MaxDisplayNumber = 99;

// Returns the address, or nothing with a message in *error.
std::optional<THostAddress> ParseHostAddress(const QString& text, QString* error);
std::optional<TSshGateway> ParseSshGateway(const QString& text, QString* error);
