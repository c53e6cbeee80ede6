// The Extended Clipboard messages (pseudo-encoding 0xC0A1E5CE): UTF-8 clipboard text in a zlib stream,
// with capabilities and size limits, carried by ServerCutText and ClientCutText with a negative length.
//
// The body of every such message begins with a 32-bit flags word: the formats it concerns in the low
// 16 bits, one action in the high byte. Caps lists the formats a side takes and, for each, the largest
// size it accepts; Request asks for the data of formats; Peek asks which formats are available; Notify
// tells which are available now; Provide carries the data, one zlib stream holding, for each format in
// the order of the bits, a 32-bit size and that many bytes. The size Caps gives a format is the most a
// side takes unasked, in a Provide that answers no Request; servers that always ask announce 0. Only
// text is handled here: UTF-8 with CR LF line ends and a terminating NUL.
//
// Nothing here touches the transport or the engine: messages are built from and read out of memory, so
// that the engine, the tests and the fuzz target share them.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace ExtClip {

constexpr quint32 FormatText = 1;
constexpr quint32 FormatMask = 0xFFFF;

constexpr quint32 ActionCaps = 1u << 24;
constexpr quint32 ActionRequest = 1u << 25;
constexpr quint32 ActionPeek = 1u << 26;
constexpr quint32 ActionNotify = 1u << 27;
constexpr quint32 ActionProvide = 1u << 28;
constexpr quint32 ActionMask = 0xFF000000u;

// The largest text, in UTF-8 bytes with its NUL, that this client takes (asked for or not), announces,
// and sends.
constexpr quint32 MaxTextSize = 10u * 1024 * 1024;

// What a server's Caps message announced.
struct TCaps {
    quint32 actions = 0;
    quint32 formats = 0;
    quint32 textLimit = 0; // the most text taken unasked; 0 also when text is not among the formats
};

// The body of our Caps: text only, with the given limit, and the actions this client understands.
QByteArray CapsBody(quint32 textLimit);
// A body of only the flags word: Request, Peek or Notify.
QByteArray FlagsBody(quint32 flags);
// The body of a Provide of text already in its wire form (TextToWire): flags, then the zlib stream of
// its size and its bytes.
QByteArray ProvideTextBody(const QByteArray& wireText);

// A whole client message: type 6, three bytes of padding, the body's length negated, the body.
QByteArray ClientMessage(const QByteArray& body);

// The text on the wire: UTF-8, line ends CR LF, a terminating NUL.
QByteArray TextToWire(const QString& text);
// The text of wire bytes: up to the first NUL, invalid UTF-8 replaced by U+FFFD, CR LF and lone CR
// turned into LF.
QString TextFromWire(const char* data, qsizetype size);

// Reads a Caps body; false when it is too short for the formats it lists.
bool ParseCaps(const uint8_t* body, qsizetype size, TCaps& caps);

// The text of a Provide body that holds text. Inflates no more than the text's size field and never
// beyond `limit` bytes of text; the result tells what became of it.
enum class TProvideResult { Text, NoText, TooLarge, Truncated, Corrupt };
TProvideResult ParseProvideText(const uint8_t* body, qsizetype size, quint32 limit, QString& text);

} // namespace ExtClip
