#pragma once
// Loads the browser extensions registered in the registry layer into a browser view, the way
// a browser does (unless the user switched extensions off, all of them or one by its flags,
// platform/registry/BrowserSettings.h): every class under the browser-helper-object key is looked up under
// CLSID\{class}\InprocServer32, its library loaded with dlopen, its class factory taken from
// DllGetClassObject, the object created and given the view as its site. Toolbar buttons
// registered under the browser's Extensions key whose ClsidExtension names a loaded object
// get a button that runs that object's command 0. Destruction takes the site back before the
// view goes; the libraries stay loaded (their objects may have left threads running).

#include <QIcon>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/Unknown.h"
#include "platform/page/BrowserView.h"
#include "platform/registry/Registry.h"

namespace lintara::page {

inline constexpr char kBrowserHelperObjectsKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
inline constexpr char kBrowserExtensionsKey[] = "Software\\Microsoft\\Internet Explorer\\Extensions";

struct LoadedExtension {
    com::Guid clsid;
    std::string library;
    void* handle = nullptr;  // the library, from dlopen; never closed
    com::ComRef<com::IObjectWithSite> object;
};

class BrowserExtensions {
public:
    BrowserExtensions(BrowserView& view, registry::Registry& reg);
    ~BrowserExtensions();
    BrowserExtensions(const BrowserExtensions&) = delete;
    BrowserExtensions& operator=(const BrowserExtensions&) = delete;

    const std::vector<LoadedExtension>& Loaded() const { return loaded_; }

    // Takes the site back from every extension and lets go of them (the destructor does it
    // too). Call it before the view goes.
    void Release();
    // After Release and once the view is gone: waits, running the event loop (their boxes
    // show there), until every library says it may be unloaded (DllCanUnloadNow), that is, until
    // the work they started on threads of their own (a watch's hand-off) has ended. False when
    // limit passed first.
    bool WaitUntilIdle(std::chrono::milliseconds limit);
    // One line per extension that could not be loaded, saying why.
    const std::vector<std::string>& Errors() const { return errors_; }

    // Creates one object of clsid from its registered library (not sited); null with *error set.
    static com::ComRef<com::IUnknown> CreateFromRegistry(registry::Registry& reg, const com::Guid& clsid,
                                                         const com::Guid& iid, std::string* library,
                                                         std::string* error, void** handle = nullptr);
    // "PATH,N": icon N of the library at PATH (the library must be loaded), or a null icon.
    static QIcon ModuleIcon(const std::string& reference);

private:
    void AddButtons(registry::Registry& reg);
    BrowserView& view_;
    std::vector<LoadedExtension> loaded_;
    std::vector<std::string> errors_;
};

}  // namespace lintara::page
