// Where the snapshot tool gets a password from: the first line of a file (ReadPasswordFile, shared with
// the viewer), or the terminal. Both are taken byte for byte.
#pragma once

#include "engine/PasswordFile.h"

#include <QString>

#include <optional>

// Asks on the controlling terminal with echo switched off. Nothing when the process has no terminal.
std::optional<QString> ReadPasswordFromTerminal(const QString& prompt);
