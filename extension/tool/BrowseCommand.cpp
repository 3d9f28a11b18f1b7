#include "extension/tool/BrowseCommand.h"

#include <QApplication>
#include <QMainWindow>
#include <cstdio>

#include "platform/page/BrowserExtensions.h"
#include "platform/page/BrowserView.h"
#include "platform/page/PageEngine.h"
#include "platform/registry/Registry.h"

namespace lintara::nubo {

int RunBrowse(const CommandLine& line) {
    if (line.positional.size() > 1) {
        Fail("browse takes at most one URL");
        return kExitUsage;
    }
    QMainWindow window;
    window.setWindowTitle("Nubo");
    page::BrowserViewOptions options;
    options.offline = line.Has("--offline");
    auto* view = new page::BrowserView(options, &window);
    window.setCentralWidget(view);
    window.resize(1100, 800);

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
    window.show();
    const int rc = QApplication::exec();
    // The extensions let go of the view before it goes with the window.
    extensions.reset();
    return rc == 0 ? kExitDone : rc;
}

}  // namespace lintara::nubo
