// The connection options taken from the settings file: each key reaches its own field and no other,
// and keys that only concern the window reach none. The window keeps what the command line and the
// password prompt gave, which no settings file holds, when it applies the settings.
#include "ui/session/SessionOptions.h"
#include "UiTestSupport.h"
#include "settings/RegSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <ostream>

// Field by field, so that a failing comparison shows which choice went wrong.
static void PrintTo(const TConnectionOptions& o, std::ostream* os) {
    *os << "{CopyRect " << o.CopyRect << ", RRE " << o.RRE << ", Hextile " << o.Hextile << ", Tight "
        << o.Tight << ", ZRLE " << o.ZRLE << ", PreferZRLE " << o.PreferZRLE << ", JPEGQuality "
        << o.JPEGQuality << ", CompressLevel " << o.CompressLevel << ", RemoteCursor " << o.RemoteCursor
        << ", DesktopResize " << o.DesktopResize << ", ContinuousUpdates " << o.ContinuousUpdates
        << ", UnicodeClipboard " << o.UnicodeClipboard << ", SharedClipboard " << o.SharedClipboard
        << ", TrueColour " << o.TrueColour << ", OnlyEncrypted " << o.OnlyEncrypted << ", CAFile \""
        << o.CAFile.toStdString() << "\", UserName \"" << o.UserName.toStdString() << "\", TargetFPS "
        << o.TargetFPS << '}';
}

namespace {

// The options of a settings file with these lines in its section.
TConnectionOptions OptionsOfFile(const QTemporaryDir& dir, const QByteArray& lines) {
    const QString path = dir.filePath(QStringLiteral("VornVNC.ini"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[VNCClient]\n" + lines);
    file.close();
    TVNCRegSettings settings(path);
    EXPECT_TRUE(settings.ReadSettings());
    return ConnectionOptionsFromSettings(settings);
}

// A file without a single key: the settings' defaults, which offer the plain encoding list.
TConnectionOptions DefaultFileOptions() {
    TConnectionOptions o;
    o.CopyRect = o.RRE = o.Hextile = true;
    o.SharedClipboard = true;
    o.TrueColour = true;
    o.TargetFPS = 20;
    return o;
}

TEST(ConnectionOptionsFromSettings, EachKeyReachesItsOwnChoice) {
    const struct {
        const char* lines;
        std::function<void(TConnectionOptions&)> change;
    } cases[] = {
        {"", [](TConnectionOptions&) {}},
        {"EncCopyRect=0\n", [](TConnectionOptions& o) { o.CopyRect = false; }},
        {"EncRRE=0\n", [](TConnectionOptions& o) { o.RRE = false; }},
        {"EncHextile=0\n", [](TConnectionOptions& o) { o.Hextile = false; }},
        {"EncTight=1\n", [](TConnectionOptions& o) { o.Tight = true; }},
        {"EncZRLE=1\n", [](TConnectionOptions& o) { o.ZRLE = true; }},
        {"JPEGQuality=7\n", [](TConnectionOptions& o) { o.JPEGQuality = 7; }},
        {"CompressLevel=0\n", [](TConnectionOptions& o) { o.CompressLevel = 0; }},
        {"RemoteCursor=1\n", [](TConnectionOptions& o) { o.RemoteCursor = true; }},
        {"DesktopResize=1\n", [](TConnectionOptions& o) { o.DesktopResize = true; }},
        // Resizing the remote desktop needs the server's screens: it offers the same pseudo-encodings.
        {"ResizeRemote=1\n", [](TConnectionOptions& o) { o.DesktopResize = true; }},
        {"DesktopResize=1\nResizeRemote=1\n", [](TConnectionOptions& o) { o.DesktopResize = true; }},
        {"ContinuousUpdates=1\n", [](TConnectionOptions& o) { o.ContinuousUpdates = true; }},
        {"UnicodeClipboard=1\n", [](TConnectionOptions& o) { o.UnicodeClipboard = true; }},
        {"SharedClipboard=0\n", [](TConnectionOptions& o) { o.SharedClipboard = false; }},
        {"TrueColor=0\n", [](TConnectionOptions& o) { o.TrueColour = false; }},
        {"OnlyEncrypted=1\n", [](TConnectionOptions& o) { o.OnlyEncrypted = true; }},
        {"CAFile=/etc/vnc/ca \xC3\xA9.pem\n",
         [](TConnectionOptions& o) { o.CAFile = QStringLiteral("/etc/vnc/ca \u00e9.pem"); }},
        {"TargetFPS=50\n", [](TConnectionOptions& o) { o.TargetFPS = 50; }},
        // What only the window shows or does is no choice of the connection.
        {"Cursor=2\nScaleToWindow=1\nFullScreenAllMonitors=1\nAutoReconnect=1\n", [](TConnectionOptions&) {}},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        TConnectionOptions expected = DefaultFileOptions();
        c.change(expected);
        EXPECT_EQ(OptionsOfFile(dir, c.lines), expected);
    }
}

using SessionOptions = uitest::FormsTest;

TEST_F(SessionOptions, TheCommandLinesCAFileAndTheKnownUserNameOutliveTheSettings) {
    TVNCSession& session = *VornVNCWnd->Session();
    TVNCProto& engine = *session.Engine();
    VornVNCWnd->regSettings->SetCAFile(QStringLiteral("/settings/ca.pem"));
    VornVNCWnd->regSettings->SetEncTight(true);
    engine.Options().UserName = QStringLiteral("alice");

    session.ApplyOptions();
    TConnectionOptions expected = ConnectionOptionsFromSettings(*VornVNCWnd->regSettings);
    expected.UserName = QStringLiteral("alice");
    EXPECT_EQ(engine.Options(), expected) << "the settings' CA file, and the user name the engine had";

    session.SetGivenCAFile(QStringLiteral("/given/ca.pem"));
    session.ApplyOptions();
    expected.CAFile = QStringLiteral("/given/ca.pem");
    EXPECT_EQ(engine.Options(), expected);
    EXPECT_TRUE(engine.Options().Tight);
}

} // namespace
