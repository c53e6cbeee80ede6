// The RFB client engine: one object per window, reused for every connection.
//
// It owns the transport, performs the handshake, keeps the pixel format, the local copy of the remote
// framebuffer and its colour map, decodes server messages and encodes client messages. Every operation
// belongs on the main thread; nothing here is locked.
//
// The definitions are spread by concern:
//   VNCProto.cpp          object lifecycle and connection state
//   VNCHandshake.cpp      version, security negotiation, ClientInit/ServerInit; each security
//                         type's exchange is a class of engine/security/ (SecurityTable.h)
//   VNCClientMessages.cpp SetEncodings, SetPixelFormat, KeyEvent, PointerEvent
//   VNCFrameBufUpdate.cpp the data rectangles of a FramebufferUpdate, each to its decoder of decoders/
//                         through TDecodeManager; SetColorMapEntries, PNG export
//   VNCDesktopChanges.cpp pointer shape, desktop size, screens and name, as the server changes them
//   VNCClipboard.cpp      ClientCutText and ServerCutText, on the Windows-1252 path and on the
//                         Extended Clipboard path of ExtendedClipboard.cpp
//   VNCUpdateCycle.cpp    update requests and the loop over server messages
//   ContinuousUpdates.cpp pushed updates (ContinuousUpdates) and fences (Fence)
//
// The server's messages are parsed by TMsgReader (engine/messages/), which calls this class through
// the TMsgHandler interface it implements privately; every client message is written by TMsgWriter.
// The transport counts every byte both ways. What the connection tells whoever shows it goes to a
// TConnectionListener.
#pragma once

#include "engine/ConnectionListener.h"
#include "engine/ConnectionOptions.h"
#include "engine/ExtendedClipboard.h"
#include "engine/FrameBuffer.h"
#include "engine/ProtocolVersion.h"
#include "engine/Transport.h"
#include "engine/decoders/DecodeManager.h"
#include "engine/messages/MsgHandler.h"
#include "engine/messages/MsgReader.h"
#include "engine/messages/MsgWriter.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QIODevice;
class TConnectionQuestions;

// Virtual-key modifier state: only the Control key is consulted.
enum TShiftFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = unsigned;

class TVNCProto : private TMsgHandler {
  public:
    // Sound limits on what a server may announce; see the handshake and decoders.
    static constexpr quint32 MaxServerTextLength = TMsgReader::MaxServerTextLength;
    static constexpr int MaxFrameBufferSide = 16384;
    // Fuzz builds cap the area lower, so that one input cannot spend seconds clearing a 1 GiB
    // framebuffer; every other build accepts whatever the side limit allows.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    static constexpr qint64 MaxFrameBufferPixels = qint64(1) << 22;
#else
    static constexpr qint64 MaxFrameBufferPixels = qint64(MaxFrameBufferSide) * MaxFrameBufferSide;
#endif
    static constexpr quint32 MaxCutTextLength = TMsgReader::MaxCutTextLength;
    static constexpr int ConnectTimeoutMS = 15000;
    static constexpr int HandshakeReadTimeoutMS = 30000;
    static constexpr int UpdateReadTimeoutMS = 5000;
    static constexpr int DrainReadTimeoutMS = 500;
    static constexpr int ColourMapSize = TFrameBuffer::ColourMapSize;
    // The longest an update cycle goes on handling pushed updates before it returns, so that a server
    // that sends faster than the viewer draws cannot hold the window's thread.
    static constexpr int PushedUpdatesBudgetMS = 40;
    // The longest payload the community protocol document allows a Fence to carry.
    static constexpr int MaxFencePayload = TMsgReader::MaxFencePayload;

    TVNCProto();
    ~TVNCProto() override;
    TVNCProto(const TVNCProto&) = delete;
    TVNCProto& operator=(const TVNCProto&) = delete;

