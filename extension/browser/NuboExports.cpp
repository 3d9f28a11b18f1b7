// The library's exported entry points, with C linkage so that hosts find them by name.

#include <QApplication>
#include <memory>
#include <mutex>
#include <string>

#include "common/dom/Node.h"
#include "common/pagetext/PageText.h"
#include "extension/browser/CNuboModule.h"
#include "platform/ui/QtMessageBoxPresenter.h"

using lintara::browser::CNuboModule;
using lintara::com::Guid;
using lintara::com::HRESULT;

#define NUBO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library keeps its own copy of the message-box layer, whose fallback prints a box and
// answers it alone. Inside a windowed host (a browser, the client's mini browser) the boxes
// must reach the user: the first object asked for installs the on-screen presenter.
void PresentBoxesOnScreen() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            lintara::ui::SetMessageBoxPresenter(std::make_shared<lintara::ui::QtMessageBoxPresenter>());
    });
}

}  // namespace

NUBO_EXPORT HRESULT DllCanUnloadNow() { return CNuboModule::Instance().CanUnloadNow(); }

NUBO_EXPORT HRESULT DllGetClassObject(const Guid& clsid, const Guid& iid, void** out) {
    PresentBoxesOnScreen();
    return CNuboModule::Instance().GetClassObject(clsid, iid, out);
}

NUBO_EXPORT HRESULT DllRegisterServer() { return CNuboModule::Instance().RegisterServer(); }

NUBO_EXPORT HRESULT DllUnregisterServer() { return CNuboModule::Instance().UnregisterServer(); }

NUBO_EXPORT HRESULT DllInstall(int install, const char16_t* commandLine) {
    return CNuboModule::Instance().Install(install != 0, commandLine);
}

// The visible text of a node's subtree, appended to accumulator (see common/pagetext).
NUBO_EXPORT int getText(std::u16string* accumulator, const lintara::dom::Node* node, int preserve) {
    if (!accumulator) return lintara::pagetext::kTextNoChildList;
    return lintara::pagetext::getText(*accumulator, node, preserve);
}
