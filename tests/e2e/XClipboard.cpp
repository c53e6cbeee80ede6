#include "tests/e2e/XClipboard.h"

#include "tests/e2e/XSession.h"

#include <atomic>
#include <fstream>

namespace {

constexpr int OwnerWaitMs = 10000;

} // namespace

std::unique_ptr<TCopiedText> TCopiedText::Copy(const std::vector<std::string>& displayEnv,
                                               const std::string& text, const std::string& workDir,
                                               std::string* why) {
    // xclip reads the text from a file, so that no line feed or shell quoting gets into it.
    static std::atomic<int> copies{0};
    const std::string name = workDir + "/copied-" + std::to_string(++copies);
    std::ofstream(name + ".txt", std::ios::binary) << text;

    std::unique_ptr<TCopiedText> copied(new TCopiedText);
    TProcessOptions options;
    // -quiet keeps xclip in the foreground, a child of the test that ends with it; by itself it would
    // fork into the background.
    options.argv = {"xclip", "-quiet", "-selection", "clipboard", "-in", name + ".txt"};
    options.extraEnv = displayEnv;
    options.logPath = name + ".log";
    copied->FOwner = std::make_unique<TChildProcess>(options);
    // The copy is done once pasting gives the text back.
    if (!PollUntil(OwnerWaitMs, [&] { return PasteText(displayEnv) == text; })) {
        *why = "xclip did not take the clipboard; see " + options.logPath;
        return nullptr;
    }
    return copied;
}

std::optional<std::string> PasteText(const std::vector<std::string>& displayEnv) {
    // xclip asks for UTF8_STRING, so the text comes in UTF-8 whatever the owner holds it in.
    const TRunResult pasted = RunProcess({"xclip", "-out", "-selection", "clipboard"}, {}, 10000, displayEnv);
    if (pasted.exitCode != 0) return std::nullopt;
    return pasted.out;
}