    // Properties.
    QString Host() const {
        return FHost;
    }
    void SetHost(const QString& host) {
        FHost = host;
    }
    int Port() const {
        return FPort;
    }
    void SetPort(int value);
    // Where Connect opens the connection when the server is reached through a forward (the local end
    // of an SSH tunnel); Host and Port go on naming the server. An empty host connects to Host and Port.
    void SetConnectThrough(const QString& host, int port) {
        FThroughHost = host;
        FThroughPort = port;
    }
    QString Password() const {
        return FPassword;
    }
    void SetPassword(const QString& password) {
        FPassword = password;
    }
    int Width() const {
        return FFBWidth;
    }
    int Height() const {
        return FFBHeight;
    }
    int ColorDepth() const {
        return FDepth;
    }
    void SetColorDepth(int value);
    int BitsPerPixel() const {
        return FBitsPerPixel;
    }
    void SetBitsPerPixel(int value);
    bool BigEndian() const {
        return FBigEndian;
    }
    bool TrueColor() const {
        return FTrueColor;
    }
    void SetTrueColor(bool value) {
        FTrueColor = value;
    }
    // The user's choices. Each is read where it matters: the encodings and pseudo-encodings offered,
    // continuous updates and the Extended Clipboard by the next SetEncodings (also on a live
    // connection: continuous updates then start or end); clipboard sharing at once; encryption, the CA
    // file and the user name by the next Connect. A user name asked for during a handshake is kept in
    // Options().UserName for the connects after it. TrueColour and TargetFPS are the caller's: it sets
    // the colour mode with SetTrueColor before SetPixelFormat and paces its repaints.
    //
    // With continuous updates offered, a server that takes the offer answers with
    // EndOfContinuousUpdates; the engine then enables them for the whole desktop and the server pushes
    // updates as its screen changes: UpdateFrameBuffer sends no incremental request while they are on
    // (a non-incremental one still goes out). A server that ignores the offer keeps the request cycle.
    const TConnectionOptions& Options() const {
        return FOptions;
    }
    TConnectionOptions& Options() {
        return FOptions;
    }
    void SetOptions(const TConnectionOptions& options) {
        FOptions = options;
    }
    QString CopyBuffer() const {
        return FCopyBuffer;
    }
    // Whether this connection's server announced its Extended Clipboard Caps, and what it announced.
    bool ExtendedClipboardActive() const {
        return bExtClipActive;
    }
    ExtClip::TCaps ServerClipboardCaps() const {
        return FServerClipCaps;
    }
    void SetCopyBuffer(const QString& text);
    bool Connected() {
        return GetConnected();
    }
    // Whether the server pushes updates now.
    bool ContinuousUpdatesActive() const {
        return bContinuousActive;
    }
    // The round trip of the last fence this viewer sent and got back, in milliseconds; -1 before any.
    // Fences are sent once the server has sent one of its own, one at a time, after an update, at most
    // one every RoundTripFenceIntervalMS: the answer to each costs the server's bytes, and a link's
    // round trip changes slowly.
    static constexpr int RoundTripFenceIntervalMS = 1000;
    int RoundTripMS() const {
        return iRoundTripMS;
    }
    // Milliseconds since this connection last sent a key event or a change of the pointer's buttons (a
    // click, a wheel step): the updates that follow may answer it. -1 when none was sent.
    qint64 MsSinceUserAction() const {
        return iLastActionMS < 0 ? -1 : FActionClock.elapsed() - iLastActionMS;
    }
    // Server bytes wait in the receive buffer unhandled: an update cycle's budget for pushed updates
    // ran out, or Connected() pulled them in while input was sent.
    bool InputPending() const {
        return !wskCli.InputBufferIsEmpty();
    }
    // The VeNCrypt subtype of the last handshake (0 when none).
    int SecuritySubtype() const {
        return iSecuritySubtype;
    }
    // Whether the last Connect failed because the server offered no encryption and OnlyEncrypted is on.
    bool RefusedUnencrypted() const {
        return bRefusedUnencrypted;
    }
    // Whether the last Connect failed because the server's certificate was refused.
    bool CertificateRefused() const {
        return bCertificateRefused;
    }
    // Who answers the handshake's questions: a password, a user name and a password, whether to trust
    // a certificate that failed its check. Null (the default): nothing is asked; an empty password is
    // used and such a certificate is refused. A password question left unanswered (the user cancelled)
    // abandons the connect without another byte sent. Not owned; asked on the thread that connects.
    void SetQuestions(TConnectionQuestions* questions) {
        FQuestions = questions;
    }
    // Every byte of this connection sent and received since Connect, the handshake's included.
    qint64 BytesSent() const {
        return wskCli.BytesWritten();
    }
    qint64 BytesReceived() const {
        return wskCli.BytesRead();
    }
    qint64 FramesReceived() const {
        return FFramesReceived;
    }
    QString DesktopName() const {
        return FDesktopName;
    }
    QString LastError() const {
        return FLastError;
    }
    // The server's last pointer shape (QImage::Format_ARGB32; null before any, and for a hidden
    // pointer) and its hotspot. Kept until the next connect.
    QImage CursorShape() const {
        return FCursorShape;
    }
    QPoint CursorHotspot() const {
        return FCursorHotspot;
    }
    // The screens of the last ExtendedDesktopSize, empty before any; and the status of the last
    // change this client asked for (0: none refused).
    QList<TDesktopScreen> DesktopScreens() const {
        return FDesktopScreens;
    }
    int LastResizeStatus() const {
        return iLastResizeStatus;
    }
    // The FramesReceived() count of the last update that carried an ExtendedDesktopSize rectangle, 0
    // before any. Such an update carries no pixels: the picture of the new layout comes in a later one.
    qint64 LayoutUpdateFrame() const {
        return iLayoutUpdateFrame;
    }
    // Whether a framebuffer of this size is taken: 1 to MaxFrameBufferSide a side and at most
    // MaxFrameBufferPixels in all.
    static bool IsAcceptedDesktopSize(int width, int height) {
        return width > 0 && height > 0 && width <= MaxFrameBufferSide && height <= MaxFrameBufferSide &&
               qint64(width) * height <= MaxFrameBufferPixels;
    }
    TRFBVer ProtocolVersion() const {
        return RFBVer;
    }

