/*
 * StartService runs a KServer on the given loopback host with a port the server picks. Its first
 * call creates the TempHome that points the program at that host and port. StartClient then builds
 * a ClientCore from Environment(), whose callbacks write into the fixture's recorder fields. A
 * test therefore starts the service before the client and sets fields such as pushWaitSeconds_,
 * realHistory_ or failingWrites_ before StartClient. It reads results through the config, history
 * and registry helpers, and TearDown destroys the client before the proxy and the service.
 */
#pragma once
// The session suites' fixture: one stand-in service on a loopback address of the test's own
// (the push port is fixed), a program home pointing at it, recorders of what the client shows,
// and the client core with timings short enough for a test.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "client/core/account/ConfigKeys.h"
#include "client/core/account/KIniFile.h"
#include "client/core/service/ClientCore.h"
#include "client/core/watches/AccountHistory.h"
#include "common/cipher/PipeCipher.h"
#include "common/text/Utf.h"
#include "kserver/KServer.h"
#include "client/core/service/PathRegistration.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"
#include "tests/support/ClientDoubles.h"
#include "tests/support/FailingHistory.h"
#include "tests/support/PushProxy.h"

namespace lintara::client::test {
using namespace std::chrono_literals;


// Reads the whole file in binary mode, so CRLF line ends come back unchanged.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::u16string U16(const char* utf8) { return text::Utf8ToUtf16(utf8); }

// Rows of an account's history file: title, link and watch.
inline std::vector<std::string> HistoryRows(const std::string& userId) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open_v2(("data/users/" + userId + "/history.dat").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT title, link, idFrom FROM history ORDER BY id", -1, &st, nullptr);
        auto text = [&](int column) {
            const unsigned char* v = sqlite3_column_text(st, column);  // NULL: a message without link
            return v ? std::string(reinterpret_cast<const char*>(v)) : std::string();
        };
        // If prepare fails, for instance when the table does not exist, st stays null and no row
        // is read; sqlite3_finalize accepts a null statement.
        while (st && sqlite3_step(st) == SQLITE_ROW)
            rows.push_back(text(0) + "|" + text(1) + "|" + std::to_string(sqlite3_column_int64(st, 2)));
        sqlite3_finalize(st);
    }
    // Closed outside the if, so a handle returned by a failed open is released too; closing a null
    // handle does nothing.
    sqlite3_close(db);
    return rows;
}

// One stand-in service, a program home pointing at it, recorders, and the client core.
class ServiceSession : public ::testing::Test {
protected:
    void StartService(const std::string& host, int holdSeconds = 30) {
        kserver::KServerOptions o;
        o.host = host;
        // Port 0 lets the service pick a free port, which is read back through Port().
        o.port = 0;
        o.holdSeconds = holdSeconds;
        StartService(o);
    }
    void StartService(const kserver::KServerOptions& o) {
        server_ = std::make_unique<kserver::KServer>(o);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        // The home is made only on the first start, so a later start in the same test keeps the
        // program pointed at the first address.
        if (!home_) home_ = std::make_unique<TempHome>(o.host + ":" + std::to_string(server_->Port()));
    }
    // The service with its push server on a port of its own, behind a proxy on the push port
    // that the client talks to.
    void StartServiceBehindProxy(const std::string& host, int holdSeconds) {
        kserver::KServerOptions o;
        o.host = host;
        o.port = 0;
        o.pushPort = 0;
        o.holdSeconds = holdSeconds;
        StartService(o);
        // The proxy listens on the fixed protocol::kPushPort of the same host and forwards to the
        // push port the service picked.
        proxy_ = std::make_unique<lintara::testing::PushProxy>(host, protocol::kPushPort, host, server_->PushPort());
        ASSERT_TRUE(proxy_->Listening());
    }

    void SetUp() override {
        boxes_ = std::make_shared<ui::MessageBoxRecorder>();
        // Installed before any code under test can show a box, so every box lands in boxes_.
        ui::SetMessageBoxPresenter(boxes_);
        history_ = std::make_shared<std::vector<StoredItem>>();
    }

    void TearDown() override {
        // The client goes first, so it stops using the proxy and the service before they close;
        // the presenter is reset last, so later tests do not write into this recorder.
        core_.reset();
        proxy_.reset();
        server_.reset();
        ui::SetMessageBoxPresenter(nullptr);
    }

