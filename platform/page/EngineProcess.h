#pragma once
// What a process must settle before its QApplication exists if it is to run the browser
// engine at all: contexts shared between the engine's views (the engine refuses to start
// without), and no sandbox when running as root (the engine's sandbox cannot start there).
// Header-only, so a program that creates engines later (the client's mini browser) can
// prepare at the top of main.

#include <unistd.h>

#include <QCoreApplication>

#include "common/posix/UserEnvironment.h"

namespace lintara::page {

// headless: default to the offscreen platform when none is chosen, for programs that show
// no window.
// Both settings are this process's own: programs it starts get the user's values back
// (common/posix/UserEnvironment.h), so a client started from here shows on the user's display.
inline void PrepareEngineProcess(bool headless) {
    if (headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) posix::SetForThisProcess("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        posix::SetForThisProcess("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace lintara::page
