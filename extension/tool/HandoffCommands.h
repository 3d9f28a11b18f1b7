#pragma once
// The hand-off commands of the nubo host:
//   nubo watch PAGE (--link N | --href URL) [--name NAME] [--all] [--no-dup]
//       composes the watch message for the group around the link and hands it to the client
//       through its pipe, starting the client when it does not run;
//   nubo quit
//       asks a running client to end.
// Wiring: two lines in the command table of NuboMain.cpp (see kWatchCommand and kQuitCommand
// below for their usage texts and options).

#include "extension/tool/NuboCommands.h"

namespace lintara::nubo {

// The hand-off to the client failed (the error box said why).
inline constexpr int kExitHandoffFailed = 4;

inline constexpr char kWatchUsage[] =
    "PAGE (--link N | --href URL) [--name NAME] [--all] [--no-dup] [--offline] [--timeout S]";
inline constexpr char kQuitUsage[] = "";

int RunWatch(const CommandLine& line);
int RunQuit(const CommandLine& line);

}  // namespace lintara::nubo
