#include "ui/Screenshot.h"

#include "engine/VNCProto.h"
#include "ui/VornUtils.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QMessageBox>
#include <QSaveFile>

#include <gif_lib.h>
#include <libimagequant.h>

#include <array>
#include <memory>
#include <vector>

namespace {

const QString kDialogName = QStringLiteral("dlgSavePic");
constexpr int kJpegQuality = 85;

// One entry of the save dialog's filter list. Qt reads the patterns between the parentheses as a
// space-separated list, so the dialog gets them that way; the label the user sees joins them with
// semicolons.
struct TSaveFilter {
    const char* name;
    QStringList patterns;

    QString QtFilter() const { return Labelled(QStringLiteral(" ")); }
    QString Label() const { return Labelled(QStringLiteral(";")); }

  private:
    QString Labelled(const QString& separator) const {
        return QStringLiteral("%1 (%2)").arg(QLatin1String(name), patterns.join(separator));
    }
};

const std::array<TSaveFilter, 5>& SaveFilters() {
    static const std::array<TSaveFilter, 5> filters = {{
        {"Windows Bitmap", {"*.bmp"}},
        {"JPEG Image", {"*.jpg"}},
        {"PNG Image", {"*.png"}},
        {"GIF Image", {"*.gif"}},
        {"All", {"*.jpg", "*.jpeg", "*.bmp", "*.png", "*.gif"}},
    }};
    return filters;
}

// Shows the semicolon labels in the filter box of Qt's own dialog. Only the box's text changes: the
// dialog takes the patterns from its name filters by position, not from the text.
void ShowFilterLabels(QFileDialog* dialog) {
    auto* box = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    if (!box || box->count() != int(SaveFilters().size())) return;
    for (int i = 0; i < box->count(); ++i)
        box->setItemText(i, SaveFilters()[size_t(i)].Label());
}

// --- GIF: libimagequant picks the palette and maps the pixels, giflib writes the file. ---

struct TLiqAttrFree {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
};
struct TLiqImageFree {
    void operator()(liq_image* p) const { liq_image_destroy(p); }
};
struct TLiqResultFree {
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};
struct TGifMapFree {
    void operator()(ColorMapObject* p) const { GifFreeMapObject(p); }
};

QString LiqFailure(const char* step, liq_error error) {
    return QStringLiteral("GIF colour reduction failed (%1, error %2).")
        .arg(QLatin1String(step))
        .arg(int(error));
}

QString GifFailure(int error) {
    const char* text = GifErrorString(error);
    return QStringLiteral("GIF encoding failed: %1.")
        .arg(text ? QString::fromLatin1(text) : QStringLiteral("error %1").arg(error));
}

// The picture reduced to at most 256 colours: one palette index per pixel, rows top first.
struct TIndexedPicture {
    int width = 0;
    int height = 0;
    std::vector<GifByteType> indices;
    std::vector<GifColorType> palette;
};

// Quantises with libimagequant at its default speed and quality range 0..100 (so it never refuses a
// picture for missing a quality target), then remaps with full Floyd-Steinberg dithering: smooth
// gradients and photographs keep their look, and pixels whose colour is in the palette stay exact, so
// a picture of 256 colours or fewer comes out unchanged.
QString Quantise(const QImage& picture, TIndexedPicture& out) {
    // Four bytes R, G, B, 255 per pixel: the layout libimagequant reads, opaque.
    const QImage rgbx = picture.convertToFormat(QImage::Format_RGBX8888);
    if (rgbx.isNull()) return QStringLiteral("Out of memory for the GIF conversion.");
    out.width = rgbx.width();
    out.height = rgbx.height();
    std::vector<void*> rows(size_t(out.height));
    for (int y = 0; y < out.height; ++y)
        rows[size_t(y)] = const_cast<uchar*>(rgbx.constScanLine(y)); // libimagequant only reads them

    std::unique_ptr<liq_attr, TLiqAttrFree> attr(liq_attr_create());
    if (!attr) return LiqFailure("liq_attr_create", LIQ_OUT_OF_MEMORY);
    if (liq_error e = liq_set_max_colors(attr.get(), 256); e != LIQ_OK) return LiqFailure("max colours", e);
    if (liq_error e = liq_set_quality(attr.get(), 0, 100); e != LIQ_OK) return LiqFailure("quality", e);

    std::unique_ptr<liq_image, TLiqImageFree> image(
        liq_image_create_rgba_rows(attr.get(), rows.data(), out.width, out.height, 0));
    if (!image) return LiqFailure("liq_image_create_rgba_rows", LIQ_INVALID_POINTER);

    liq_result* rawResult = nullptr;
    const liq_error quantised = liq_image_quantize(image.get(), attr.get(), &rawResult);
    std::unique_ptr<liq_result, TLiqResultFree> result(rawResult);
    if (quantised != LIQ_OK || !result) return LiqFailure("liq_image_quantize", quantised);
    if (liq_error e = liq_set_dithering_level(result.get(), 1.0f); e != LIQ_OK)
        return LiqFailure("dithering level", e);

    out.indices.resize(size_t(out.width) * size_t(out.height));
    if (liq_error e =
            liq_write_remapped_image(result.get(), image.get(), out.indices.data(), out.indices.size());
        e != LIQ_OK)
        return LiqFailure("liq_write_remapped_image", e);

    // Read after remapping: libimagequant may refine the palette while it maps the pixels.
    const liq_palette* palette = liq_get_palette(result.get());
    if (!palette || palette->count == 0) return LiqFailure("liq_get_palette", LIQ_INVALID_POINTER);
    out.palette.clear();
    for (unsigned i = 0; i < palette->count; ++i)
        out.palette.push_back({palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
    return {};
}

int WriteToDevice(GifFileType* gif, const GifByteType* data, int length) {
    const qint64 written =
        static_cast<QIODevice*>(gif->UserData)->write(reinterpret_cast<const char*>(data), length);
    return written < 0 ? 0 : int(written);
}

// A GIF colour table holds a power of two entries, at least two; the unused tail stays black.
std::unique_ptr<ColorMapObject, TGifMapFree> MakeGifColourMap(std::vector<GifColorType> colours) {
    size_t size = 2;
    while (size < colours.size())
        size *= 2;
    colours.resize(size, GifColorType{0, 0, 0});
    return std::unique_ptr<ColorMapObject, TGifMapFree>(GifMakeMapObject(int(size), colours.data()));
}

QString EncodeGif(TIndexedPicture& picture, QIODevice* device) {
    auto map = MakeGifColourMap(picture.palette);
    if (!map) return GifFailure(E_GIF_ERR_NOT_ENOUGH_MEM);

    int error = E_GIF_SUCCEEDED;
    GifFileType* gif = EGifOpen(device, WriteToDevice, &error);
    if (!gif) return GifFailure(error);
    // Closing writes the trailer and frees the handle; every path below ends here exactly once.
    auto close = [&gif](QString failure) {
        int closeError = E_GIF_SUCCEEDED;
        if (EGifCloseFile(gif, &closeError) == GIF_ERROR && failure.isEmpty())
            failure = GifFailure(closeError);
        return failure;
    };

    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, picture.width, picture.height, 8, 0, map.get()) == GIF_ERROR ||
        EGifPutImageDesc(gif, 0, 0, picture.width, picture.height, false, nullptr) == GIF_ERROR)
        return close(GifFailure(gif->Error));
    for (int y = 0; y < picture.height; ++y) {
        GifByteType* row = picture.indices.data() + size_t(y) * size_t(picture.width);
        if (EGifPutLine(gif, row, picture.width) == GIF_ERROR) return close(GifFailure(gif->Error));
    }
    return close({});
}

QString UnsupportedNameReason() {
    return QStringLiteral("The name does not end in one of the supported extensions (%1).")
        .arg(SupportedScreenshotExtensions());
}

QString EncodeWithQt(const QImage& picture, const char* format, int quality, QIODevice* device) {
    QImageWriter writer(device, format);
    if (quality >= 0) writer.setQuality(quality);
    return writer.write(picture) ? QString() : writer.errorString();
}

QString Encode(const QImage& picture, TScreenshotFormat format, QIODevice* device) {
    switch (format) {
    case TScreenshotFormat::Bmp:
        return EncodeWithQt(picture, "bmp", -1, device);
    case TScreenshotFormat::Jpeg:
        return EncodeWithQt(picture, "jpeg", kJpegQuality, device);
    case TScreenshotFormat::Png:
        return EncodeWithQt(picture, "png", -1, device);
    case TScreenshotFormat::Gif:
        return WriteGif(picture, device);
    case TScreenshotFormat::Unsupported:
        break;
    }
    return UnsupportedNameReason();
}

} // namespace

