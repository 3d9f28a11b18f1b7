// The automation interface's run mode in a real browser view: the object walks a page queue,
// evaluates each page's stored paths once its document is complete and reports the links to
// a listener window, timing each page with the listener's navigation timer.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QMainWindow>
#include <QTimer>
#include <map>
#include <string>
#include <vector>

#include "common/analysis/PathEvaluation.h"
#include "common/analysis/WatchDescription.h"
#include "common/packets/KStrPacker.h"
#include "common/packets/KStrPackerParser.h"
#include "extension/browser/CNuboGetter.h"
#include "extension/browser/CNuboModule.h"
#include "extension/browser/NuboConstants.h"
#include "extension/browser/PageQueue.h"
#include "platform/messages/WindowHandle.h"
#include "platform/page/BrowserView.h"
#include "tests/support/PageTestEnvironment.h"

using namespace lintara;
using namespace lintara::browser;

namespace {

struct Report {
    unsigned id = 0;
    bool hasPacker = false;
    std::string text;  // the packer's text, read during the call
};

// The listener: keeps every message and the state of its timers.
class ListenerWindow final : public ui::IWindow {
public:
    int64_t SendMessage(unsigned id, int64_t wParam, int64_t) override {
        Report r{id, wParam != 0, {}};
        if (wParam) r.text = std::string(reinterpret_cast<const KStrPacker*>(static_cast<intptr_t>(wParam))->GetText());
        reports.push_back(r);
        return 0;
    }
    void SetTimer(int id, int ms) override {
        timers[id] = ms;
        ++timersStarted;
    }
    void KillTimer(int id) override { timers.erase(id); }

    std::vector<Report> reports;
    std::map<int, int> timers;
    int timersStarted = 0;
};

void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QUrl Fixture(const char* name) { return QUrl::fromLocalFile(QString::fromStdString(lintara::testing::FixturePath(name))); }

class AutomationTest : public ::testing::Test {
protected:
    void SetUp() override {
        page::BrowserViewOptions options;
        options.offline = true;
        options.navigationBar = false;
        view_ = new page::BrowserView(options, &window_);
        window_.setCentralWidget(view_);
        window_.resize(800, 600);
        window_.show();
        void* out = nullptr;
        ASSERT_EQ(CNuboModule::Instance().GetClassObject(CLSID_NuboGetter, com::IID_IClassFactory, &out), com::S_OK);
        auto factory = com::ComRef<com::IClassFactory>::Adopt(static_cast<com::IClassFactory*>(out));
        ASSERT_EQ(factory->CreateInstance(nullptr, com::IID_IObjectWithSite, &out), com::S_OK);
        object_ = com::ComRef<com::IObjectWithSite>::Adopt(static_cast<com::IObjectWithSite*>(out));
        ASSERT_EQ(object_->SetSite(static_cast<page::IWebBrowser*>(view_)), com::S_OK);
        automation_ = com::ComRef<IIMyIF>::Query(object_.get(), IID_IIMyIF);
        ASSERT_TRUE(automation_);
        automation_->SetListener(com::Variant::Value(com::VarType::I4, ui::HandleOf(&listener_)));
        automation_->SetTimeout(30000);
    }
    void TearDown() override {
        automation_.reset();
        if (object_) object_->SetSite(nullptr);
        object_.reset();
    }
    CNuboGetter* Getter() { return static_cast<CNuboGetter*>(object_.get()); }

    // The stored path of the group around a fixture's first link, with the given method.
    analysis::KLinkFinder StoredPath(const char* fixture, int method) {
        auto doc = lintara::testing::LoadSnapshot(fixture);
        analysis::KLinkFinder path;
        if (!doc) return path;
        analysis::KLinkFinder finder;
        analysis::WatchRequest request;
        request.link = doc->ElementsByTagName(u"A").at(0);
        request.pageUrl = "file:///fixture";
        const analysis::WatchGroup group = analysis::DescribeWatch(finder, *doc, request);
        for (const auto& [name, value] : group.description.pathFields)
            if (name == "PathContent") path.steps = analysis::ParsePathContent(value).value_or(path.steps);
        EXPECT_FALSE(path.steps.empty());
        path.method = method;
        return path;
    }
    // Runs until the queue is finished (or a generous limit passes, which fails).
    void RunQueue(KPageQueue& queue) {
        automation_->SetQueue(com::Variant::Value(com::VarType::I4, static_cast<int64_t>(reinterpret_cast<intptr_t>(&queue))));
        automation_->SetRunMode(kRunModeWalk);
        for (int i = 0; i < 300 && queue.state != kQueueStateFinished; ++i) Pump(50);
        ASSERT_EQ(queue.state, kQueueStateFinished);
    }

