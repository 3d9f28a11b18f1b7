// New messages through the desktop's notification service, as on a Wayland session where the
// sliding pop-up cannot reach its corner: a notification service of the test's own
// (org.freedesktop.Notifications) on a private session bus records what it is asked to show
// and sends the user's actions back. Which way a message takes follows the setting and the
// session; sound, history and the tray's blinking are the same both ways; with no service on
// the bus the sliding pop-up shows the message after all.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/account/SettingsStore.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/KPushDispatch.h"
#include "client/core/service/ServiceConstants.h"
#include "client/ui/watches/CDlgHtmlNofity.h"
#include "client/ui/watches/MessageViews.h"
#include "client/ui/watches/NotifyWay.h"
#include "tests/support/ClientDoubles.h"
#include "tests/support/PageOpenerRecorder.h"
#include "tests/support/QtTestSupport.h"

namespace lintara::watches {
namespace {

namespace fs = std::filesystem;
using lintara::testing::Pump;
using lintara::testing::WaitUntil;

// The well-known name and object path of the desktop notification service; the fake claims both on
// the private bus, so a client that calls the service by this name reaches the fake.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// A session bus of the test's own: a dbus-daemon on a socket in a temporary folder, without
// service activation, made the process's session bus before anything uses one.
class PrivateSessionBus : public ::testing::Environment {
public:
    // Order matters here: make a pid-named folder, write a config that listens on a socket inside
    // it, start dbus-daemon, wait for the socket file, and only then set DBUS_SESSION_BUS_ADDRESS,
    // so that any session bus opened later in the process is this one.
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("lintara-bus-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const fs::path socket = folder_ / "bus";
        // Kept in the static address so the fake service can open its own connection to the same
        // daemon.
        address = "unix:path=" + socket.string();
        // The policy lets any connection own any name and send to any destination, which the fake
        // needs in order to own the notification service's name.
        std::ofstream(folder_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>" << address << "</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        const std::string config = "--config-file=" + (folder_ / "bus.conf").string();
        // With --nofork the forked child becomes the daemon itself, so daemon_ is the pid that
        // TearDown signals and reaps. If exec fails, the child leaves through _exit(127), the
        // socket never appears, and the assertion below fails.
        daemon_ = ::fork();
        if (daemon_ == 0) {
            ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile", nullptr);
            ::_exit(127);
        }
        ASSERT_GT(daemon_, 0);
        // Polls for the socket for at most 250 × 20 ms, about five seconds.
        for (int i = 0; i < 250 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A failing ASSERT returns from SetUp at once, so the bus address is never exported when
        // the daemon did not come up.
        ASSERT_TRUE(fs::exists(socket)) << "dbus-daemon did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    // SIGTERM stops the daemon and waitpid reaps it; daemon_ stays -1 when the fork never produced
    // a child, so nothing is signalled then.
    void TearDown() override {
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
        fs::remove_all(folder_);
    }

    // A single copy shared by the environment and every fake service; it is empty until SetUp has
    // run.
    static inline std::string address;

private:
    fs::path folder_;
    pid_t daemon_ = -1;
};
// Registering from a namespace-scope initializer puts the environment in place before main runs
// any test; gtest owns the object, and kBus exists only to force the call.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// The notification service: records every Notify and answers with a new id; tells of the
// user's actions as a real one does.
class FakeNotificationService : public QDBusVirtualObject {
public:
    // One recorded Notify call; the fields hold arguments 0, 2, 3, 4, 5, 6 and 7 of the call, and
    // id is the number the fake answered with.
    struct Shown {
        QString app, icon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
        uint id = 0;
    };

    // Opens a connection named "fake" to the private bus, serves every call to kPath through this
    // object, then takes the service name. The capabilities are what GetCapabilities returns; the
    // tests pass different lists (with or without body-markup) to steer the client.
    explicit FakeNotificationService(QStringList capabilities) : capabilities_(std::move(capabilities)) {
        bus_ = QDBusConnection::connectToBus(QString::fromStdString(PrivateSessionBus::address), QStringLiteral("fake"));
        EXPECT_TRUE(bus_.registerVirtualObject(kPath, this));
        EXPECT_TRUE(bus_.registerService(kService));
    }
    // Leaving in the destructor frees the name even when a test never calls Leave, so the next
    // test can register it again.
    ~FakeNotificationService() override { Leave(); }
    // The service goes from the bus.
    void Leave() {
        // Leave can run more than once: after the first call bus_ is a connection named "gone"
        // that was never connected, so later calls return here.
        if (!bus_.isConnected()) return;
        bus_.unregisterService(kService);
        bus_.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
        bus_ = QDBusConnection(QStringLiteral("gone"));
    }

    // Returning an empty introspection is enough because handleMessage dispatches on the member
    // name alone.
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> a = message.arguments();
        if (message.member() == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(QVariant(capabilities_)));
        } else if (message.member() == QLatin1String("Notify") && a.size() == 8) {
            Shown s{a[0].toString(), a[2].toString(), a[3].toString(), a[4].toString(), a[5].toStringList(),
                    qdbus_cast<QVariantMap>(a[6]), a[7].toInt(), ++lastId_};
            shown.push_back(s);
            connection.send(message.createReply(QVariant::fromValue(s.id)));
        } else {
            // Any other call, including Notify with the wrong argument count, gets UnknownMethod.
            // Returning true tells Qt the message was handled, so it sends no reply of its own.
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        }
        return true;
    }
    // The user picks an action of a notification.
    void Invoke(uint id, const QString& key) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
        signal << id << key;
        bus_.send(signal);
    }