TScreenshotFormat ScreenshotFormatForFile(const QString& fileName) {
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension == QLatin1String("bmp")) return TScreenshotFormat::Bmp;
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return TScreenshotFormat::Jpeg;
    if (extension == QLatin1String("png")) return TScreenshotFormat::Png;
    if (extension == QLatin1String("gif")) return TScreenshotFormat::Gif;
    return TScreenshotFormat::Unsupported;
}

QString SupportedScreenshotExtensions() {
    return QStringLiteral(".bmp, .jpg, .jpeg, .png, .gif");
}

QFileDialog* ScreenshotSaveDialog(QWidget* owner) {
    if (auto* existing = owner->findChild<QFileDialog*>(kDialogName, Qt::FindDirectChildrenOnly))
        return existing;
    auto* dialog = new QFileDialog(owner, QStringLiteral("Save Screenshot"));
    dialog->setObjectName(kDialogName);
    // Qt's own dialog on every platform: it is the one that can show the filter labels above.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog->setDefaultSuffix(QStringLiteral("bmp"));
    dialog->setSizeGripEnabled(true);
    QStringList filters;
    for (const TSaveFilter& filter : SaveFilters())
        filters << filter.QtFilter();
    dialog->setNameFilters(filters);
    dialog->selectNameFilter(filters.first());
    ShowFilterLabels(dialog);
    return dialog;
}

