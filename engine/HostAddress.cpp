#include "engine/HostAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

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

// The part after the host: "", ":N" or "::P".
std::optional<int> ParsePortSuffix(QStringView suffix, QString* error) {
    if (suffix.isEmpty()) return VncBasePort;
    if (suffix.startsWith(u"::")) {
        const auto port = ParseNumber(suffix.mid(2));
        if (!port || *port == 0) {
            *error = QStringLiteral("\"%1\" is not a port number (1 to 65535)").arg(suffix.mid(2));
            return std::nullopt;
        }
        return port;
    }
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

} // namespace

std::optional<THostAddress> ParseHostAddress(const QString& text, QString* error) {
    const QString address = text.trimmed();
    QStringView host;
    QStringView suffix;

    if (address.startsWith(u'[')) {
        const qsizetype close = address.indexOf(u']');
        if (close < 0) {
            *error = QStringLiteral("missing \"]\" after the IPv6 address");
            return std::nullopt;
        }
        host = QStringView(address).mid(1, close - 1);
        suffix = QStringView(address).mid(close + 1);
        if (!host.isEmpty() && !IsIPv6Literal(host)) {
            *error = QStringLiteral("\"%1\" in brackets is not an IPv6 address").arg(host);
            return std::nullopt;
        }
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
