#pragma once
// The watch list as the session, the runners and the pipe intake see it: the product's
// IWatchListView. Calls come from any thread (the session thread under the exclusive session
// lock, the runner thread, the pipe thread, the UI thread under the shared lock); each one
// changes the row table at once, so a runner queued next already sees the change, and carries
// the visible part to the page's thread by a posted message. Posts keep their order, and a
// page that is gone (or not made yet) simply receives nothing.
//
// The view outlives the page: the client core owns it from start to exit.

#include <functional>
#include <memory>
#include <mutex>

#include "client/core/service/DisplayInterfaces.h"
#include "client/core/service/KLogin.h"
#include "client/core/service/WatchRowTable.h"
#include "platform/messages/Messages.h"

namespace lintara::client {
class KLoginRegistry;
}

namespace lintara::watches {

class CDlgMyF;

// The payload of kMsgWatchListCall: what the page does on its own thread.
using WatchListCall = ui::ValuePayload<std::function<void(CDlgMyF&)>>;

class WatchListView : public client::IWatchListView {
public:
    WatchListView();
    ~WatchListView() override;

    // The registry whose sessions the list shows (to send again the new watches a replaced
    // session dropped). Set once, before the sessions start.
    void SetRegistry(client::KLoginRegistry* registry) { registry_ = registry; }
    client::KLoginRegistry* Registry() const { return registry_; }
    const std::shared_ptr<client::WatchRowTable>& Rows() const { return rows_; }

    // The page that shows the rows; an empty handle detaches it.
    void AttachPage(ui::TargetHandle page);
    // Called after watches may have left the main session (a row removed, the list emptied for
    // another account, a session that logged in and took over), from whichever thread made the
    // change: windows that belong to a watch (its chat) look whether it is still there.
    void SetWatchesMayHaveGone(std::function<void()> hook) { watchesMayHaveGone_ = std::move(hook); }

    // A new watch from the extension: a row at the top in state 0. Returns the row's key,
    // which travels with the job (record.listItem) to SetRegistered or RemoveItem.
    client::WatchListItem AddNew(const client::KWatchRecord& record);
    // The registration job of that row, kept by the row and queued to the runner thread (false
    // when the runner has stopped).
    bool QueueRegistration(std::unique_ptr<client::KPathJob> job);
    // The row of a registered watch goes (the removal dialog's success).
    void RemoveWatch(uint64_t pathId);

    // client::IWatchListView
    void Clear() override;
    void AddRegistered(const client::KWatchRecord& record) override;
    bool SetRegistered(client::WatchListItem item, uint64_t pathId, int onlineUsers) override;
    void RemoveItem(client::WatchListItem item) override;
    void RefreshRow(uint64_t pathId) override;
    void SetLoggedIn(bool loggedIn) override;
    void SuspendRedraw(bool suspend) override;

private:
    void Post(std::function<void(CDlgMyF&)> call);

    client::KLoginRegistry* registry_ = nullptr;
    std::function<void()> watchesMayHaveGone_;  // set once, before the sessions start
    std::shared_ptr<client::WatchRowTable> rows_;
    mutable std::mutex mutex_;  // guards page_
    ui::TargetHandle page_;
};

// The product's watch list (set by the client core at start, cleared at exit), for windows that
// change watches without knowing the core: the removal dialog opened by the account page.
void SetProcessWatchList(WatchListView* view);
WatchListView* ProcessWatchList();

}  // namespace lintara::watches
