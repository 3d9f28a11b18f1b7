// The programs as a user meets them on a desktop: Xvfb with a window manager, `nubo browse`,
// the client and its mini browser driven with synthetic X input (xdotool). A right-click on a
// grouped link must show "关注这些链接" with no further input, the entry must open the list
// dialog, and 确定 must hand the watch to the running client, whose watch list then shows it.
// The programs report what they show through their UI trace (LINTARA_UI_TRACE); links are
// found on the screen itself, by the colour the test pages give them.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/core/account/HostManifests.h"
#include "common/nubo/NuboIds.h"
#include "kserver/KServer.h"
#include "platform/registry/Registry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackSite.h"
#include "tests/support/XSession.h"

namespace {

namespace fs = std::filesystem;
using lintara::testing::ChildProcess;
using lintara::testing::EnvChanges;
using lintara::testing::XSession;

const QString kWatchLinks = QString::fromUtf16(u"关注这些链接");
constexpr int kWatchListId = 1002;      // the watch list of the main window
constexpr int kAddWatchId = 1074;       // "添加关注" under it
constexpr int kOpenMiniBrowserId = 1077;
constexpr int kAddressId = 1076;
constexpr int kLinkListId = 203;        // the list dialog's links
constexpr int kNameEditId = 204;        // and the watch's name
constexpr int kOkId = 1;

// How long a step may take on a loaded two-core machine. The menu must come without further
// input: the fault it guards against left it waiting for the page's answer for 30 s.
constexpr auto kMenuBound = std::chrono::seconds(8);
constexpr auto kStepBound = std::chrono::seconds(30);
constexpr auto kEngineStartBound = std::chrono::seconds(90);

// A news list whose third link stands out in a colour no other pixel on the screen has; the
// page tells the test when it has loaded and laid out.
QByteArray ListPage(const char* title, const char* colour, const char* name) {
    QByteArray items;
    for (int i = 0; i < 6; ++i) {
        const QByteArray style = i == 2 ? QByteArray("background:") + colour + ";padding:6px 40px" : QByteArray();
        items += "<li><a style=\"" + style + "\" href=\"/" + name + "/" + QByteArray::number(i) + "\">" + name +
                 " story number " + QByteArray::number(i) + "</a></li>\n";
    }
    return QByteArray("<!doctype html><html><head><meta charset=\"utf-8\"><title>") + title +
           "</title><style>body{font:16px sans-serif;margin:24px} li{margin:10px 0}</style></head><body><h2>" + title +
           "</h2><ul>\n" + items + "</ul><script>window.addEventListener('load',function(){setTimeout(function(){"
           "fetch('/loaded?" + name + "');},300);});</script></body></html>";
}

// Runs the event loop (the test's web site answers there) until cond holds or limit passes.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > limit.count()) return false;
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// One program's UI trace, read from a mark on (what it showed since).
class Trace {
public:
    explicit Trace(fs::path file) : file_(std::move(file)) {}
    const fs::path& File() const { return file_; }
    std::vector<QJsonObject> Lines() const {
        std::vector<QJsonObject> lines;
        QFile in(QString::fromStdString(file_.string()));
        if (!in.open(QIODevice::ReadOnly)) return lines;
        for (const QByteArray& raw : in.readAll().split('\n'))
            if (!raw.isEmpty()) lines.push_back(QJsonDocument::fromJson(raw).object());
        return lines;
    }
    size_t Mark() const { return Lines().size(); }

