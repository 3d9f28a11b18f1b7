/*
 * Loads the browser helper objects listed in the registry from shared libraries and gives each the
 * view as its site. It then adds toolbar buttons for those that declare one, and later detaches
 * them. Buttons are added only after all loading, so only loaded extensions get buttons. Release
 * detaches sites but keeps loaded_ and its library handles, so WaitUntilIdle can still ask each
 * library whether it can unload.
 */
#include "platform/page/BrowserExtensions.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <thread>
#include <filesystem>

#include "platform/registry/BrowserSettings.h"

namespace lintara::page {
namespace {

using GetClassObjectFn = com::HRESULT (*)(const com::Guid& clsid, const com::Guid& iid, void** out);

// A library's resources are registered under its name without "lib", "-x64" and ".so".
std::string ModuleStem(const std::string& path) {
    // For example, "/opt/x/libfoo-x64.so.1" becomes "foo-x64.so.1", then "foo-x64", then "foo";
    // the cut at ".so" also drops any version number.
    std::string stem = std::filesystem::path(path).filename().string();
    if (stem.starts_with("lib")) stem.erase(0, 3);
    if (auto dot = stem.find(".so"); dot != std::string::npos) stem.erase(dot);
    if (stem.ends_with("-x64")) stem.erase(stem.size() - 4);
    return stem;
}

}  // namespace

com::ComRef<com::IUnknown> BrowserExtensions::CreateFromRegistry(registry::Registry& reg, const com::Guid& clsid,
                                                                  const com::Guid& iid, std::string* library,
                                                                  std::string* error, void** loaded) {
    // The library path is the default (unnamed) value of this key.
    const std::string key = "CLSID\\" + com::GuidText(clsid) + "\\InprocServer32";
    std::optional<std::string> path = reg.GetString(registry::Root::kClassesRoot, key, "");
    if (!path || path->empty()) {
        *error = com::GuidText(clsid) + ": no InprocServer32 in the registry";
        return nullptr;
    }
    // Set before loading so the caller learns the path even when dlopen fails. error must not be
    // null.
    if (library) *library = *path;
    void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *error = *path + ": " + ::dlerror();
        return nullptr;
    }
    // Handed out as soon as the library is open, so the caller holds it even if a later step
    // fails; it is not closed here.
    if (loaded) *loaded = handle;
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    if (!getClassObject) {
        *error = *path + ": no DllGetClassObject";
        return nullptr;
    }
    void* out = nullptr;
    com::HRESULT hr = getClassObject(clsid, com::IID_IClassFactory, &out);
    if (com::FAILED(hr) || !out) {
        *error = *path + ": no class factory for " + com::GuidText(clsid);
        return nullptr;
    }
    auto factory = com::ComRef<com::IClassFactory>::Adopt(static_cast<com::IClassFactory*>(out));
    out = nullptr;
    hr = factory->CreateInstance(nullptr, iid, &out);
    if (com::FAILED(hr) || !out) {
        *error = *path + ": the object could not be created";
        return nullptr;
    }
    // The pointer is the interface requested by iid, typed as IUnknown; callers cast it back.
    return com::ComRef<com::IUnknown>::Adopt(static_cast<com::IUnknown*>(out));
}

