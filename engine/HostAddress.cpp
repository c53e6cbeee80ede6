#include "engine/HostAddress.h"

#include <QUrl>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

constexpr QLatin1StringView VncUriScheme("vnc://");
// The only connection channel of a vnc:// link that means a plain TCP connection to the host.
constexpr int StandardTcpChannel = 1;
// The connection channel of a link whose host and port are reached through an SSH gateway.
constexpr int IntegratedSshChannel = 24;

// An IPv6 literal, optionally with a zone ("fe80::1%eth0").
bool IsIPv6Literal(QStringView text) {
    const QByteArray address = text.left(text.indexOf(u'%')).toLatin1();
    in6_addr parsed{};
    return inet_pton(AF_INET6, address.constData(), &parsed) == 1;
}

// A decimal number made of digits only, within 0..65535.
std::optional<int> ParseNumber(QStringView digits) {
    if (digits.isEmpty() || digits.size() > 5) return std::nullopt;
    for (QChar c : digits)
        if (c < u'0' || c > u'9') return std::nullopt;
    const int value = digits.toInt();
    if (value > 65535) return std::nullopt;
    return value;
}

// A TCP port, 1 to 65535.
std::optional<int> ParsePort(QStringView digits, QString* error) {
    const auto port = ParseNumber(digits);
    if (!port || *port == 0) {
        *error = QStringLiteral("\"%1\" is not a port number (1 to 65535)").arg(digits);
        return std::nullopt;
    }
    return port;
}

// "[v6]" followed by anything: the text in the brackets and what follows them.
bool SplitBracketedHost(QStringView address, QStringView* host, QStringView* rest, QString* error) {
    const qsizetype close = address.indexOf(u']');
    if (close < 0) {
        *error = QStringLiteral("missing \"]\" after the IPv6 address");
        return false;
    }
    *host = address.mid(1, close - 1);
    *rest = address.mid(close + 1);
    return true;
}

bool CheckBracketedHost(QStringView host, QString* error) {
    if (host.isEmpty() || IsIPv6Literal(host)) return true;
    *error = QStringLiteral("\"%1\" in brackets is not an IPv6 address").arg(host);
    return false;
}

// The part after the host: "", ":N" or "::P".
std::optional<int> ParsePortSuffix(QStringView suffix, QString* error) {
    if (suffix.isEmpty()) return VncBasePort;
    if (suffix.startsWith(u"::")) return ParsePort(suffix.mid(2), error);
    if (suffix.startsWith(u':')) {
        const auto number = ParseNumber(suffix.mid(1));
        if (!number) {
            *error = QStringLiteral("\"%1\" is neither a display number nor a port").arg(suffix.mid(1));
            return std::nullopt;
        }
        if (*number <= MaxDisplayNumber) return VncBasePort + *number;
        return number;
    }
    *error = QStringLiteral("unexpected \"%1\" after the host").arg(suffix);
    return std::nullopt;
}

// The parameters that decide how a link's server is reached; the others are read past.
struct TUriChannel {
    int type = StandardTcpChannel;
    QString sshHost;
    QString sshPort;
    QString sshUser;
};

std::optional<TUriChannel> ReadUriChannel(QStringView query, QString* error) {
    TUriChannel channel;
    for (QStringView parameter : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = parameter.indexOf(u'=');
        if (equals < 0) continue;
        const QStringView name = parameter.left(equals);
        const QStringView value = parameter.mid(equals + 1);
        const auto is = [name](QStringView known) { return name.compare(known, Qt::CaseInsensitive) == 0; };
        if (is(u"ChannelType")) {
            const auto type = ParseNumber(value);
            if (type != StandardTcpChannel && type != IntegratedSshChannel) {
                *error = QStringLiteral("the link asks for connection channel %1; only 1 (plain TCP) and 24 "
                                        "(SSH) are supported")
                             .arg(value);
                return std::nullopt;
            }
            channel.type = *type;
        } else if (is(u"SshHost")) {
            channel.sshHost = QUrl::fromPercentEncoding(value.toUtf8());
        } else if (is(u"SshPort")) {
            channel.sshPort = value.toString();
        } else if (is(u"SshUsername") || is(u"SshUser")) {
            channel.sshUser = QUrl::fromPercentEncoding(value.toUtf8());
        }
    }
    return channel;
}

