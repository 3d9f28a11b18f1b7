#pragma once
// The program home: the folder that holds the client's data (data/Wardex.cfg, the account
// folders, fc.txt, update/, crash reports, registry/). The client and the nubo host make it
// their working folder at start so that the relative paths used everywhere resolve there.

#include <filesystem>
#include <string>

namespace lintara::home {

// $KWARDEX_HOME, else $XDG_DATA_HOME/Lintara, else ~/.local/share/Lintara.
std::filesystem::path ProgramHome();

// Creates the program home when missing and makes it the working folder. Returns false and
// fills `error` with one clear line when it cannot.
bool EnterProgramHome(std::string* error = nullptr);

// The running program's own file (/proc/self/exe) and the folder it lives in.
std::filesystem::path ProgramPath();
std::filesystem::path ProgramDir();

// The runtime folder for sockets, locks and events: $XDG_RUNTIME_DIR/lintara, falling back
// to /tmp/lintara-<uid>; created with mode 0700 and refused when another user owns it.
bool RuntimeDir(std::filesystem::path* out, std::string* error = nullptr);

}  // namespace lintara::home
