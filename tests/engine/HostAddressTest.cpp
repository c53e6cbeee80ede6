// Server addresses as VNC viewers write them, and vnc:// links.
#include "engine/HostAddress.h"

#include <gtest/gtest.h>

namespace {

struct TAddressCase {
    const char* text;
    const char* host;
    int port;
};

void ExpectAddresses(const std::vector<TAddressCase>& cases) {
    for (const TAddressCase& c : cases) {
        QString error;
        const auto address = ParseHostAddress(QString::fromUtf8(c.text), &error);
        ASSERT_TRUE(address) << c.text << ": " << error.toStdString();
        EXPECT_EQ(address->host.toStdString(), c.host) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
        EXPECT_FALSE(address->via) << c.text << ": a direct address names a gateway";
    }
}

void ExpectRefused(const std::vector<const char*>& cases) {
    for (const char* text : cases) {
        QString error;
        EXPECT_FALSE(ParseHostAddress(QString::fromUtf8(text), &error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
}

TEST(HostAddress, ReadsAddressesAsVncViewersDo) {
    ExpectAddresses({
        {"example.org", "example.org", 5900},
        {"example.org:0", "example.org", 5900},
        {"example.org:1", "example.org", 5901},
        {"example.org:99", "example.org", 5999},     // the last display number
        {"example.org:100", "example.org", 100},     // from here on a port
        {"example.org:5901", "example.org", 5901},   // a port, not display 5901
        {"example.org:65535", "example.org", 65535}, // the last port
        {"example.org::5", "example.org", 5},        // a port even below 100
        {"example.org::5901", "example.org", 5901},
        {"10.0.0.7:2", "10.0.0.7", 5902},
        {"  10.0.0.7::6000  ", "10.0.0.7", 6000}, // blanks around are dropped
        {"[::1]", "::1", 5900},
        {"[::1]:1", "::1", 5901},
        {"[::1]:5902", "::1", 5902},
        {"[::1]::5901", "::1", 5901},
        {"[fe80::1%eth0]:3", "fe80::1%eth0", 5903},
        {"::1", "::1", 5900}, // bare IPv6 literals, default port
        {"::", "::", 5900},
        {"2001:db8::7", "2001:db8::7", 5900},
        {"2001:db8:0:0:0:0:0:7", "2001:db8:0:0:0:0:0:7", 5900},
        {"fe80::1", "fe80", 1}, // one "::" after a name reads as host::port, as in other viewers
    });
}

TEST(HostAddress, RefusesMalformedAddressesWithAReason) {
    ExpectRefused({
        "",        ":1",      "host:",   "host::",   "host::0",     "host:65536", "host::65536",
        "host:-1", "host:1x", "host: 1", "host:abc", "host:123456", "host:::1",   "a:b:c",
        "[::1",    "[]:1",    "[::1]x",  "[::1]:",   "[::1]::",     "[::1]:1:2",  "[example.org]:1",
    });
}

// In a link the number after the colon is a TCP port, whatever its size: vnc://host:1 is port 1, where
// host:1 on its own is display 1.
TEST(HostAddress, ReadsVncLinks) {
    ExpectAddresses({
        {"vnc://example.org", "example.org", 5900},
        {"vnc://example.org:5905", "example.org", 5905},
        {"vnc://example.org:1", "example.org", 1},
        {"vnc://example.org:99", "example.org", 99},
        {"vnc://example.org:65535", "example.org", 65535},
        {"vnc://example.org:", "example.org", 5900}, // an empty port is the default one
        {"vnc://example.org/", "example.org", 5900}, // a trailing slash, as some launchers add
        {"vnc://example.org:5901/", "example.org", 5901},
        {"VNC://Example.org:5901", "Example.org", 5901}, // the scheme in any case
        {"  vnc://10.0.0.7:5902  ", "10.0.0.7", 5902},
        {"vnc://[::1]", "::1", 5900},
        {"vnc://[::1]:5902", "::1", 5902},
        {"vnc://[2001:db8::7]:6000/", "2001:db8::7", 6000},
        {"vnc://[fe80::1%25eth0]:5901", "fe80::1%eth0", 5901}, // a zone, percent-encoded (RFC 6874)
        {"vnc://my%2Dhost:5901", "my-host", 5901},             // a percent-encoded host name
        {"vnc://user@example.org:5901", "example.org", 5901},  // the user is kept apart
        {"vnc://user:secret@example.org", "example.org", 5900},
        // Parameters are read past; a plain TCP channel is what the viewer makes anyway.
        {"vnc://example.org:5901?ConnectionName=Office&ViewOnly=true", "example.org", 5901},
        {"vnc://example.org?VncPassword=secret", "example.org", 5900},
        {"vnc://example.org:5901/?ChannelType=1&ColorLevel=full", "example.org", 5901},
        {"vnc://example.org:5901?channeltype=1", "example.org", 5901},
        {"vnc://example.org:5901#top", "example.org", 5901},
    });
}

// The user name of a link is kept for servers that ask for one; a password after it never is.
TEST(HostAddress, KeepsALinksUserNameAndNothingElseOfItsUserInformation) {
    struct TUserCase {
        const char* text;
        const char* user;
    };
    for (const TUserCase& c : {TUserCase{"vnc://alice@example.org:5901", "alice"},
                               TUserCase{"vnc://alice:secret@example.org", "alice"},
                               TUserCase{"vnc://j%C3%BCrgen%40home@[::1]:5902", "j\u00fcrgen@home"},
                               TUserCase{"vnc://example.org", ""}, TUserCase{"example.org:1", ""}}) {
        QString error;
        const auto address = ParseHostAddress(QString::fromUtf8(c.text), &error);
        ASSERT_TRUE(address) << c.text << ": " << error.toStdString();
        EXPECT_EQ(address->user, QString::fromUtf8(c.user)) << c.text;
    }
}

TEST(HostAddress, RefusesMalformedVncLinksWithAReason) {
    ExpectRefused({
        "vnc://",                            // no host
        "vnc://:5901",                       // no host before the port
        "vnc://user@",                       // only user information
        "vnc://?ConnectionName=x",           // only parameters
        "vnc://example.org:0",               // port 0
        "vnc://example.org:65536",           // past the last port
        "vnc://example.org:59x1",            // not a number
        "vnc://example.org::5901",           // the viewer's own host::port form is no link
        "vnc://example.org:5901/desktop",    // a path
        "vnc://::1",                         // IPv6 without brackets
        "vnc://2001:db8::7:5901",            // the same, where the port cannot be told apart
        "vnc://[::1",                        // unclosed bracket
        "vnc://[example.org]:5901",          // a name in brackets
        "vnc://[::1]x",                      // something after the bracket
        "vnc://[::1]:5901:1",                // two ports
        "vnc://example.org?ChannelType=24",  // SSH without a gateway to go through
        "vnc://example.org?ChannelType=23",  // a secure tunnel
        "vnc://example.org?ChannelType=tcp", // not a channel number
    });
}

// RFC 7869's integrated SSH channel: the host and port as the gateway sees them, and the gateway from
// SshHost, SshPort and SshUsername, percent-encoded like the rest of the link.
TEST(HostAddress, ALinkWithTheSshChannelNamesItsGateway) {
    struct TCase {
        const char* link;
        THostAddress expected;
    };
    const TCase cases[] = {
        {"vnc://localhost:5901?ChannelType=24&SshHost=gw.example.org",
         {"localhost", 5901, TSshGateway{"", "gw.example.org", 0}}},
        {"vnc://10.0.0.7?SshHost=gw.example.org&SshPort=2222&SshUsername=ann&ChannelType=24",
         {"10.0.0.7", 5900, TSshGateway{"ann", "gw.example.org", 2222}}},
        {"vnc://[::1]:5902/?channeltype=24&sshhost=%5B2001%3Adb8%3A%3A1%5D&sshusername=a%2Db",
         {"::1", 5902, TSshGateway{"a-b", "2001:db8::1", 0}}},
        // SSH parameters without the SSH channel change nothing.
        {"vnc://example.org:5901?SshHost=gw.example.org&SshUsername=ann",
         {"example.org", 5901, std::nullopt}},
    };
    for (const TCase& c : cases) {
        QString error;
        const auto address = ParseHostAddress(QString::fromUtf8(c.link), &error);
        ASSERT_TRUE(address) << c.link << ": " << error.toStdString();
        EXPECT_EQ(*address, c.expected) << c.link;
    }
}

TEST(HostAddress, RefusesSshLinksWhoseGatewaySshWouldMisread) {
    ExpectRefused({
        "vnc://localhost?ChannelType=24",                              // no gateway
        "vnc://localhost?ChannelType=24&SshHost=",                     // an empty one
        "vnc://localhost?ChannelType=24&SshHost=-oProxyCommand%3Dx",   // an option in disguise
        "vnc://localhost?ChannelType=24&SshHost=gw&SshUsername=-lx",   // the same as the user
        "vnc://localhost?ChannelType=24&SshHost=gw&SshPort=0",         // no port
        "vnc://localhost?ChannelType=24&SshHost=gw&SshPort=22x",       // not a number
        "vnc://localhost?ChannelType=24&SshHost=gw%0Aexample",         // a line break in the name
        "vnc://localhost?ChannelType=24&SshHost=gw&SshUsername=a%20b", // a blank in the user
        "vnc://localhost?ChannelType=2&SshHost=gw",                    // 2 is no channel type
    });
}

// --via: [user@]gateway[:port], an IPv6 gateway in brackets when it has a port.
TEST(SshGateway, ReadsUserHostAndPort) {
    struct TCase {
        const char* text;
        TSshGateway expected;
    };
    const TCase cases[] = {
        {"gw.example.org", {"", "gw.example.org", 0}},
        {"ann@gw.example.org", {"ann", "gw.example.org", 0}},
        {"ann@gw.example.org:2222", {"ann", "gw.example.org", 2222}},
        {"gw:22", {"", "gw", 22}},
        {"a@b@gw", {"a@b", "gw", 0}}, // the last "@" ends the user, as for ssh
        {"[2001:db8::1]:2222", {"", "2001:db8::1", 2222}},
        {"ann@[::1]", {"ann", "::1", 0}},
        {"2001:db8::1", {"", "2001:db8::1", 0}},
        {"  gw  ", {"", "gw", 0}},
    };
    for (const TCase& c : cases) {
        QString error;
        const auto gateway = ParseSshGateway(QString::fromUtf8(c.text), &error);
        ASSERT_TRUE(gateway) << c.text << ": " << error.toStdString();
        EXPECT_EQ(*gateway, c.expected) << c.text;
    }
    for (const char* text : {"", "@gw", "gw:", "gw:0", "gw:65536", "gw:ssh", "-oProxyCommand=x", "-x@gw",
                             "[gw]:22", "[::1", "[::1]x", "2001:db8::zz", "g w"}) {
        QString error;
        EXPECT_FALSE(ParseSshGateway(QString::fromUtf8(text), &error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
}

TEST(HostAddress, ErrorsOfALinkNeverRepeatItsPassword) {
    const char* links[] = {
        "vnc://user:s3cr3tpw@example.org:0",
        "vnc://example.org:0?VncPassword=s3cr3tpw",
        "vnc://example.org?VncPassword=s3cr3tpw&ChannelType=24",
        "vnc://user:s3cr3tpw@[example.org]",
    };
    for (const char* link : links) {
        QString error;
        ASSERT_FALSE(ParseHostAddress(QString::fromLatin1(link), &error)) << link;
        EXPECT_FALSE(error.contains(QStringLiteral("s3cr3tpw"))) << link << ": " << error.toStdString();
    }
}

} // namespace
