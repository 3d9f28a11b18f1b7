#pragma once
// Shared pieces of the client tests: a temporary program home, recording doubles of
// the display interfaces, a log capture, and a raw loopback listener for transport tests.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/core/service/DisplayInterfaces.h"
#include "platform/messages/MessageIds.h"
#include "platform/messages/Messages.h"
#include "client/ui/watches/PopupTexts.h"

namespace lintara::client::test {

// Polls pred every 20 ms until it holds or the time runs out.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// A fresh program home made the working folder for the test's life; fc.txt points at host:port.
class TempHome {
public:
    explicit TempHome(const std::string& serviceHostPort = {});
    ~TempHome();
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// Collects the log lines (UTF-8, without the time stamp).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& text) const;
    int Count(const std::string& text) const;
    bool WaitFor(const std::string& text, std::chrono::milliseconds timeout, int times = 1) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct StoredItem {
    std::string title, link, date, content;
    uint64_t watchId;
};

// One recorder for every display interface.
class DisplayRecorder : public IHistoryView, public IPopupView, public ISoundPlayer, public IChatView,
                        public IWatchListView, public IAccountView, public ITrayBlinker {
public:
    ClientDisplay Display() { return {this, this, this, this, this, this, this}; }

    void RefreshIfFirstPage() override { ++historyRefreshes; }
    // The pop-up as the windows would word it, so its texts can be checked without one.
    void Show(const PopupRequest& r) override {
        std::lock_guard l(mutex);
        popups.push_back(watches::ComposePopup(r));
    }
    void PlayNotification() override { ++sounds; }
    bool DeliverLine(uint64_t watchId, const std::u16string& nick, const std::u16string& msg) override {
        std::lock_guard l(mutex);
        chatLines.push_back({watchId, nick + u":" + msg});
        return chatVisible;
    }
    void Clear() override { ++listClears; }
    void AddRegistered(const KWatchRecord& r) override {
        std::lock_guard l(mutex);
        rowsAdded.push_back(r);
    }
    bool SetRegistered(WatchListItem item, uint64_t pathId, int) override {
        std::lock_guard l(mutex);
        registered[item] = pathId;
        return !rowDeleted;
    }
    void RemoveItem(WatchListItem item) override {
        std::lock_guard l(mutex);
        removed.push_back(item);
    }
    void RefreshRow(uint64_t pathId) override {
        std::lock_guard l(mutex);
        refreshedRows.push_back(pathId);
    }
    void SetLoggedIn(bool in) override { loggedIn = in; }
    void SuspendRedraw(bool) override {}
    void Refresh() override { ++accountRefreshes; }
    void AddPending(int kind, uint64_t watchId) override {
        std::lock_guard l(mutex);
        pending.push_back({kind, watchId});
    }

    std::mutex mutex;
    std::atomic<int> historyRefreshes{0}, sounds{0}, listClears{0}, accountRefreshes{0};
    std::atomic<bool> loggedIn{false};
    bool chatVisible = false;
    bool rowDeleted = false;  // SetRegistered finds the row gone
    std::vector<watches::PopupPage> popups;
    std::vector<std::pair<uint64_t, std::u16string>> chatLines;
    std::vector<KWatchRecord> rowsAdded;
    std::map<WatchListItem, uint64_t> registered;
    std::vector<WatchListItem> removed;
    std::vector<uint64_t> refreshedRows;
    std::vector<std::pair<int, uint64_t>> pending;
};

// The 1225 messages (operation or session kind, result) a window received, from any thread.
struct Received {
    std::mutex mutex;
    std::vector<std::pair<int64_t, int64_t>> done;
    void Add(const ui::PostedMessage& m) {
        std::lock_guard l(mutex);
        if (m.id == ui::kMsgOperationDone) done.push_back({m.wParam, m.lParam});
    }
    bool Has(int64_t kind, int64_t result) {
        std::lock_guard l(mutex);
        for (auto& d : done)
            if (d.first == kind && d.second == result) return true;
        return false;
    }
    size_t Size() {
        std::lock_guard l(mutex);
        return done.size();
    }
};

// The history store as the dispatch sees it, in memory: rows and the saved lastId are kept
// only when the transaction commits.
class HistoryRecorder : public IHistoryWriter {
public:
    explicit HistoryRecorder(std::shared_ptr<std::vector<StoredItem>> sink) : sink_(std::move(sink)) {}
    bool Begin() override {
        open_.clear();
        openLastId_ = savedLastId;
        return true;
    }
    bool SavedLastId(std::optional<uint64_t>* id) override {
        *id = savedLastId;
        return true;
    }
    bool Insert(const std::string& title, const std::string& link, const std::string& date,
                const std::string& content, uint64_t watchId) override;
    bool Commit() override;
    void Rollback() override;
    bool SaveLastId(uint64_t id) override {
        if (!openLastId_ || id > *openLastId_) openLastId_ = id;
        return !failInserts_;
    }
    HistoryFailure LastFailure() const override { return {"memory", failInserts_ ? "disk full" : ""}; }
    // The committed lastId.
    std::optional<uint64_t> savedLastId;
    // Inserts fail from now on (a full disk).
    void FailInserts(bool fail) { failInserts_ = fail; }

private:
    std::shared_ptr<std::vector<StoredItem>> sink_;
    std::vector<StoredItem> open_;  // the open transaction's rows
    std::optional<uint64_t> openLastId_;
    bool failInserts_ = false;
    static std::mutex mutex_;
    friend std::vector<StoredItem> Snapshot(const std::shared_ptr<std::vector<StoredItem>>& sink);
};
std::vector<StoredItem> Snapshot(const std::shared_ptr<std::vector<StoredItem>>& sink);

// A loopback listener that accepts connections and answers each request with `answer`
// (none: never answers). Records the raw requests it read.
class RawListener {
public:
    RawListener(const std::string& host, std::function<std::string(const std::string&)> answer);
    ~RawListener();
    int Port() const { return port_; }
    std::vector<std::string> Requests() const;

private:
    void Serve();
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::function<std::string(const std::string&)> answer_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> open_;
};

// "<table><tr><td>name(len)</td><td>value</td></tr>...</table>"
std::string ResponseTable(const std::vector<std::pair<std::string, std::string>>& fields);
std::string HttpOk(const std::string& body);

}  // namespace lintara::client::test
