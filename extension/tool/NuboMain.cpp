// nubo: the extension's analysis on the command line. Loads a page into the page engine and
// reports its link groups, describes one group, evaluates a stored path or saves a snapshot.

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "common/posix/UserEnvironment.h"
#include "extension/tool/BrowseCommand.h"
#include "extension/tool/HandoffCommands.h"
#include "extension/tool/NativeHost.h"
#include "extension/tool/NuboCommands.h"
#include "platform/page/PageEngine.h"
#include "platform/ui/UiTrace.h"

namespace lintara::nubo {
namespace {

const std::vector<std::string> kPageValues = {"--timeout"};
const std::vector<std::string> kPageFlags = {"--offline"};

template <class... Lists>
std::vector<std::string> Join(const Lists&... lists) {
    std::vector<std::string> out;
    (out.insert(out.end(), lists.begin(), lists.end()), ...);
    return out;
}

const Command kCommands[] = {
    {"groups", "PAGE [--json] [--offline] [--timeout S]", true, kPageValues, Join(kPageFlags, std::vector<std::string>{"--json"}), RunGroups},
    {"group", "PAGE (--link N | --href URL) [--method 1|3] [--json] [--offline] [--timeout S]", true,
     Join(kPageValues, std::vector<std::string>{"--link", "--href", "--method"}), Join(kPageFlags, std::vector<std::string>{"--json"}), RunGroup},
    {"eval", "PAGE --path PATHCONTENT [--method 1|3] [--json] [--offline] [--timeout S]", true,
     Join(kPageValues, std::vector<std::string>{"--path", "--method"}), Join(kPageFlags, std::vector<std::string>{"--json"}), RunEval},
    {"watch", kWatchUsage, true, Join(kPageValues, std::vector<std::string>{"--link", "--href", "--name"}), Join(kPageFlags, std::vector<std::string>{"--all", "--no-dup"}), RunWatch},
    {"quit", kQuitUsage, false, {}, {}, RunQuit},
    {"browse", kBrowseUsage, true, {}, kPageFlags, RunBrowse},
    {"native-host", kNativeHostUsage, false, {}, {}, RunNativeHost},
    {"snapshot", "PAGE -o FILE [--offline] [--timeout S]", true, Join(kPageValues, std::vector<std::string>{"-o"}), kPageFlags, RunSnapshot},
};

void PrintUsage() {
    std::fprintf(stderr, "usage:\n");
    for (const Command& c : kCommands) std::fprintf(stderr, "  nubo %s %s\n", c.name, c.usage);
}

bool Contains(const std::vector<std::string>& list, const std::string& s) {
    for (const auto& x : list)
        if (x == s) return true;
    return false;
}

bool ParseLine(const Command& command, std::span<char*> args, CommandLine* line) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (a.size() > 1 && a[0] == '-') {
            if (Contains(command.flagOptions, a)) {
                line->flags.insert(a);
            } else if (Contains(command.valueOptions, a)) {
                if (i + 1 >= args.size()) {
                    Fail("option " + a + " needs a value");
                    return false;
                }
                line->values[a] = args[++i];
            } else {
                Fail("unknown option for " + std::string(command.name) + ": " + a);
                return false;
            }
        } else {
            line->positional.push_back(std::move(a));
        }
    }
    return true;
}

// The engine reports its start-up (graphics back end, sandbox) as warnings; the host's
// standard error is kept to its own one-line errors unless LINTARA_ENGINE_LOG is set.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg || qEnvironmentVariableIsSet("LINTARA_ENGINE_LOG"))
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace
}  // namespace lintara::nubo

int main(int argc, char** argv) {
    using namespace lintara::nubo;
    if (argc < 2) {
        PrintUsage();
        return kExitUsage;
    }
    // The browsers name no command: their arguments are the native host's.
    const bool byBrowser = StartedByBrowser(argc, argv);
    const char* name = byBrowser ? "native-host" : argv[1];
    const int first = byBrowser ? 1 : 2;
    const Command* command = nullptr;
    for (const Command& c : kCommands)
        if (std::strcmp(c.name, name) == 0) command = &c;
    if (!command) {
        Fail(std::string("unknown command: ") + argv[1]);
        PrintUsage();
        return kExitUsage;
    }
    CommandLine line;
    if (!ParseLine(*command, std::span<char*>(argv + first, static_cast<size_t>(argc - first)), &line)) {
        std::fprintf(stderr, "usage: nubo %s %s\n", command->name, command->usage);
        return kExitUsage;
    }
    if (!command->needsPageEngine) return command->run(line);
    qInstallMessageHandler(QuietMessages);
    if (!qEnvironmentVariableIsSet("LINTARA_ENGINE_LOG")) {
        // The browser engine also writes its own log lines straight to standard error.
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        lintara::posix::SetForThisProcess("QTWEBENGINE_CHROMIUM_FLAGS",
                                          (flags + (flags.isEmpty() ? "" : " ") + "--log-level=3").toStdString());
    }
    // Browsing opens a window where there is a display; everything else runs offscreen.
    const bool browsing = std::strcmp(command->name, "browse") == 0;
    const bool display = qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    lintara::page::PageEngine::PrepareProcess(!(browsing && display));
    // The engine's own arguments stay out of our command line.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    lintara::ui::InstallUiTraceFromEnvironment();
    return command->run(line);
}
