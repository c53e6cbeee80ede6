// Passwords read from a file or typed on a terminal, for the programs that take one on their command
// line (the viewer's --password-file, the snapshot tool).
//
// The bytes are taken as they stand (each byte one character), so the bytes that enter the
// authentication are the bytes typed or stored, whatever the locale; this matches passwords set with
// vncpasswd. A file made by `vncpasswd -f` holds an obfuscated binary form and is not accepted here.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Password lines longer than this are cut; VNC authentication uses 8 characters anyway.
constexpr qint64 MaxPasswordLine = 4096;

// The first line of the file without its line end, or nothing with a message in *error.
std::optional<QString> ReadPasswordFile(const QString& path, QString* error);

// A line as a password: its line end dropped, each byte one character. The line's bytes are wiped.
QString PasswordFromLine(QByteArray line);