    SessionEnvironment Environment() {
        SessionEnvironment env;
        env.display = display_.Display();
        // Each session's history is the per-account store when realHistory_ is set, otherwise a
        // recorder appending to history_. When failingWrites_ is set, the result is wrapped so the
        // chosen writes fail. A null history is returned as it is.
        env.openHistory = [this](KLogin& session, HistoryFailure* failure) -> std::unique_ptr<IHistoryWriter> {
            std::unique_ptr<IHistoryWriter> history;
            if (realHistory_)
                history = watches::AccountHistory::Open(session, failure);
            else
                history = std::make_unique<HistoryRecorder>(history_);
            if (history && failingWrites_) history = std::make_unique<FailingHistory>(std::move(history), failingWrites_);
            return history;
        };
        env.storedLastId = watches::StoredLastIdOf;
        // The exit, known-user, forget and shortcut callbacks only record what was asked for.
        env.startExit = [this] { exitRequested_ = true; };
        env.knownUsers = [this](const std::vector<std::string>& ids) { knownUsers_.push_back(ids); };
        env.forgetKnownUser = [this](const std::string& id) { forgotten_.push_back(id); };
        env.removeShortcutFiles = [this] { ++shortcutCleanups_; };
        // Retry and reconnect waits of 100–200 ms let several attempts happen within the few
        // seconds a test waits.
        env.timings.registerRetry = 200ms;
        env.timings.loginRetry = 200ms;
        env.timings.reconnect = 200ms;
        env.timings.refusedLogin = 200ms;
        env.timings.subscribeFailure = 100ms;
        // Read when Environment() runs, so a test must change pushWaitSeconds_ before StartClient.
        env.timings.pushWaitSeconds = pushWaitSeconds_;
        return env;
    }

    void StartClient() {
        core_ = std::make_unique<ClientCore>(Environment());
        core_->Start();
    }

    // Logged in and joined to the push channel.
    bool WaitJoined(std::chrono::milliseconds timeout = 10s) {
        return WaitUntil([&] {
            // The shared registry lock keeps the main session from being replaced while its state
            // is read.
            SharedSessionLock lock(core_->Registry().Lock());
            KLogin* main = core_->Registry().Main();
            return main && main->State() == kStateJoined;
        }, timeout);
    }

    std::string UserId() { return core_->Registry().Current().userId; }

    std::string AppValue(const char* key) {
        account::KIniFile f;
        f.Load("data/Wardex.cfg");
        // Gives <absent> for a missing key, so a test can tell it apart from a key set to an empty
        // value.
        return f.GetValue(account::kAppSection, key).value_or("<absent>");
    }

    std::string UserValue(const std::string& id, const char* key) {
        account::KIniFile f;
        f.Load("data/users/" + id + "/user.cfg");
        return f.GetValue(account::kAccountSection, key).value_or("<absent>");
    }

    // A watch packet as the pipe intake hands it over: enciphered path and addition packets.
    std::unique_ptr<KPathJob> WatchJob(const std::string& name, WatchListItem item,
                                       const std::string& path = "BODY/DIV/UL/LI/A") {
        // Each job gets a new cipher state; path0 and addition0 are enciphered as the pipe intake
        // delivers them, while the other fields stay plain.
        cipher::CipherState cipher = cipher::MakeCipherState();
        auto job = std::make_unique<KPathJob>();
        job->packet.AddBytes("path0", cipher::EncipherPacket(
            cipher, "IndexURL:http://127.0.0.1/list.html;iMethod:1;PathContent:" + path + ";"));
        job->packet.AddBytes("addition0", cipher::EncipherPacket(cipher, "Title0:one;"));
        job->packet.AddBytes("Name0", name);
        job->packet.AddBytes("DisplayURL0", "http://127.0.0.1/list.html");
        job->packet.AddBytes("IndexURL0", "http://127.0.0.1/list.html");
        // The record carries the name and list item alongside the packet.
        job->record.name = name;
        job->record.listItem = item;
        return job;
    }

    int pushWaitSeconds_ = 240;
    // While false, AccountHistory::Open is not called and histories go to history_.
    bool realHistory_ = false;
    // When set, the histories the sessions open fail the writes it says.
    std::shared_ptr<FailingHistory::Control> failingWrites_;
    std::unique_ptr<kserver::KServer> server_;
    std::unique_ptr<lintara::testing::PushProxy> proxy_;
    std::unique_ptr<TempHome> home_;
    LogCapture log_;
    DisplayRecorder display_;
    std::shared_ptr<std::vector<StoredItem>> history_;
    std::shared_ptr<ui::MessageBoxRecorder> boxes_;
    std::atomic<bool> exitRequested_{false};
    std::vector<std::vector<std::string>> knownUsers_;
    std::vector<std::string> forgotten_;
    std::atomic<int> shortcutCleanups_{0};
    std::unique_ptr<ClientCore> core_;
};

}  // namespace lintara::client::test
