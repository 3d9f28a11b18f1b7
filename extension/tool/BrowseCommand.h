#pragma once
// nubo browse [URL] [--offline]: a small browser window (address bar, back, forward, refresh
// and the toolbar buttons of registered extensions) that loads the registered extensions the
// way a browser does. The stand-in for the user's browser with Nubo installed.

#include "extension/tool/NuboCommands.h"

namespace lintara::nubo {

inline constexpr char kBrowseUsage[] = "[URL] [--offline]";

int RunBrowse(const CommandLine& line);

}  // namespace lintara::nubo
