// The Screenshot command: the save dialog, the file format that the extension picks (each file decoded
// and compared with the picture), the messages for names and places that cannot be written, and the
// picture of the moment of the click.
#include "ui/Screenshot.h"
#include "engine/VNCProto.h"
#include "tests/engine/EngineFixture.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/VornUtils.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImageReader>
#include <QImageWriter>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using uitest::WaitUntil;
using uitest::WhenModal;

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Smooth gradients in all three channels under fine deterministic noise: far more than 256 colours,
// the kind of picture on which lossy encoders and colour reduction show their error.
QImage PhotoPicture() {
    QImage img(kWidth, kHeight, QImage::Format_RGBA8888);
    quint32 seed = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int((seed >> 16) % 17) - 8;
            const int r = 128 + int(100 * std::sin(x / 17.0)) + noise;
            const int g = y * 255 / (kHeight - 1) - noise;
            const int b = (x + y) * 255 / (kWidth + kHeight - 2) + noise / 2;
            img.setPixelColor(x, y,
                              QColor(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)));
        }
    return img;
}

// A desktop of a handful of flat colours: backdrop, a window with a title bar, a one-pixel grid.
QImage FewColourPicture() {
    QImage img(kWidth, kHeight, QImage::Format_RGBA8888);
    img.fill(QColor(0, 96, 160));
    QPainter p(&img);
    p.fillRect(20, 15, 100, 80, QColor(236, 236, 236));
    p.fillRect(20, 15, 100, 12, QColor(30, 30, 90));
    p.setPen(QColor(255, 200, 0));
    for (int x = 25; x < 115; x += 3)
        p.drawLine(x, 35, x, 90);
    p.end();
    return img;
}

struct TPixelError {
    double mean = 0; // mean absolute difference per colour channel
    int max = 0;     // largest absolute difference in any channel
};

// Compares the colour channels; alpha is left out because only PNG keeps it.
TPixelError ColourError(const QImage& expected, const QImage& actual) {
    const QImage a = expected.convertToFormat(QImage::Format_RGBA8888);
    const QImage b = actual.convertToFormat(QImage::Format_RGBA8888);
    TPixelError error;
    long long sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* pa = a.constScanLine(y);
        const uchar* pb = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(pa[4 * x + c]) - int(pb[4 * x + c]));
                sum += d;
                error.max = std::max(error.max, d);
            }
    }
    error.mean = double(sum) / (3.0 * a.width() * a.height());
    return error;
}

// The same over the means of 4x4 blocks: what the eye sees from a distance. Dithering trades error at
// single pixels for accuracy over areas, so this is where a good palette and dithering show.
TPixelError BlockError(const QImage& expected, const QImage& actual) {
    constexpr int kBlock = 4;
    auto means = [](const QImage& image) {
        const QImage src = image.convertToFormat(QImage::Format_RGBA8888);
        QImage out(src.width() / kBlock, src.height() / kBlock, QImage::Format_RGBA8888);
        for (int by = 0; by < out.height(); ++by)
            for (int bx = 0; bx < out.width(); ++bx) {
                int sum[3] = {0, 0, 0};
                for (int y = 0; y < kBlock; ++y)
                    for (int x = 0; x < kBlock; ++x) {
                        const uchar* p = src.constScanLine(by * kBlock + y) + 4 * (bx * kBlock + x);
                        for (int c = 0; c < 3; ++c)
                            sum[c] += p[c];
                    }
                uchar* q = out.scanLine(by) + 4 * bx;
                for (int c = 0; c < 3; ++c)
                    q[c] = uchar((sum[c] + kBlock * kBlock / 2) / (kBlock * kBlock));
                q[3] = 255;
            }
        return out;
    };
    return ColourError(means(expected), means(actual));
}

// The file decoded by Qt's readers, with the format they recognise from its content (not its name).
struct TDecoded {
    QImage image;
    QByteArray format;
};
TDecoded Decode(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    TDecoded decoded;
    decoded.format = reader.format();
    decoded.image = reader.read();
    return decoded;
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Watches for modal windows while a command runs: records and accepts message boxes and, when asked,
// records and rejects every other dialog too, so that a dialog that should not open cannot hang a test.
class ModalWatch {
  public:
    enum TScope { MessageBoxes, EveryDialog };
    explicit ModalWatch(TScope scope = MessageBoxes) {
        QObject::connect(&timer, &QTimer::timeout, [this, scope] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible()) return;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                titles << box->windowTitle();
                texts << box->text();
                box->accept();
            } else if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && scope == EveryDialog) {
                others << modal->metaObject()->className();
                dialog->reject();
            }
        });
        timer.start(5);
    }
    QStringList titles;
    QStringList texts;
    QStringList others;

  private:
    QTimer timer;
};

class ScreenshotTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString PathOf(const QString& name) const { return dir.filePath(name); }
    QStringList DirEntries() const {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
};

// A connected engine whose framebuffer holds `picture`, and a window that owns the save dialog.
class ScreenshotCommandTest : public ScreenshotTest {
  protected:
    void SetUp() override {
        ScreenshotTest::SetUp();
        fakerfb::HandshakeOptions options;
        options.serverInit.width = kWidth;
        options.serverInit.height = kHeight;
        ASSERT_TRUE(session.Connect(options));
        ASSERT_TRUE(session.vnc.Connected());
        // Row by row into the framebuffer's own pixels, as the decoders draw.
        const TPixelSurface pixels = session.vnc.FrameBuffer().Surface();
        ASSERT_EQ(picture.size(), QSize(pixels.width, pixels.height));
        for (int y = 0; y < picture.height(); ++y)
            std::memcpy(pixels.Row(y), picture.constScanLine(y), size_t(picture.width()) * 4);
    }

    // Runs the command and accepts the save dialog with `name`, relative to the test's folder;
    // `whileOpen` runs first, while the dialog is up. The name goes in before the dialog opens: once
    // the shown dialog's name box has the focus, selectFile leaves the box alone.
    void RunAndSave(const QString& name, std::function<void()> whileOpen = {}) {
        QFileDialog* dialog = ScreenshotSaveDialog(&owner);
        dialog->setDirectory(dir.path());
        dialog->selectFile(name);
        WhenModal([dialog, whileOpen](QWidget* modal) {
            if (modal != dialog) {
                ADD_FAILURE() << "another window opened: " << modal->metaObject()->className();
                modal->close();
                return;
            }
            if (whileOpen) whileOpen();
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides its override
        });
        RunScreenshotCommand(&owner, &session.vnc);
    }

    const QImage picture = PhotoPicture();
    enginetest::TEngineSession session;
    QWidget owner;
};

TEST_F(ScreenshotTest, SaveDialogHasTheTitleFiltersSuffixAndOverwriteQuestion) {
    QWidget owner;
    QFileDialog* dialog = ScreenshotSaveDialog(&owner);
    EXPECT_EQ(dialog->windowTitle(), "Save Screenshot");
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
    EXPECT_EQ(dialog->defaultSuffix(), "bmp");
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_TRUE(dialog->isSizeGripEnabled());
    EXPECT_EQ(dialog->nameFilters(),
              QStringList({"Windows Bitmap (*.bmp)", "JPEG Image (*.jpg)", "PNG Image (*.png)",
                           "GIF Image (*.gif)", "All (*.jpg *.jpeg *.bmp *.png *.gif)"}));
    EXPECT_EQ(dialog->selectedNameFilter(), "Windows Bitmap (*.bmp)");

    // What the user reads in the filter box.
    auto* box = dialog->findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(box, nullptr);
    QStringList labels;
    for (int i = 0; i < box->count(); ++i)
        labels << box->itemText(i);
    EXPECT_EQ(labels, QStringList({"Windows Bitmap (*.bmp)", "JPEG Image (*.jpg)", "PNG Image (*.png)",
                                   "GIF Image (*.gif)", "All (*.jpg;*.jpeg;*.bmp;*.png;*.gif)"}));

    // The last entry lists every picture the command can write, .jpeg included, and nothing else.
    for (const char* name : {"a.jpg", "b.jpeg", "c.bmp", "d.png", "e.gif", "f.txt", "g.tiff"})
        QFile(PathOf(name)).open(QIODevice::WriteOnly);
    dialog->setDirectory(dir.path());
    box->setCurrentIndex(4);
    emit box->activated(4); // as when the user picks it
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    auto listed = [&] {
        QStringList names;
        const QModelIndex parent = model->index(dir.path());
        for (int row = 0; row < model->rowCount(parent); ++row)
            names << model->index(row, 0, parent).data().toString();
        names.sort();
        return names;
    };
    EXPECT_TRUE(WaitUntil([&] { return listed().size() == 5; })) << listed().join(", ").toStdString();
    EXPECT_EQ(listed(), QStringList({"a.jpg", "b.jpeg", "c.bmp", "d.png", "e.gif"}));

    // The window keeps one dialog, so the folder and filter of the last save are kept too.
    EXPECT_EQ(ScreenshotSaveDialog(&owner), dialog);
}

