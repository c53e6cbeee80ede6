#include "engine/Windows1252.h"

namespace {

// Characters of the bytes 0x80-0x9F; 0 marks the five bytes the code page leaves undefined, which are
// kept as the C1 control of the same value so that every byte survives a round trip.
constexpr char16_t HighControls[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                       0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char16_t CharOfByte(uint8_t b) {
    if (b >= 0x80 && b <= 0x9F && HighControls[b - 0x80] != 0) return HighControls[b - 0x80];
    return b;
}

char ByteOfChar(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return char(c);
    for (int i = 0; i < 32; ++i) {
        const char16_t mapped = HighControls[i] ? HighControls[i] : char16_t(0x80 + i);
        if (mapped == c) return char(0x80 + i);
    }
    return '?';
}

} // namespace

QString DecodeWindows1252(const uint8_t* data, qsizetype size) {
    QString text(size, Qt::Uninitialized);
    DecodeWindows1252Into(data, size, reinterpret_cast<char16_t*>(text.data()));
    return text;
}

void DecodeWindows1252Into(const uint8_t* data, qsizetype size, char16_t* out) {
    for (qsizetype i = 0; i < size; ++i)
        out[i] = CharOfByte(data[i]);
}

QByteArray EncodeWindows1252(const QString& text) {
    QByteArray bytes(text.size(), Qt::Uninitialized);
    const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
    for (qsizetype i = 0; i < text.size(); ++i)
        bytes[i] = ByteOfChar(in[i]);
    return bytes;
}
