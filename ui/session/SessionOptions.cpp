/*
 * Builds the engine's connection options from the stored settings, copying each setting straight
 * into its field in one pass; DesktopResize is the only derived value, turned on when either of
 * two settings asks for it.
 */
#include "ui/session/SessionOptions.h"

#include "settings/RegSettings.h"

TConnectionOptions ConnectionOptionsFromSettings(const TVNCRegSettings& settings) {
    TConnectionOptions options;
    options.CopyRect = settings.EncCopyRect();
    options.RRE = settings.EncRRE();
    options.Hextile = settings.EncHextile();
    options.Tight = settings.EncTight();
    options.ZRLE = settings.EncZRLE();
    // Quality, compression level and frame rate pass through as stored, with no range check or
    // clamping here.
    options.JPEGQuality = settings.JPEGQuality();
    options.CompressLevel = settings.CompressLevel();
    options.RemoteCursor = settings.RemoteCursor();
    // Resizing the remote desktop needs the server's screens, and the framebuffer to follow its answer.
    options.DesktopResize = settings.DesktopResize() || settings.ResizeRemote();
    options.ContinuousUpdates = settings.ContinuousUpdates();
    options.UnicodeClipboard = settings.UnicodeClipboard();
    options.SharedClipboard = settings.SharedClipboard();
    options.TrueColour = settings.TrueColor();
    options.OnlyEncrypted = settings.OnlyEncrypted();
    options.CAFile = settings.CAFile();
    options.TargetFPS = settings.TargetFPS();
    return options;
}
