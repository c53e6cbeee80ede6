#pragma once

// The viewer's persistent options, kept in section "VNCClient" of the settings file.
//
// A new object holds zeros (frame rate 0, pointer style 0, every flag false; the JPEG quality and the
// compression level -1, since 0 is a level) until ReadSettings()
// fills it. Each ReadSettings() and WriteSettings() is one self-contained access to the file (see
// IniFile.h), so the other section of the file is kept whole and in place.
//
// File errors: an access that cannot read or write the file returns false and changes nothing on
// disk. The options stay as they are in memory (a first read that fails gives the defaults, so no
// option is ever left at zero) and UnsavedChanges() keeps its value. The message stays in
// LastFileError() until the window collects it with TakeFileError() and shows it, once.

#include "settings/SettingsPath.h"

#include <QString>

#include <array>

// One pointer style: the value of Cursor(), the caption the settings dialog lists it under
// (nullptr: not listed), and the cursor identifier applied to the remote-desktop panel.
struct TCursorStyle {
    qint32 iValue;
    const char* sCaption;
    qint32 iCursorId;
};

class TVNCRegSettings {
  public:
    // Indexed by the value of Cursor(), which is always 0 to 4.
    static constexpr std::array<TCursorStyle, 5> CursorStyles{{
        {0, "Standard Pointer", 0},
        {1, "Dot", 1},
        {2, "Crosshair", 2},
        {3, "None", -1},
        {4, nullptr, 3},
    }};

    explicit TVNCRegSettings(QString sFileName = DefaultSettingsFilePath());
    // Writes the options when they hold unsaved changes; a failure here cannot be reported anymore.
    ~TVNCRegSettings();
    TVNCRegSettings(const TVNCRegSettings&) = delete;
    TVNCRegSettings& operator=(const TVNCRegSettings&) = delete;

    // Loads all options, with defaults for missing or unreadable values and corrections for
    // values out of range. Only reads: the file is neither created nor rewritten.
    bool ReadSettings();
    // Stores all options (the original seven first, then the encoding choices added later); the target frame
    // rate is brought into range first.
    bool WriteSettings();

    qint32 TargetFPS() const { return iTargetFPS; }
    qint32 Cursor() const { return iCursor; }
    bool EncCopyRect() const { return bEncCopyRect; }
    bool EncRRE() const { return bEncRRE; }
    bool EncHextile() const { return bEncHextile; }
    bool TrueColor() const { return bTrueColor; }
    bool SharedClipboard() const { return bSharedClipboard; }
    bool EncTight() const { return bEncTight; }
    bool EncZRLE() const { return bEncZRLE; }
    // -1 (lossless: no JPEG) or a quality level 0 to 9.
    qint32 JPEGQuality() const { return iJPEGQuality; }
    // -1 (none sent: the server's default) or a compression level 0 to 9.
    qint32 CompressLevel() const { return iCompressLevel; }
    // The server's pointer shape drawn locally, instead of the pointer style of Cursor().
    bool RemoteCursor() const { return bRemoteCursor; }
    // Follow a server whose desktop changes size (and name) while connected.
    bool DesktopResize() const { return bDesktopResize; }
    // Refuse every security type that does not encrypt the connection.
    bool OnlyEncrypted() const { return bOnlyEncrypted; }
    // A CA or certificate file that server certificates are checked against; empty: the system's
    // trust store.
    const QString& CAFile() const { return sCAFile; }
    // Ask a server that offers it to push updates (ContinuousUpdates and Fence).
    bool ContinuousUpdates() const { return bContinuousUpdates; }
    // Exchange clipboard text as UTF-8 with a server that offers the Extended Clipboard.
    bool UnicodeClipboard() const { return bUnicodeClipboard; }
    // Scale the remote desktop to fill the window, keeping its aspect ratio.
    bool ScaleToWindow() const { return bScaleToWindow; }
    // Ask the server to resize its desktop to the window's size.
    bool ResizeRemote() const { return bResizeRemote; }
    // Full screen spans every monitor instead of the window's own.
    bool FullScreenAllMonitors() const { return bFullScreenAllMonitors; }
    // Retry a dropped connection with growing waits.
    bool AutoReconnect() const { return bAutoReconnect; }
    bool UnsavedChanges() const { return bDirty; }

    // Values outside 1..50 and 0..4 are ignored and leave UnsavedChanges() as it was.
    void SetTargetFPS(qint32 Value);
    void SetCursor(qint32 Value);
    // Mark the options dirty even when the value does not change.
    void SetEncCopyRect(bool Value);
    void SetEncRRE(bool Value);
    void SetEncHextile(bool Value);
    void SetTrueColor(bool Value);
    void SetSharedClipboard(bool Value);
    void SetEncTight(bool Value);
    void SetEncZRLE(bool Value);
    // Values other than -1 and 0..9 are ignored and leave UnsavedChanges() as it was.
    void SetJPEGQuality(qint32 Value);
    void SetCompressLevel(qint32 Value);
    void SetRemoteCursor(bool Value);
    void SetDesktopResize(bool Value);
    void SetOnlyEncrypted(bool Value);
    void SetCAFile(const QString& Value);
    void SetContinuousUpdates(bool Value);
    void SetUnicodeClipboard(bool Value);
    void SetScaleToWindow(bool Value);
    void SetResizeRemote(bool Value);
    void SetFullScreenAllMonitors(bool Value);
    void SetAutoReconnect(bool Value);

    const QString& FileName() const { return sFileName; }
    // The message of the last failed access, empty when none failed since it was last taken.
    const QString& LastFileError() const { return sFileError; }
    // Returns the message of the last failed access and forgets it.
    QString TakeFileError();

  private:
    qint32 iTargetFPS = 0;
    qint32 iCursor = 0;
    bool bEncCopyRect = false;
    bool bEncRRE = false;
    bool bEncHextile = false;
    bool bTrueColor = false;
    bool bSharedClipboard = false;
    bool bEncTight = false;
    bool bEncZRLE = false;
    qint32 iJPEGQuality = -1;
    qint32 iCompressLevel = -1;
    bool bRemoteCursor = false;
    bool bDesktopResize = false;
    bool bOnlyEncrypted = false;
    QString sCAFile;
    bool bContinuousUpdates = false;
    bool bUnicodeClipboard = false;
    bool bScaleToWindow = false;
    bool bResizeRemote = false;
    bool bFullScreenAllMonitors = false;
    bool bAutoReconnect = false;
    bool bDirty = false;

    bool bLoaded = false; // a ReadSettings() has filled the options
    QString sFileName;
    QString sFileError;
};
