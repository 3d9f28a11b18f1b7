#pragma once
// The nubo host's commands. Each command is one entry of the table in NuboMain.cpp; a new
// command is a function with this signature and one table line.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/dom/Node.h"

namespace lintara::page { class PageEngine; }

namespace lintara::nubo {

// Exit codes.
inline constexpr int kExitDone = 0;
inline constexpr int kExitNotFound = 1;   // no group, link not found, path leads nowhere
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoPage = 3;     // the page could not be loaded

struct CommandLine {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;   // --option VALUE
    std::set<std::string> flags;                 // --flag
    bool Has(const std::string& flag) const { return flags.count(flag) != 0; }
    const std::string* Value(const std::string& option) const {
        auto it = values.find(option);
        return it == values.end() ? nullptr : &it->second;
    }
};

struct Command {
    const char* name;
    const char* usage;                   // the arguments after the command name
    bool needsPageEngine;                // a QApplication is created before it runs
    std::vector<std::string> valueOptions;
    std::vector<std::string> flagOptions;
    int (*run)(const CommandLine& line);
};

// One line on standard error, "nubo: " + message.
void Fail(const std::string& message);

// A page loaded into an engine and its snapshot.
struct LoadedPage {
    std::unique_ptr<page::PageEngine> engine;
    std::shared_ptr<const dom::Document> document;
    LoadedPage();
    ~LoadedPage();
    LoadedPage(LoadedPage&&) noexcept;
    LoadedPage& operator=(LoadedPage&&) noexcept;
};

// Loads PAGE (the first positional argument) honouring --offline and --timeout; returns an
// exit code (kExitDone on success) after reporting any failure. snapshotJson, when given,
// receives the snapshot text the document was read from.
int LoadPage(const CommandLine& line, LoadedPage* page, std::string* snapshotJson = nullptr);

// True when exactly one of --link N and --href URL is given; false after reporting it.
// Commands check this before loading the page, so a usage error costs no page load.
bool HasOneLinkOption(const CommandLine& line);

// The link named by --link N or --href URL; kExitDone, kExitUsage or kExitNotFound.
int SelectLink(const CommandLine& line, const dom::Document& document, const dom::Node** link);

// --method 1|3 (default 1); false after reporting a bad value.
bool ReadMethod(const CommandLine& line, int* method);

int RunGroups(const CommandLine& line);
int RunGroup(const CommandLine& line);
int RunEval(const CommandLine& line);
int RunSnapshot(const CommandLine& line);

}  // namespace lintara::nubo
