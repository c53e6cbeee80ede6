// Windows-1252, the single-byte code page for text exchanged with the server.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Each byte becomes one character: Latin-1, except 0x80-0x9F which take the code page's own characters.
QString DecodeWindows1252(const uint8_t* data, qsizetype size);
// The same into `out`, which has room for `size` characters: for text that arrives in pieces.
void DecodeWindows1252Into(const uint8_t* data, qsizetype size, char16_t* out);
// Each UTF-16 code unit becomes one byte: its code page byte where the code page has the character,
// "?" otherwise, so the length in bytes equals the length in code units.
QByteArray EncodeWindows1252(const QString& text);