TEST_F(ScreenshotTest, ExtensionPicksTheFormatInAnyCase) {
    const QImage picture = PhotoPicture();
    struct Case {
        const char* name;
        QByteArray format;
    };
    for (const Case& c : {Case{"shot.bmp", "bmp"}, Case{"shot.BMP", "bmp"}, Case{"shot.png", "png"},
                          Case{"shot.jpg", "jpeg"}, Case{"SHOT.JPG", "jpeg"}, Case{"shot.jpeg", "jpeg"},
                          Case{"shot.Jpeg", "jpeg"}, Case{"shot.gif", "gif"}, Case{"shot.GIF", "gif"}}) {
        SCOPED_TRACE(c.name);
        const QString path = PathOf(c.name);
        ASSERT_EQ(SaveScreenshot(picture, path), "");
        const TDecoded decoded = Decode(path);
        EXPECT_EQ(decoded.format, c.format);
        ASSERT_EQ(decoded.image.size(), picture.size());
        QFile::remove(path);
    }
}

TEST_F(ScreenshotTest, BmpAndPngHoldThePictureExactly) {
    const QImage picture = PhotoPicture();
    for (const char* name : {"shot.bmp", "shot.png"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(SaveScreenshot(picture, PathOf(name)), "");
        EXPECT_EQ(Decode(PathOf(name)).image.convertToFormat(QImage::Format_RGBA8888), picture);
    }
}

TEST_F(ScreenshotTest, JpegIsWrittenAtQuality85AndStaysClose) {
    const QImage picture = PhotoPicture();
    ASSERT_EQ(SaveScreenshot(picture, PathOf("shot.jpg")), "");
    const TPixelError error = ColourError(picture, Decode(PathOf("shot.jpg")).image);
    // Measured: mean 3.6, largest 15; the picture's fine noise is the hard part for JPEG.
    EXPECT_LE(error.mean, 4.5);
    EXPECT_LE(error.max, 24);

    // The encoder is deterministic: the file is the one quality 85 gives, and another quality differs.
    auto encoded = [&](int quality) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(quality);
        EXPECT_TRUE(writer.write(picture));
        return buffer.data();
    };
    EXPECT_EQ(FileBytes(PathOf("shot.jpg")), encoded(85));
    EXPECT_NE(FileBytes(PathOf("shot.jpg")), encoded(75));
}

TEST_F(ScreenshotTest, GifIsExactForFewColoursAndCloseForAPhoto) {
    const QImage few = FewColourPicture();
    ASSERT_EQ(SaveScreenshot(few, PathOf("few.gif")), "");
    EXPECT_TRUE(FileBytes(PathOf("few.gif")).startsWith("GIF89a"));
    const TDecoded fewDecoded = Decode(PathOf("few.gif"));
    EXPECT_EQ(fewDecoded.format, "gif");
    EXPECT_EQ(fewDecoded.image.convertToFormat(QImage::Format_RGBA8888), few);

    const QImage photo = PhotoPicture();
    ASSERT_EQ(SaveScreenshot(photo, PathOf("photo.gif")), "");
    const QImage photoDecoded = Decode(PathOf("photo.gif")).image;
    ASSERT_EQ(photoDecoded.size(), photo.size());
    const TPixelError error = ColourError(photo, photoDecoded);
    const TPixelError blocks = BlockError(photo, photoDecoded);
    // Measured: 5.6 and 38 at single pixels, 1.7 and 14 over blocks (the picture's own noise is +-8).
    EXPECT_LE(error.mean, 7.0);
    EXPECT_LE(error.max, 48);
    EXPECT_LE(blocks.mean, 2.5);
    EXPECT_LE(blocks.max, 24);
}