    // The last shown (or moved) window or menu since mark for which match holds.
    std::optional<QJsonObject> Shown(size_t mark, const std::function<bool(const QJsonObject&)>& match) const {
        const auto lines = Lines();
        for (size_t i = lines.size(); i-- > mark;) {
            const QJsonObject& l = lines[i];
            const QString event = l["event"].toString();
            if ((event == "show" || event == "geometry") && match(l)) return l;
        }
        return std::nullopt;
    }
    // The last rows of the list with this control id since mark.
    std::optional<QJsonArray> Rows(size_t mark, int id) const {
        const auto lines = Lines();
        for (size_t i = lines.size(); i-- > mark;)
            if (lines[i]["event"].toString() == "rows" && lines[i]["id"].toInt() == id) return lines[i]["rows"].toArray();
        return std::nullopt;
    }
    bool AnyMessageBox() const {
        for (const QJsonObject& l : Lines())
            if (l["class"].toString() == "QMessageBox") return true;
        return false;
    }

private:
    fs::path file_;
};

std::optional<QJsonObject> Item(const QJsonObject& shown, const std::function<bool(const QJsonObject&)>& match) {
    for (const QJsonValue& v : shown["items"].toArray())
        if (match(v.toObject())) return v.toObject();
    return std::nullopt;
}
std::optional<QJsonObject> ItemWithText(const QJsonObject& shown, const QString& text) {
    return Item(shown, [&](const QJsonObject& i) { return i["text"].toString() == text; });
}
std::optional<QJsonObject> ItemWithId(const QJsonObject& shown, int id) {
    return Item(shown, [&](const QJsonObject& i) { return i["id"].toInt() == id; });
}
QPoint Centre(const QJsonObject& withRect) {
    const QJsonArray r = withRect["rect"].toArray();
    return QPoint(r[0].toInt() + r[2].toInt() / 2, r[1].toInt() + r[3].toInt() / 2);
}

bool RowsHold(const std::optional<QJsonArray>& rows, const QString& text) {
    if (!rows) return false;
    for (const QJsonValue& row : *rows)
        for (const QJsonValue& cell : row.toArray())
            if (cell.toString() == text) return true;
    return false;
}

fs::path ScreensDir() {
    fs::path dir = fs::path(LINTARA_BINARY_DIR) / "screens";
    fs::create_directories(dir);
    return dir;
}

QImage Screen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

void SaveScreen(const char* name) {
    EXPECT_TRUE(Screen().save(QString::fromStdString((ScreensDir() / name).string()))) << name;
}

// The centre of the pixels of exactly this colour, as the display shows them now.
std::optional<QPoint> FindColour(QRgb colour) {
    const QImage image = Screen().convertToFormat(QImage::Format_RGB32);
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & 0xFFFFFF) == (colour & 0xFFFFFF)) box |= QRect(x, y, 1, 1);
    }
    if (box.width() < 20 || box.height() < 10) return std::nullopt;
    return box.center();
}

std::unique_ptr<XSession> g_x;

class RealInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = fs::temp_directory_path() / ("real-input-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        ::setenv("KWARDEX_HOME", (root_ / "home").c_str(), 1);  // the registry this test writes
        lintara::kserver::KServerOptions options;
        options.host = "127.0.9.51";
        options.port = 0;
        server_ = std::make_unique<lintara::kserver::KServer>(options);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        std::ofstream(root_ / "home" / "fc.txt") << server_->Host() << ":" << server_->Port();
        site_ = std::make_unique<lintara::testing::LoopbackSite>();
        site_->SetPage("/news.html", ListPage("今日新闻", "#ff00ff", "news"));
        site_->SetPage("/sport.html", ListPage("体育新闻", "#00ffff", "sport"));
        site_->SetPage("/local.html", ListPage("本地新闻", "#ffff00", "local"));

        // Installed for this user as the installer leaves it: the extension registered and the
        // browsers' host manifests written, so the add-watch guide finds it usable.
        ChildProcess regsvr({LINTARA_BINARY_DIR "/bin/regsvr", "/s", LINTARA_BINARY_DIR "/lib/libNubo.so"}, Env("regsvr"),
                            root_ / "regsvr.log");
        ASSERT_EQ(regsvr.Wait(std::chrono::seconds(30)), 0);
        const fs::path home = root_ / "home";
        ASSERT_TRUE(lintara::account::WriteHostManifests({{home / ".config" / "chromium" / "NativeMessagingHosts", false},
                                                          {home / ".config" / "google-chrome" / "NativeMessagingHosts", false},
                                                          {home / ".mozilla" / "native-messaging-hosts", true}},
                                                         LINTARA_BINARY_DIR "/bin/nubo"));

        client_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{LINTARA_BINARY_DIR "/bin/kwardex", "A"}, Env("client"), root_ / "client.log");
        clientTrace_ = std::make_unique<Trace>(root_ / "client.trace");
        ASSERT_TRUE(WaitFor(LoggedIn, kEngineStartBound)) << "the client did not log in";
        ASSERT_TRUE(WaitFor([] { return clientTrace_->Shown(0, [](const QJsonObject& w) {
                                     return ItemWithId(w, kAddWatchId).has_value();
                                 }).has_value(); },
                            kStepBound))
            << "the client's main window did not show";
    }
    static void TearDownTestSuite() {
        client_.reset();
        QuitStartedClient();
        site_.reset();
        if (server_) server_->Stop();
        server_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The user's environment on this display: no offscreen platform, this test's homes, a trace.
    static EnvChanges Env(const std::string& traceName) {
        return {{"DISPLAY", g_x->Display()},
                {"QT_QPA_PLATFORM", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"HOME", (root_ / "home").string()},
                {"KWARDEX_HOME", (root_ / "home").string()},
                {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                {"LINTARA_UI_TRACE", (root_ / (traceName + ".trace")).string()}};
    }
    // What the programs showed and said, for a failure's report.
    void TearDown() override {
        if (!HasFailure()) return;
        SaveScreen((std::string("x11_failed_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png").c_str());
        for (const char* name : {"client.trace", "nubo.trace", "nubo-closing.trace", "client.log", "nubo.log"}) {
            std::ifstream in(root_ / name);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            std::fprintf(stderr, "--- %s (last part)\n%s\n", name, text.substr(text.size() > 6000 ? text.size() - 6000 : 0).c_str());
        }
    }
    static bool LoggedIn() {
        std::ifstream in(root_ / "home" / "data" / "Wardex.cfg");
        const std::string config((std::istreambuf_iterator<char>(in)), {});
        const size_t at = config.find("CurUserId=");
        return at != std::string::npos && at + 10 < config.size() && std::isdigit(config[at + 10]);
    }
    // A client that a hand-off started lives on by itself: it is asked to end, and waited for.
    static void QuitStartedClient() {
        if (!ClientRunning()) return;
        ChildProcess quit({LINTARA_BINARY_DIR "/bin/nubo", "quit"}, Env("quit"), root_ / "quit.log");
        quit.Wait(std::chrono::seconds(20));
        WaitFor([] { return !ClientRunning(); }, std::chrono::seconds(30));
    }
    // The client's single-instance lock is held.
    static bool ClientRunning() {
        const fs::path lock = root_ / "run" / "lintara" / "KWardex.lock";
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
    }
    static bool Requested(const std::string& path) {
        for (const std::string& r : site_->Requests())
            if (r == path) return true;
        return false;
    }

    // Right-clicks the link of this colour and waits, sending nothing more, for the menu with
    // "关注这些链接"; then chooses it and confirms the list dialog with 确定.
    void ConfirmTheColouredLink(const Trace& trace, QRgb colour, const char* screenPrefix) {
        // The page may have loaded while the window manager is still placing its window: the
        // link's place counts once it has stayed put for a moment.
        std::optional<QPoint> link;
        QElapsedTimer still;
        ASSERT_TRUE(WaitFor(
            [&] {
                const std::optional<QPoint> now = FindColour(colour);
                if (now != link) {
                    link = now;
                    still.start();
                }
                return link && still.elapsed() >= 300;
            },
            std::chrono::seconds(10)))
            << "the link is not on the screen, or does not stay put";
        const size_t mark = trace.Mark();
        g_x->Click(link->x(), link->y(), 3);
        std::optional<QJsonObject> menu;
        const bool shown = WaitFor(
            [&] { return (menu = trace.Shown(mark, [](const QJsonObject& w) { return w["kind"].toString() == "menu"; })).has_value(); },
            kMenuBound);
        SaveScreen((std::string(screenPrefix) + "_context_menu.png").c_str());
        ASSERT_TRUE(shown) << "no menu within " << kMenuBound.count() << " s of the right-click, without further input";
        std::optional<QJsonObject> entry = ItemWithText(*menu, kWatchLinks);
        ASSERT_TRUE(entry) << "the menu lacks the entry: "
                           << QJsonDocument(*menu).toJson(QJsonDocument::Compact).toStdString();

        const size_t beforeDialog = trace.Mark();
        g_x->Click(Centre(*entry).x(), Centre(*entry).y());
        std::optional<QJsonObject> dialog;
        ASSERT_TRUE(WaitFor(
            [&] {
                dialog = trace.Shown(beforeDialog, [](const QJsonObject& w) { return ItemWithId(w, kNameEditId).has_value(); });
                return dialog.has_value() && trace.Rows(beforeDialog, kLinkListId).has_value();
            },
            kStepBound))
            << "the entry did not open the list dialog";
        EXPECT_EQ(trace.Rows(beforeDialog, kLinkListId)->size(), 6);
        WaitFor([] { return false; }, std::chrono::milliseconds(300));  // let it paint
        SaveScreen((std::string(screenPrefix) + "_list_dialog.png").c_str());
        std::optional<QJsonObject> ok = ItemWithId(*dialog, kOkId);
        ASSERT_TRUE(ok);
        g_x->Click(Centre(*ok).x(), Centre(*ok).y());
    }

    // Waits for the watch list of the client that writes this trace to show the watch.
    static void ExpectInWatchList(const Trace& trace, const QString& name, const char* screen) {
        ASSERT_TRUE(WaitFor([&] { return RowsHold(trace.Rows(0, kWatchListId), name); }, kStepBound))
            << "the client's watch list does not show " << name.toStdString();
        ActivateMainWindow(trace);
        WaitFor([] { return false; }, std::chrono::milliseconds(300));  // let it paint
        SaveScreen(screen);
    }

    // The client's main window in front; its last trace line (where it stands, its buttons).
    static std::optional<QJsonObject> ActivateMainWindow(const Trace& trace) {
        auto main = trace.Shown(0, [](const QJsonObject& w) { return ItemWithId(w, kAddWatchId).has_value(); });
        if (main)
            g_x->Xdotool({"search", "--name", "^" + (*main)["title"].toString().toStdString() + "$", "windowactivate", "--sync"});
        return main;
    }

    static inline fs::path root_;
    static inline std::unique_ptr<lintara::kserver::KServer> server_;
    static inline std::unique_ptr<lintara::testing::LoopbackSite> site_;
    static inline std::unique_ptr<ChildProcess> client_;
    static inline std::unique_ptr<Trace> clientTrace_;
};

TEST_F(RealInput, BrowseHandsTheRightClickedGroupToTheRunningClient) {
    Trace trace(root_ / "nubo.trace");
    ChildProcess browse({LINTARA_BINARY_DIR "/bin/nubo", "browse", "--offline", site_->Url("/news.html").toStdString()},
                        Env("nubo"), root_ / "nubo.log");
    ASSERT_TRUE(WaitFor([] { return Requested("/loaded?news"); }, kEngineStartBound)) << "the page did not load";
    ConfirmTheColouredLink(trace, qRgb(255, 0, 255), "x11_browse");
    if (HasFatalFailure()) return;
    ExpectInWatchList(*clientTrace_, QString::fromUtf16(u"今日新闻"), "x11_browse_watch_list.png");
    EXPECT_FALSE(trace.AnyMessageBox());
}

TEST_F(RealInput, MiniBrowserOfTheClientHandsTheRightClickedGroupToItsOwnWatchList) {
    const Trace& trace = *clientTrace_;
    size_t mark = trace.Mark();
    // Bring the main window forward and press "添加关注".
    auto main = ActivateMainWindow(trace);
    ASSERT_TRUE(main);
    const QPoint add = Centre(*ItemWithId(*main, kAddWatchId));
    g_x->Click(add.x(), add.y());
    std::optional<QJsonObject> guide;
    ASSERT_TRUE(WaitFor([&] { return (guide = trace.Shown(mark, [](const QJsonObject& w) { return ItemWithId(w, kOpenMiniBrowserId).has_value(); })).has_value(); }, kStepBound))
        << "the add-watch guide did not show";
    mark = trace.Mark();
    const QPoint open = Centre(*ItemWithId(*guide, kOpenMiniBrowserId));
    g_x->Click(open.x(), open.y());
    std::optional<QJsonObject> browser;
    ASSERT_TRUE(WaitFor([&] { return (browser = trace.Shown(mark, [](const QJsonObject& w) { return ItemWithId(w, kAddressId).has_value(); })).has_value(); }, kStepBound))
        << "the mini browser did not show";
    WaitFor([] { return false; }, std::chrono::milliseconds(500));  // placed by the window manager
    browser = trace.Shown(mark, [](const QJsonObject& w) { return ItemWithId(w, kAddressId).has_value(); });
    const QPoint address = Centre(*ItemWithId(*browser, kAddressId));
    g_x->Click(address.x(), address.y());
    g_x->Type(site_->Url("/sport.html").toStdString());
    g_x->Key("Return");
    ASSERT_TRUE(WaitFor([] { return Requested("/loaded?sport"); }, kEngineStartBound)) << "the page did not load";
    ConfirmTheColouredLink(trace, qRgb(0, 255, 255), "x11_mini_browser");
    if (HasFatalFailure()) return;
    ExpectInWatchList(trace, QString::fromUtf16(u"体育新闻"), "x11_mini_browser_watch_list.png");
    EXPECT_FALSE(trace.AnyMessageBox());
}

// Runs last: it ends the suite's client. With the client down, 确定 in nubo browse starts it
// through the hand-off; the browser's window is closed at once, and the watch must still
// arrive, in a client that shows on this display (it got the user's environment, not nubo's
// offscreen one).
TEST_F(RealInput, BrowseClosedRightAfterConfirmingStillHandsTheWatchToTheClientItStarts) {
    client_->Stop(std::chrono::seconds(20));
    QuitStartedClient();
    ASSERT_FALSE(ClientRunning());
    lintara::registry::Registry reg = lintara::registry::Registry::Default();
    ASSERT_TRUE(reg.CreateKey(lintara::registry::Root::kLocalMachine, lintara::browser::kAppPathsKey));
    ASSERT_TRUE(reg.SetString(lintara::registry::Root::kLocalMachine, lintara::browser::kAppPathsKey, "",
                              LINTARA_BINARY_DIR "/bin/kwardex"));

    // A trace of its own: the client it starts inherits it with the user's session.
    Trace trace(root_ / "nubo-closing.trace");
    ChildProcess browse({LINTARA_BINARY_DIR "/bin/nubo", "browse", "--offline", site_->Url("/local.html").toStdString()},
                        Env("nubo-closing"), root_ / "nubo.log");
    ASSERT_TRUE(WaitFor([] { return Requested("/loaded?local"); }, kEngineStartBound)) << "the page did not load";
    ConfirmTheColouredLink(trace, qRgb(255, 255, 0), "x11_browse_closing");
    if (HasFatalFailure()) return;
    // The user closes the browser at once, with the close button of its window's title bar
    // (the window manager's frame: the right end of the band above the window).
    auto window = trace.Shown(0, [](const QJsonObject& w) { return w["title"].toString() == "Nubo"; });
    ASSERT_TRUE(window);
    const QJsonArray frame = (*window)["rect"].toArray();
    g_x->Click(frame[0].toInt() + frame[2].toInt() - 10, frame[1].toInt() + 10);
    EXPECT_EQ(browse.Wait(std::chrono::seconds(120)), 0) << "nubo browse did not end after its hand-off";
    EXPECT_TRUE(ClientRunning());
    ExpectInWatchList(trace, QString::fromUtf16(u"本地新闻"), "x11_browse_closed_client_started.png");
    EXPECT_FALSE(trace.AnyMessageBox());
    QuitStartedClient();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const fs::path logs = fs::temp_directory_path() / ("real-input-x-" + std::to_string(::getpid()));
    fs::create_directories(logs);
    g_x = std::make_unique<XSession>(logs);
    if (!g_x->Ready()) {
        std::fprintf(stderr, "the X display (Xvfb, openbox, xdotool) could not be started\n");
        return 1;
    }
    // This process reads the screen of that display.
    qputenv("DISPLAY", QByteArray::fromStdString(g_x->Display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    int rc;
    {
        int qtArgc = 1;
        char name[] = "real-input-test";
        char* qtArgv[] = {name, nullptr};
        QApplication app(qtArgc, qtArgv);
        rc = RUN_ALL_TESTS();
    }
    g_x.reset();
    std::error_code ec;
    fs::remove_all(logs, ec);
    return rc;
}
