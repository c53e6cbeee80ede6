// The command line of vornvnc-snapshot.
#pragma once

#include "engine/ConnectionOptions.h"
#include "engine/HostAddress.h"
#include "tools/snapshot/ImageOutput.h"

#include <QString>
#include <QStringList>

#include <optional>

// The encodings to offer besides Raw, which the engine always offers last. Tight and ZRLE, when named,
// go first, in the order named; then Hextile, RRE and CopyRect in that fixed order.
struct TEncodingChoice {
    bool copyRect = true;
    bool rre = true;
    bool hextile = true;
    bool tight = false;
    bool zrle = false;
    bool zrleFirst = false; // ZRLE was named before Tight

    bool operator==(const TEncodingChoice&) const = default;
};

// A comma list of raw, copyrect, rre, hextile, tight and zrle (any case, blanks allowed around the
// names).
std::optional<TEncodingChoice> ParseEncodingList(const QString& list, QString* error);

constexpr int DefaultTimeoutSeconds = 30;
constexpr int MaxLevel = 9;
constexpr int MaxTimeoutSeconds = 24 * 60 * 60;

struct TSnapshotOptions {
    std::optional<QString> passwordFile;
    QString caFile;   // --ca-file: certificates to trust instead of the system's store
    QString userName; // --user: for servers that ask for a user name and a password
    TEncodingChoice encodings;
    int jpegQuality = -1;   // --quality: -1 none offered (no JPEG), else 0 to 9
    int compressLevel = -1; // --compress: -1 none offered, else 0 to 9
    bool palette = false;
    int timeoutSeconds = DefaultTimeoutSeconds;
    THostAddress address;
    QString outPath; // empty: stop after the handshake
    TImageFormat outFormat = TImageFormat::Png;
};

// The engine's choices the command line makes: the encodings and levels named, the colour mode, the CA
// file and the user name. The desktop's size is always followed, so that the screen is saved at the
// size the server changes it to.
TConnectionOptions ConnectionOptionsOf(const TSnapshotOptions& options);

enum class TOptionsOutcome { Run, Help, Error };

// Parses the arguments (the first one is the program). For Help, *message is the usage text; for
// Error, the reason followed by a short usage line.
TOptionsOutcome ParseSnapshotOptions(const QStringList& arguments, TSnapshotOptions* options,
                                     QString* message);
