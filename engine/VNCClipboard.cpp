// Clipboard text both ways, on one of two paths. The Windows-1252 path of plain ServerCutText and
// ClientCutText is the one every server speaks. The Extended Clipboard path carries UTF-8 and is taken
// only when the user chose to offer it and the server answered with its Caps.
#include "engine/VNCProto.h"
#include "engine/Windows1252.h"

#include <QtEndian>

#include <algorithm>

using namespace ExtClip;

namespace {

// Plain clipboard text is taken from the transport at most this many bytes at a time.
constexpr qsizetype CutTextPiece = qsizetype(64) << 10;

} // namespace

void TVNCProto::SetCopyBuffer(const QString& text) {
    FCopyBuffer = text;
    if (!wskCli.IsOpen() || !FOptions.SharedClipboard) return;
    if (bExtClipActive) {
        if (!(FServerClipCaps.formats & FormatText)) return;
        // A server that takes notices fetches the text when it needs it; others get it at once.
        if (FServerClipCaps.actions & ActionNotify)
            WriteExtendedClipboard(FlagsBody(ActionNotify | (FCopyBuffer.isEmpty() ? 0 : FormatText)));
        else if (FServerClipCaps.actions & ActionProvide)
            ProvideCopyBuffer(true);
        return;
    }
    const QByteArray bytes = EncodeWindows1252(FCopyBuffer);
    QByteArray message(8, '\0');
    message[0] = 6;
    AddCardinal(4, message, quint32(bytes.size()));
    message += bytes;
    WriteMessage(message);
}

bool TVNCProto::HandleServerCutText() {
    wskCli.ReadSpan(3);
    const quint32 length = wskCli.ReadUInt32();
    FBytesReceived += 7;
    if (bExtClipOffered && qint32(length) < 0) {
        HandleExtendedClipboard(quint64(-qint64(qint32(length))));
        return true;
    }
    if (length > MaxCutTextLength) {
        // Too large to be a clipboard anyone meant to share: consume it in pieces and leave the
        // clipboard alone.
        wskCli.Skip(length);
        FBytesReceived += length;
        return true;
    }
    // Decoded piece by piece as it is read, so that a long text never sits whole in the receive buffer
    // beside its decoded copy. The copy buffer changes only once the whole text is here.
    QString text(qsizetype(length), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype done = 0; done < qsizetype(length);) {
        const qsizetype piece = std::min(qsizetype(length) - done, CutTextPiece);
        DecodeWindows1252Into(wskCli.ReadSpan(piece), piece, out + done);
        done += piece;
        FBytesReceived += piece;
    }
    TakeServerText(text);
    return true;
}

void TVNCProto::TakeServerText(const QString& text) {
    FCopyBuffer = text;
    if (FOptions.SharedClipboard && OnClipboardText) OnClipboardText(FCopyBuffer);
}

void TVNCProto::HandleExtendedClipboard(quint64 size) {
    if (size > MaxCutTextLength) {
        // No extended message of a text this client takes comes near this size.
        wskCli.Skip(size);
        FBytesReceived += qint64(size);
        return;
    }
    const uint8_t* body = wskCli.ReadSpan(qsizetype(size));
    FBytesReceived += qint64(size);
    if (size < 4) return;
    const quint32 flags = qFromBigEndian<quint32>(body);
    if (flags & ActionCaps) {
        HandleClipboardCaps(body, qsizetype(size));
        return;
    }
    // Before its Caps a server has not shown that it speaks these messages.
    if (!bExtClipActive) return;
    if (flags & ActionProvide) {
        HandleClipboardProvide(body, qsizetype(size));
        return;
    }
    // With sharing off nothing of the local clipboard goes out, and nothing of the server's is fetched.
    if (!FOptions.SharedClipboard || !(FServerClipCaps.formats & FormatText)) return;
    if (flags & ActionRequest) {
        if (flags & FormatText) ProvideCopyBuffer(false);
    } else if (flags & ActionPeek) {
        WriteExtendedClipboard(FlagsBody(ActionNotify | (FCopyBuffer.isEmpty() ? 0 : FormatText)));
    } else if (flags & ActionNotify) {
        if (flags & FormatText) WriteExtendedClipboard(FlagsBody(ActionRequest | FormatText));
    }
}

void TVNCProto::HandleClipboardCaps(const uint8_t* body, qsizetype size) {
    TCaps caps;
    if (!ParseCaps(body, size, caps)) return;
    FServerClipCaps = caps;
    bExtClipActive = true;
    WriteExtendedClipboard(CapsBody(MaxTextSize));
    if (OnExtendedClipboard) OnExtendedClipboard();
}

void TVNCProto::HandleClipboardProvide(const uint8_t* body, qsizetype size) {
    QString text;
    // Text beyond the limit, cut short or corrupt is dropped; the connection goes on.
    if (ParseProvideText(body, size, MaxTextSize, text) == TProvideResult::Text) TakeServerText(text);
}

void TVNCProto::ProvideCopyBuffer(bool bUnasked) {
    const QByteArray wire = TextToWire(FCopyBuffer);
    // The server's size is what it takes unasked (0 for servers that always ask); what it asked for it
    // gets, up to the size this client takes itself.
    if (wire.size() > qsizetype(MaxTextSize) ||
        (bUnasked && quint64(wire.size()) > FServerClipCaps.textLimit))
        return;
    WriteExtendedClipboard(ProvideTextBody(wire));
}

void TVNCProto::WriteExtendedClipboard(const QByteArray& body) {
    const QByteArray message = ClientMessage(body);
    WriteMessage(message);
}

void TVNCProto::ResetClipboardPath() {
    bExtClipOffered = false;
    bExtClipActive = false;
    FServerClipCaps = TCaps();
}
