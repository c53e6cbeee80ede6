// The certificates the user chose to trust always, one per server (host and port), kept as their SHA-256
// fingerprints in a text file beside the settings file: one "host port fingerprint" line each.
#pragma once

#include <QString>

#include <optional>

class TKnownCertificates {
  public:
    explicit TKnownCertificates(QString sFileName = DefaultFilePath());
    static QString DefaultFilePath();

    // The fingerprint stored for the server, if any.
    std::optional<QString> Find(const QString& host, int port) const;
    // Stores (or replaces) the server's fingerprint and writes the file; false when it cannot be written.
    bool Remember(const QString& host, int port, const QString& fingerprint);

  private:
    QString sFileName;
};
