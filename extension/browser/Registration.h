#pragma once
// The extension's registration: the application id (script 101), the two creatable classes
// with the browser-helper-object and toolbar-button keys (scripts 102, 103) and the type
// library, written into the registry layer. Unregistration removes exactly those keys and
// leaves the shared parents (AppID, CLSID, TypeLib, Interface and the browser's branches).

#include <string>

#include "platform/com/ComBase.h"
#include "platform/registry/Registry.h"

namespace lintara::browser {

// Scripts by resource number.
inline constexpr int kScriptAppId = 101;
inline constexpr int kScriptNuboGetter = 102;
inline constexpr int kScriptIMyIF = 103;

// modulePath replaces %MODULE%. With perUser the class branches go to the current user's
// classes and the type library is registered for the current user; the browser's machine-wide
// branches stay machine-wide. Stops at the first failing step and returns its code.
com::HRESULT RegisterServer(registry::Registry& reg, const std::string& modulePath, bool perUser);
com::HRESULT UnregisterServer(registry::Registry& reg, bool perUser);

// Keys of one script (for the tests and the browser host that reads them).
std::string ClassKey(int script);

}  // namespace lintara::browser