// A name handed to ssh as an argument of its own: one that began with "-" would be read as an option,
// and blanks or control characters have no place in a host or user name.
bool CheckSshName(const QString& name, const char* what, QString* error) {
    const bool bBad = name.startsWith(u'-') || std::any_of(name.cbegin(), name.cend(), [](QChar c) {
                          return c.isSpace() || c.category() == QChar::Other_Control;
                      });
    if (bBad) *error = QStringLiteral("\"%1\" is not a usable SSH %2").arg(name, QLatin1String(what));
    return !bBad;
}

std::optional<TSshGateway> MakeGateway(const QString& user, QString host, QStringView port, QString* error) {
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    if (host.isEmpty()) {
        *error = QStringLiteral("no SSH gateway host given");
        return std::nullopt;
    }
    if (!CheckSshName(host, "host", error) || !CheckSshName(user, "user", error)) return std::nullopt;
    TSshGateway gateway{user, host, 0};
    if (!port.isEmpty()) {
        const auto number = ParsePort(port, error);
        if (!number) return std::nullopt;
        gateway.port = *number;
    }
    return gateway;
}

// "host[:P]" or "[v6][:P]" of a vnc:// link; the port is a TCP port, empty or missing means 5900.
std::optional<THostAddress> ParseUriAuthority(QStringView authority, QString* error) {
    // The user name of the user information is kept for the security types that ask for one; a
    // password after it is read past.
    const qsizetype at = authority.lastIndexOf(u'@');
    const QString user =
        at < 0 ? QString()
               : QUrl::fromPercentEncoding(authority.left(at).toString().section(u':', 0, 0).toUtf8());
    authority = authority.mid(at + 1);
    QStringView host;
    QStringView portPart;
    bool hasPort = false;
    if (authority.startsWith(u'[')) {
        QStringView rest;
        if (!SplitBracketedHost(authority, &host, &rest, error)) return std::nullopt;
        if (!rest.isEmpty() && !rest.startsWith(u':')) {
            *error = QStringLiteral("unexpected \"%1\" after the host").arg(rest);
            return std::nullopt;
        }
        hasPort = !rest.isEmpty();
        portPart = rest.mid(1);
    } else {
        const qsizetype colon = authority.indexOf(u':');
        if (colon >= 0 && authority.indexOf(u':', colon + 1) >= 0) {
            *error = QStringLiteral("more than one \":\" after the host; an IPv6 address in a link goes in "
                                    "brackets: vnc://[address]:port");
            return std::nullopt;
        }
        hasPort = colon >= 0;
        host = colon >= 0 ? authority.left(colon) : authority;
        portPart = colon >= 0 ? authority.mid(colon + 1) : QStringView();
    }
    // Host names may be percent-encoded, and so is the "%" before an IPv6 zone ("%25").
    const QString decoded = QUrl::fromPercentEncoding(host.toUtf8());
    if (authority.startsWith(u'[') && !CheckBracketedHost(decoded, error)) return std::nullopt;
    if (decoded.isEmpty()) {
        *error = QStringLiteral("the link names no host");
        return std::nullopt;
    }
    if (!hasPort || portPart.isEmpty()) return THostAddress{decoded, VncBasePort, std::nullopt, user};
    const auto port = ParsePort(portPart, error);
    if (!port) return std::nullopt;
    return THostAddress{decoded, *port, std::nullopt, user};
}

