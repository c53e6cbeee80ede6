// Pushed updates (the ContinuousUpdates pseudo-encoding, EnableContinuousUpdates and
// EndOfContinuousUpdates) and fences (the Fence pseudo-encoding and message), as the community
// protocol document describes them.
//
// The server announces continuous updates by answering the offer with EndOfContinuousUpdates; the
// viewer then enables them for the whole desktop and stops asking. Should the server end them itself,
// the request cycle takes over until the choice is made anew. A pixel format change while they are on
// pauses them around the SetPixelFormat, because pixels already on their way keep the old format: the
// EndOfContinuousUpdates that answers the pause marks where the new one begins.
//
// The choice may change on a live connection. A server may refuse EnableContinuousUpdates from a client
// whose last SetEncodings did not offer them (Xvnc drops the connection), so turning them off sends
// the EnableContinuousUpdates that ends them before the SetEncodings that withdraws the offer, and
// sends none after it. Turning them on offers them anew; a server that pushes announces them again
// with EndOfContinuousUpdates (Xvnc does at every new offer), and that answer enables them as at
// connect. Each EndOfContinuousUpdates the viewer waits for is kept in order (FEndMarkers): the server
// answers our messages in the order it reads them.
//
// Fences: the server's are answered as soon as they are handled. Messages are handled strictly in
// order on one thread, so all three ordering flags hold by construction and are echoed; unknown flags
// are dropped from the answer. A server that paces its updates by fences (TigerVNC's does) so keeps at
// most about one round trip of updates in flight. Our own fence, one at a time after an update,
// measures the round trip; none goes out once the offer of fences is withdrawn.
#include "engine/EncodingTypes.h"
#include "engine/VNCProto.h"

#include <QtEndian>

#include <algorithm>

namespace {

constexpr quint32 FenceBlockBefore = 1u << 0;
constexpr quint32 FenceBlockAfter = 1u << 1;
constexpr quint32 FenceSyncNext = 1u << 2;
constexpr quint32 FenceRequest = 1u << 31;
constexpr quint32 FenceFlagsHonoured = FenceBlockBefore | FenceBlockAfter | FenceSyncNext;

// Our own fence's payload: a tag and its number, so that only its own answer is timed.
QByteArray RoundTripPayload(quint32 sequence) {
    QByteArray payload("VRTT____", 8);
    qToBigEndian(sequence, payload.data() + 4);
    return payload;
}

} // namespace

void TVNCProto::EndOfContinuousUpdates() {
    if (FEndMarkers.isEmpty()) {
        // Unasked: the server ended them itself, and the request cycle takes over. While they are off
        // this changes nothing.
        SetContinuousActive(false);
        return;
    }
    const TEndMarker marker = FEndMarkers.takeFirst();
    // From here on pixels come in the format sent after the pause or the end.
    if (marker.format >= 0) ApplyWirePixelFormat(marker.format == 1);
    switch (marker.kind) {
    case TEndMarker::Pause:
        break;
    case TEndMarker::End:
        bContinuousEndAsked = false;
        SetContinuousActive(false);
        break;
    case TEndMarker::Announcement:
        // The answer to an offer: enabled when the choice is still on and the offer still stands.
        if (FOptions.ContinuousUpdates && bContinuousOffered && !bContinuousActive) {
            WriteEnableContinuousUpdates(true);
            SetContinuousActive(true);
        }
        break;
    }
}

void TVNCProto::Fence(quint32 flags, const QByteArray& payload) {
    bServerFences = bContinuousOffered;
    if (flags & FenceRequest) {
        // Everything before it has been handled, and nothing after it will be until the answer is out.
        FWriter.WriteFence(flags & FenceFlagsHonoured, payload);
        return;
    }
    if (!bFenceOutstanding || payload != RoundTripPayload(iFenceSequence)) return;
    bFenceOutstanding = false;
    const bool bFirst = iRoundTripMS < 0;
    iRoundTripMS = int(FFenceClock.elapsed());
    if (bFirst) FListener->RoundTripMeasured(iRoundTripMS);
}

void TVNCProto::SendRoundTripFence() {
    if (!bServerFences || bFenceOutstanding) return;
    if (FFenceClock.isValid() && !FFenceClock.hasExpired(RoundTripFenceIntervalMS)) return;
    ++iFenceSequence;
    // BlockBefore: the server answers once it has handled what this viewer sent before.
    FWriter.WriteFence(FenceRequest | FenceBlockBefore, RoundTripPayload(iFenceSequence));
    FFenceClock.start();
    bFenceOutstanding = true;
}

void TVNCProto::WriteEnableContinuousUpdates(bool bEnable) {
    const int w = bEnable ? FFBWidth : 0, h = bEnable ? FFBHeight : 0;
    FWriter.WriteEnableContinuousUpdates(bEnable, 0, 0, w, h);
    if (bEnable) FContinuousArea = QSize(w, h);
}

void TVNCProto::EndContinuousBeforeWithdrawing(const QList<qint32>& encodings) {
    if (!bContinuousActive || bContinuousEndAsked || encodings.contains(Encoding::ContinuousUpdates)) return;
    WriteEnableContinuousUpdates(false);
    bContinuousEndAsked = true;
    FEndMarkers.append(TEndMarker{TEndMarker::End});
}

void TVNCProto::FollowOffers(const QList<qint32>& encodings) {
    const bool bOffered = encodings.contains(Encoding::ContinuousUpdates);
    // A new offer is answered by a server that pushes; once offered, the server may send these
    // messages at any time, also after the offer is withdrawn (updates and fences on their way).
    if (bOffered && !bContinuousOffered) FEndMarkers.append(TEndMarker{TEndMarker::Announcement});
    bContinuousOffered = bOffered;
    if (bOffered) FReader.SetContinuousOffered(true);
    // A server that no longer hears of fences must get none of ours (Xvnc refuses to answer them).
    if (!encodings.contains(Encoding::Fence)) bServerFences = false;
}

void TVNCProto::FollowDesktopSize() {
    if (!bContinuousActive || bContinuousEndAsked || FormatPending()) return;
    if (FContinuousArea != QSize(FFBWidth, FFBHeight)) WriteEnableContinuousUpdates(true);
}

void TVNCProto::SetContinuousActive(bool bActive) {
    if (bContinuousActive == bActive) return;
    bContinuousActive = bActive;
    FListener->ContinuousUpdatesChanged(bActive);
}

bool TVNCProto::FormatPending() const {
    return std::any_of(FEndMarkers.begin(), FEndMarkers.end(),
                       [](const TEndMarker& m) { return m.format >= 0; });
}

void TVNCProto::ResetContinuousUpdates() {
    bContinuousOffered = false;
    FReader.SetContinuousOffered(false);
    bContinuousActive = false;
    bContinuousEndAsked = false;
    FContinuousArea = QSize();
    FEndMarkers.clear();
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
