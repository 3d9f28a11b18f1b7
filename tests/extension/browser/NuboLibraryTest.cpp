// The built library as hosts see it: registration with regsvr and DllInstall, getText found
// with dlsym, and a browser view that loads the registered extension from the registry.

#include <gtest/gtest.h>
#include <dlfcn.h>

#include <QMenu>
#include <QToolButton>
#include <QWebEngineView>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "extension/browser/NuboConstants.h"
#include "extension/browser/NuboEntryPoints.h"
#include "platform/dom/SnapshotDocument.h"
#include "platform/page/BrowserExtensions.h"
#include "platform/registry/BrowserSettings.h"
#include "platform/page/BrowserView.h"
#include "platform/page/PageScripts.h"
#include "platform/registry/Registry.h"
#include "tests/support/LoopbackSite.h"
#include "tests/support/PageTestEnvironment.h"

using namespace lintara;
using namespace lintara::browser;
using registry::Root;

namespace {

// Two file names for the library; the first test registers one after the other to show the class's
// server path being replaced.
const std::string kLibrary = LINTARA_BINARY_DIR "/lib/libNubo.so";
const std::string kLibrary64 = LINTARA_BINARY_DIR "/lib/Nubo-x64.so";
const std::string kRegsvr = LINTARA_BINARY_DIR "/bin/regsvr";
// The class key under the classes root and the browser's helper-object and toolbar-extension
// branches, each named by the getter's class GUID text.
const std::string kGetter = "CLSID\\" + com::GuidText(CLSID_NuboGetter);
const std::string kBho = std::string(page::kBrowserHelperObjectsKey) + "\\" + com::GuidText(CLSID_NuboGetter);
const std::string kButton = std::string(page::kBrowserExtensionsKey) + "\\" + com::GuidText(CLSID_NuboGetter);

class NuboLibraryTest : public ::testing::Test {
protected:
    // Each test gets a fresh home named by process id and test name and exported as KWARDEX_HOME.
    // regsvr, started through std::system, inherits this variable, so the registry it writes is
    // the one that Reg() and Registry::Default read here.
    void SetUp() override {
        home_ = std::filesystem::temp_directory_path() /
                ("nubo-library-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left behind by a run with the same process id and test name.
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        ::setenv("KWARDEX_HOME", home_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    registry::Registry Reg() { return registry::Registry(home_ / "registry"); }
    // The registry files' contents by name.
    std::map<std::string, std::string> Files() {
        std::map<std::string, std::string> files;
        // Only .reg files are kept, so comparing two snapshots shows whether any registry file
        // changed, appeared or vanished.
        for (const auto& e : std::filesystem::directory_iterator(home_ / "registry")) {
            if (e.path().extension() != ".reg") continue;
            std::ifstream in(e.path());
            std::stringstream text;
            text << in.rdbuf();
            files[e.path().filename().string()] = text.str();
        }
        return files;
    }
    int Regsvr(const std::string& arguments) {
        // Output is discarded; the result is the exit code, or -1 when the process did not exit
        // normally, for example when a signal ended it.
        const int status = std::system((kRegsvr + " " + arguments + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::filesystem::path home_;
};

TEST_F(NuboLibraryTest, RegsvrRegistersAndUnregistersLeavingEverythingElseAsItWas) {
    // A registry that already holds other classes and the shared parent keys.
    {
        // The block ends this Registry before Files() takes the snapshot.
        registry::Registry reg = Reg();
        ASSERT_TRUE(reg.SetString(Root::kClassesRoot, "CLSID\\{11111111-2222-3333-4444-555555555555}", "", "Other"));
        ASSERT_TRUE(reg.CreateKey(Root::kClassesRoot, "AppID"));
        ASSERT_TRUE(reg.CreateKey(Root::kClassesRoot, "TypeLib"));
        ASSERT_TRUE(reg.CreateKey(Root::kClassesRoot, "Interface"));
        ASSERT_TRUE(reg.CreateKey(Root::kLocalMachine, page::kBrowserHelperObjectsKey));
        ASSERT_TRUE(reg.SetString(Root::kLocalMachine, page::kBrowserExtensionsKey, "Other", "kept"));
        ASSERT_TRUE(reg.SetString(Root::kCurrentUser, "Software\\Lintara", "x", "1"));
    }
    const auto before = Files();

    ASSERT_EQ(Regsvr("/s " + kLibrary), 0);
    registry::Registry reg = Reg();
    // The expected server value is the canonical form of the library path, with symbolic links and
    // dot parts resolved.
    const std::string module = std::filesystem::canonical(kLibrary).string();
    EXPECT_EQ(reg.GetString(Root::kClassesRoot, kGetter + "\\InprocServer32", ""), module);
    EXPECT_EQ(reg.GetString(Root::kClassesRoot, kGetter + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(reg.GetString(Root::kClassesRoot, "Nubo.NuboGetter\\CurVer", ""), "Nubo.NuboGetter.1");
    EXPECT_EQ(reg.GetString(Root::kClassesRoot, "Nubo.IMyIF.1\\CLSID", ""), com::GuidText(CLSID_IMyIF));
    EXPECT_EQ(reg.GetString(Root::kClassesRoot, "AppID\\Nubo.DLL", "AppID"), com::GuidText(APPID_Nubo));
    EXPECT_EQ(reg.GetDword(Root::kLocalMachine, kBho, "NoExplorer"), 1u);
    EXPECT_EQ(reg.GetString(Root::kLocalMachine, kButton, "ButtonText"), "Lintara页");
    EXPECT_EQ(reg.GetString(Root::kLocalMachine, kButton, "Icon"), module + ",201");
    EXPECT_EQ(reg.GetString(Root::kLocalMachine, kButton, "ClsidExtension"), com::GuidText(CLSID_NuboGetter));
    EXPECT_TRUE(reg.KeyExists(Root::kClassesRoot, "TypeLib\\" + com::GuidText(LIBID_NuboLib) + "\\1.0"));
    // A plain registration writes nothing under the user's own classes.
    EXPECT_FALSE(reg.KeyExists(Root::kCurrentUser, "Software\\Classes\\" + kGetter));

    // Registering again (the other build's name) replaces the class's server.
    ASSERT_EQ(Regsvr("/s " + kLibrary64), 0);
    EXPECT_EQ(reg.GetString(Root::kClassesRoot, kGetter + "\\InprocServer32", ""),
              std::filesystem::canonical(kLibrary64).string());

    // Unregistering through the first name, after the second name was registered, still returns
    // every registry file to its snapshot, so removal does not depend on which file was registered
    // last.
    ASSERT_EQ(Regsvr("/u /s " + kLibrary), 0);
    EXPECT_EQ(Files(), before);

    // No argument gives exit code 1; a path that doesn't exist gives 3.
    EXPECT_EQ(Regsvr(""), 1);
    EXPECT_EQ(Regsvr("/s " + (home_ / "missing.so").string()), 3);
    EXPECT_EQ(Regsvr("/s libm.so.6"), 3);  // a plain name is a file here, not a library search
}

TEST_F(NuboLibraryTest, DllInstallRegistersForTheCurrentUserOnlyWhenAsked) {
    // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here with
    // dlerror's text rather than on a later call.
    void* handle = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(handle) << ::dlerror();
    auto install = reinterpret_cast<DllInstallFn>(::dlsym(handle, "DllInstall"));
    ASSERT_TRUE(install);
    registry::Registry reg = Reg();

    // "users" is not "user": machine-wide.
    ASSERT_EQ(install(1, u"users"), com::S_OK);
    // With "users", the class goes under the local machine's Software\Classes and not the current
    // user's.
    EXPECT_TRUE(reg.KeyExists(Root::kLocalMachine, "Software\\Classes\\" + kGetter));
    EXPECT_FALSE(reg.KeyExists(Root::kCurrentUser, "Software\\Classes\\" + kGetter));
    // Uninstall accepts a null command line and removes the class.
    ASSERT_EQ(install(0, nullptr), com::S_OK);
    EXPECT_FALSE(reg.KeyExists(Root::kClassesRoot, kGetter));

    // Upper-case USER matches where users did not, so the whole switch is compared, without regard
    // to case.
    ASSERT_EQ(install(1, u"USER"), com::S_OK);
    EXPECT_TRUE(reg.KeyExists(Root::kCurrentUser, "Software\\Classes\\" + kGetter));
    EXPECT_TRUE(reg.KeyExists(Root::kCurrentUser, "Software\\Classes\\TypeLib\\" + com::GuidText(LIBID_NuboLib)));
    EXPECT_FALSE(reg.KeyExists(Root::kLocalMachine, "Software\\Classes\\" + kGetter));
    // The browser's branches stay machine-wide.
    EXPECT_TRUE(reg.KeyExists(Root::kLocalMachine, kBho));
    // Uninstalling as the user also removes the machine-wide helper-object key.
    ASSERT_EQ(install(0, u"user"), com::S_OK);
    EXPECT_FALSE(reg.KeyExists(Root::kClassesRoot, kGetter));
    EXPECT_FALSE(reg.KeyExists(Root::kLocalMachine, kBho));
}

TEST_F(NuboLibraryTest, GetTextIsExportedByName) {
    void* handle = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(handle) << ::dlerror();
    auto getText = reinterpret_cast<GetTextFn>(::dlsym(handle, "getText"));
    ASSERT_TRUE(getText);
    // A P element holds spaced text and a SPAN whose first style entry is none; the SPAN's text
    // must not appear in the result.
    const std::string json = R"({"format":"lintara-snapshot","url":"u","root":{"k":9,"n":"#document","ch":[
        {"k":1,"n":"P","u":1,"s":["block","visible","16px"],"ch":[{"k":3,"n":"#text","x":"  two   words "},
        {"k":1,"n":"SPAN","u":2,"s":["none","visible","16px"],"ch":[{"k":3,"n":"#text","x":"hidden"}]}]}]}})";
    std::string error;
    auto doc = dom::ParseSnapshot(json, &error);
    ASSERT_TRUE(doc) << error;
    // Starting the string with [ shows that getText appends rather than replaces. The P's text
    // comes out with its leading spaces dropped, each inner run collapsed to one space, and one
    // trailing space kept.
    std::u16string text = u"[";
    EXPECT_EQ(getText(&text, doc->Root()->FirstChild(), 0), 0);
    EXPECT_EQ(text, u"[two words ");
    // A null output string with the document root gives 2.
    EXPECT_EQ(getText(nullptr, doc->Root(), 0), 2);
}

TEST_F(NuboLibraryTest, BrowserViewLoadsTheRegisteredExtension) {
    // BrowserExtensions reads Registry::Default, which under this test's home holds what regsvr
    // just wrote.
    ASSERT_EQ(Regsvr("/s " + kLibrary), 0);
    lintara::testing::LoopbackSite site;
    site.SetPage("/list.html", R"(<!doctype html><html><head><title>List</title></head><body><ul>
        <li><a id="a" href="/1">First entry</a></li><li><a href="/2">Second entry</a></li>
        <li><a href="/3">Third entry</a></li><li><a href="/4">Fourth entry</a></li></ul></body></html>)");
    page::BrowserViewOptions options;
    options.offline = true;
    page::BrowserView view(options);
    view.resize(800, 500);
    view.show();
    registry::Registry reg = registry::Registry::Default();
    {
        page::BrowserExtensions extensions(view, reg);
        EXPECT_TRUE(extensions.Errors().empty());
        ASSERT_EQ(extensions.Loaded().size(), 1u);
        EXPECT_EQ(extensions.Loaded()[0].clsid, CLSID_NuboGetter);
        QToolButton* button = view.ToolbarButton(0);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), QString::fromUtf8(kButtonText));
        EXPECT_FALSE(button->icon().isNull());

        // The library's object took over the page's context menu.
        ASSERT_TRUE(view.NavigateAndWait(QUrl(site.Url("/list.html")), 20000));
        std::string error;
        // The link's top-left corner plus 4 pixels is a point inside it. If the script fails,
        // value_or turns the result into an empty QVariant, so the size check below catches it.
        const QVariantList at = page::RunPageScript(view.View()->page(),
            "(function(){var r=document.getElementById('a').getBoundingClientRect();return [r.x+4,r.y+4];})()",
            &error).value_or(QVariant()).toList();
        ASSERT_EQ(at.size(), 2);
        view.OpenContextMenu(QPoint(at[0].toInt(), at[1].toInt()));
        ASSERT_TRUE(view.ContextMenu());
        QStringList texts;
        for (QAction* a : view.ContextMenu()->actions()) texts << a->text();
        // On failure, the joined action texts are printed to show what the menu held instead.
        EXPECT_TRUE(texts.contains(QString::fromUtf16(kTextWatchLinks))) << texts.join("|").toStdString();
        view.ContextMenu()->close();
    }
}

TEST_F(NuboLibraryTest, TheUsersSwitchesDecideWhetherTheBrowserLoadsTheExtension) {
    ASSERT_EQ(Regsvr("/s " + kLibrary), 0);
    page::BrowserView view;
    registry::Registry reg = registry::Registry::Default();
    const std::string settings = registry::kExtensionSettingsPrefix + com::GuidText(CLSID_NuboGetter);
    // enable is the string stored as the browser's extension switch, flags is the extension's own
    // value, and loaded is whether the extension should come up.
    struct Case {
        const char* what;
        const char* enable;     // "Enable Browser Extensions", null: not set
        std::optional<uint32_t> flags;  // the extension's own flags, none: no settings key
        bool loaded;
    };
    const Case cases[] = {
        {"nothing set", nullptr, std::nullopt, true},
        {"extensions on, flags 0", "yes", 0u, true},
        {"extensions off", "no", std::nullopt, false},
        {"this extension off", "yes", 1u, false},
    };
    // One view serves every case. Both keys are deleted first so a value from the previous case
    // can't carry over, and a fresh BrowserExtensions reads the registry each time.
    for (const Case& c : cases) {
        reg.DeleteKey(Root::kCurrentUser, registry::kBrowserMainKey);
        reg.DeleteKey(Root::kCurrentUser, settings);
        if (c.enable) {
            ASSERT_TRUE(reg.CreateKey(Root::kCurrentUser, registry::kBrowserMainKey));
            ASSERT_TRUE(reg.SetString(Root::kCurrentUser, registry::kBrowserMainKey, registry::kEnableExtensions, c.enable));
        }
        if (c.flags) {
            ASSERT_TRUE(reg.CreateKey(Root::kCurrentUser, settings));
            ASSERT_TRUE(reg.SetDword(Root::kCurrentUser, settings, registry::kExtensionFlags, *c.flags));
        }
        page::BrowserExtensions extensions(view, reg);
        EXPECT_EQ(extensions.Loaded().size(), c.loaded ? 1u : 0u) << c.what;
        // A switched-off extension is skipped without any error being recorded.
        EXPECT_TRUE(extensions.Errors().empty()) << c.what;
    }
}

}  // namespace
