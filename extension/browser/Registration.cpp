/*
 * Writes and removes the extension's registry keys through the registry layer. A Writer collects
 * each step's outcome. Registration runs the AppID step, then each class, then the type library,
 * and stops at the first failing step. Unregistration deletes the same keys in reverse order,
 * ignores failures and always reports success. The per-user flag is set for the run and reset to
 * false at its end.
 */
#include "extension/browser/Registration.h"

#include <filesystem>
#include <vector>

#include "extension/browser/NuboConstants.h"

namespace lintara::browser {
namespace {

using registry::Root;

// The type library's interfaces, registered under Interface\{iid}.
struct InterfaceEntry {
    com::Guid iid;
    const char* name;
};
// Each interface here is registered with its name, the automation proxy, the library id and
// version 1.0.
const InterfaceEntry kInterfaces[] = {
    {IID_INuboGetter, "INuboGetter Interface"},
    {IID_IIMyIF, "IIMyIF Interface"},
    {DIID_INuboGetterEvents, "_INuboGetterEvents Interface"},
};
// The automation marshaller that dual interfaces name as their proxy.
constexpr char kAutomationProxy[] = "{00020424-0000-0000-C000-000000000046}";

struct ClassScript {
    int script;
    com::Guid clsid;
    const char* description;
    const char* progId;
    const char* versionIndependentProgId;
};
// Only the NuboGetter entry also gets the browser-helper-object and toolbar-button keys.
const ClassScript kClasses[] = {
    {kScriptNuboGetter, CLSID_NuboGetter, "NuboGetter Class", "Nubo.NuboGetter.1", "Nubo.NuboGetter"},
    {kScriptIMyIF, CLSID_IMyIF, "IMyIF Class", "Nubo.IMyIF.1", "Nubo.IMyIF"},
};

constexpr char kBhoKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\";
constexpr char kExtensionsKey[] = "Software\\Microsoft\\Internet Explorer\\Extensions\\";

// Collects the outcome of a run of writes: the first failure decides.
class Writer {
public:
    explicit Writer(registry::Registry& reg) : reg_(reg) {}
    void String(Root root, const std::string& key, const std::string& name, const std::string& value) {
        // Once a write has failed, ok_ stays false and the later writes of the same Writer are
        // skipped.
        if (ok_) ok_ = reg_.SetString(root, key, name, value);
    }
    void Dword(Root root, const std::string& key, const std::string& name, uint32_t value) {
        if (ok_) ok_ = reg_.SetDword(root, key, name, value);
    }
    void Key(Root root, const std::string& key) {
        if (ok_) ok_ = reg_.CreateKey(root, key);
    }
    // A key that registration replaces as a whole.
    void Replace(Root root, const std::string& key) {
        // The delete result is ignored, so a key that does not exist yet, as on a first
        // registration, does not fail the run.
        if (ok_) reg_.DeleteKey(root, key);
    }
    bool ok() const { return ok_; }

private:
    registry::Registry& reg_;
    bool ok_ = true;
};

// The AppID key carries the module name as its default value, and "AppID\Nubo.DLL" points back to
// the guid text.
com::HRESULT RunAppIdScript(registry::Registry& reg) {
    Writer w(reg);
    const std::string appId = com::GuidText(APPID_Nubo);
    w.String(Root::kClassesRoot, "AppID\\" + appId, "", kModuleName);
    w.String(Root::kClassesRoot, "AppID\\Nubo.DLL", "AppID", appId);
    return w.ok() ? com::S_OK : com::E_FAIL;
}

com::HRESULT RunClassScript(registry::Registry& reg, const ClassScript& c, const std::string& modulePath) {
    Writer w(reg);
    const std::string clsid = com::GuidText(c.clsid);
    const std::string libid = com::GuidText(LIBID_NuboLib);
    // Both ProgIDs get the description and a CLSID subkey. Only the version-independent one gets
    // CurVer, which names the versioned ProgID.
    for (const char* progId : {c.progId, c.versionIndependentProgId}) {
        w.String(Root::kClassesRoot, progId, "", c.description);
        w.String(Root::kClassesRoot, std::string(progId) + "\\CLSID", "", clsid);
    }
    w.String(Root::kClassesRoot, std::string(c.versionIndependentProgId) + "\\CurVer", "", c.progId);
    const std::string key = "CLSID\\" + clsid;
    // The class key is deleted before it is rewritten, so subkeys left over from an earlier
    // registration do not survive.
    w.Replace(Root::kClassesRoot, key);
    w.String(Root::kClassesRoot, key, "", c.description);
    w.String(Root::kClassesRoot, key + "\\ProgID", "", c.progId);
    w.String(Root::kClassesRoot, key + "\\VersionIndependentProgID", "", c.versionIndependentProgId);
    w.Key(Root::kClassesRoot, key + "\\Programmable");
    w.String(Root::kClassesRoot, key + "\\InprocServer32", "", modulePath);
    w.String(Root::kClassesRoot, key + "\\InprocServer32", "ThreadingModel", "Apartment");
    w.String(Root::kClassesRoot, key + "\\TypeLib", "", libid);
    if (c.script == kScriptNuboGetter) {
        const std::string bho = kBhoKey + clsid;
        // These keys go under the local-machine root whatever perUser says, since the per-user
        // switch only redirects the classes root.
        w.Replace(Root::kLocalMachine, bho);
        w.String(Root::kLocalMachine, bho, "", "NuboGetter");
        w.Dword(Root::kLocalMachine, bho, "NoExplorer", 1);
        const std::string button = kExtensionsKey + clsid;
        // The icon is the module path, a comma and the resource number, e.g.
        // "/opt/x/libnubo.so,201".
        const std::string icon = modulePath + "," + std::to_string(kIconToolbarButton);
        w.Replace(Root::kLocalMachine, button);
        w.String(Root::kLocalMachine, button, "ButtonText", kButtonText);
        w.String(Root::kLocalMachine, button, "Icon", icon);
        w.String(Root::kLocalMachine, button, "HotIcon", icon);
        w.String(Root::kLocalMachine, button, "CLSID", com::GuidText(CLSID_ToolbarButtonHandler));
        w.String(Root::kLocalMachine, button, "ClsidExtension", clsid);
        w.String(Root::kLocalMachine, button, "Default Visible", "yes");
    }
    // Any failed write in this class turns the result into SELFREG_E_CLASS.
    return w.ok() ? com::S_OK : com::SELFREG_E_CLASS;
}

// Deletion results are not checked, so keys that are already missing are simply passed over.
void RemoveClassScript(registry::Registry& reg, const ClassScript& c) {
    const std::string clsid = com::GuidText(c.clsid);
    reg.DeleteKey(Root::kClassesRoot, c.progId);
    reg.DeleteKey(Root::kClassesRoot, c.versionIndependentProgId);
    reg.DeleteKey(Root::kClassesRoot, "CLSID\\" + clsid);
    if (c.script == kScriptNuboGetter) {
        reg.DeleteKey(Root::kLocalMachine, kBhoKey + clsid);
        reg.DeleteKey(Root::kLocalMachine, kExtensionsKey + clsid);
    }
}

com::HRESULT RegisterTypeLibrary(registry::Registry& reg, const std::string& modulePath) {
    Writer w(reg);
    const std::string libid = com::GuidText(LIBID_NuboLib);
    const std::string lib = "TypeLib\\" + libid + "\\1.0";
    w.String(Root::kClassesRoot, lib, "", kTypeLibraryHelp);
    // The module path is stored under the locale-0 subkey of version 1.0.
    w.String(Root::kClassesRoot, lib + "\\0\\linux64", "", modulePath);
    w.String(Root::kClassesRoot, lib + "\\FLAGS", "", "0");
    // HELPDIR is the module's directory: "/opt/x/libnubo.so" gives "/opt/x".
    w.String(Root::kClassesRoot, lib + "\\HELPDIR", "", std::filesystem::path(modulePath).parent_path().string());
    for (const InterfaceEntry& i : kInterfaces) {
        const std::string key = "Interface\\" + com::GuidText(i.iid);
        w.String(Root::kClassesRoot, key, "", i.name);
        w.String(Root::kClassesRoot, key + "\\ProxyStubClsid32", "", kAutomationProxy);
        w.String(Root::kClassesRoot, key + "\\TypeLib", "", libid);
        w.String(Root::kClassesRoot, key + "\\TypeLib", "Version", "1.0");
    }
    // Any failed write in the type-library step gives SELFREG_E_TYPELIB.
    return w.ok() ? com::S_OK : com::SELFREG_E_TYPELIB;
}

void UnregisterTypeLibrary(registry::Registry& reg) {
    reg.DeleteKey(Root::kClassesRoot, "TypeLib\\" + com::GuidText(LIBID_NuboLib));
    for (const InterfaceEntry& i : kInterfaces) reg.DeleteKey(Root::kClassesRoot, "Interface\\" + com::GuidText(i.iid));
}

}  // namespace

// Unknown scripts get an empty string, and so does kScriptAppId, because only the two class
// scripts are listed in kClasses.
std::string ClassKey(int script) {
    for (const ClassScript& c : kClasses)
        if (c.script == script) return "CLSID\\" + com::GuidText(c.clsid);
    return {};
}

com::HRESULT RegisterServer(registry::Registry& reg, const std::string& modulePath, bool perUser) {
    reg.SetClassesRootPerUser(perUser);
    com::HRESULT hr = RunAppIdScript(reg);
    // The loop condition checks hr, so a failing class skips the remaining classes and the type
    // library, and its code is returned.
    for (size_t i = 0; i < std::size(kClasses) && com::SUCCEEDED(hr); ++i) hr = RunClassScript(reg, kClasses[i], modulePath);
    if (com::SUCCEEDED(hr)) hr = RegisterTypeLibrary(reg, modulePath);
    // The flag is reset even after a failure, so later calls on the same registry object write to
    // the machine-wide classes root again.
    reg.SetClassesRootPerUser(false);
    return hr;
}

com::HRESULT UnregisterServer(registry::Registry& reg, bool perUser) {
    reg.SetClassesRootPerUser(perUser);
    // Classes are removed in reverse order of registration. The type library and AppID keys are
    // then deleted whatever happened before.
    for (size_t i = std::size(kClasses); i-- > 0;) RemoveClassScript(reg, kClasses[i]);
    UnregisterTypeLibrary(reg);
    const std::string appId = com::GuidText(APPID_Nubo);
    reg.DeleteKey(Root::kClassesRoot, "AppID\\" + appId);
    reg.DeleteKey(Root::kClassesRoot, "AppID\\Nubo.DLL");
    reg.SetClassesRootPerUser(false);
    return com::S_OK;
}

}  // namespace lintara::browser