    // Appended in the order the Notify calls arrive; the tests wait on its size because each call
    // crosses the bus asynchronously.
    std::vector<Shown> shown;

private:
    QStringList capabilities_;
    // Starts as a handle that never connected; the constructor replaces it with the real
    // connection.
    QDBusConnection bus_{QStringLiteral("none")};
    uint lastId_ = 0;
};

// The session's environment as the test sets it, put back afterwards.
class SessionType {
public:
    // WAYLAND_DISPLAY is removed so that only XDG_SESSION_TYPE and the notify style stored in the
    // settings decide the way a message takes. The destructor leaves the type unset and the style
    // automatic.
    SessionType(const char* type, int style) {
        ::setenv("XDG_SESSION_TYPE", type, 1);
        ::unsetenv("WAYLAND_DISPLAY");
        account::AppSettings().UpdateCurrent([style](account::KSettings& s) { s.notifyStyle = style; });
    }
    ~SessionType() {
        ::unsetenv("XDG_SESSION_TYPE");
        account::AppSettings().UpdateCurrent([](account::KSettings& s) { s.notifyStyle = account::kNotifyAuto; });
    }
};

// Two links, the second containing "&" so the tests can check escaping; the 30000 ms stay becomes
// the notification's timeout.
client::PopupRequest NewLinks(uint64_t watch, const std::string& name) {
    client::PopupRequest r;
    r.form = client::PopupRequest::Form::kLinks;
    r.kind = "新消息";
    r.watchId = watch;
    r.watchName = name;
    r.items = {{"北京今冬首场降雪", "http://127.0.0.1/news/1.html", ""}, {"高铁新线开通 & 试运行", "http://127.0.0.1/news/2.html", ""}};
    r.stayMs = 30000;
    return r;
}

// A main session with one watch and a history of its own, the hooks a message's commands reach.
class NotificationService : public ::testing::Test {
protected:
    // The main session owns watch kWatch with an address; that address is what the open_link
    // action must open. showHistory records whether the history was asked for in the foreground.
    void SetUp() override {
        lintara::testing::App();
        session_ = std::make_shared<client::KLogin>(registry_, client::kKindMain, ui::TargetHandle{});
        session_->SetHistory(std::make_unique<client::test::HistoryRecorder>(stored_));
        registry_.AdoptMain(session_);
        client::KWatchRecord r;
        r.pathId = kWatch;
        r.name = "新闻列表";
        r.address = "http://127.0.0.1/news/";
        r.state = client::kRowRegistered;
        session_->Watches().Put(r);
        hooks_.registry = &registry_;
        hooks_.showHistory = [this](bool foreground) { history_.push_back(foreground); };
    }
    // Destroying every pop-up makes the next test start with CDlgHtmlNofity::Live() empty.
    void TearDown() override { CDlgHtmlNofity::DestroyAll(); }