    // The server's own pixel format from ServerInit.
    int RedMax() const {
        return FRedMax;
    }
    int GreenMax() const {
        return FGreenMax;
    }
    int BlueMax() const {
        return FBlueMax;
    }
    int RedShift() const {
        return FRedShift;
    }
    int GreenShift() const {
        return FGreenShift;
    }
    int BlueShift() const {
        return FBlueShift;
    }
    // The security type used by the last handshake (0 before any).
    int SecurityType() const {
        return iSecurityType;
    }

    // Why the last Connect failed when the server gave no reason of its own: refused, unreachable,
    // not an RFB server, authentication failed... Empty after a successful Connect.
    QString FailureDetail() const {
        return sFailureDetail;
    }

    // Why the last update cycle failed, in words for a log (a time-out, a closed connection, bad data in
    // a rectangle); empty after one that succeeded. Nothing from the server is quoted in it.
    QString UpdateError() const {
        return sUpdateError;
    }

    // Public operations.
    void SetPaletteEntry(int i, quint32 rgb);
    bool SetPixelFormat();
    bool SetEncodings();
    // The encoding numbers SetEncodings sends, in its order of preference.
    QList<qint32> OfferedEncodings() const;
    bool UpdateFrameBuffer(int x, int y, int w, int h, bool bIncremental);
    bool PointerEvent(quint8 Button, int x, int y);
    bool Connect(const QString& sHost, int iPort);
    // Sends the keysym KeysymFor gives for these arguments. `Key` is a virtual-key code, or a keysym to
    // send as it is; `KeyChar` is the character the key produced, or 0.
    bool KeyEvent(quint16 Key, TShiftState Shift, char32_t KeyChar, bool bDown);
    // The keysym of a key as KeyEvent sends it. A press of Shift, Control or Alt is remembered for the
    // release of that key, so only call this for a key that is then sent.
    quint32 KeysymFor(quint16 Key, TShiftState Shift, char32_t KeyChar, bool bDown);
    // One KeyEvent message that carries `Keysym` as it is, all 32 bits: for a key whose keysym the
    // caller already knows, such as the release of a key it pressed.
    bool SendKeysym(quint32 Keysym, bool bDown);
    // Asks the server to make its desktop this size (SetDesktopSize): one screen covering it, with the
    // id of the first screen the server listed. Only a server that has announced ExtendedDesktopSize
    // (DesktopScreens() not empty) hears it; false when nothing was sent: not connected, no such
    // announcement, the size it has already, or a size outside IsAcceptedDesktopSize. The answer comes
    // as an ExtendedDesktopSize rectangle (LastResizeStatus()).
    bool SetDesktopSize(int width, int height);
    void Disconnect();
    bool Reconnect();
    // Drops the server bytes that have arrived and are not handled yet; nothing while updates are
    // pushed (see the definition).
    void EmptyReceiveBuffer();
    bool SaveFrameBufToStream(QIODevice* ms) const;