BrowserExtensions::BrowserExtensions(BrowserView& view, registry::Registry& reg) : view_(view) {
    // The user's switches decide, as in the browser: none at all, or not this one.
    if (!registry::BrowserExtensionsEnabled(reg)) return;
    for (const std::string& name : reg.SubKeys(registry::Root::kLocalMachine, kBrowserHelperObjectsKey)) {
        std::optional<com::Guid> clsid = com::ParseGuid(name);
        // Subkeys that are not GUIDs, and extensions the user switched off, are skipped silently;
        // only load failures go into errors_.
        if (!clsid || registry::ExtensionDisabled(reg, com::GuidText(*clsid))) continue;
        LoadedExtension ext;
        ext.clsid = *clsid;
        std::string error;
        auto object = CreateFromRegistry(reg, *clsid, com::IID_IObjectWithSite, &ext.library, &error, &ext.handle);
        if (!object) {
            errors_.push_back(error);
            continue;
        }
        // Created as IObjectWithSite, so the pointer is that interface.
        ext.object = com::ComRef<com::IObjectWithSite>::Share(static_cast<com::IObjectWithSite*>(object.get()));
        ext.object->SetSite(static_cast<IWebBrowser*>(&view_));
        loaded_.push_back(std::move(ext));
    }
    // Runs only after every extension has been tried, and not at all when extensions are switched
    // off.
    AddButtons(reg);
}

BrowserExtensions::~BrowserExtensions() { Release(); }

void BrowserExtensions::Release() {
    for (LoadedExtension& ext : loaded_) {
        // The site is cleared before the reference is dropped, so the extension lets go of the
        // view. A second Release finds null objects and does nothing.
        if (ext.object) ext.object->SetSite(nullptr);
        ext.object.reset();
    }
}

bool BrowserExtensions::WaitUntilIdle(std::chrono::milliseconds limit) {
    using CanUnloadFn = com::HRESULT (*)();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool idle = true;
        for (const LoadedExtension& ext : loaded_) {
            // A library without DllCanUnloadNow, or without a handle, counts as idle.
            auto canUnload = ext.handle ? reinterpret_cast<CanUnloadFn>(::dlsym(ext.handle, "DllCanUnloadNow")) : nullptr;
            if (canUnload && canUnload() != com::S_OK) idle = false;
        }
        if (idle) return true;
        // The check comes before the deadline test, so even a zero limit polls once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Not a nested event loop: the application may already have been told to quit.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Each round lets pending events run for at most 50 ms, then sleeps 50 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void BrowserExtensions::AddButtons(registry::Registry& reg) {
    for (const std::string& name : reg.SubKeys(registry::Root::kLocalMachine, kBrowserExtensionsKey)) {
        const std::string key = std::string(kBrowserExtensionsKey) + "\\" + name;
        auto target = reg.GetString(registry::Root::kLocalMachine, key, "ClsidExtension");
        auto visible = reg.GetString(registry::Root::kLocalMachine, key, "Default Visible");
        std::optional<com::Guid> clsid = target ? com::ParseGuid(*target) : std::nullopt;
        // A missing "Default Visible" value counts as visible; a present one must be exactly
        // "yes".
        if (!clsid || (visible && *visible != "yes")) continue;
        // Adds one button for each loaded extension with this CLSID that answers to
        // IOleCommandTarget.
        for (LoadedExtension& ext : loaded_) {
            if (!(ext.clsid == *clsid)) continue;
            auto commands = com::ComRef<IOleCommandTarget>::Query(ext.object.get(), IID_IOleCommandTarget);
            if (!commands) continue;
            const QString text = QString::fromStdString(
                reg.GetString(registry::Root::kLocalMachine, key, "ButtonText").value_or(""));
            const QIcon icon = ModuleIcon(reg.GetString(registry::Root::kLocalMachine, key, "Icon").value_or(""));
            view_.AddToolbarButton(text, icon, commands.get());
        }
    }
}

QIcon BrowserExtensions::ModuleIcon(const std::string& reference) {
    // rfind keeps any commas inside the path with it. For example, "/opt/x/libfoo-x64.so,101"
    // gives ":/foo/icons/101.png".
    const size_t comma = reference.rfind(',');
    if (comma == std::string::npos) return {};
    const QString path = QString(":/%1/icons/%2.png")
                             .arg(QString::fromStdString(ModuleStem(reference.substr(0, comma))),
                                  QString::fromStdString(reference.substr(comma + 1)));
    // A reference without a comma, or one naming no existing resource, yields a null icon.
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

}  // namespace lintara::page
