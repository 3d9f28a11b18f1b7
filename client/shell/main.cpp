// kwardex: the tray client.
#include <QApplication>

#include <string>
#include <vector>

#include "client/shell/CKWardexApp.h"
#include "client/shell/ShellServices.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lintara"));
    std::vector<std::string> args(argv + 1, argv + argc);
    // The parts behind the shell: each seam of ShellServices is wired here as its part lands.
    lintara::shell::ShellServices services;
    lintara::shell::CKWardexApp theApp(services);
    return theApp.InitInstance(args);
}
