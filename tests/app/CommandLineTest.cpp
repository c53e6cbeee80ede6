// The viewer's command line as a person meets it in a shell: --version and --help answer and end the
// program; a mistake ends it with a message on stderr and exit code 2 before any window opens, all
// without a display, while a good command line opens the window and keeps running.
#include "ui/VornUtils.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr int ExitWaitMs = 20000;

struct TRun {
    bool bEnded = false; // by itself, within the wait
    int iExitCode = -1;
    QString sOut;
    QString sErr;
};

class CommandLineTest : public ::testing::Test {
  protected:
    // Starts the viewer with these arguments, with a settings folder of its own, and waits up to waitMs
    // for it to end; a viewer still running then is ended. Without a display, as in a terminal over
    // ssh, unless the viewer is to open its window (on Qt's offscreen platform).
    enum class TScreen { None, Offscreen };
    TRun Run(const QStringList& arguments, TScreen screen = TScreen::None, int waitMs = ExitWaitMs) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        if (screen == TScreen::Offscreen)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), FDir.filePath(QStringLiteral("config")));
        QProcess viewer;
        viewer.setProcessEnvironment(env);
        viewer.start(QStringLiteral(VORNVNC_VIEWER_PATH), arguments);
        EXPECT_TRUE(viewer.waitForStarted(ExitWaitMs));
        TRun run;
        run.bEnded = viewer.waitForFinished(waitMs);
        if (!run.bEnded) {
            viewer.kill();
            viewer.waitForFinished(ExitWaitMs);
        }
        run.iExitCode = viewer.exitCode();
        run.sOut = QString::fromLocal8Bit(viewer.readAllStandardOutput());
        run.sErr = QString::fromLocal8Bit(viewer.readAllStandardError());
        return run;
    }

    QString WriteFile(const QString& name, const QByteArray& content) {
        const QString path = FDir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    QTemporaryDir FDir;
};

TEST_F(CommandLineTest, VersionAndHelpAnswerAndEnd) {
    const TRun version = Run({QStringLiteral("--version")});
    ASSERT_TRUE(version.bEnded);
    EXPECT_EQ(version.iExitCode, 0);
    // The version the about dialog shows.
    EXPECT_EQ(version.sOut.trimmed(), QStringLiteral("VornVNC ") + GetAppVersionInfo());

    // Qt's own options are no mistake; the viewer reads the command line again without them.
    const TRun withQtOption =
        Run({QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--version")});
    ASSERT_TRUE(withQtOption.bEnded);
    EXPECT_EQ(withQtOption.iExitCode, 0);
    EXPECT_EQ(withQtOption.sOut.trimmed(), QStringLiteral("VornVNC ") + GetAppVersionInfo());

    const TRun help = Run({QStringLiteral("--help")});
    ASSERT_TRUE(help.bEnded);
    EXPECT_EQ(help.iExitCode, 0);
    for (const char* part : {"--password-file", "--full-screen", "--log", "--version", "--via", "--askpass",
                             "HOST::PORT", "vnc://"})
        EXPECT_TRUE(help.sOut.contains(QLatin1String(part))) << part << " missing from:\n"
                                                             << help.sOut.toStdString();
}

TEST_F(CommandLineTest, AMistakeEndsWithAMessageAndExitCodeTwoBeforeAnyWindow) {
    const QString secret = QStringLiteral("Cl1-s3cret");
    const QString passwordFile = WriteFile(QStringLiteral("password"), (secret + u'\n').toLatin1());
    const QString missingFile = FDir.filePath(QStringLiteral("no-such-file"));
    const struct {
        QStringList arguments;
        const char* message; // a part of what stderr must say
    } cases[] = {
        {{"host:abc"}, "\"abc\" is neither a display number nor a port"},
        {{"a:b:c"}, "is not an IPv6 address"},
        {{"[::1"}, "missing \"]\""},
        {{"vnc://host:0"}, "\"0\" is not a port number"},
        {{"vnc://host/desktop"}, "unexpected \"/desktop\""},
        {{"vnc://host?ChannelType=23"}, "connection channel 23"},
        {{"vnc://host?ChannelType=24"}, "names no SshHost"},
        {{"--via=-oProxyCommand=x", "host"}, "is not a usable SSH host"},
        {{"--via", "gw:0", "host"}, "\"0\" is not a port number"},
        {{"--via", "gw", "vnc://host?ChannelType=24&SshHost=gw2"}, "either with --via or in the link"},
        {{"one", "two"}, "at most one address"},
        {{"--no-such-option", "host"}, "Unknown option 'no-such-option'"},
        {{"--password-file"}, "Missing value after '--password-file'"},
        {{"--password-file", missingFile, "host"}, "cannot read the password file"},
        {{"--password-file", FDir.path(), "host"}, "cannot read the password file"},
        {{"--password-file", passwordFile}, "--password-file needs an address"},
        {{"--password-file", passwordFile, "host:1x"}, "\"1x\" is neither"},
    };
    for (const auto& c : cases) {
        const std::string shown = c.arguments.join(u' ').toStdString();
        const TRun run = Run(c.arguments);
        ASSERT_TRUE(run.bEnded) << shown << ": still running, a window must have opened";
        EXPECT_EQ(run.iExitCode, 2) << shown;
        // Qt may warn on stderr before the program's own line (no runtime folder, say).
        const QStringList lines = run.sErr.split(u'\n');
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const QString& line) {
                                    return line.startsWith(QLatin1String("vornvnc: ")) &&
                                           line.contains(QLatin1String(c.message));
                                }))
            << shown << ": " << run.sErr.toStdString();
        EXPECT_TRUE(run.sErr.contains(QLatin1String("vornvnc --help"))) << shown;
        EXPECT_FALSE(run.sErr.contains(secret)) << shown;
        EXPECT_TRUE(run.sOut.isEmpty()) << shown;
    }
}

// The counterpart of the mistakes: the same program with a good command line opens its window and
// stays until it is closed (here it is ended after a while), even when the server is not there.
TEST_F(CommandLineTest, AGoodCommandLineKeepsTheViewerRunning) {
    const QString passwordFile = WriteFile(QStringLiteral("password"), "pw\n");
    const TRun run =
        Run({QStringLiteral("--log"), QStringLiteral("--full-screen"), QStringLiteral("--password-file"),
             passwordFile, QStringLiteral("vnc://127.0.0.1:1")},
            TScreen::Offscreen, 1500);
    EXPECT_FALSE(run.bEnded) << "exit code " << run.iExitCode << ": " << run.sErr.toStdString();
}

} // namespace