TEST_F(ScreenshotTest, UnsupportedNameOrUnwritablePlaceWritesNothing) {
    const QImage picture = FewColourPicture();
    QDir(dir.path()).mkdir("taken.png"); // a folder where the file would go
    for (const char* name : {"shot.tiff", "shot", "shot.png.txt", "missing/shot.png", "taken.png"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(SaveScreenshot(picture, PathOf(name)), "");
        EXPECT_EQ(DirEntries(), QStringList({"taken.png"}));
        EXPECT_TRUE(QFileInfo(PathOf("taken.png")).isDir());
    }
}

TEST_F(ScreenshotTest, FailedSaveLeavesTheOldFileAsItWas) {
    for (const char* name : {"old.png", "old.gif"}) {
        SCOPED_TRACE(name);
        QFile old(PathOf(name));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier picture");
        old.close();
        // An empty picture fails in the encoder, after the file was opened for writing.
        EXPECT_NE(SaveScreenshot(QImage(), PathOf(name)), "");
        EXPECT_EQ(FileBytes(PathOf(name)), "earlier picture");
        EXPECT_EQ(DirEntries(), QStringList({name}));
        QFile::remove(PathOf(name));
    }
}

TEST_F(ScreenshotCommandTest, SavesThePictureOfTheClickWhileTheScreenChanges) {
    // An update that arrives while the dialog is open paints over the whole framebuffer.
    // Bytes 255, 0, 0, 255: red.
    RunAndSave("shot.png", [this] { session.vnc.FrameBuffer().Fill(0, 0, kWidth, kHeight, 0xFF0000FFu); });
    EXPECT_EQ(Decode(PathOf("shot.png")).image.convertToFormat(QImage::Format_RGBA8888), picture);
}

TEST_F(ScreenshotCommandTest, NameWithoutExtensionIsSavedAsBitmap) {
    RunAndSave("shot");
    EXPECT_EQ(Decode(PathOf("shot.bmp")).format, "bmp");
}

TEST_F(ScreenshotCommandTest, CancelWritesNothingAndSaysNothing) {
    ModalWatch watch(ModalWatch::EveryDialog); // rejects the save dialog as soon as it shows
    RunScreenshotCommand(&owner, &session.vnc);
    EXPECT_EQ(watch.others, QStringList({"QFileDialog"}));
    EXPECT_TRUE(watch.texts.isEmpty());
    EXPECT_TRUE(DirEntries().isEmpty());
}

TEST_F(ScreenshotCommandTest, UnsupportedExtensionIsExplained) {
    ModalWatch watch;
    RunAndSave("shot.tiff");
    ASSERT_EQ(watch.texts.size(), 1);
    EXPECT_EQ(watch.titles[0], AppTitle);
    EXPECT_TRUE(watch.texts[0].contains(QDir::toNativeSeparators(PathOf("shot.tiff"))));
    EXPECT_TRUE(watch.texts[0].contains(".bmp, .jpg, .jpeg, .png, .gif"));
    EXPECT_TRUE(DirEntries().isEmpty());
}

TEST_F(ScreenshotCommandTest, MissingFolderIsReportedWithTheSystemReason) {
    ModalWatch watch;
    RunAndSave("missing/shot.png");
    ASSERT_EQ(watch.texts.size(), 1);
    EXPECT_EQ(watch.titles[0], AppTitle);
    EXPECT_TRUE(watch.texts[0].contains(QDir::toNativeSeparators(PathOf("missing/shot.png"))));
    EXPECT_TRUE(watch.texts[0].contains(QString::fromLocal8Bit(std::strerror(ENOENT))))
        << watch.texts[0].toStdString();
    EXPECT_TRUE(DirEntries().isEmpty());
}

TEST_F(ScreenshotCommandTest, NotConnectedOpensNoDialog) {
    ModalWatch watch(ModalWatch::EveryDialog);
    TVNCProto idle; // never connected
    RunScreenshotCommand(&owner, &idle);
    // Handshake done but no SetEncodings yet: the engine does not count as connected either.
    enginetest::TEngineSession halfway;
    ASSERT_TRUE(halfway.Connect({}, false));
    ASSERT_FALSE(halfway.vnc.Connected());
    RunScreenshotCommand(&owner, &halfway.vnc);

    QApplication::processEvents();
    EXPECT_TRUE(watch.others.isEmpty());
    EXPECT_TRUE(watch.texts.isEmpty());
    EXPECT_EQ(owner.findChild<QFileDialog*>(), nullptr);
}

} // namespace
