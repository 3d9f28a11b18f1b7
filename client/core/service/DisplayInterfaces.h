#pragma once
// What the service communication shows goes through these interfaces; the windows of the
// client implement them, and a client core without windows leaves them null (nothing is
// shown). Every call is made on the user-interface thread, except where a comment says
// otherwise, and never while the caller holds the session lock exclusively unless stated.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/core/service/KWatchRecord.h"

namespace lintara::client {

// The history dialog: refreshed after each stored batch when it shows its first page.
class IHistoryView {
public:
    virtual ~IHistoryView() = default;
    virtual void RefreshIfFirstPage() = 0;
};

// Why the history could not be opened or written, as the user is told: the file and the
// reason (SQLite's message).
struct HistoryFailure {
    std::string path;
    std::string reason;
};

// The history store of the logged-in account, as the dispatch writes it: one transaction per
// pushed packet. The session owns it (opened after its first successful login) and every user
// holds the session lock, shared, while using it. The product's implementation is
// watches::AccountHistory, which the history window reaches through the same session.
class IHistoryWriter {
public:
    virtual ~IHistoryWriter() = default;
    // Starts the packet's transaction with the file's write lock taken, so what SavedLastId
    // reads holds until the commit, whoever else writes the file (a login by hand into the
    // same account opens it a second time).
    virtual bool Begin() = 0;
    // The newest pushed-message id whose messages the history holds (SaveLastId), read inside
    // the open transaction into *id (none while it holds none); false when it cannot be read.
    virtual bool SavedLastId(std::optional<uint64_t>* id) = 0;
    // title, link and content UTF-8; date "%Y-%m-%d %H:%M:%S" local time.
    virtual bool Insert(const std::string& title, const std::string& link, const std::string& date,
                        const std::string& content, uint64_t watchId) = 0;
    virtual bool Commit() = 0;
    // Drops what the open transaction inserted (a failed insert must not half-store a packet).
    virtual void Rollback() = 0;
    // Records, inside the open transaction, the newest pushed-message id whose messages the
    // history then holds: committed together with them, it survives a client that ends before
    // its settings file is written. It never moves back: a smaller id leaves it as it is.
    virtual bool SaveLastId(uint64_t id) = 0;
    // The file and the reason of the last call that failed.
    virtual HistoryFailure LastFailure() const = 0;
};

// A pop-up as the dispatch asks for it: what arrived, not how it reads. The pop-up words it
// with the texts and element ids of its page (client/ui/watches/PopupTexts.h). Text is UTF-8.
struct PopupRequest {
    enum class Form {
        kLinks,    // new links of one watch: a head naming the watch, then the links
        kContent,  // a system message: the first item's title and content
        kSummary,  // the offline batches: a head with the totals, then a line per watch
    };
    struct Item {
        std::string title, url, content;
    };
    struct WatchCount {
        std::string address, name;
        int count = 0;
    };

    Form form = Form::kLinks;
    std::string kind;                      // the packet's kind word, as the log names it ("新消息")
    uint64_t watchId = 0;                  // the packet's watch (0 for a summary)
    std::optional<std::string> watchName;  // kLinks: the watch's name when this session knows it
    std::vector<Item> items;               // kLinks, kContent: the items shown, in order
    std::vector<WatchCount> watches;       // kSummary: the watches with their counts, in id order
    int total = 0;                         // kSummary: every item of the batches
    int stayMs = 30000;
};

// The notification pop-up.
class IPopupView {
public:
    virtual ~IPopupView() = default;
    virtual void Show(const PopupRequest& request) = 0;
};

// The notification sound, played without waiting.
class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    virtual void PlayNotification() = 0;
};

// The chat window of a watch: opened without showing it when needed, the line appended and the
// window flashed when it is not the active one. Returns whether the window is visible.
class IChatView {
public:
    virtual ~IChatView() = default;
    virtual bool DeliverLine(uint64_t watchId, const std::u16string& nickName,
                             const std::u16string& message) = 0;
};

// The watch list page. Calls may come from the session thread (the login answer, under the
// exclusive session lock) and the runner thread: implementations post to their window.
class IWatchListView {
public:
    virtual ~IWatchListView() = default;
    virtual void Clear() = 0;
    // A registered watch that the page does not show yet gets a row in state 3.
    virtual void AddRegistered(const KWatchRecord& record) = 0;
    // The row of a new watch became registered under the id the service returned. False when
    // the row went meanwhile (the user deleted it): the watch is not wanted any more.
    virtual bool SetRegistered(WatchListItem item, uint64_t pathId, int onlineUsers) = 0;
    virtual void RemoveItem(WatchListItem item) = 0;
    // Flags or figures of the watch changed: redraw its row ("禁用", "已删除").
    virtual void RefreshRow(uint64_t pathId) = 0;
    // Delete and SMS buttons follow the logged-in state.
    virtual void SetLoggedIn(bool loggedIn) = 0;
    virtual void SuspendRedraw(bool suspend) = 0;
};

// The account page.
class IAccountView {
public:
    virtual ~IAccountView() = default;
    virtual void Refresh() = 0;
};

// The tray's pending-notification queue and blinking.
class ITrayBlinker {
public:
    virtual ~ITrayBlinker() = default;
    virtual void AddPending(int kind, uint64_t watchId) = 0;
};

// The set of views a client core reports to; any of them may be null.
struct ClientDisplay {
    IHistoryView* history = nullptr;
    IPopupView* popup = nullptr;
    ISoundPlayer* sound = nullptr;
    IChatView* chat = nullptr;
    IWatchListView* watchList = nullptr;
    IAccountView* account = nullptr;
    ITrayBlinker* tray = nullptr;
};

}  // namespace lintara::client
