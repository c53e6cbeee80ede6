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
//   VNCFrameBuffer.cpp    framebuffer primitives, colour map, repaint and PNG export
//   VNCDecoders.cpp       FramebufferUpdate: Raw, CopyRect, RRE, Hextile, and the dispatch to
//                         ZrleDecoder.cpp, TightDecoder.cpp and PseudoEncodings.cpp
//   PseudoEncodings.cpp   FramebufferUpdate: pointer shape, desktop size and name
//   VNCClipboard.cpp      ClientCutText and ServerCutText, on the Windows-1252 path and on the
//                         Extended Clipboard path of ExtendedClipboard.cpp
//   VNCUpdateCycle.cpp    update requests and server message dispatch
//   ContinuousUpdates.cpp pushed updates (ContinuousUpdates) and fences (Fence)
#pragma once

#include "engine/ChangedArea.h"
#include "engine/ConnectionOptions.h"
#include "engine/ExtendedClipboard.h"
#include "engine/ProtocolVersion.h"
#include "engine/Transport.h"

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
class QObject;
class TConnectionQuestions;
struct TStreamDecoders;

// Virtual-key modifier state: only the Control key is consulted.
enum TShiftFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = unsigned;

// One screen of the server's desktop, as ExtendedDesktopSize lists them: a part of the framebuffer.
struct TDesktopScreen {
    quint32 id = 0;
    QRect area;
    quint32 flags = 0;
    bool operator==(const TDesktopScreen&) const = default;
};

class TVNCProto {
  public:
    // Sound limits on what a server may announce; see the handshake and decoders.
    static constexpr quint32 MaxServerTextLength = 64 * 1024;
    static constexpr int MaxFrameBufferSide = 16384;
    // Fuzz builds cap the area lower, so that one input cannot spend seconds clearing a 1 GiB
    // framebuffer; every other build accepts whatever the side limit allows.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    static constexpr qint64 MaxFrameBufferPixels = qint64(1) << 22;
#else
    static constexpr qint64 MaxFrameBufferPixels = qint64(MaxFrameBufferSide) * MaxFrameBufferSide;
#endif
    static constexpr quint32 MaxCutTextLength = 16 * 1024 * 1024;
    static constexpr int ConnectTimeoutMS = 15000;
    static constexpr int HandshakeReadTimeoutMS = 30000;
    static constexpr int UpdateReadTimeoutMS = 5000;
    static constexpr int DrainReadTimeoutMS = 500;
    static constexpr int ColourMapSize = 513;
    // The longest an update cycle goes on handling pushed updates before it returns, so that a server
    // that sends faster than the viewer draws cannot hold the window's thread.
    static constexpr int PushedUpdatesBudgetMS = 40;
    // The longest payload the community protocol document allows a Fence to carry.
    static constexpr int MaxFencePayload = 64;

