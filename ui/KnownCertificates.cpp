/*
 * Keeps one certificate fingerprint per host and port in a text file, one "host port fingerprint"
 * line each. The file lives beside the settings file. Find rereads the file on every call.
 * Remember rewrites the whole file, replacing any earlier entry for the pair.
 */
#include "ui/KnownCertificates.h"

#include "settings/SettingsPath.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace {

// Host names hold no blanks, so a line splits into exactly three fields.
QStringList ReadLines(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    // A missing or unreadable file gives an empty list: Find then finds nothing and Remember
    // starts a new file. Blank lines are skipped.
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

bool IsEntryFor(const QString& line, const QString& host, int port) {
    const QStringList fields = line.split(u' ');
    // A line without exactly three fields never matches. The port is compared as decimal text.
    return fields.size() == 3 && fields[0] == host && fields[1] == QString::number(port);
}

} // namespace

TKnownCertificates::TKnownCertificates(QString fileName) : sFileName(std::move(fileName)) {}

QString TKnownCertificates::DefaultFilePath() {
    return QFileInfo(DefaultSettingsFilePath()).dir().filePath(QStringLiteral("KnownCertificates.txt"));
}

std::optional<QString> TKnownCertificates::Find(const QString& host, int port) const {
    for (const QString& line : ReadLines(sFileName))
        if (IsEntryFor(line, host, port)) return line.section(u' ', 2, 2);
    return std::nullopt;
}

bool TKnownCertificates::Remember(const QString& host, int port, const QString& fingerprint) {
    QStringList lines = ReadLines(sFileName);
    // Every earlier line for the pair is dropped, so the file keeps one entry per host and port.
    lines.removeIf([&](const QString& line) { return IsEntryFor(line, host, port); });
    lines << QStringLiteral("%1 %2 %3").arg(host).arg(port).arg(fingerprint);
    QDir().mkpath(QFileInfo(sFileName).absolutePath());
    // QSaveFile replaces the file only at commit, so a failed write leaves the old file in place.
    QSaveFile file(sFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    file.write((lines.join(u'\n') + u'\n').toUtf8());
    return file.commit();
}
