// What the fuzz targets do with one input, shared by the libFuzzer entry points and the corpus replay
// test, so that every input kept in the corpus is replayed by the ordinary (and the sanitizer) build.
//
// The engine targets feed the server's bytes through TMemorySocketBackend: the transport, the
// handshake and the decoders run exactly as on a socket, and the end of the input reads as a closed
// connection. Each input runs twice on one engine object, once handed out whole and once in small
// receives; the outcomes must be equal, since a server's bytes may be cut anywhere by the network.
#pragma once

#include "engine/VNCProto.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace fuzzharness {

// ---- fuzz_handshake: the input is everything the server sends, from the greeting on. -------------

// The password the targets' password callback answers with.
inline const QString kFuzzPassword = QStringLiteral("fuzzpass");

struct THandshakeOutcome {
    bool bConnected = false;
    int iPasswordRequests = 0;
    QString sLastError;
    QString sFailureDetail;
    QString sDesktopName;
    int iWidth = 0;
    int iHeight = 0;
    int iBitsPerPixel = 0;
    bool bTrueColor = false;
    TRFBVer Version = TRFBVer::VER3_3;
    qint64 iBytesReceived = 0;
    // After a successful connect: SetEncodings made the engine count as connected.
    bool bConnectedAfterEncodings = false;

    bool operator==(const THandshakeOutcome&) const = default;
};

// Connects vnc to a server that sends `input` and then closes; maxChunk limits each receive
// (0: as much as asked). The password is emptied first, as the window does before each connect.
THandshakeOutcome ConnectFromBytes(TVNCProto& vnc, const QByteArray& input, qsizetype maxChunk);

// Runs one input through both passes on `vnc` and checks the outcomes; returns what went wrong, empty
// when nothing did. `outcome` receives the outcome of the first pass. The window keeps one engine for
// every connection, and so may the caller: a handshake depends on nothing an earlier one left behind.
QString CheckHandshakeInput(TVNCProto& vnc, const QByteArray& input, THandshakeOutcome* outcome = nullptr);

// ---- fuzz_vencrypt: the input is what the server sends once VeNCrypt (19) is chosen. ------------
//
// The harness puts a 3.8 greeting and a type list holding only 19 before it; the input then starts
// with the server's VeNCrypt version and goes on through the subtypes into the TLS handshake.
QByteArray VeNCryptPrologue();
QString CheckVeNCryptInput(TVNCProto& vnc, const QByteArray& input, THandshakeOutcome* outcome = nullptr);

// ---- fuzz_updates: a handshake built here, then the server messages of the input. -----------------

// Input layout: byte 0 flags (bit 0: palette mode, bits 1-3: receive size of the second pass),
// bytes 1-2 and 3-4 the desktop's width and height (big-endian, taken modulo kMaxSide, plus 1),
// then the server messages.
constexpr int kMaxSide = 300;
constexpr size_t kUpdatesHeaderSize = 5;

struct TUpdatesInput {
    bool bPalette = false;
    int iChunkSelector = 0; // 0..7
    int iWidth = 1;
    int iHeight = 1;
    QByteArray Messages;
    bool bUnicodeClipboard = false; // offer the Extended Clipboard (not part of the encoded input)
};

std::optional<TUpdatesInput> ParseUpdatesInput(const QByteArray& input);
QByteArray EncodeUpdatesInput(const TUpdatesInput& input);
// The receive size of the second pass for a selector; never 0.
qsizetype ChunkSize(int iChunkSelector);
// The server's side of the handshake: 3.8, security None, ServerInit of the given size.
QByteArray UpdatesHandshake(int iWidth, int iHeight);

struct TUpdatesOutcome {
    bool bConnected = false;
    int iSuccessfulUpdates = 0; // calls that returned true
    QImage Frame;
    QSize DesktopSize; // the engine's Width() and Height() at the end: a server may change them
    std::array<quint32, TVNCProto::ColourMapSize> Colours{};
    qint64 iBytesReceived = 0;
    qint64 iFramesReceived = 0; // during this run
    QString sCopyBuffer;
    int iClipboardTexts = 0;
    int iBells = 0;
};

