// The connection options the settings file holds: the one place where a setting becomes a choice the
// engine reads.
#pragma once

#include "engine/ConnectionOptions.h"

class TVNCRegSettings;

// Every choice the settings hold. The user name is no setting (it stays empty), and the CA file is the
// settings' one: the command line may name others, which the caller puts in their place.
TConnectionOptions ConnectionOptionsFromSettings(const TVNCRegSettings& settings);
