#pragma once
// Registering a new watch with the service (command 6), the session's queue of delayed
// registrations, and the runner that the pipe intake queues for every new watch.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/service/KLogin.h"
#include "client/core/service/KRunner.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/service/ServiceResults.h"
#include "client/core/service/WatchRowTable.h"

namespace lintara::client {

class KLoginRegistry;

// What the service answered for one watch of a register-watches request.
struct WatchAnswer {
    uint64_t id = 0;
    int result = 0;
    int uc = 0;
};

// Command 6 with the packet as Data0 and the session's identity. The caller does not hold the
// session lock: the identity is copied under it and the exchange runs without it.
RegisterWatchesResult RequestRegisterWatches(KLogin& session, std::string_view packet,
                                             std::vector<WatchAnswer>* answers);

// Registers a new watch, or queues it until the session is logged in (kRegistered then) or
// while the service answers it delayed. The caller keeps the session alive and does not hold
// the session lock (taken here around what is read and written of the session, never across
// the exchange with the service).
// What a refused registration says: the log's line and the status line's HTML, in which the
// watch names are text.
struct WatchRefusal {
    std::string log;
    std::string status;
};
// "关注项[%s]已经存在，为[%s]", or "关注项[%s]已经存在" without the existing watch's name.
WatchRefusal WatchExistsTexts(const std::string& name, const std::string* existingName);

PathResult PostNewPathToPubServer(KLogin& session, std::unique_ptr<KPathJob> job, bool fromQueue);

// Session thread, before every pushed packet is handed off.
void FlushDelayedRegistrations(KLogin& session);

// The runner of one new watch; it has no owner window, so no 1225 is posted. With the watch
// list page's row table it also notes which session the job was handed to, so that a job lost
// with a replaced session (its queue of delayed registrations ends with it) can be sent again.
class KPathPoster : public KRunner {
public:
    KPathPoster(KLoginRegistry& registry, std::unique_ptr<KPathJob> job, std::shared_ptr<WatchRowTable> rows = {})
        : KRunner(nullptr, {}, kOperation), registry_(registry), rows_(std::move(rows)), job_(std::move(job)) {}
    int Run() override;
    static constexpr int kOperation = protocol::cmd::kRegisterWatches;
    // Marks a job that found no session: any later session takes it up.
    static constexpr uint64_t kNoSessionSerial = ~0ULL;

private:
    KLoginRegistry& registry_;
    std::shared_ptr<WatchRowTable> rows_;
    std::unique_ptr<KPathJob> job_;
};

}  // namespace lintara::client
