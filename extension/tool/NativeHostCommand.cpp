// nubo native-host: the host's frames on standard input and output, and the real hand-off
// to the client (its error boxes answered to the browser instead of shown).

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/text/Utf.h"
#include "extension/browser/Handoff.h"
#include "extension/tool/NativeHost.h"
#include "platform/messages/MessageBox.h"

namespace lintara::nubo {
namespace {

// The boxes a hand-off step shows are collected and answered instead: the browser shows them.
NativeHostServices::Result CollectingBoxes(const std::function<int()>& step) {
    auto recorder = std::make_shared<ui::MessageBoxRecorder>();
    auto previous = ui::SetMessageBoxPresenter(recorder);
    NativeHostServices::Result result;
    result.code = step();
    ui::SetMessageBoxPresenter(previous);
    for (const ui::RecordedBox& box : recorder->Boxes()) {
        if (!result.error.empty()) result.error += "; ";
        result.error += text::Utf16ToUtf8(box.text);
    }
    return result;
}

}  // namespace

int RunNativeHost(const CommandLine& line) {
    if (line.positional.size() > 2) {
        Fail("native-host takes at most the browser's own two arguments");
        return kExitUsage;
    }
    // Frames go to the browser through a descriptor of their own; whatever else would write
    // to standard output (a library's diagnostics) lands on standard error instead, which the
    // browser keeps as the host's log, so it can never break a frame.
    const int frames = ::dup(STDOUT_FILENO);
    if (frames < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        Fail(std::string("cannot set up the output: ") + std::strerror(errno));
        return kExitStreamBroken;
    }
    // A browser that closed the port makes a write fail instead of ending the host.
    ::signal(SIGPIPE, SIG_IGN);
    NativeHostServices services;
    services.handOff = [](std::unique_ptr<KStrPacker> message) {
        return CollectingBoxes([&] { return browser::RunHandoff(std::move(message)); });
    };
    services.ensureClient = [] { return CollectingBoxes([] { return browser::EnsureMainProgram(); }); };
    const int rc = ServeNativeHost(FdReader(STDIN_FILENO), FdWriter(frames), services);
    ::close(frames);
    return rc;
}

}  // namespace lintara::nubo
