// "打开浏览器": the desktop's default browser (mimeapps.list, as GIO reads it) is started with the
// page; a desktop that names none leaves the page to the product's opener. Each case sets up the
// desktop's folders before GIO first reads them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "client/ui/account/DefaultBrowser.h"
#include "tests/support/PageOpenerRecorder.h"
#include "tests/support/TempFolder.h"

namespace lintara::account {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A desktop whose only applications and settings live below root.
void UseDesktop(const fs::path& root) {
    fs::create_directories(root / "config");
    fs::create_directories(root / "data" / "applications");
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
}

TEST(DefaultBrowser, TheDesktopsBrowserStartsWithThePage) {
    testing::TempFolder root;
    UseDesktop(root.path());
    const fs::path opened = root.path() / "opened.txt";
    const fs::path browser = root.path() / "browser.sh";
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << ".tmp' && mv '"
                           << opened.string() << ".tmp' '" << opened.string() << "'\n";
    fs::permissions(browser, fs::perms::owner_all);
    std::ofstream(root.path() / "data" / "applications" / "lintara-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << browser.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(root.path() / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=lintara-test-browser.desktop\n";
    testing::PageOpenerRecorder opener;

    EXPECT_EQ(DefaultBrowserId(), "lintara-test-browser.desktop");
    OpenInDefaultBrowser("about:blank");
    for (int i = 0; i < 200 && !fs::exists(opened); ++i) std::this_thread::sleep_for(25ms);
    std::ifstream in(opened);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "about:blank");
    EXPECT_TRUE(opener.opened.empty());
}

TEST(DefaultBrowser, WithoutOneThePageGoesToTheProductsOpener) {
    testing::TempFolder root;
    UseDesktop(root.path());
    testing::PageOpenerRecorder opener;
    EXPECT_EQ(DefaultBrowserId(), "");
    OpenInDefaultBrowser("about:blank");
    EXPECT_EQ(opener.opened, std::vector<std::string>{"about:blank"});
}

}  // namespace
}  // namespace lintara::account
