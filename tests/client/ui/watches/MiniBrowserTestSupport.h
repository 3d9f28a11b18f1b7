#pragma once
// For the tests of the add-watch guide and the mini browser: a program home of their own with
// the built extension library's paths, a box recorder, and driving the windows by control id.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineView>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/core/account/KInstaller.h"
#include "client/ui/watches/CDlgMBrowser.h"
#include "client/ui/watches/MiniBrowserTexts.h"
#include "platform/messages/MessageBox.h"
#include "platform/page/PageScripts.h"
#include "tests/support/QtTestSupport.h"

namespace lintara::testing::minibrowser {

namespace fs = std::filesystem;

// A fresh program home (the registry lives there) and runtime folder, removed at the end.
class ExtensionHome {
public:
    explicit ExtensionHome(const std::string& name)
        : root_(fs::temp_directory_path() / ("lintara-" + name + "-" + std::to_string(::getpid()))) {
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        ::setenv("KWARDEX_HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        // The user's own folders (where the browsers' host manifests live) are this test's too.
        for (const char* v : {"HOME", "XDG_CONFIG_HOME"})
            if (const char* value = std::getenv(v)) previousEnv_.emplace_back(v, value);
        ::setenv("HOME", (root_ / "user").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "user" / ".config").c_str(), 1);
        previous_ = ui::SetMessageBoxPresenter(boxes_);
        const fs::path lib = fs::path(LINTARA_BINARY_DIR) / "lib";
        paths_.extension = lib / account::kExtensionFile;
        paths_.extension64 = lib / account::kExtension64File;
        paths_.regsvr = fs::path(LINTARA_BINARY_DIR) / "bin" / account::kRegsvrFile;
        paths_.programHome = root_ / "home";
        paths_.nativeHost = fs::path(LINTARA_BINARY_DIR) / "bin" / "nubo";
        paths_.hostManifests = {{root_ / "user" / "chromium" / "NativeMessagingHosts", false},
                                {root_ / "user" / ".mozilla" / "native-messaging-hosts", true}};
    }
    ~ExtensionHome() {
        ui::SetMessageBoxPresenter(previous_);
        ::unsetenv("XDG_CONFIG_HOME");
        for (const auto& [name, value] : previousEnv_) ::setenv(name.c_str(), value.c_str(), 1);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    ExtensionHome(const ExtensionHome&) = delete;
    ExtensionHome& operator=(const ExtensionHome&) = delete;

    const fs::path& Root() const { return root_; }
    const account::InstallPaths& Paths() const { return paths_; }
    ui::MessageBoxRecorder& Boxes() { return *boxes_; }

private:
    fs::path root_;
    account::InstallPaths paths_;
    std::shared_ptr<ui::MessageBoxRecorder> boxes_ = std::make_shared<ui::MessageBoxRecorder>();
    std::shared_ptr<ui::MessageBoxPresenter> previous_;
    std::vector<std::pair<std::string, std::string>> previousEnv_;
};

inline page::BrowserViewOptions OfflineView() {
    page::BrowserViewOptions options;
    options.offline = true;
    return options;
}

inline void Press(const ui::Dialog& dialog, int id) {
    auto* button = dialog.ItemAs<QPushButton>(id);
    ASSERT_NE(button, nullptr) << id;
    button->click();
}

// Presses button id of the next modal dialog once it shows (saving its picture first when
// a name is given).
inline void PressInNextModal(int id, const char* screenshot = nullptr) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, id, screenshot] {
        auto* dialog = dynamic_cast<ui::Dialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        if (screenshot) {
            EXPECT_TRUE(SaveScreenshot(*dialog, screenshot));
        }
        if (auto* button = dialog->ItemAs<QPushButton>(id)) button->click();
    });
    timer->start();
}

// Answers the next message box on the screen (a real one: the extension library shows its
// own) with button, keeping its text.
inline void AnswerNextMessageBox(QMessageBox::StandardButton button, QString* text) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, button, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        *text = box->text();
        box->button(button)->click();
    });
    timer->start();
}

inline bool WaitForAddress(watches::CDlgMBrowser& browser, const QString& url) {
    auto* address = browser.ItemAs<QLineEdit>(watches::kIdAddress);
    return WaitUntil([&] { return address->text() == url; }, 20000);
}

// Types the address and presses 打开; true once the page has loaded and shows its address.
inline bool OpenByAddress(watches::CDlgMBrowser& browser, const QString& url) {
    bool loaded = false;
    auto connection = QObject::connect(browser.Browser()->View(), &QWebEngineView::loadFinished,
                                       [&loaded](bool) { loaded = true; });
    browser.ItemAs<QLineEdit>(watches::kIdAddress)->setText(url);
    Press(browser, watches::kIdGo);
    const bool ok = WaitUntil([&] { return loaded; }, 30000);
    QObject::disconnect(connection);
    Pump(200);
    return ok && browser.Browser()->LocationUrl().toString() == url;
}

// How many links of the page carry the extension's red outline.
inline int Outlined(watches::CDlgMBrowser& browser) {
    std::string error;
    return page::RunPageScript(browser.Browser()->View()->page(),
                               "Array.from(document.querySelectorAll('a')).filter(function(a){"
                               "return a.style.border==='1px solid red';}).length",
                               &error)
        .value_or(QVariant(-1))
        .toInt();
}

// A saved real page, or an empty path when the pages are not on this machine.
inline fs::path SavedPage(const char* name) {
    const fs::path page = fs::path(LINTARA_SOURCE_DIR) / ".." / "shared" / "pages" / name;
    return fs::is_regular_file(page) ? fs::canonical(page) : fs::path();
}

// The window with the top-level windows that lie over it (the extension's prompt) painted in.
inline void SaveWindow(QWidget& window, const std::string& name) {
    QPixmap shot = window.grab();
    {
        QPainter painter(&shot);
        for (QWidget* w : QApplication::topLevelWidgets())
            // (the test engine's own page view is a window too, but no part of this picture)
            if (w != &window && w->isVisible() && w->geometry().intersects(window.geometry()) &&
                !w->inherits("QWebEngineView")) {
                painter.drawPixmap(w->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)), w->grab());
            }
    }
    const QString dir = QStringLiteral(LINTARA_BINARY_DIR "/screens");
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png")));
}

}  // namespace lintara::testing::minibrowser
