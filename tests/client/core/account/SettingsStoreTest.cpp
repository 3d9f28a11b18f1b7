#include "client/core/account/SettingsStore.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <map>
#include <thread>

#include "client/core/account/DataFolders.h"
#include "tests/support/TempFolder.h"

namespace lintara::account {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// The main session as SaveSettings sees it: a document, present or not.
class FakeMainSession : public MainSessionSettingsTarget {
public:
    explicit FakeMainSession(SettingsStore* store = nullptr) : store_(store) {}
    bool WithMainSessionAccount(const std::function<void(KIniFile&)>& apply) override {
        ++calls;
        if (!present) return false;
        // A session may call back into the store while it holds the session lock.
        if (store_) (void)store_->Current();
        apply(account);
        return true;
    }
    KIniFile account;
    bool present = true;
    std::atomic<int> calls = 0;  // several threads may save at once

private:
    SettingsStore* store_;
};

TEST(SettingsStore, FirstStartGivesDefaults) {
    TempFolder home;
    SettingsStore store;
    store.LoadAppSettings();
    EXPECT_EQ(store.ApplyProxy(), ProxyChoice::Direct());
    EnsureDataFolders();
    const KSettings s = store.Current();
    EXPECT_EQ(s.proxyType, 0);
    EXPECT_EQ(s.proxyHost, std::nullopt);
    EXPECT_EQ(s.proxyPort, 0);
    EXPECT_EQ(s.autoUpgrade, 0);
    EXPECT_EQ(s.popupWait, 30);
    EXPECT_TRUE(s.filterWords.empty());
    // ApplyProxy saved the (empty) document before the folders existed; that save failed
    // quietly and EnsureDataFolders then made the empty file.
    EXPECT_EQ(ReadFile("data/Wardex.cfg"), "");
}

TEST(SettingsStore, LoadsMachineWideValues) {
    TempFolder home;
    EnsureDataFolders();
    WriteFile("data/Wardex.cfg",
              "[Wardex]\r\nCurUserId=77\r\nProxyType=2\r\nProxy=p.example\r\nPort=3128\r\n"
              "AutoUpdate=1\r\n");
    SettingsStore store;
    store.UpdateCurrent([](KSettings& s) { s.autoUpgrade = 5; });
    store.LoadAppSettings();
    KSettings s = store.Current();
    EXPECT_EQ(s.proxyType, 2);
    EXPECT_EQ(s.proxyHost, "p.example");
    EXPECT_EQ(s.proxyPort, 3128);
    EXPECT_EQ(s.autoUpgrade, 1);
    EXPECT_FALSE(s.ProxyDiffers(store.LastSaved()));
    EXPECT_EQ(store.GetAppValue("curuserid"), "77");

    // "AutoUpdate" changes the record only when present; absent numbers give 0.
    WriteFile("data/Wardex.cfg", "[Wardex]\r\nProxy=\r\n");
    SettingsStore second;
    second.UpdateCurrent([](KSettings& s) { s.autoUpgrade = 1; s.proxyPort = 9; });
    second.LoadAppSettings();
    EXPECT_EQ(second.Current().autoUpgrade, 1);
    EXPECT_EQ(second.Current().proxyPort, 0);
    EXPECT_EQ(second.Current().proxyHost, std::nullopt);
}

TEST(SettingsStore, SaveWritesOnlyWhatChangedAndProxyKeysTogether) {
    TempFolder home;
    EnsureDataFolders();
    WriteFile("data/Wardex.cfg", "[Wardex]\r\nCurUserId=5\r\nProxyType=2\r\nProxy=h\r\nPort=1\r\n");
    SettingsStore store;
    store.LoadAppSettings();

    // Nothing changed: the file is saved as it was.
    store.SaveSettings();
    EXPECT_EQ(ReadFile("data/Wardex.cfg"),
              "[Wardex]\r\nCurUserId=5\r\nProxyType=2\r\nProxy=h\r\nPort=1\r\n");

    // Only the port changes in memory, and the file on disk has meanwhile lost the other
    // proxy keys: all three are written again.
    store.SetAppValue("ProxyType", std::nullopt);
    store.SetAppValue("Proxy", std::nullopt);
    store.UpdateCurrent([](KSettings& s) { s.proxyPort = 8080; });
    store.SaveSettings();
    EXPECT_EQ(ReadFile("data/Wardex.cfg"),
              "[Wardex]\r\nCurUserId=5\r\nProxyType=2\r\nProxy=h\r\nPort=8080\r\n");

    store.UpdateCurrent([](KSettings& s) { s.autoUpgrade = 1; s.proxyHost = std::nullopt; s.proxyType = 0; });
    store.SaveSettings();
    EXPECT_EQ(ReadFile("data/Wardex.cfg"),
              "[Wardex]\r\nCurUserId=5\r\nProxyType=0\r\nProxy=\r\nPort=8080\r\nAutoUpdate=1\r\n");
    EXPECT_FALSE(store.Current().ProxyDiffers(store.LastSaved()));
    EXPECT_EQ(store.LastSaved().autoUpgrade, 1);
}

TEST(SettingsStore, EmptyAndAbsentHostAreTheSame) {
    KSettings a, b;
    a.proxyHost = "";
    EXPECT_FALSE(a.ProxyDiffers(b));
    b.proxyHost = "x";
    EXPECT_TRUE(a.ProxyDiffers(b));
    a.filterText = u"";
    EXPECT_FALSE(a.AccountFieldsDiffer(KSettings{}));
}

TEST(SettingsStore, ChangedAccountKeysReachTheMainSession) {
    TempFolder home;
    EnsureDataFolders();
    SettingsStore store;
    auto session = std::make_shared<FakeMainSession>(&store);
    session->account.Load("user.cfg");
    session->account.SetValue("UserInfo", "id", "9");
    store.SetMainSessionTarget(session);

    store.SaveSettings();  // nothing differs: the session is not asked
    EXPECT_EQ(session->calls, 0);

    store.UpdateCurrent([](KSettings& s) {
        s.disablePopup = 1;
        s.popupWait = 45;
        s.SetFilterText(u"体育 news");
    });
    store.SaveSettings();
    EXPECT_EQ(session->calls, 1);
    EXPECT_EQ(session->account.Text(),
              "[UserInfo]\r\nid=9\r\nDisablePopup=1\r\nPoputWait=45\r\n"
              "ContainedText=\xE4\xBD\x93\xE8\x82\xB2 news\r\n");
    EXPECT_FALSE(store.Current().AccountFieldsDiffer(store.LastSaved()));

    // Clearing the filter writes it empty; with no main session nothing is written and the
    // record still counts as saved.
    store.UpdateCurrent([](KSettings& s) { s.SetFilterText(u""); s.disableChat = 1; });
    session->present = false;
    store.SaveSettings();
    EXPECT_EQ(session->calls, 2);
    EXPECT_EQ(session->account.GetValue("UserInfo", "DisableChat"), std::nullopt);
    EXPECT_FALSE(store.Current().AccountFieldsDiffer(store.LastSaved()));

    store.SetMainSessionTarget(nullptr);
    store.UpdateCurrent([](KSettings& s) { s.disableMsgSound = 1; });
    store.SaveSettings();  // no target at all: fine
    EXPECT_EQ(session->calls, 2);
}

TEST(SettingsStore, ReadsAccountSettingsAtLogin) {
    TempFolder home;
    struct Case {
        std::string file;
        int popupWait;
        int disableChat;
        FilterWords words;
    };
    const Case cases[] = {
        {"[UserInfo]\r\n", 30, 0, {}},
        {"[UserInfo]\r\nPoputWait=5\r\n", 30, 0, {}},
        {"[UserInfo]\r\nPoputWait=10\r\n", 10, 0, {}},
        // Longer than a timer counts in milliseconds: the longest stay.
        {"[UserInfo]\r\nPoputWait=200000000\r\n", 2000000, 0, {}},
        {"[UserInfo]\r\nPoputWait=99999999999\r\n", 2000000, 0, {}},
        {"[UserInfo]\r\nPoputWait=2000000\r\n", 2000000, 0, {}},
        {"[UserInfo]\r\nPoputWait=\r\nDisableChat=\r\n", 30, 0, {}},
        {"[UserInfo]\r\nPoputWait=60\r\nDisableChat=1\r\n", 60, 1, {}},
        {"[UserInfo]\r\nContainedText=   \r\n", 30, 0, {}},
        {"[UserInfo]\r\nContainedText=foo  bar\r\n", 30, 0, {u"foo", u"bar"}},
        {"[UserInfo]\r\nContainedText=\xE4\xBD\x93\xE8\x82\xB2\r\n", 30, 0, {u"体育"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WriteFile("user.cfg", c.file);
        KIniFile account;
        ASSERT_TRUE(account.Load("user.cfg"));
        SettingsStore store;
        // What the previous account left must not leak into this one.
        store.UpdateCurrent([](KSettings& s) {
            s.disableChat = 1;
            s.disablePopup = 1;
            s.SetFilterText(u"old");
        });
        store.LoadAccountSettings(account);
        for (const KSettings& s : {store.Current(), store.LastSaved()}) {
            EXPECT_EQ(s.popupWait, c.popupWait);
            EXPECT_EQ(s.disableChat, c.disableChat);
            EXPECT_EQ(s.disablePopup, 0);
            EXPECT_EQ(s.filterWords, c.words);
        }
        EXPECT_FALSE(store.Current().AccountFieldsDiffer(store.LastSaved()));
    }
}

TEST(SettingsStore, LastIdOnlyMovesForward) {
    TempFolder home;
    struct Step {
        uint64_t id;
        bool stored;
        uint64_t after;
    };
    KIniFile account;
    account.SetValue("UserInfo", "lastId", "not a number");  // counts as none
    const Step steps[] = {
        {500, true, 500},
        {499, false, 500},
        {500, false, 500},
        {18446744073709551615ull, true, 18446744073709551615ull},
        {1, false, 18446744073709551615ull},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.id);
        EXPECT_EQ(StoreLastId(account, s.id), s.stored);
        EXPECT_EQ(StoredLastId(account), s.after);
    }
    EXPECT_EQ(account.GetValue("UserInfo", "lastId"), "18446744073709551615");
}

TEST(SettingsStore, ApplyProxyHandsTheChoiceToTheHttpClient) {
    TempFolder home;
    EnsureDataFolders();
    struct Case {
        int type;
        std::optional<std::string> host;
        int port;
        ProxyChoice proxy;
    };
    const Case cases[] = {
        {0, "h", 1, ProxyChoice::Direct()},
        {1, "h", 1, ProxyChoice::Desktop()},
        {2, "h", 1, ProxyChoice::Fixed({"h", 1})},
        {2, std::nullopt, 1, ProxyChoice::Direct()},
        {7, "h", 1, ProxyChoice::Direct()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SettingsStore store;
        store.UpdateCurrent([&](KSettings& s) {
            s.proxyType = c.type;
            s.proxyHost = c.host;
            s.proxyPort = c.port;
        });
        SetProxyChoice(ProxyChoice::Fixed({"stale", 1}));
        EXPECT_EQ(store.ApplyProxy(), c.proxy);
        EXPECT_EQ(CurrentProxyChoice(), c.proxy);
        // ApplyProxy saved first.
        EXPECT_NE(ReadFile("data/Wardex.cfg").find("ProxyType=" + std::to_string(c.type)),
                  std::string::npos);
    }
}

TEST(SettingsStore, ProcessWideStoreWorksOnTheWorkingFolder) {
    TempFolder home;
    EnsureDataFolders();
    WriteFile("data/Wardex.cfg", "[Wardex]\r\nProxyType=2\r\nProxy=pw\r\nPort=81\r\n");
    LoadAppSettings();
    EXPECT_EQ(ApplyProxy(), ProxyChoice::Fixed({"pw", 81}));
    AppSettings().SetAppValue("CurUserId", "12");
    SaveSettings();
    EXPECT_EQ(ReadFile("data/Wardex.cfg"),
              "[Wardex]\r\nProxyType=2\r\nProxy=pw\r\nPort=81\r\nCurUserId=12\r\n");
}

TEST(SettingsStore, ConcurrentUseStaysConsistent) {
    TempFolder home;
    EnsureDataFolders();
    SettingsStore store;
    auto session = std::make_shared<FakeMainSession>(&store);
    store.SetMainSessionTarget(session);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 50; ++i) {
                store.UpdateCurrent([&](KSettings& s) { s.popupWait = 10 + t * 100 + i; });
                store.SetAppValue("CurUserId", std::to_string(t));
                store.SaveSettings();
                (void)store.GetAppValue("CurUserId");
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(store.Current().AccountFieldsDiffer(store.LastSaved()));
    KIniFile saved;
    ASSERT_TRUE(saved.Load("data/Wardex.cfg"));
    EXPECT_EQ(saved.GetValue("Wardex", "CurUserId"), store.GetAppValue("CurUserId"));
}

}  // namespace
}  // namespace lintara::account