    QMainWindow window_;
    page::BrowserView* view_ = nullptr;
    com::ComRef<com::IObjectWithSite> object_;
    com::ComRef<IIMyIF> automation_;
    ListenerWindow listener_;
};

TEST_F(AutomationTest, QueuedPagesAreEvaluatedAndReportedPathByPath) {
    analysis::KPathSet good;
    good.url = Fixture("base.html").toString().toStdString();
    good.paths.emplace(7, StoredPath("base.html", analysis::kItemMethod));
    // A container-method path is not evaluated: its report carries no links.
    good.paths.emplace(9, StoredPath("base.html", analysis::kContainerMethod));
    analysis::KPathSet gone;  // the same path on a page without it fails the whole set
    gone.url = Fixture("nolinks.html").toString().toStdString();
    gone.paths.emplace(7, good.paths.at(7));
    KPageQueue queue;
    queue.items.push_back({1, 2, &good});
    queue.items.push_back({3, 4, &gone});
    RunQueue(queue);

    ASSERT_EQ(listener_.reports.size(), 2u);
    const Report& found = listener_.reports[0];
    EXPECT_EQ(found.id, kMsgFoundLinks);
    ASSERT_TRUE(found.hasPacker);
    KStrPackerParser fields;
    ASSERT_EQ(fields.Load(found.text), 0);
    EXPECT_EQ(fields.FieldOr("type"), "4");
    EXPECT_EQ(fields.FieldOr("path"), "7");
    const char* titles[] = {"One", "Two", "Three"};
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        const std::string url = Fixture((std::to_string(i + 1) + ".html").c_str()).toString().toStdString();
        EXPECT_EQ(fields.FieldOr("URL" + n), url + std::string(1, '\0'));
        EXPECT_EQ(fields.FieldOr("Title" + n), std::string(titles[i]) + std::string(1, '\0'));
    }
    EXPECT_FALSE(fields.Has("URL3"));
    // URLs and titles interleave.
    EXPECT_LT(found.text.find("URL0("), found.text.find("Title0("));
    EXPECT_LT(found.text.find("Title0("), found.text.find("URL1("));
    EXPECT_EQ(listener_.reports[1].id, kMsgFoundLinks);
    EXPECT_FALSE(listener_.reports[1].hasPacker);
    // Each page ran under the navigation timer; the end of the queue stopped it.
    EXPECT_EQ(listener_.timersStarted, 2);
    EXPECT_EQ(listener_.timers.count(kNavigationTimerId), 0u);
}

TEST_F(AutomationTest, OnlyRunModeOneEvaluatesAndWithoutAQueueNothingStarts) {
    analysis::KPathSet set;
    set.url = Fixture("base.html").toString().toStdString();
    set.paths.emplace(1, StoredPath("base.html", analysis::kItemMethod));
    KPageQueue queue;
    queue.items.push_back({0, 0, &set});
    automation_->SetQueue(com::Variant::Value(com::VarType::I4, static_cast<int64_t>(reinterpret_cast<intptr_t>(&queue))));
    // Mode 0 is stored and starts nothing; a page loaded then is not evaluated.
    EXPECT_EQ(automation_->SetRunMode(0), com::S_OK);
    EXPECT_EQ(Getter()->RunMode(), 0);
    EXPECT_EQ(queue.cursor, -1);
    ASSERT_TRUE(view_->NavigateAndWait(Fixture("base.html"), 20000));
    Pump(100);
    EXPECT_TRUE(listener_.reports.empty());
    // Mode 1 without a queue: stored, and later documents fail quietly (no path set).
    automation_->SetQueue(com::Variant::Value(com::VarType::I4, 0));
    EXPECT_EQ(automation_->SetRunMode(kRunModeWalk), com::S_OK);
    EXPECT_EQ(Getter()->RunMode(), kRunModeWalk);
    ASSERT_TRUE(view_->NavigateAndWait(Fixture("count3.html"), 20000));
    Pump(100);
    EXPECT_TRUE(listener_.reports.empty());
    EXPECT_EQ(listener_.timersStarted, 0);
    // StopRunning and SetInterval change nothing; the history hash is kept whole.
    EXPECT_EQ(automation_->StopRunning(), com::S_OK);
    EXPECT_EQ(automation_->SetInterval(5), com::S_OK);
    EXPECT_EQ(Getter()->RunMode(), kRunModeWalk);
    automation_->SetHistoryHash(com::Variant::Value(com::VarType::I4, 0x123456789aLL));
    EXPECT_EQ(Getter()->HistoryHash(), 0x123456789aLL);
}

TEST(PageQueue, NextItemFinishesOrStartsOneMoreRound) {
    analysis::KPathSet a, b;
    struct Round {
        int calls = 0;
    } round;
    KPageQueue queue;
    KPageQueueItem item;
    EXPECT_EQ(queue.NextItem(&item), kQueueEmpty);
    queue.items = {{0, 0, &a}, {0, 0, &b}};
    queue.repeat = 1;
    queue.roundUser = &round;
    queue.onRound = [](void* user, KPageQueueItem*) { ++static_cast<Round*>(user)->calls; };
    std::vector<const analysis::KPathSet*> seen;
    while (queue.NextItem(&item) == kQueueItem) seen.push_back(item.pathSet);
    EXPECT_EQ(seen, (std::vector<const analysis::KPathSet*>{&a, &b, &a, &b}));
    EXPECT_EQ(round.calls, 1);
    EXPECT_EQ(queue.state, kQueueStateFinished);
    EXPECT_EQ(queue.NextItem(&item), kQueueFinished);
}

}  // namespace