    static constexpr uint64_t kWatch = 7001;
    client::test::TempHome home_;
    client::KLoginRegistry registry_;
    std::shared_ptr<client::KLogin> session_;
    // Shared with the HistoryRecorder, so the test reads what the session stored.
    std::shared_ptr<std::vector<client::test::StoredItem>> stored_ =
        std::make_shared<std::vector<client::test::StoredItem>>();
    MessageHooks hooks_;
    std::vector<bool> history_;
    account::testing::PageOpenerRecorder opener_;
};

// Each row is style, platform name, session type and whether a Wayland display is set. For
// example, automatic with xcb on a wayland session and a display gives the sliding pop-up
// (XWayland), while automatic with offscreen and x11 also does; an explicit style overrides both,
// and the unknown value 7 behaves as automatic.
TEST(NotifyWay, TheSettingDecidesElseTheSessionDoes) {
    using account::kNotifyAuto, account::kNotifySlidingPopup, account::kNotifyDesktopService;
    struct Case {
        int style;
        const char *platform, *session;
        bool waylandDisplay;
        NotifyWay way;
    } cases[] = {
        {kNotifyAuto, "wayland", "", false, NotifyWay::kDesktopService},
        {kNotifyAuto, "wayland-egl", "x11", false, NotifyWay::kDesktopService},
        {kNotifyAuto, "xcb", "wayland", true, NotifyWay::kSlidingPopup},  // XWayland: the window places itself
        {kNotifyAuto, "offscreen", "wayland", false, NotifyWay::kDesktopService},
        {kNotifyAuto, "offscreen", "", true, NotifyWay::kDesktopService},
        {kNotifyAuto, "offscreen", "x11", false, NotifyWay::kSlidingPopup},
        {kNotifyAuto, "", "", false, NotifyWay::kSlidingPopup},
        {kNotifySlidingPopup, "wayland", "wayland", true, NotifyWay::kSlidingPopup},
        {kNotifyDesktopService, "xcb", "x11", false, NotifyWay::kDesktopService},
        {7, "wayland", "", false, NotifyWay::kDesktopService},  // an unknown value: automatic
    };
    for (const Case& c : cases)
        EXPECT_EQ(PickNotifyWay(c.style, c.platform, c.session, c.waylandDisplay), c.way)
            << c.style << " " << c.platform << " " << c.session;
}

// The service offers actions but no body-markup, so the body must come as plain text.
TEST_F(NotificationService, OnWaylandNewLinksGoToTheServiceWithTheirActions) {
    FakeNotificationService service({QStringLiteral("actions"), QStringLiteral("body")});
    SessionType wayland("wayland", account::kNotifyAuto);
    PopupView view(hooks_);
    view.Show(NewLinks(kWatch, "新闻列表"));
    ASSERT_TRUE(WaitUntil([&] { return service.shown.size() == 1; }));
    EXPECT_TRUE(CDlgHtmlNofity::Live().empty()) << "no window that cannot reach its corner";
    const FakeNotificationService::Shown& s = service.shown[0];
    EXPECT_EQ(s.app, QStringLiteral("Lintara"));
    EXPECT_EQ(s.icon, QStringLiteral("lintara"));
    EXPECT_EQ(s.summary, QString::fromUtf16(u"Lintara新消息提示"));
    // The pop-up's lines as text; the service reads no markup, so "&" stays as it is.
    EXPECT_EQ(s.body, QString::fromUtf16(u"收到来自新闻列表的新消息2条\n北京今冬首场降雪\n高铁新线开通 & 试运行"));
    // Actions alternate key and label: default and open_link both read 打开, and more reads 更多….
    EXPECT_EQ(s.actions, (QStringList{QStringLiteral("default"), QString::fromUtf16(u"打开"), QStringLiteral("open_link"),
                                      QString::fromUtf16(u"打开"), QStringLiteral("more"), QString::fromUtf16(u"更多…")}));
    EXPECT_EQ(s.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("Lintara"));
    EXPECT_TRUE(s.hints.value(QStringLiteral("suppress-sound")).toBool()) << "the client plays its own sound";
    EXPECT_EQ(s.timeout, 30000);

    // The user's actions run the pop-up's commands: the watch's page, the history.
    service.Invoke(s.id, QStringLiteral("open_link"));
    ASSERT_TRUE(WaitUntil([&] { return opener_.opened.size() == 1; }));
    EXPECT_EQ(opener_.opened[0], "http://127.0.0.1/news/");
    service.Invoke(s.id, QStringLiteral("more"));
    ASSERT_TRUE(WaitUntil([&] { return history_.size() == 1; }));
    EXPECT_FALSE(history_[0]) << "shown without being brought to the front, as the pop-up's 更多…";
    service.Invoke(s.id, QStringLiteral("default"));
    EXPECT_TRUE(WaitUntil([&] { return opener_.opened.size() == 2; }));
    // An action of a notification this client never sent does nothing.
    service.Invoke(s.id + 100, QStringLiteral("more"));
    Pump(100);
    EXPECT_EQ(history_.size(), 1u);
}

// Announcing body-markup makes the client escape <, > and & in the body.
TEST_F(NotificationService, AServiceThatReadsMarkupGetsTheTextEscapedAndASystemMessageOnlyMore) {
    FakeNotificationService service({QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")});
    SessionType x11("x11", account::kNotifyDesktopService);  // the setting chooses the service on X11 too
    PopupView view(hooks_);
    client::PopupRequest links = NewLinks(kWatch, "新闻列表");
    links.items = {{"高铁 <新线> & 试运行", "http://127.0.0.1/news/3.html", ""}};
    view.Show(links);
    ASSERT_TRUE(WaitUntil([&] { return service.shown.size() == 1; }));
    EXPECT_EQ(service.shown[0].body, QString::fromUtf16(u"收到来自新闻列表的新消息1条\n高铁 &lt;新线&gt; &amp; 试运行"));

    // A system message names no watch: its actions open the history only.
    client::PopupRequest system;
    system.form = client::PopupRequest::Form::kContent;
    system.kind = "系统消息";
    // kNoSourceWatch marks a message with no watch, so both of its actions, default and more, lead
    // to the history.
    system.watchId = kNoSourceWatch;
    system.items = {{"维护通知", "", "今晚停机升级"}};
    system.stayMs = 12000;
    view.Show(system);
    ASSERT_TRUE(WaitUntil([&] { return service.shown.size() == 2; }));
    EXPECT_EQ(service.shown[1].summary, QString::fromUtf16(u"Lintara系统消息提示"));
    EXPECT_EQ(service.shown[1].body, QString::fromUtf16(u"维护通知\n今晚停机升级"));
    EXPECT_EQ(service.shown[1].timeout, 12000);
    EXPECT_EQ(service.shown[1].actions, (QStringList{QStringLiteral("default"), QString::fromUtf16(u"更多…"),
                                                     QStringLiteral("more"), QString::fromUtf16(u"更多…")}));
    service.Invoke(service.shown[1].id, QStringLiteral("default"));
    EXPECT_TRUE(WaitUntil([&] { return history_.size() == 1; }));
}

// The fake is on the bus throughout, yet neither X11 with automatic nor Wayland with the sliding
// setting sends a Notify. Each pass destroys its pop-up, so the next pass again expects exactly
// one.
TEST_F(NotificationService, OnX11OrWhenTheSettingSaysSoTheSlidingPopupShows) {
    FakeNotificationService service({QStringLiteral("actions")});
    for (auto [type, style] : {std::pair{"x11", account::kNotifyAuto}, std::pair{"wayland", account::kNotifySlidingPopup}}) {
        SCOPED_TRACE(type);
        SessionType session(type, style);
        PopupView view(hooks_);
        view.Show(NewLinks(kWatch, "新闻列表"));
        // The window exists as soon as Show returns, with no wait; its subtitle keeps the link
        // markup that the service text drops.
        ASSERT_EQ(CDlgHtmlNofity::Live().size(), 1u);
        EXPECT_EQ(CDlgHtmlNofity::Newest()->Subtitle(), u"收到来自<a id=\"open_link\" href=\"#\">新闻列表</a>的新消息2条");
        CDlgHtmlNofity::DestroyAll();
    }
    Pump(100);
    EXPECT_TRUE(service.shown.empty());
}

// No fake is created here, so nobody owns the service name on the bus and the client falls back to
// the sliding pop-up; that can come later, hence the wait.
TEST_F(NotificationService, WithoutAServiceOnTheBusThePopupShowsAfterAll) {
    SessionType wayland("wayland", account::kNotifyAuto);
    PopupView view(hooks_);
    view.Show(NewLinks(kWatch, "新闻列表"));
    ASSERT_TRUE(WaitUntil([] { return !CDlgHtmlNofity::Live().empty(); }));
    EXPECT_EQ(CDlgHtmlNofity::Newest()->windowTitle(), QString::fromUtf16(u"Lintara新消息提示"));
}

// The dispatch plays the sound, stores the messages and queues the tray's blinking whichever
// way the message is shown.
TEST_F(NotificationService, SoundHistoryAndBlinkingAreTheSameBothWays) {
    // The same dispatch, display recorder and service serve both passes, so each pass compares
    // counts with what they were before it.
    FakeNotificationService service({QStringLiteral("actions")});
    client::test::DisplayRecorder others;
    PopupView view(hooks_);
    client::ClientDisplay display = others.Display();
    display.popup = &view;
    client::KPushDispatch dispatch(registry_, display);
    account::AppSettings().UpdateCurrent([](account::KSettings& s) { s.ResetAccountFields(); });
    for (const char* type : {"wayland", "x11"}) {
        SCOPED_TRACE(type);
        SessionType session(type, account::kNotifyAuto);
        const size_t shownBefore = service.shown.size();
        const size_t storedBefore = client::test::Snapshot(stored_).size();
        const int soundsBefore = others.sounds;
        const size_t pendingBefore = others.pending.size();
        auto reader = std::make_unique<KStrPackerParser>();
        // Load returning 0 is taken as success. Path 7001 is kWatch, and the packet holds one URL
        // and title pair, so exactly one item is stored.
        ASSERT_EQ(reader->Load(std::string_view("type:2;path:7001;URL0:http://127.0.0.1/news/9.html;Title0:新的一条;")), 0);
        dispatch.Dispatch(std::move(reader), protocol::pushed::kNewLinks);
        EXPECT_EQ(client::test::Snapshot(stored_).size(), storedBefore + 1);
        EXPECT_EQ(others.sounds, soundsBefore + 1);
        EXPECT_EQ(others.pending.size(), pendingBefore + 1);
        // On Wayland the message goes only to the service. On X11 the pop-up is already there, and
        // a short pump shows that no Notify followed it.
        if (std::string(type) == "wayland") {
            EXPECT_TRUE(WaitUntil([&] { return service.shown.size() == shownBefore + 1; }));
            EXPECT_TRUE(CDlgHtmlNofity::Live().empty());
        } else {
            EXPECT_EQ(CDlgHtmlNofity::Live().size(), 1u);
            Pump(100);
            EXPECT_EQ(service.shown.size(), shownBefore);
        }
        CDlgHtmlNofity::DestroyAll();
    }
}

}  // namespace
}  // namespace lintara::watches
