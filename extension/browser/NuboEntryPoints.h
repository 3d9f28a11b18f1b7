#pragma once
// The signatures of the extension library's exports, for hosts that look them up with dlsym.

#include <string>

#include "common/dom/Node.h"
#include "platform/com/Unknown.h"

namespace lintara::browser {

using DllCanUnloadNowFn = com::HRESULT (*)();
using DllGetClassObjectFn = com::HRESULT (*)(const com::Guid& clsid, const com::Guid& iid, void** out);
using DllRegisterServerFn = com::HRESULT (*)();
using DllUnregisterServerFn = com::HRESULT (*)();
using DllInstallFn = com::HRESULT (*)(int install, const char16_t* commandLine);
using GetTextFn = int (*)(std::u16string* accumulator, const dom::Node* node, int preserve);

}  // namespace lintara::browser
