// Clipboard text both ways, on one of two paths. The Windows-1252 path of plain ServerCutText and
// ClientCutText is the one every server speaks. The Extended Clipboard path carries UTF-8 and is taken
// only when the user chose to offer it and the server answered with its Caps.
#include "engine/VNCProto.h"
#include "engine/Windows1252.h"

using namespace ExtClip;

void TVNCProto::SetCopyBuffer(const QString& text) {
    FCopyBuffer = text;
    if (!wskCli.IsOpen() || !FOptions.SharedClipboard) return;
    if (bExtClipActive) {
        if (!(FServerClipCaps.formats & FormatText)) return;
        // A server that takes notices fetches the text when it needs it; others get it at once.
        if (FServerClipCaps.actions & ActionNotify)
            FWriter.WriteExtendedClipboard(
                FlagsBody(ActionNotify | (FCopyBuffer.isEmpty() ? 0 : FormatText)));
        else if (FServerClipCaps.actions & ActionProvide)
            ProvideCopyBuffer(true);
        return;
    }
    FWriter.WriteClientCutText(EncodeWindows1252(FCopyBuffer));
}

void TVNCProto::ServerCutText(const QString& text) {
    TakeServerText(text);
}

void TVNCProto::TakeServerText(const QString& text) {
    FCopyBuffer = text;
    if (FOptions.SharedClipboard) FListener->ClipboardText(FCopyBuffer);
}

void TVNCProto::ClipboardFlags(quint32 flags) {
    // Before its Caps a server has not shown that it speaks these messages. With sharing off nothing of
    // the local clipboard goes out, and nothing of the server's is fetched.
    if (!bExtClipActive || !FOptions.SharedClipboard || !(FServerClipCaps.formats & FormatText)) return;
    if (flags & ActionRequest) {
        if (flags & FormatText) ProvideCopyBuffer(false);
    } else if (flags & ActionPeek) {
        FWriter.WriteExtendedClipboard(FlagsBody(ActionNotify | (FCopyBuffer.isEmpty() ? 0 : FormatText)));
    } else if (flags & ActionNotify) {
        if (flags & FormatText) FWriter.WriteExtendedClipboard(FlagsBody(ActionRequest | FormatText));
    }
}

void TVNCProto::ClipboardCaps(const TCaps& caps) {
    FServerClipCaps = caps;
    bExtClipActive = true;
    FWriter.WriteExtendedClipboard(CapsBody(MaxTextSize));
    FListener->ExtendedClipboardAnnounced();
}

void TVNCProto::ClipboardProvide(const uint8_t* body, qsizetype size) {
    if (!bExtClipActive) return;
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
    FWriter.WriteExtendedClipboard(ProvideTextBody(wire));
}

void TVNCProto::ResetClipboardPath() {
    FReader.SetExtendedClipboardOffered(false);
    bExtClipActive = false;
    FServerClipCaps = TCaps();
}
