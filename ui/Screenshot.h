// The Screenshot command: saves the remote desktop as it was at the click to a BMP, JPEG, PNG or GIF
// file that the user names in a save dialog; the file name's extension picks the format.
#pragma once

#include <QString>

class QFileDialog;
class QImage;
class QIODevice;
class QWidget;
class TVNCProto;

enum class TScreenshotFormat { Unsupported, Bmp, Jpeg, Png, Gif };

// The format that a file name's extension names, compared in lower case: .bmp, .jpg or .jpeg, .png,
// .gif. Every other name, one without an extension included, is Unsupported.
TScreenshotFormat ScreenshotFormatForFile(const QString& fileName);

// The extensions that ScreenshotFormatForFile knows, for messages: ".bmp, .jpg, .jpeg, .png, .gif".
QString SupportedScreenshotExtensions();

// The save dialog of `owner` (its child "dlgSavePic"), created and configured on first use and reused
// afterwards, so that it keeps the folder and the filter of the last save.
QFileDialog* ScreenshotSaveDialog(QWidget* owner);

// Writes `picture` to `fileName` in the format of its extension (JPEG at quality 85). The file is
// written beside the target under a temporary name and takes the target's place only when complete, so
// a failure leaves no partial file and an existing file as it was. Returns an empty string on success,
// otherwise why nothing was saved.
QString SaveScreenshot(const QImage& picture, const QString& fileName);

// Encodes `picture` as a GIF89a with up to 256 colours chosen by libimagequant, dithered. Alpha is
// ignored: the picture is written opaque, as BMP and JPEG write it. Returns an empty string on success,
// otherwise what failed.
QString WriteGif(const QImage& picture, QIODevice* device);

// The toolbar's Screenshot command: while `engine` is connected, takes the picture, asks for a file
// with the save dialog of `owner` and saves it there; a failure is shown in a message box over `owner`.
// Does nothing while not connected.
void RunScreenshotCommand(QWidget* owner, TVNCProto* engine);
