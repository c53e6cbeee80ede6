/*
 * Reads a password file's first line, at most MaxPasswordLine bytes, and maps each byte to one
 * character.
 */
#include "engine/PasswordFile.h"

#include <QFile>

QString PasswordFromLine(QByteArray line) {
    // Any run of trailing "\r" and "\n" is dropped, so "pw\r\n" gives "pw".
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    const QString text = QString::fromLatin1(line);
    line.fill(0);
    return text;
}

std::optional<QString> ReadPasswordFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the password file \"%1\": %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return PasswordFromLine(file.readLine(MaxPasswordLine));
}
