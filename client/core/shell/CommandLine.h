#pragma once
// The client's command line: exactly one argument, whose first character picks the mode;
// any other number of arguments behaves like none. Letters compare case-sensitively.

#include <string>
#include <vector>

namespace lintara::shell {

enum class StartMode {
    Normal,       // updater hand-off, then normal start
    Install,      // I
    Uninstall,    // U
    GrantAccess,  // C
    Hidden,       // M: normal start with the main window hidden; the hand-off passes M on
    SkipUpdater,  // A
};

// args without the program name.
StartMode ParseCommandLine(const std::vector<std::string>& args);
bool RunsUpdaterHandoff(StartMode mode);
bool StartsNormally(StartMode mode);

}  // namespace lintara::shell
