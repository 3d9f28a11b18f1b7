// kwardex: the tray client.
#include <QApplication>

#include <string>
#include <vector>

#include "client/ui/shell/CKWardexApp.h"
#include "client/ui/shell/ProductServices.h"
#include "platform/page/EngineProcess.h"
#include "platform/ui/UiTrace.h"

int main(int argc, char** argv) {
    // The mini browser runs the browser engine in this process; it must be prepared before
    // the application object exists.
    lintara::page::PrepareEngineProcess(false);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lintara"));
    lintara::ui::InstallUiTraceFromEnvironment();
    std::vector<std::string> args(argv + 1, argv + argc);
    // The parts behind the shell, each wired when the build has it.
    lintara::shell::ProductServices services;
    lintara::shell::CKWardexApp theApp(services);
    return theApp.InitInstance(args);
}
