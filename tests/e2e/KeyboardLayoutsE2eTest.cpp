// Typing on German, French and Russian keyboards: the X desktop gets its layout with setxkbmap before
// the viewer starts, and xdotool presses the keys by their keycodes, as a person's fingers would. The
// fake server receives exactly the keysyms of what was typed (AltGr as ISO_Level3_Shift, dead keys as
// dead keysyms that the server composes, letters of other scripts as their own keysyms); against
// TigerVNC's Xvnc, an X client on Xvnc's desktop receives the German text as typed.
#include "tests/e2e/FakeServerFixture.h"
#include "tests/interop/TestServers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

namespace {

using namespace fakerfb;

// X keycodes of a PC keyboard (evdev).
constexpr char KcAltGr[] = "108", KcShift[] = "50", KcReturn[] = "36";

// Return, typed after each case: once its key events have arrived, all before them have too.
const std::vector<KeyEventMsg> ReturnTyped = {{true, 0xFF0D}, {false, 0xFF0D}};

// Starts the desktop with `layout` in force, then the viewer on it.
void StartDesktopWithLayout(std::unique_ptr<TXSession>& session, std::unique_ptr<TViewerUnderTest>& viewer,
                            const std::string& workDir, const std::string& layout) {
    std::string why;
    session = TXSession::Start(workDir, QSize(1280, 1024), &why);
    ASSERT_TRUE(session) << "the X desktop did not start: " << why;
    const TRunResult set = RunProcess({"setxkbmap", layout}, {}, 20000, session->DisplayEnv());
    ASSERT_EQ(set.exitCode, 0) << "setxkbmap " << layout << ": " << set.err;
    viewer = TViewerUnderTest::Start(*session, ViewerProgram, workDir, 1, &why);
    ASSERT_TRUE(viewer) << why;
}

struct TLayoutCase {
    const char* layout;
    // xdotool's command line, keys by keycode.
    std::vector<std::string> keys;
    std::vector<KeyEventMsg> expected;
};

void PrintTo(const TLayoutCase& c, std::ostream* os) {
    *os << c.layout;
}

class TKeyboardLayoutE2eTest : public TFakeServerE2eTest,
                               public ::testing::WithParamInterface<TLayoutCase> {};

TEST_P(TKeyboardLayoutE2eTest, KeysPressedOnTheLayoutReachTheServerAsTheirKeysyms) {
    if (!ProgramAvailable("setxkbmap")) GTEST_SKIP() << "not installed: setxkbmap";
    const TLayoutCase& c = GetParam();
    FServer.scriptHandshake(DesktopHandshake());
    StartDesktopWithLayout(FSession, FViewer, FWorkDir->path().toStdString(), c.layout);
    if (!FViewer) return;
    ConnectAndShow(TestPicture());
    if (HasFailure()) return;
    ASSERT_TRUE(FViewer->WaitForFocus());

    const size_t first = SentFrom().size();
    std::vector<std::string> command = c.keys;
    command.insert(command.end(), {"key", KcReturn});
    std::vector<KeyEventMsg> expected = c.expected;
    expected.insert(expected.end(), ReturnTyped.begin(), ReturnTyped.end());
    ActAndWait(command, first, 4, expected.size());
    // Nothing else: no Alt, no stray keysym of a dead key, no key left down.
    EXPECT_EQ(keyEvents(SentFrom(first)), expected) << "key events:" << Listed(keyEvents(SentFrom(first)));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TKeyboardLayoutE2eTest,
    ::testing::Values(
        // German: AltGr+Q is "@" with ISO_Level3_Shift held, never Alt; the dead circumflex, then "e".
        TLayoutCase{"de",
                    {"keydown", KcAltGr, "key", "24", "keyup", KcAltGr, "key", "49", "key", "26"},
                    {{true, 0xFE03},
                     {true, 0x40},
                     {false, 0x40},
                     {false, 0xFE03},
                     {true, 0xFE52},
                     {false, 0xFE52},
                     {true, 0x65},
                     {false, 0x65}}},
        // French: "é" on its own key, the US "2".
        TLayoutCase{"fr", {"key", "11"}, {{true, 0xE9}, {false, 0xE9}}},
        // Russian: "ж" on the US semicolon's key is Cyrillic_zhe; with Shift, Cyrillic_ZHE.
        TLayoutCase{
            "ru",
            {"key", "47", "keydown", KcShift, "key", "47", "keyup", KcShift},
            {{true, 0x6D6}, {false, 0x6D6}, {true, 0xFFE1}, {true, 0x6F6}, {false, 0x6F6}, {false, 0xFFE1}}}),
    [](const ::testing::TestParamInfo<TLayoutCase>& info) { return std::string(info.param.layout); });

// ---- against Xvnc ----------------------------------------------------------------------------------

// The keysyms of the KeyPress events an X client on Xvnc's desktop receives: xev on the root window,
// which has the keyboard while no other window is there.
class TRemoteKeyPresses {
  public:
    static std::unique_ptr<TRemoteKeyPresses> Start(const std::vector<std::string>& displayEnv,
                                                    const std::string& logPath) {
        TProcessOptions options;
        // Line-buffered, so that each event shows as it comes.
        options.argv = {"stdbuf", "-oL", "xev", "-root", "-event", "keyboard"};
        options.extraEnv = displayEnv;
        options.pipeStdout = true;
        options.logPath = logPath;
        auto presses = std::unique_ptr<TRemoteKeyPresses>(new TRemoteKeyPresses);
        presses->FProcess = std::make_unique<TChildProcess>(options);
        return presses;
    }

