// Pushed updates (the ContinuousUpdates pseudo-encoding, EnableContinuousUpdates and
// EndOfContinuousUpdates) and fences (the Fence pseudo-encoding and message), as the community
// protocol document describes them.
//
// The server announces continuous updates by answering the offer with EndOfContinuousUpdates; the
// viewer then enables them for the whole desktop and stops asking. Should the server end them itself,
// the request cycle takes over for the rest of the connection. A pixel format change while they
// are on pauses them around the SetPixelFormat, because pixels already on their way keep the old
// format: the EndOfContinuousUpdates that answers the pause marks where the new one begins.
//
// Fences: the server's are answered as soon as they are handled. Messages are handled strictly in
// order on one thread, so all three ordering flags hold by construction and are echoed; unknown flags
// are dropped from the answer. A server that paces its updates by fences (TigerVNC's does) so keeps at
// most about one round trip of updates in flight. Our own fence, one at a time after an update,
// measures the round trip.
#include "engine/MessageTypes.h"
#include "engine/VNCProto.h"

#include <QtEndian>

namespace {

constexpr quint32 FenceBlockBefore = 1u << 0;
constexpr quint32 FenceBlockAfter = 1u << 1;
constexpr quint32 FenceSyncNext = 1u << 2;
constexpr quint32 FenceRequest = 1u << 31;
constexpr quint32 FenceFlagsHonoured = FenceBlockBefore | FenceBlockAfter | FenceSyncNext;

// Three bytes of padding, the flags and the payload's length.
constexpr qsizetype FenceHeaderBytes = 8;

// Our own fence's payload: a tag and its number, so that only its own answer is timed.
QByteArray RoundTripPayload(quint32 sequence) {
    QByteArray payload("VRTT____", 8);
    qToBigEndian(sequence, payload.data() + 4);
    return payload;
}

} // namespace

void TVNCProto::HandleEndOfContinuousUpdates() {
    const bool bAnswer = !bServerPushes;
    bServerPushes = true;
    if (!FPendingFormats.isEmpty()) {
        // The pause around a pixel format change: from here on pixels come in the new format.
        ApplyWirePixelFormat(FPendingFormats.takeFirst());
        return;
    }
    if (bContinuousActive) {
        // Ended as this viewer asked, or by the server: the request cycle takes over, unless the choice
        // came back on while the end was on its way.
        const bool bBackOn = bContinuousEndAsked && FOptions.ContinuousUpdates;
        bContinuousEndAsked = false;
        if (bBackOn)
            WriteEnableContinuousUpdates(true);
        else
            SetContinuousActive(false);
        return;
    }
    // The answer to the offer. Any later one while they are off changes nothing: a server that ended them
    // itself is not asked again until the choice is made anew.
    if (bAnswer && FOptions.ContinuousUpdates) {
        WriteEnableContinuousUpdates(true);
        SetContinuousActive(true);
    }
}

void TVNCProto::HandleServerFence() {
    const uint8_t* head = wskCli.ReadSpan(FenceHeaderBytes);
    FBytesReceived += FenceHeaderBytes;
    const quint32 flags = qFromBigEndian<quint32>(head + 3);
    const int length = head[7];
    if (length > MaxFencePayload)
        throw TTransportError(TTransportError::Kind::TooLarge,
                              QStringLiteral("The server sent a fence with %1 bytes of data; at most %2 "
                                             "are allowed")
                                  .arg(length)
                                  .arg(MaxFencePayload));
    const QByteArray payload(reinterpret_cast<const char*>(wskCli.ReadSpan(length)), length);
    FBytesReceived += length;
    bServerFences = true;

    if (flags & FenceRequest) {
        // Everything before it has been handled, and nothing after it will be until the answer is out.
        WriteFence(flags & FenceFlagsHonoured, payload);
        return;
    }
    if (!bFenceOutstanding || payload != RoundTripPayload(iFenceSequence)) return;
    bFenceOutstanding = false;
    const bool bFirst = iRoundTripMS < 0;
    iRoundTripMS = int(FFenceClock.elapsed());
    if (bFirst && OnRoundTrip) OnRoundTrip(iRoundTripMS);
}

void TVNCProto::SendRoundTripFence() {
    if (!bServerFences || bFenceOutstanding) return;
    if (FFenceClock.isValid() && !FFenceClock.hasExpired(RoundTripFenceIntervalMS)) return;
    ++iFenceSequence;
    // BlockBefore: the server answers once it has handled what this viewer sent before.
    WriteFence(FenceRequest | FenceBlockBefore, RoundTripPayload(iFenceSequence));
    FFenceClock.start();
    bFenceOutstanding = true;
}

void TVNCProto::WriteFence(quint32 flags, const QByteArray& payload) {
    QByteArray message(FenceHeaderBytes + 1, '\0');
    message[0] = char(ClientMsg::Fence);
    qToBigEndian(flags, message.data() + 4);
    message[8] = char(payload.size());
    message += payload;
    WriteMessage(message);
}

void TVNCProto::WriteEnableContinuousUpdates(bool bEnable) {
    const int w = bEnable ? FFBWidth : 0, h = bEnable ? FFBHeight : 0;
    const uint8_t message[10] = {ClientMsg::EnableContinuousUpdates,
                                 uint8_t(bEnable ? 1 : 0),
                                 0,
                                 0,
                                 0,
                                 0,
                                 uint8_t(w >> 8),
                                 uint8_t(w),
                                 uint8_t(h >> 8),
                                 uint8_t(h)};
    WriteMessage(message, sizeof message);
    if (bEnable) FContinuousArea = QSize(w, h);
}

void TVNCProto::FollowContinuousChoice() {
    if (FOptions.ContinuousUpdates && bServerPushes && !bContinuousActive) {
        WriteEnableContinuousUpdates(true);
        SetContinuousActive(true);
    } else if (!FOptions.ContinuousUpdates && bContinuousActive && !bContinuousEndAsked) {
        WriteEnableContinuousUpdates(false);
        bContinuousEndAsked = true;
    }
}

void TVNCProto::FollowDesktopSize() {
    if (!bContinuousActive || bContinuousEndAsked || !FPendingFormats.isEmpty()) return;
    if (FContinuousArea != QSize(FFBWidth, FFBHeight)) WriteEnableContinuousUpdates(true);
}

void TVNCProto::SetContinuousActive(bool bActive) {
    if (bContinuousActive == bActive) return;
    bContinuousActive = bActive;
    if (OnContinuousUpdates) OnContinuousUpdates(bActive);
}

void TVNCProto::ResetContinuousUpdates() {
    bContinuousOffered = false;
    bServerPushes = false;
    bContinuousActive = false;
    bContinuousEndAsked = false;
    FContinuousArea = QSize();
    FPendingFormats.clear();
    bServerFences = false;
    bFenceOutstanding = false;
    FFenceClock.invalidate();
    iRoundTripMS = -1;
}

void TVNCProto::ApplyWirePixelFormat(bool bTrueColour) {
    bWireTrueColour = bTrueColour;
    FBitsPerPixel = bTrueColour ? 32 : 8;
    FDepth = bTrueColour ? 24 : 8;
    FBigEndian = false;
}
