// kwardex: the tray client.
#include <QApplication>

#include <string>
#include <vector>

#include "client/shell/CKWardexApp.h"
#include "client/shell/ProductServices.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lintara"));
    std::vector<std::string> args(argv + 1, argv + argc);
    // The parts behind the shell, each wired when the build has it.
    lintara::shell::ProductServices services;
    lintara::shell::CKWardexApp theApp(services);
    return theApp.InitInstance(args);
}
