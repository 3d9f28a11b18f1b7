/*
 * Holds the library's module object, a function-local singleton with an atomic lock count and a
 * per-user switch, and two static class factories for CNuboGetter and CMyIF. GetClassObject hands
 * out a factory by class id, and each factory reference or LockServer(true) raises the module's
 * lock count. CanUnloadNow answers S_OK only when that count and the running hand-off threads are
 * both zero.
 */
#include "extension/browser/CNuboModule.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "common/text/Utf.h"
#include "extension/browser/CMyIF.h"
#include "extension/browser/CNuboGetter.h"
#include "extension/browser/Handoff.h"
#include "extension/browser/NuboConstants.h"
#include "extension/browser/Registration.h"
#include "platform/registry/Registry.h"

namespace lintara::browser {
namespace {

// A class factory of the object map. Its objects keep the module locked while they live.
template <class Object>
class ClassFactory final : public com::IClassFactory {
public:
    com::HRESULT QueryInterface(const com::Guid& iid, void** out) override {
        if (!out) return com::E_POINTER;
        if (iid == com::IID_IUnknown || iid == com::IID_IClassFactory) {
            *out = static_cast<com::IClassFactory*>(this);
            AddRef();
            return com::S_OK;
        }
        *out = nullptr;
        return com::E_NOINTERFACE;
    }
    // The factories are static and never deleted, so they keep no count of their own. AddRef only
    // locks the module and returns a fixed value, and Release unlocks it, so the library stays
    // loaded while a caller holds a factory.
    uint32_t AddRef() override {
        CNuboModule::Instance().Lock();
        return 2;
    }
    uint32_t Release() override {
        CNuboModule::Instance().Unlock();
        return 1;
    }
    com::HRESULT CreateInstance(com::IUnknown* outer, const com::Guid& iid, void** out) override {
        if (!out) return com::E_POINTER;
        *out = nullptr;
        if (outer) return com::CLASS_E_NOAGGREGATION;
        // On success the caller is left with the one reference QueryInterface added: the count
        // goes 1 after AddRef, 2 after the query, then 1 after the Release.
        Object* object = new Object();
        object->AddRef();
        com::HRESULT hr = object->QueryInterface(iid, out);
        object->Release();  // the object goes now when the interface was not offered
        return hr;
    }
    com::HRESULT LockServer(bool lock) override {
        if (lock) CNuboModule::Instance().Lock();
        else CNuboModule::Instance().Unlock();
        return com::S_OK;
    }
};

ClassFactory<CNuboGetter> g_getterFactory;
ClassFactory<CMyIF> g_myIfFactory;

// True only for exactly four characters that equal "user" once A–Z is folded to lower case. "USER"
// passes, "users" fails on length, and null fails at once.
bool IsUser(const char16_t* commandLine) {
    if (!commandLine) return false;
    std::u16string_view s(commandLine);
    if (s.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        char16_t c = s[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (c != u"user"[i]) return false;
    }
    return true;
}

}  // namespace

CNuboModule& CNuboModule::Instance() {
    static CNuboModule module;
    return module;
}

com::HRESULT CNuboModule::GetClassObject(const com::Guid& clsid, const com::Guid& iid, void** out) {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    if (clsid == CLSID_NuboGetter) return g_getterFactory.QueryInterface(iid, out);
    if (clsid == CLSID_IMyIF) return g_myIfFactory.QueryInterface(iid, out);
    return com::CLASS_E_CLASSNOTAVAILABLE;
}

com::HRESULT CNuboModule::CanUnloadNow() const {
    return locks_.load() == 0 && ActiveHandoffs() == 0 ? com::S_OK : com::S_FALSE;
}

std::string CNuboModule::ModulePath() {
    Dl_info info{};
    // dladdr on this function's own address names the shared object that contains it. On a
    // canonical failure the raw name is kept, and an empty string means dladdr found nothing.
    if (::dladdr(reinterpret_cast<void*>(&CNuboModule::ModulePath), &info) && info.dli_fname) {
        std::error_code ec;
        auto path = std::filesystem::canonical(info.dli_fname, ec);
        return ec ? std::string(info.dli_fname) : path.string();
    }
    return {};
}

com::HRESULT CNuboModule::RegisterServer() {
    registry::Registry reg = registry::Registry::Default();
    return browser::RegisterServer(reg, ModulePath(), perUser_);
}

com::HRESULT CNuboModule::UnregisterServer() {
    registry::Registry reg = registry::Registry::Default();
    return browser::UnregisterServer(reg, perUser_);
}

com::HRESULT CNuboModule::Install(bool install, const char16_t* commandLine) {
    // The switch is only ever set, never cleared. Both registry calls read it, so it is set first.
    if (IsUser(commandLine)) perUser_ = true;
    if (!install) return UnregisterServer();
    com::HRESULT hr = RegisterServer();
    // This takes back a partial registration. Its own result is dropped, and the registration's
    // failure is what gets returned.
    if (com::FAILED(hr)) UnregisterServer();
    return hr;
}

}  // namespace lintara::browser
