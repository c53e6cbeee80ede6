// The command line of vornvnc-snapshot.
#pragma once

#include "engine/HostAddress.h"
#include "tools/snapshot/ImageOutput.h"

#include <QString>
#include <QStringList>

#include <optional>

// The encodings to offer besides Raw, which the engine always offers last.
struct TEncodingChoice {
    bool copyRect = true;
    bool rre = true;
    bool hextile = true;

    bool operator==(const TEncodingChoice&) const = default;
};

// A comma list of raw, copyrect, rre and hextile (any case, blanks allowed around the names).
std::optional<TEncodingChoice> ParseEncodingList(const QString& list, QString* error);

constexpr int DefaultTimeoutSeconds = 30;
constexpr int MaxTimeoutSeconds = 24 * 60 * 60;

struct TSnapshotOptions {
    std::optional<QString> passwordFile;
    TEncodingChoice encodings;
    bool palette = false;
    int timeoutSeconds = DefaultTimeoutSeconds;
    THostAddress address;
    QString outPath; // empty: stop after the handshake
    TImageFormat outFormat = TImageFormat::Png;
};

enum class TOptionsOutcome { Run, Help, Error };

// Parses the arguments (the first one is the program). For Help, *message is the usage text; for
// Error, the reason followed by a short usage line.
TOptionsOutcome ParseSnapshotOptions(const QStringList& arguments, TSnapshotOptions* options,
                                     QString* message);