QString WriteGif(const QImage& picture, QIODevice* device) {
    if (picture.isNull()) return QStringLiteral("There is no picture to save.");
    TIndexedPicture indexed;
    if (QString failure = Quantise(picture, indexed); !failure.isEmpty()) return failure;
    return EncodeGif(indexed, device);
}

QString SaveScreenshot(const QImage& picture, const QString& fileName) {
    const TScreenshotFormat format = ScreenshotFormatForFile(fileName);
    if (format == TScreenshotFormat::Unsupported) return UnsupportedNameReason();

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    if (const QString failure = Encode(picture, format, &file); !failure.isEmpty()) {
        // The system's reason, when the file itself failed, says more than the encoder's.
        const QString reason = file.error() != QFileDevice::NoError ? file.errorString() : failure;
        file.cancelWriting();
        return reason;
    }
    return file.commit() ? QString() : file.errorString();
}

void RunScreenshotCommand(QWidget* owner, TVNCProto* engine) {
    if (!engine || !engine->Connected()) return;
    // The picture of this moment: the framebuffer keeps changing while the dialog is open.
    const QImage picture = engine->FrameBuffer().Image().copy();

    QFileDialog* dialog = ScreenshotSaveDialog(owner);
    if (ShowModal(dialog) != mrOk) return;
    const QString fileName = dialog->selectedFiles().value(0);

    const QString failure = SaveScreenshot(picture, fileName);
    if (!failure.isEmpty())
        QMessageBox::warning(owner, AppTitle,
                             QStringLiteral("The screenshot was not saved to \"%1\".\n\n%2")
                                 .arg(QDir::toNativeSeparators(fileName), failure));
}