// Connects through the memory backend, sends SetEncodings and SetPixelFormat in the input's colour
// mode, then asks for updates until UpdateFrameBuffer returns false.
TUpdatesOutcome RunUpdates(TVNCProto& vnc, const TUpdatesInput& input, qsizetype maxChunk);

// The first pass runs on `whole`, the second on `cut`. The two must have seen the same inputs before:
// the colour map outlives a connection, so each engine carries the colours of earlier inputs.
QString CheckUpdatesInput(TVNCProto& whole, TVNCProto& cut, const QByteArray& input,
                          TUpdatesOutcome* outcome = nullptr);
// The same checks on an input already parsed.
QString CheckUpdates(TVNCProto& whole, TVNCProto& cut, const TUpdatesInput& input,
                     TUpdatesOutcome* outcome = nullptr);

// ---- fuzz_zrle and fuzz_tight: compressed rectangles, built here from their uncompressed data. --------
//
// The fuzzer would hardly ever make a valid zlib stream, so the input holds what goes into the streams
// and the harness compresses it, with one set of streams for the whole input as a server keeps them for
// the connection. Layout: the header of fuzz_updates (colour mode, receive size, desktop size), then
// records up to the end:
//   0x00-0x7F  a rectangle: x, y, w, h (u16 each, taken modulo the desktop's side plus 8, so that some
//              reach outside), a u16 length and that many bytes of data; with bit 6 set the data are
//              sent as they stand, compressed bytes included;
//   0x80-0xFF  ends the update; with bit 0 set a LastRect ends it, under a count of 65535.
// ZRLE data are the tiles. Tight data are the control byte, then for basic compression a length byte,
// that many bytes of filter header and the pixel data, compressed when 12 bytes or more with the stream
// the control byte names (reset first where its bits say); fill and JPEG data follow the control byte
// as they stand.
enum class TCompressedFamily { Zrle, Tight };

// The server messages of the records.
QByteArray CompressedMessages(TCompressedFamily family, const QByteArray& records, int iWidth, int iHeight);
// The input as fuzz_updates takes it: the same header, the records turned into messages.
std::optional<TUpdatesInput> ParseCompressedInput(TCompressedFamily family, const QByteArray& input);
// CheckUpdatesInput on the messages of the records.
QString CheckCompressedInput(TVNCProto& whole, TVNCProto& cut, TCompressedFamily family,
                             const QByteArray& input, TUpdatesOutcome* outcome = nullptr);

// ---- fuzz_extclip: Extended Clipboard messages, with the Extended Clipboard offered. ---------------
//
// Layout: the header of fuzz_updates, then records up to the end; the low two bits of a record's first
// byte choose its kind:
//   0  Caps: u32 flags, u8 count (taken modulo 17), that many u32 sizes;
//   1  Provide: u32 flags, u16 length and that many bytes, which the harness compresses into one zlib
//      stream (with bit 2 set they are sent as they stand);
//   2  any extended body as it stands: u16 length and that many bytes;
//   3  a plain ServerCutText: u16 length and that many bytes.
// With bit 3 set a u32 follows the first byte and is sent as the length field instead of the true one.
QByteArray ExtClipMessages(const QByteArray& records);
std::optional<TUpdatesInput> ParseExtClipInput(const QByteArray& input);
QString CheckExtClipInput(TVNCProto& whole, TVNCProto& cut, const QByteArray& input,
                          TUpdatesOutcome* outcome = nullptr);

// ---- fuzz_settings: the input is a settings file. --------------------------------------------------

struct TSettingsOutcome {
    bool bRead = false;
    qint32 iTargetFPS = 0;
    qint32 iCursor = 0;
    qint32 iRecentHosts = 0;
};

// Parses the bytes, serialises and parses again (the second serialisation must equal the first), then
// reads the options and the recent hosts from a file holding the bytes in `folder`, writes both back
// and checks that a fresh read sees the same values and that neither write disturbed the other section.
QString CheckSettingsInput(const QByteArray& input, const QString& folder,
                           TSettingsOutcome* outcome = nullptr);

// For the libFuzzer entry points: a problem found is a crash, so that libFuzzer keeps the input.
void AbortOnProblem(const QString& problem);

} // namespace fuzzharness
