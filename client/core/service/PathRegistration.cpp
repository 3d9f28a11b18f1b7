#include "client/core/service/PathRegistration.h"

#include "client/core/service/Diagnostics.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/service/ServiceRequest.h"
#include "client/core/service/WatchOperations.h"
#include "common/packets/KStrPackerParser.h"
#include "common/text/TextUtil.h"
#include "common/text/Utf.h"
#include "platform/messages/Reporter.h"

namespace lintara::client {
using text::Format;

RegisterWatchesResult RequestRegisterWatches(KLogin& session, std::string_view packet,
                                             std::vector<WatchAnswer>* answers) {
    using R = RegisterWatchesResult;
    if (packet.empty()) return R::kNoPacket;
    // The identity is copied under the lock; the exchange itself (up to the request's time
    // limit) runs without it, so a writer waiting for the lock never stalls every reader.
    KLogin::Credentials identity = session.CopyCredentials();
    ServiceRequest req;
    if (req.Begin(protocol::cmd::kRegisterWatches, [&] { return session.StopRequested(); }) != ServiceRequest::Begun::kOk)
        return R::kInitFailed;
    req.Add("id", identity.userId);
    req.Add("check", identity.check);
    std::string bytes(packet);
    req.Client().AddSameField("Data", bytes.c_str(), static_cast<int>(bytes.size()));
    auto sent = req.Send();
    if (sent == ServiceRequest::Sent::kPostFailed || sent == ServiceRequest::Sent::kCancelled) return R::kPostFailed;
    if (sent == ServiceRequest::Sent::kEmpty) return R::kNoAnswer;
    if (sent == ServiceRequest::Sent::kUnparsable) return R::kUnparsable;
    const KResponseParser& a = req.Answer();
    auto us = a.Field("ResultUS");
    if (!us) return R::kNoResultUS;
    if (text::AtoiPrefix(*us) != 0) return R::kResultUSRefused;
    auto result = a.Field("Result");
    if (!result) return R::kNoResult;
    if (text::AtoiPrefix(*result) != 0) return R::kResultRefused;
    auto data = a.Field("Data");
    if (!data) return R::kNoData;
    if (data->empty()) return R::kDelayed;
    KStrPackerParser p;
    if (p.Load(*data) != KStrPackerParser::kOk) return R::kBadData;
    answers->clear();
    for (int i = 0;; ++i) {
        std::string n = std::to_string(i);
        auto id = p.Field("id" + n), r = p.Field("Result" + n), uc = p.Field("uc" + n);
        if (!id || !r || !uc) break;
        answers->push_back({text::ParseUint64(*id).value_or(0), static_cast<int>(text::AtoiPrefix(*r)),
                            static_cast<int>(text::AtoiPrefix(*uc))});
    }
    return R::kOk;
}

namespace {

// The service registered a watch whose row the user deleted meanwhile ("删除成功" was said):
// it goes from the session and from the service again instead of coming back.
void TakeBackWithdrawnWatch(KLogin& session, uint64_t pathId) {
    {
        SharedSessionLock lock(session.Registry().Lock());
        std::lock_guard tables(session.WatchesMutex());
        session.Watches().Remove(pathId);
    }
    WatchOperationResult rc = DeleteWatchAtService(session, pathId);
    Diag("PostNewPathToPubServer: watch %llu registered after its row was deleted; deleting it: %s\n",
         static_cast<unsigned long long>(pathId), Describe(rc).c_str());
}

}  // namespace

WatchRefusal WatchExistsTexts(const std::string& name, const std::string* existingName) {
    // The status line is HTML; the names (a page may have supplied them) are text in it.
    if (existingName)
        return {Format(texts::kWatchExistsAs, name.c_str(), existingName->c_str()),
                Format(texts::kWatchExistsAs, text::HtmlEscape(name).c_str(), text::HtmlEscape(*existingName).c_str())};
    return {Format(texts::kWatchExistsText, name.c_str()), Format(texts::kWatchExistsText, text::HtmlEscape(name).c_str())};
}

PathResult PostNewPathToPubServer(KLogin& session, std::unique_ptr<KPathJob> job, bool fromQueue) {
    IWatchListView* list = session.Registry().Environment().display.watchList;
    PathResult result = PathResult::kRegistered;
    bool remove = false;
    // Its row was deleted while it waited: nothing to tell the service.
    if (job->Withdrawn()) return PathResult::kWithdrawn;
    if (!session.LoggedIn()) {
        if (!fromQueue) session.Delayed().Append(std::move(job));
        return PathResult::kRegistered;
    }
    // The identity goes into a copy: a job kept for later keeps the packet as the intake made
    // it, so sending it again never carries the identity twice.
    KStrPacker packet = job->packet;
    packet.AddField("idUser", session.CopyCredentials().userId.c_str(), 0, 1);
    ui::Log(Format(texts::kSendingPath, fromQueue ? 1 : 0));
    std::vector<WatchAnswer> answers;
    RegisterWatchesResult rc = RequestRegisterWatches(session, packet.GetText(), &answers);
    if (rc == RegisterWatchesResult::kDelayed) {
        if (!fromQueue) session.Delayed().Append(std::move(job));
        return PathResult::kDelayed;
    }
    if (rc != RegisterWatchesResult::kOk) {
        ui::Log(texts::kPathSendFailedText);
        Diag("PostNewPathToPubServer: %s\n", Describe(rc).c_str());
        result = PathResult::kSendFailed;
    } else {
        int code = answers.empty() ? -1 : answers.front().result;
        if (code == protocol::result::kOk) {
            ui::Log(texts::kPathSent);
            KWatchRecord record = job->record;
            record.pathId = answers.front().id;
            record.onlineUsers = answers.front().uc;
            record.state = kRowRegistered;
            {
                SharedSessionLock lock(session.Registry().Lock());
                std::lock_guard tables(session.WatchesMutex());
                session.Watches().Put(record);
            }
            // The row table decides at once whether the row is still there, so a deletion
            // after this point finds the row registered and deletes the watch as any other.
            const bool wanted = list ? list->SetRegistered(record.listItem, record.pathId, record.onlineUsers)
                                     : !job->Withdrawn();
            if (!wanted) {
                TakeBackWithdrawnWatch(session, record.pathId);
                return PathResult::kWithdrawn;
            }
        } else {
            WatchRefusal refusal;
            if (code == protocol::result::kWatchExists) {
                SharedSessionLock lock(session.Registry().Lock());
                std::lock_guard tables(session.WatchesMutex());
                const KWatchRecord* existing = session.Watches().Find(answers.front().id);
                refusal = WatchExistsTexts(job->record.name, existing ? &existing->name : nullptr);
                remove = true;
            } else if (code == protocol::result::kWatchLimit) {
                refusal = {texts::kWatchLimitText, texts::kWatchLimitText};
                ui::PostMessageBox(text::Utf8ToUtf16(refusal.log));
                remove = true;
            }
            const std::string& message = refusal.log;
            const std::string& status = refusal.status;
            ui::SetStatusText(text::Utf8ToUtf16(status));
            ui::Log(message);
            result = PathResult::kRefused;
        }
    }
    if (fromQueue) remove = remove || result != PathResult::kRegistered;
    if (remove) {
        ui::Log(texts::kRemovePathItem);
        if (list) list->RemoveItem(job->record.listItem);
    }
    return result;
}

void FlushDelayedRegistrations(KLogin& session) {
    // Only a logged-in session can register; the queue waits for it otherwise.
    if (!session.LoggedIn()) return;
    while (std::unique_ptr<KPathJob> job = session.Delayed().TakeHead()) {
        ui::Log(texts::kDelayedFlush);
        // Kept for the case that the job is answered 202 again and must go back to the head.
        KPathJob kept = *job;
        if (PostNewPathToPubServer(session, std::move(job), true) == PathResult::kDelayed) {
            // Answered 202 again: back to the head, and the flush waits for the next packet.
            session.Delayed().PushFront(std::make_unique<KPathJob>(std::move(kept)));
            return;
        }
    }
}

int KPathPoster::Run() {
    if (job_->Withdrawn()) return Code(PathResult::kWithdrawn);
    // The session is kept alive by its own reference, not by the lock: the lock is taken only
    // around what the registration reads and writes of it.
    std::shared_ptr<KLogin> main = registry_.MainSession();
    const WatchListItem key = job_->record.listItem;
    if (rows_) rows_->MarkHandedTo(key, main ? main->Serial() : kNoSessionSerial);
    if (!main) return Code(PathResult::kRegistered);
    return Code(PostNewPathToPubServer(*main, std::move(job_), false));
}

}  // namespace lintara::client