    // The local copy of the remote framebuffer: its picture, colour map and changed area. Whoever shows
    // it observes it (TFrameBufferObserver); the frame thread's repaint step calls Render().
    const TFrameBuffer& FrameBuffer() const {
        return FFrameBuffer;
    }
    TFrameBuffer& FrameBuffer() {
        return FFrameBuffer;
    }

    // Who hears of the connection's events (see TConnectionListener): the caller keeps it alive while
    // it is set. Without one (nullptr), text the server puts on its clipboard goes to the
    // application's clipboard when a QGuiApplication exists, and nothing else is told.
    void SetListener(TConnectionListener* listener);
    // The listener's Traffic() is called once after this, when the next client message goes out or
    // the next server message is handled.
    void ArmTrafficNotice() {
        bTrafficNoticeArmed = true;
    }

    // Tests, fuzzers and benchmarks feed the engine from memory through the same transport.
    TTcpTransport& Transport() {
        return wskCli;
    }

  private:
    // TMsgHandler: what the reader found in the server's messages.
    TWireFormat FramebufferUpdateStart() override;
    void DataRect(const QRect& rect, qint32 encoding) override;
    void FramebufferUpdateEnd() override;
    void ServerCursor(QPoint hotspot, const QImage& shape) override;
    void ServerDesktopSize(int width, int height) override;
    void ServerExtendedDesktopSize(int reason, int status, int width, int height,
                                   const QList<TDesktopScreen>& screens) override;
    void ServerDesktopName(const QString& name) override;
    void SetColourMapEntries(quint32 first, quint32 count, const uint8_t* entries) override;
    void Bell() override;
    void ServerCutText(const QString& text) override;
    void ClipboardCaps(const ExtClip::TCaps& caps) override;
    void ClipboardProvide(const uint8_t* body, qsizetype size) override;
    void ClipboardFlags(quint32 flags) override;
    void EndOfContinuousUpdates() override;
    void Fence(quint32 flags, const QByteArray& payload) override;

    // Handshake: the security types run through engine/security/.
    bool Authenticate();
    bool Initialize();
    bool ReadRefusal();
    bool HandlerConnected();
    void Fail(const QString& detail);
    void ReportStep(const QString& step) const;

    // Lifecycle.
    void SetupFrameBuffer();
    void SocketDisconnect();
    bool GetConnected();
    // Pulls what has arrived and tells whether the connection is up; with bNotify, bytes pulled in
    // tell the listener (InputBuffered).
    bool PullAndTestConnected(bool bNotify);

    // Tells the listener of traffic when the notice is armed: called once per client message sent (by
    // the writer) and once per update cycle that finds server bytes.
    void NoteTraffic();

    // Continuous updates and fences.
    void WriteEnableContinuousUpdates(bool bEnable);
    // After an update: measures the round trip with a fence of our own, one at a time.
    void SendRoundTripFence();
    // SetEncodings' part, before the list goes out: ends pushed updates while the server still hears
    // the offer, when the choice went off.
    void EndContinuousBeforeWithdrawing(const QList<qint32>& encodings);
    // SetEncodings' part, after the list went out: what the server may now send and what it will answer.
    void FollowOffers(const QList<qint32>& encodings);
    // Asks again for the whole desktop after its size changed while updates are pushed.
    void FollowDesktopSize();
    void SetContinuousActive(bool bActive);
    void ResetContinuousUpdates();
    // The pixel format that the server's pixels now arrive in: its size, and the colour mode the
    // decoders take.
    void ApplyWirePixelFormat(bool bTrueColour);
    // Whether a pixel format sent while updates are pushed waits for its EndOfContinuousUpdates.
    bool FormatPending() const;
    bool WireTrueColour() const {
        return FormatPending() ? bWireTrueColour : FTrueColor;
    }