    // Reads xev's report until `count` key presses other than modifiers have come, or timeoutMs passed.
    std::vector<uint32_t> Characters(size_t count, int timeoutMs) {
        static const std::regex keysymField(R"(keycode (\d+) \(keysym 0x([0-9a-f]+),)");
        PollUntil(timeoutMs, [&] {
            while (const std::optional<std::string> line = FProcess->ReadLine(50)) {
                if (line->rfind("KeyPress event", 0) == 0) bInPress = true;
                if (line->rfind("KeyRelease event", 0) == 0) bInPress = false;
                std::smatch match;
                if (bInPress && std::regex_search(*line, match, keysymField)) {
                    const uint32_t keysym = uint32_t(std::stoul(match[2].str(), nullptr, 16));
                    // Keycode 0 is the character an input method composed (the dead circumflex and
                    // "e" give "ê" in a UTF-8 locale): not a key the server pressed.
                    if (match[1] != "0" && !IsModifier(keysym)) FCharacters.push_back(keysym);
                    bInPress = false;
                }
            }
            return FCharacters.size() >= count;
        });
        return FCharacters;
    }

  private:
    TRemoteKeyPresses() = default;
    // Shift, Control, Alt, Super and the level shifts, which Xvnc may press itself to give a keysym.
    static bool IsModifier(uint32_t keysym) {
        return (keysym >= 0xFFE1 && keysym <= 0xFFEE) || (keysym >= 0xFE01 && keysym <= 0xFE13) ||
               keysym == 0xFF7E;
    }

    std::unique_ptr<TChildProcess> FProcess;
    std::vector<uint32_t> FCharacters;
    bool bInPress = false;
};

class TXvncKeyboardE2eTest : public TViewerE2eTest {
  protected:
    std::unique_ptr<TTestServer> FServer;
};

TEST_F(TXvncKeyboardE2eTest, GermanTextTypedInTheViewerReachesXvncAsTyped) {
    for (const char* program : {"setxkbmap", "xev", "stdbuf"})
        if (!ProgramAvailable(program)) GTEST_SKIP() << "not installed: " << program;
    const std::vector<std::string> missing = MissingPrograms(TServerKind::Xvnc);
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing.front() << " (needed for Xvnc)";
    const std::string workDir = FWorkDir->path().toStdString();
    std::string why;
    FServer = TTestServer::Start({TServerKind::Xvnc, ""}, workDir, {}, &why);
    ASSERT_TRUE(FServer) << "Xvnc did not start: " << why;
    const std::unique_ptr<TRemoteKeyPresses> remote =
        TRemoteKeyPresses::Start(FServer->DisplayEnv(), workDir + "/xev.log");

    StartDesktopWithLayout(FSession, FViewer, workDir, "de");
    if (!FViewer) return;
    ASSERT_TRUE(FViewer->ConnectThroughDialog("127.0.0.1", FServer->Port()));
    ASSERT_TRUE(FViewer->WaitForCaption(std::string(ViewerTitle) + " - " + FServer->Desktop().name, 20000))
        << "caption: " << FViewer->Caption();
    ASSERT_TRUE(FViewer->WaitForFocus());

    // "Grüße @ zu ê" typed on a German keyboard; the remote program composes the dead circumflex and
    // "e". Return last, after which nothing more may come.
    // clang-format off
    const std::vector<std::string> keys = {
        "keydown", KcShift, "key", "42", "keyup", KcShift,  // G
        "key", "27", "key", "34", "key", "20", "key", "26", // r ü ß e
        "key", "65",                                        // space
        "keydown", KcAltGr, "key", "24", "keyup", KcAltGr,  // @
        "key", "65", "key", "29", "key", "30", "key", "65", // space, z on the US "y" key, u, space
        "key", "49", "key", "26",                           // dead circumflex, e
        "key", KcReturn,
    };
    const std::vector<uint32_t> typed = {'G', 'r', 0xFC, 0xDF, 'e', ' ', '@', ' ', 'z', 'u', ' ', 0xFE52, 'e', 0xFF0D};
    // clang-format on
    ASSERT_TRUE(FSession->XDoTool(keys));
    EXPECT_EQ(remote->Characters(typed.size(), 20000), typed);
}

} // namespace
