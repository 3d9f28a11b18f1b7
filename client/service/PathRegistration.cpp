/*
 * Sends new watches to the service and keeps the session's queue of watches that could not be sent
 * yet. The runner KPathPoster takes the shared session lock and passes its job to
 * PostNewPathToPubServer. That function queues the job while the session is not logged in or when
 * the service answers 202; otherwise it stores the registered watch, or removes a refused row from
 * the list. On the session thread, FlushDelayedRegistrations resends the queued jobs in order and
 * stops at the first one that is delayed again.
 */
#include "client/service/PathRegistration.h"

#include "client/service/KLoginRegistry.h"
#include "client/service/ServiceConstants.h"
#include "client/service/ServiceRequest.h"
#include "common/packets/KStrPackerParser.h"
#include "common/text/TextUtil.h"
#include "common/text/Utf.h"
#include "platform/ui/Reporter.h"

namespace lintara::client {
using text::Format;

// Each failure has its own code, numbered in the order of the checks, so the caller can tell where
// the exchange stopped. Begin is handed the session's stop check, and a cancelled send returns 3,
// the same as a failed post.
int RequestRegisterWatches(KLogin& session, std::string_view packet, std::vector<WatchAnswer>* answers) {
    if (packet.empty()) return 1;
    ServiceRequest req;
    if (req.Begin(kCmdRegisterWatches, [&] { return session.StopRequested(); }) !=
        ServiceRequest::Begun::kOk)
        return 2;
    req.Add("id", session.UserId());
    req.Add("check", session.Check());
    std::string bytes(packet);
    req.Client().AddSameField("Data", bytes.c_str(), static_cast<int>(bytes.size()));
    auto sent = req.Send();
    if (sent == ServiceRequest::Sent::kPostFailed || sent == ServiceRequest::Sent::kCancelled) return 3;
    if (sent == ServiceRequest::Sent::kEmpty) return 4;
    if (sent == ServiceRequest::Sent::kUnparsable) return 5;
    const KResponseParser& a = req.Answer();
    auto us = a.Field("ResultUS");
    if (!us) return 6;
    if (text::AtoiPrefix(*us) != 0) return 7;
    auto result = a.Field("Result");
    if (!result) return 8;
    if (text::AtoiPrefix(*result) != 0) return 9;
    auto data = a.Field("Data");
    if (!data) return 10;
    // An empty Data means the service took the packet but queued it; the callers treat this as
    // delayed (202).
    if (data->empty()) return kPathDelayed;
    KStrPackerParser p;
    if (p.Load(*data) != KStrPackerParser::kOk) return 11;
    answers->clear();
    // The answers are the numbered fields id0/Result0/uc0, id1/Result1/uc1 and so on. The loop
    // stops at the first index that lacks any of the three, so fields for indexes 0 and 1 give two
    // answers. An id that does not parse becomes 0.
    for (int i = 0;; ++i) {
        std::string n = std::to_string(i);
        auto id = p.Field("id" + n), r = p.Field("Result" + n), uc = p.Field("uc" + n);
        if (!id || !r || !uc) break;
        answers->push_back({text::ParseUint64(*id).value_or(0), static_cast<int>(text::AtoiPrefix(*r)),
                            static_cast<int>(text::AtoiPrefix(*uc))});
    }
    return 0;
}

int PostNewPathToPubServer(KLogin& session, std::unique_ptr<KPathJob> job, bool fromQueue) {
    IWatchListView* list = session.Registry().Environment().display.watchList;
    int result = 0;
    bool remove = false;
    // Before the login, a new job waits in the delayed queue. The result 0 here means queued, not
    // registered.
    if (!session.LoggedIn()) {
        if (!fromQueue) session.AppendDelayed(std::move(job));
        return 0;
    }
    // The identity goes into a copy: a job kept for later keeps the packet as the intake made
    // it, so sending it again never carries the identity twice.
    KStrPacker packet = job->packet;
    packet.AddField("idUser", session.UserId().c_str(), 0, 1);
    ui::Log(Format(texts::kSendingPath, fromQueue ? 1 : 0));
    std::vector<WatchAnswer> answers;
    int rc = RequestRegisterWatches(session, packet.GetText(), &answers);
    // A new job joins the tail of the queue. A job that came from the queue is not appended here,
    // because the flush kept its own copy and puts it back itself.
    if (rc == kPathDelayed) {
        result = kPathDelayed;
        if (!fromQueue) session.AppendDelayed(std::move(job));
        return result;
    }
    if (rc != 0) {
        ui::Log(texts::kPathSendFailedText);
        result = kPathSendFailed;
    } else {
        // An empty answer list counts as code -1: the watch is refused with an empty status text,
        // and its row stays unless the job came from the queue.
        int code = answers.empty() ? -1 : answers.front().result;
        if (code == 0) {
            ui::Log(texts::kPathSent);
            KWatchRecord record = job->record;
            record.pathId = answers.front().id;
            record.onlineUsers = answers.front().uc;
            record.state = 3;
            {
                // The caller holds only the shared session lock, so changing the tables also needs
                // the watches mutex, as KLogin requires.
                std::lock_guard tables(session.WatchesMutex());
                session.Watches().Put(record);
            }
            if (list) list->SetRegistered(record.listItem, record.pathId, record.onlineUsers);
        } else {
            std::string message;
            // When this session knows the id the service returned, the message names the watch
            // that the new one duplicates.
            if (code == kWatchExists) {
                std::lock_guard tables(session.WatchesMutex());
                const KWatchRecord* existing = session.Watches().Find(answers.front().id);
                message = existing ? Format(texts::kWatchExistsAs, job->record.name.c_str(), existing->name.c_str())
                                   : Format(texts::kWatchExistsText, job->record.name.c_str());
                remove = true;
            } else if (code == kWatchLimitReached) {
                message = texts::kWatchLimitText;
                ui::PostMessageBox(text::Utf8ToUtf16(message));
                remove = true;
            }
            ui::SetStatusText(text::Utf8ToUtf16(message));
            ui::Log(message);
            result = kPathRefused;
        }
    }
    // For a queued job, any failure or refusal also removes the row, because only a 202 puts it
    // back in the queue. For example, fromQueue with result 2 removes the row, while a new job
    // keeps its row after a send failure.
    if (fromQueue && result != kPathDelayed) remove = remove || result != 0;
    if (remove) {
        ui::Log(texts::kRemovePathItem);
        if (list) list->RemoveItem(job->record.listItem);
    }
    return result;
}

void FlushDelayedRegistrations(KLogin& session) {
    KLoginRegistry& registry = session.Registry();
    // Only a logged-in session can register; the queue waits for it otherwise.
    if (!session.LoggedIn()) return;
    // Jobs leave from the head, so they are sent in the order they were queued. A null from
    // TakeDelayedHead means the queue is empty and ends the loop.
    while (std::unique_ptr<KPathJob> job = session.TakeDelayedHead()) {
        ui::Log(texts::kDelayedFlush);
        // Kept for the case that the job is answered 202 again and must go back to the head.
        KPathJob kept{job->packet, job->record};
        int rc;
        {
            // The shared lock is held only around each send, so an exclusive taker, such as a
            // login answer, can get in between two jobs.
            SharedSessionLock lock(registry.Lock());
            rc = PostNewPathToPubServer(session, std::move(job), true);
        }
        if (rc == kPathDelayed) {
            // Answered 202 again: back to the head, and the flush waits for the next packet.
            session.PushDelayedFront(std::make_unique<KPathJob>(std::move(kept)));
            return;
        }
    }
}

int KPathPoster::Run() {
    // Main() is read and used under the same shared lock, so the main session cannot be replaced
    // or ended during the send. Without a main session the job is not sent and 0 is returned.
    SharedSessionLock lock(registry_.Lock());
    KLogin* main = registry_.Main();
    if (!main) return 0;
    return PostNewPathToPubServer(*main, std::move(job_), false);
}

}  // namespace lintara::client