    // Input: one KeyEvent message, the connection already tested.
    void WriteKeyEvent(quint32 Keysym, bool bDown);

    // Clipboard.
    // Takes a text the server sent: the copy buffer, and the system clipboard while sharing is on.
    void TakeServerText(const QString& text);
    // Sends the copy buffer as Provide: asked for, up to our own limit; unasked, only within the size
    // the server announced.
    void ProvideCopyBuffer(bool bUnasked);
    void ResetClipboardPath();

    // Gives the framebuffer the new size, keeping the pixels both sizes share, and tells the listener.
    void ResizeFrameBuffer(int width, int height);

    TTcpTransport wskCli;
    TMsgReader FReader{wskCli, *this};
    TMsgWriter FWriter{wskCli, [this] { NoteTraffic(); }};
    TConnectionListener* FListener;
    QString FHost;
    int FPort = 0;
    QString FThroughHost;
    int FThroughPort = 0;
    QString FPassword;
    TRFBVer RFBVer = TRFBVer::VER3_3;
    int FFBWidth = 0;
    int FFBHeight = 0;
    int FBitsPerPixel = 0;
    int FDepth = 0;
    bool FBigEndian = false;
    bool FTrueColor = false;
    int FRedMax = 0, FGreenMax = 0, FBlueMax = 0;
    int FRedShift = 0, FGreenShift = 0, FBlueShift = 0;
    QString FDesktopName;
    QString FCopyBuffer;
    TConnectionOptions FOptions;
    bool bExtClipActive = false;
    ExtClip::TCaps FServerClipCaps;
    quint32 FLastShift = 0, FLastAlt = 0, FLastCtrl = 0;
    QString FLastError;
    qint64 FFramesReceived = 0;
    bool bTrafficNoticeArmed = false;
    TFrameBuffer FFrameBuffer;
    // Reset at every connect, so that each connection starts with fresh zlib streams.
    TDecodeManager FDecodeManager;
    bool bInitialized = false;
    bool bEncodingsSet = false;
    QImage FCursorShape;
    QPoint FCursorHotspot;
    QList<TDesktopScreen> FDesktopScreens;
    int iLastResizeStatus = 0;
    qint64 iLayoutUpdateFrame = 0;
    int iSecurityType = 0;
    int iSecuritySubtype = 0;
    TConnectionQuestions* FQuestions = nullptr;
    bool bCertificateRefused = false;
    bool bRefusedUnencrypted = false;
    QString sFailureDetail;
    QString sUpdateError;
    // Continuous updates: whether the last SetEncodings offered them, they are on, and their end was
    // asked for; the area they cover.
    bool bContinuousOffered = false;
    bool bContinuousActive = false;
    bool bContinuousEndAsked = false;
    QSize FContinuousArea;
    // The EndOfContinuousUpdates messages this viewer waits for, oldest first: the server sends one
    // for each EnableContinuousUpdates that disables them and one (its announcement) for each
    // SetEncodings that offers them anew, in the order it reads them. A pixel format sent while
    // updates are pushed takes effect at the marker of the pause (or end) sent before it (format: 1
    // true colour, 0 colour map, -1 none); until then pixels arrive in bWireTrueColour's format.
    struct TEndMarker {
        enum TKind { Announcement, End, Pause } kind;
        int format = -1;
    };
    QList<TEndMarker> FEndMarkers;
    bool bWireTrueColour = false;
    // The colour mode of the FramebufferUpdate being read.
    bool bUpdateTrueColour = true;
    // Fences: the server sent one (so ours are understood) and still hears our offer; ours in
    // flight, its number and clock.
    bool bServerFences = false;
    bool bFenceOutstanding = false;
    quint32 iFenceSequence = 0;
    QElapsedTimer FFenceClock;
    int iRoundTripMS = -1;
    // The user's last key or button change (MsSinceUserAction), and the buttons last sent.
    QElapsedTimer FActionClock;
    qint64 iLastActionMS = -1;
    quint8 iLastButtons = 0;
    void NoteUserAction();
};

// Free routines of the engine.
quint32 FixedReadLongWord(TTcpTransport& handler, bool convert);
void AddCardinal(int position, QByteArray& buffer, quint32 value);