    TVNCProto();
    ~TVNCProto();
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
    // Something was drawn since the area was last taken (RenderFrameBuffer, TakeChangedRegion).
    bool HasChanges() const {
        return !FChanged.IsEmpty();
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
    qint64 BytesSent() const {
        return FBytesSent;
    }
    qint64 BytesReceived() const {
        return FBytesReceived;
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
    // Hands the panel that shows the framebuffer the area drawn since the last call, through its
    // RepaintFrameBuffer(QRegion) slot; the area is empty when nothing was drawn.
    bool RenderFrameBuffer(QObject* TargetPanel);
    bool Reconnect();
    // Drops the server bytes that have arrived and are not handled yet; nothing while updates are
    // pushed (see the definition).
    void EmptyReceiveBuffer();
    bool SaveFrameBufToStream(QIODevice* ms) const;
    // The framebuffer pixels written since the last call (or since the framebuffer was created), in
    // framebuffer coordinates; RenderFrameBuffer takes it each pass.
    QRegion TakeChangedRegion() {
        return FChanged.Take();
    }

    // The local copy of the remote framebuffer, Format_RGBA8888.
    QImage FFrameBuf;
    const std::array<quint32, ColourMapSize>& FrameBufColors() const {
        return FFrameBufColors;
    }

    // Hooks for the platform: the system clipboard and the beep. By default the clipboard is the
    // application's (when a QGuiApplication exists) and the bell does nothing.
    std::function<void(const QString&)> OnClipboardText;
    std::function<void()> OnBell;
    // Told in words of the handshake's steps that a log shows: the server's version and the security
    // types. Nothing secret passes through it. Empty by default.
    std::function<void(const QString&)> OnHandshakeStep;
    // Changes the server makes while connected, for the window; each runs inside the update cycle (in
    // the window, on the main thread, where the frame thread runs its steps). The server's pointer shape
    // (a null image hides the pointer) and its hotspot; the framebuffer's new size, already in effect
    // (Width(), Height(), FFrameBuf) and marked changed as a whole; the desktop's new name.
    std::function<void(const QImage&, QPoint)> OnCursorShape;
    std::function<void(QSize)> OnDesktopResize;
    std::function<void(const QString&)> OnDesktopName;
    // ExtendedDesktopSize, inside the update cycle too: the server listed its screens for the first
    // time on this connection (DesktopScreens() holds them; SetDesktopSize now reaches it); and the
    // server turned down this client's SetDesktopSize with this status (1 resize prohibited, 2 out of
    // resources, 3 invalid screen layout, others unknown).
    std::function<void()> OnDesktopScreensListed;
    std::function<void(int)> OnDesktopSizeRefused;
    // Continuous updates began (true) or ended (false); and the first round trip of a connection
    // measured with a fence, in milliseconds. Both run inside the update cycle.
    std::function<void(bool)> OnContinuousUpdates;
    std::function<void(int)> OnRoundTrip;
    // Connected() (called when input is sent) pulled server bytes into the receive buffer outside the
    // update cycle: a frame thread that waits on the socket (Transport().Handle()) would not see them
    // there, and must look again. Runs on the caller's thread.
    std::function<void()> OnInputBuffered;
    // The server announced the Extended Clipboard (ExtendedClipboardActive() is now true), or announced
    // it again with other limits.
    std::function<void()> OnExtendedClipboard;
    // Called once after ArmTrafficNotice(), when the next client message goes out or the next server
    // message is handled: a meter that sleeps while nothing flows wakes with it. Runs on the thread
    // that sends or handles the message.
    std::function<void()> OnTraffic;
    void ArmTrafficNotice() {
        bTrafficNoticeArmed = true;
    }

    // Tests, fuzzers and benchmarks feed the engine from memory through the same transport.
    TTcpTransport& Transport() {
        return wskCli;
    }

  private:
    friend class TVNCDecoderAccess;
    friend class TPseudoEncodings;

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
    // raise OnInputBuffered.
    bool PullAndTestConnected(bool bNotify);

    // Writes one client message and counts its bytes as sent.
    void WriteMessage(const void* data, qsizetype size);
    void WriteMessage(const QByteArray& message) {
        WriteMessage(message.constData(), message.size());
    }
    // Fires OnTraffic when the notice is armed.
    void NoteTraffic();

    // Update cycle.
    void WriteUpdateRequest(int x, int y, int w, int h, bool bIncremental);
    // Handles one server message whose type byte has been read. False for a type this viewer does
    // not know, with the reason in sUpdateError.
    bool HandleServerMessage(quint8 type);

    // Continuous updates and fences.
    void HandleEndOfContinuousUpdates();
    void HandleServerFence();
    void WriteEnableContinuousUpdates(bool bEnable);
    void WriteFence(quint32 flags, const QByteArray& payload);
    // After an update: measures the round trip with a fence of our own, one at a time.
    void SendRoundTripFence();
    // SetEncodings' part: enables pushed updates when the choice came on for a server known to push
    // them, or ends them when it went off.
    void FollowContinuousChoice();
    // Asks again for the whole desktop after its size changed while updates are pushed.
    void FollowDesktopSize();
    void SetContinuousActive(bool bActive);
    void ResetContinuousUpdates();
    // The pixel format that the server's pixels now arrive in: its size, and the colour mode the
    // decoders take.
    void ApplyWirePixelFormat(bool bTrueColour);
    bool WireTrueColour() const {
        return FPendingFormats.isEmpty() ? FTrueColor : bWireTrueColour;
    }

    // Input: one KeyEvent message, the connection already tested.
    void WriteKeyEvent(quint32 Keysym, bool bDown);

    // Clipboard.
    bool HandleServerCutText();
    // The body of a ServerCutText with a negative length, `size` bytes.
    void HandleExtendedClipboard(quint64 size);
    void HandleClipboardCaps(const uint8_t* body, qsizetype size);
    void HandleClipboardProvide(const uint8_t* body, qsizetype size);
    // Takes a text the server sent: the copy buffer, and the system clipboard while sharing is on.
    void TakeServerText(const QString& text);
    void WriteExtendedClipboard(const QByteArray& body);
    // Sends the copy buffer as Provide: asked for, up to our own limit; unasked, only within the size
    // the server announced.
    void ProvideCopyBuffer(bool bUnasked);
    void ResetClipboardPath();

    // Decoders.
    void HandleFrameBufUpdate();
    void HandleFrameBufUpdate256();
    void HandleHexTileDecode(int x, int y, int width, int height);
    void HandleHexTileDecode256(int x, int y, int width, int height);
    // The zlib streams and JPEG state of ZRLE and Tight, made on first use.
    TStreamDecoders& StreamDecoders();
    // Drops that state, so that the next connection starts afresh.
    void ResetStreamDecoders();

    // Framebuffer primitives and colour map.
    void PasteRectToDIBits(int x, int y, int width, int height, const uint8_t* data);
    void PasteRectToDIBits256(int x, int y, int width, int height, const uint8_t* data);
    void CopyDIBRect(int x, int y, int width, int height, int srcX, int srcY);
    void CopyDIBRect256(int x, int y, int width, int height, int srcX, int srcY);
    void FillDIBRectTrueColor(int x, int y, int width, int height, quint32 pixel);
    void FillDIBRect256(int x, int y, int width, int height, quint8 index);
    bool HandleSetColorMapEntries();
    bool HandleBell();
    // Records that the decoders wrote inside this rectangle (its part inside the framebuffer).
    void MarkChanged(int x, int y, int width, int height);

    TTcpTransport wskCli;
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
    // The Extended Clipboard was offered in this connection's SetEncodings; only then is a negative
    // ServerCutText length one of its messages.
    bool bExtClipOffered = false;
    bool bExtClipActive = false;
    ExtClip::TCaps FServerClipCaps;
    quint32 FLastShift = 0, FLastAlt = 0, FLastCtrl = 0;
    QString FLastError;
    qint64 FBytesSent = 0;
    qint64 FBytesReceived = 0;
    qint64 FFramesReceived = 0;
    bool bTrafficNoticeArmed = false;
    std::array<quint32, ColourMapSize> FFrameBufColors{};
    TChangedArea FChanged;
    std::unique_ptr<TStreamDecoders> FStreamDecoders;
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
    // Continuous updates: whether this connection offered them, the server announced them, they are
    // on, and their end was asked for; the area they cover.
    bool bContinuousOffered = false;
    bool bServerPushes = false;
    bool bContinuousActive = false;
    bool bContinuousEndAsked = false;
    QSize FContinuousArea;
    // Pixel formats sent while updates are pushed and not yet in effect, oldest first (true colour or
    // not): each takes effect at the EndOfContinuousUpdates that answers the pause sent before it.
    // Until then pixels arrive in bWireTrueColour's format.
    QList<bool> FPendingFormats;
    bool bWireTrueColour = false;
    // Fences: the server sent one (so ours are understood); ours in flight, its number and clock.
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
