#pragma once
// The client process from its entry to its exit: program home, command line, updater
// hand-off, the single-instance rule, the main window and the event loop.

#include <memory>
#include <string>
#include <vector>

#include "client/ui/shell/ShellServices.h"

namespace lintara::shell {

class CKWardexApp {
public:
    explicit CKWardexApp(ShellServices& services) : services_(services) {}
    // Runs the whole life of the client (a QApplication must exist); returns the exit code.
    int InitInstance(const std::vector<std::string>& args);

private:
    int RunInstallMode(char letter);
    ShellServices& services_;
};

// The flat look of the standard controls for every window of the UI thread.
void ApplyFlatStyle();

// Process exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitNotBuilt = 2;

}  // namespace lintara::shell