std::optional<THostAddress> ParseVncUri(QStringView uri, QString* error) {
    QStringView rest = uri.mid(VncUriScheme.size());
    const qsizetype fragment = rest.indexOf(u'#');
    if (fragment >= 0) rest = rest.left(fragment);
    const qsizetype queryStart = rest.indexOf(u'?');
    std::optional<TUriChannel> channel = TUriChannel{};
    if (queryStart >= 0) {
        channel = ReadUriChannel(rest.mid(queryStart + 1), error);
        if (!channel) return std::nullopt;
        rest = rest.left(queryStart);
    }
    const qsizetype pathStart = rest.indexOf(u'/');
    if (pathStart >= 0) {
        // A bare "/" is what some programs append to every link; anything more means nothing here.
        if (rest.size() - pathStart > 1) {
            *error = QStringLiteral("unexpected \"%1\" after the host in the link").arg(rest.mid(pathStart));
            return std::nullopt;
        }
        rest = rest.left(pathStart);
    }
    std::optional<THostAddress> address = ParseUriAuthority(rest, error);
    if (!address || channel->type != IntegratedSshChannel) return address;
    if (channel->sshHost.isEmpty()) {
        *error = QStringLiteral("the link asks for SSH (channel 24) but names no SshHost");
        return std::nullopt;
    }
    address->via = MakeGateway(channel->sshUser, channel->sshHost, channel->sshPort, error);
    if (!address->via) return std::nullopt;
    return address;
}

} // namespace

std::optional<THostAddress> ParseHostAddress(const QString& text, QString* error) {
    const QString address = text.trimmed();
    if (address.startsWith(VncUriScheme, Qt::CaseInsensitive)) return ParseVncUri(address, error);
    QStringView host;
    QStringView suffix;

    if (address.startsWith(u'[')) {
        if (!SplitBracketedHost(address, &host, &suffix, error)) return std::nullopt;
        if (!CheckBracketedHost(host, error)) return std::nullopt;
    } else {
        const qsizetype first = address.indexOf(u':');
        qsizetype hostEnd = address.lastIndexOf(u':');
        if (hostEnd > 0 && address.at(hostEnd - 1) == u':') --hostEnd; // host::P
        if (first < 0) {
            host = address;
        } else if (first == hostEnd && hostEnd > 0) {
            host = QStringView(address).left(hostEnd);
            suffix = QStringView(address).mid(hostEnd);
        } else if (address.count(u':') > 1) {
            // More colons than a port suffix explains: an IPv6 literal on the default port.
            if (!IsIPv6Literal(address)) {
                *error = QStringLiteral("\"%1\" is not an IPv6 address; write [address]:N").arg(address);
                return std::nullopt;
            }
            host = address;
        }
    }

    if (host.isEmpty()) {
        *error = QStringLiteral("no host given in \"%1\"").arg(text);
        return std::nullopt;
    }
    const auto port = ParsePortSuffix(suffix, error);
    if (!port) return std::nullopt;
    return THostAddress{host.toString(), *port};
}

std::optional<TSshGateway> ParseSshGateway(const QString& text, QString* error) {
    const QString gateway = text.trimmed();
    const qsizetype at = gateway.lastIndexOf(u'@');
    const QString user = at >= 0 ? gateway.left(at) : QString();
    if (at >= 0 && user.isEmpty()) {
        *error = QStringLiteral("no user name before \"@\" in the SSH gateway \"%1\"").arg(text);
        return std::nullopt;
    }
    const QStringView rest = QStringView(gateway).mid(at + 1);
    if (rest.startsWith(u'[')) {
        QStringView host;
        QStringView suffix;
        if (!SplitBracketedHost(rest, &host, &suffix, error) || !CheckBracketedHost(host, error))
            return std::nullopt;
        if (!suffix.isEmpty() && !suffix.startsWith(u':')) {
            *error = QStringLiteral("unexpected \"%1\" after the SSH gateway host").arg(suffix);
            return std::nullopt;
        }
        return MakeGateway(user, host.toString(), suffix.mid(1), error);
    }
    // An IPv6 literal without brackets has no room for a port.
    if (rest.count(u':') > 1) {
        if (!IsIPv6Literal(rest)) {
            *error = QStringLiteral("\"%1\" is not an IPv6 address; write [address]:port").arg(rest);
            return std::nullopt;
        }
        return MakeGateway(user, rest.toString(), QStringView(), error);
    }
    const qsizetype colon = rest.indexOf(u':');
    if (colon >= 0 && colon == rest.size() - 1) {
        *error = QStringLiteral("no port after \":\" in the SSH gateway \"%1\"").arg(text);
        return std::nullopt;
    }
    return MakeGateway(user, rest.left(colon >= 0 ? colon : rest.size()).toString(),
                       colon >= 0 ? rest.mid(colon + 1) : QStringView(), error);
}
