#include "extension/tool/BrowseCommand.h"

#include <QApplication>
#include <QMainWindow>
#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/page/BrowserExtensions.h"
#include "platform/page/BrowserView.h"
#include "platform/page/PageEngine.h"
#include "platform/registry/Registry.h"

namespace lintara::nubo {
namespace {

// The longest a hand-off takes: the client's start, its pipe, and the attempts to write.
constexpr std::chrono::seconds kHandoffLimit{100};

}  // namespace

int RunBrowse(const CommandLine& line) {
    if (line.positional.size() > 1) {
        Fail("browse takes at most one URL");
        return kExitUsage;
    }
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle("Nubo");
    page::BrowserViewOptions options;
    options.offline = line.Has("--offline");
    auto* view = new page::BrowserView(options, window.get());
    window->setCentralWidget(view);
    window->resize(1100, 800);

    registry::Registry reg = registry::Registry::Default();
    auto extensions = std::make_unique<page::BrowserExtensions>(*view, reg);
    for (const std::string& error : extensions->Errors()) Fail("extension not loaded: " + error);

    if (!line.positional.empty()) {
        std::string error;
        auto url = page::PageEngine::PageUrl(QString::fromStdString(line.positional[0]), &error);
        if (!url) {
            Fail(error);
            return kExitNoPage;
        }
        view->Navigate(*url);
    }
    window->show();
    const int rc = QApplication::exec();
    // The extensions let go of the view before it goes with the window. A watch confirmed
    // just before the window closed is still on its way to the client on a thread of the
    // extension's: the program ends once it has arrived (or its hand-off gave up).
    extensions->Release();
    window.reset();
    QApplication::setQuitOnLastWindowClosed(false);  // the hand-off's error boxes may still show
    if (!extensions->WaitUntilIdle(kHandoffLimit)) Fail("a watch was still being handed to the client");
    return rc == 0 ? kExitDone : rc;
}

}  // namespace lintara::nubo
