#include "client/ui/watches/WatchListView.h"

#include <atomic>

#include "client/core/service/Diagnostics.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/KRunner.h"
#include "client/core/service/PathRegistration.h"
#include "client/core/service/WatchOperations.h"
#include "client/ui/watches/CDlgMyF.h"
#include "client/ui/watches/WatchListTexts.h"
#include "common/text/Utf.h"

namespace lintara::watches {
namespace {
std::atomic<WatchListView*> g_processList{nullptr};
}

void SetProcessWatchList(WatchListView* view) { g_processList = view; }
WatchListView* ProcessWatchList() { return g_processList; }

WatchListView::WatchListView() : rows_(std::make_shared<client::WatchRowTable>()) {}

WatchListView::~WatchListView() {
    WatchListView* self = this;
    g_processList.compare_exchange_strong(self, nullptr);
}

void WatchListView::AttachPage(ui::TargetHandle page) {
    std::lock_guard lock(mutex_);
    page_ = std::move(page);
}

void WatchListView::Post(std::function<void(CDlgMyF&)> call) {
    ui::TargetHandle page;
    {
        std::lock_guard lock(mutex_);
        page = page_;
    }
    page.Post(kMsgWatchListCall, 0, 0, std::make_unique<WatchListCall>(std::move(call)));
}

client::WatchListItem WatchListView::AddNew(const client::KWatchRecord& record) {
    const client::WatchListItem key = rows_->AddNew();
    CDlgMyF::RowTexts row{text::Utf8ToUtf16(record.name), text::Utf8ToUtf16(record.address), record.flags};
    Post([key, row](CDlgMyF& page) { page.InsertRow(key, row); });
    return key;
}

bool WatchListView::QueueRegistration(std::unique_ptr<client::KPathJob> job) {
    if (!registry_) return false;
    rows_->KeepJob(job->record.listItem, *job);
    return client::QueueRunner(std::make_unique<client::KPathPoster>(*registry_, std::move(job), rows_));
}

void WatchListView::RemoveWatch(uint64_t pathId) {
    if (auto key = rows_->KeyOf(pathId)) RemoveItem(*key);
}

void WatchListView::Clear() {
    // Watches still on their way keep their rows: they belong to no account yet, and the
    // session that takes over sends them (SetLoggedIn).
    std::vector<client::WatchListItem> keys = rows_->RemoveRegistered();
    Post([keys](CDlgMyF& page) { page.RemoveRows(keys); });
    if (watchesMayHaveGone_) watchesMayHaveGone_();
}

void WatchListView::AddRegistered(const client::KWatchRecord& record) {
    if (rows_->KeyOf(record.pathId)) {
        RefreshRow(record.pathId);
        return;
    }
    const client::WatchListItem key = rows_->AddRegistered(record.pathId);
    CDlgMyF::RowTexts row{text::Utf8ToUtf16(record.name), text::Utf8ToUtf16(record.address), record.flags};
    Post([key, row](CDlgMyF& page) { page.InsertRow(key, row); });
}

bool WatchListView::SetRegistered(client::WatchListItem item, uint64_t pathId, int onlineUsers) {
    (void)onlineUsers;  // the session's record holds it; the tooltip reads it there
    // A row deleted while the service registered its watch stays deleted: the registration
    // takes the watch off the service again.
    if (!rows_->SetRegistered(item, pathId)) return false;
    Post([pathId](CDlgMyF& page) { page.RefreshRows({pathId}); });
    return true;
}

void WatchListView::RemoveItem(client::WatchListItem item) {
    rows_->Remove(item);
    Post([item](CDlgMyF& page) { page.RemoveRows({item}); });
    if (watchesMayHaveGone_) watchesMayHaveGone_();
}

void WatchListView::RefreshRow(uint64_t pathId) {
    Post([pathId](CDlgMyF& page) { page.RefreshRows({pathId}); });
}

void WatchListView::SetLoggedIn(bool loggedIn) {
    Post([loggedIn](CDlgMyF& page) { page.SetLoggedInState(loggedIn); });
    // A session that logged in may have replaced one with other watches (log off, a login by hand).
    if (loggedIn && watchesMayHaveGone_) watchesMayHaveGone_();
    if (!loggedIn || !registry_) return;
    // New watches whose registration went to a session that has ended since (a login by hand
    // replaced it, or none existed yet) are sent again through the session that logged in.
    std::shared_ptr<client::KLogin> main = registry_->MainSession();
    if (!main) return;
    for (client::KPathJob& job : rows_->TakeOrphans(main->Serial())) {
        client::Diag("watch list: sending again a watch a replaced session dropped\n");
        QueueRegistration(std::make_unique<client::KPathJob>(std::move(job)));
    }
}

void WatchListView::SuspendRedraw(bool suspend) {
    Post([suspend](CDlgMyF& page) { page.SuspendListRedraw(suspend); });
}

}  // namespace lintara::watches
