// The CLIPBOARD selection of an X display, as other programs on that display copy and paste it: xclip
// holds the text a test copies, and reads what is there.
#pragma once

#include "tests/interop/ChildProcess.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// A program that has copied text: it owns the display's clipboard and hands the text to whoever pastes,
// until another program copies something or this object goes.
class TCopiedText {
  public:
    // Copies the UTF-8 `text` on the display named by displayEnv ({"DISPLAY=:N"}); workDir takes a file
    // with the text and xclip's log. Returns nothing with the reason in *why.
    static std::unique_ptr<TCopiedText> Copy(const std::vector<std::string>& displayEnv,
                                             const std::string& text, const std::string& workDir,
                                             std::string* why);

  private:
    TCopiedText() = default;
    std::unique_ptr<TChildProcess> FOwner;
};

// The clipboard's text in UTF-8 as pasting it would give; nothing when the clipboard holds no text.
std::optional<std::string> PasteText(const std::vector<std::string>& displayEnv);
