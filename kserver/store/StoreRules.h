#pragma once
// The store's decisions that do not depend on the engine: both engines read the rows, ask
// these, and write what they say inside the same transaction.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kserver/CheckProtocol.h"
#include "kserver/store/Store.h"

namespace lintara::kserver::rules {

// Where the next push session of a login starts and what the account has acknowledged after
// it. A reported lastId says the client has stored everything up to it (an id it cannot
// have seen is capped at the newest packet). Without one, the client is known to hold only
// what an earlier login acknowledged, so delivery resumes there and not at the newest
// packet, which would skip whatever it never stored.
struct LoginPosition {
    uint64_t pushFrom = 0;
    uint64_t acked = 0;
};
LoginPosition PositionOfLogin(uint64_t acked, uint64_t newest, std::optional<uint64_t> clientLastId);

// The cost of a new paid period, which replaces the running one; its unused part is
// credited. result 0 with the cost, or kBadRequest for figures out of range.
RaiseOutcome PriceOfRaise(const Account& account, int count, int days, int64_t now);

// What the account's limit does to one live watch (oldest first).
enum class QuotaStep { Keep, SwitchOff, SwitchOn, Delete };
struct QuotaPlan {
    int limit = 0;
    bool graceOver = false;  // surplus watches are deleted, not switched off
};
QuotaPlan PlanQuota(const Account& account, int64_t now);
// `index`: the watch's place among the live watches, oldest first; `over`: switched off for
// the limit now.
QuotaStep StepOfWatch(const QuotaPlan& plan, size_t index, bool over);

// The links of a check not seen before on the path, in page order (`unseen`, each href once:
// the engine records them), and those of them to announce (`fresh`): with noTitleDup not one
// whose title is known or came with an earlier unseen link of this check. The first check of
// a path announces nothing.
struct NewLinks {
    std::vector<CheckLink> unseen;
    std::vector<CheckLink> fresh;
};
NewLinks SortLinks(const std::vector<CheckLink>& links, bool firstCheck, bool noTitleDup,
                                  const std::function<bool(const std::string&)>& hrefKnown,
                                  const std::function<bool(const std::string&)>& titleKnown);

// The packet texts of a check: new links of a watch (type 2; a long page that is new all at
// once in several packets, each small enough for the client to store in one go), and watches
// switched on or off (type 12).
std::vector<std::string> NewLinksPackets(uint64_t watchId, const std::vector<CheckLink>& links);
std::string SwitchedPacket(const std::vector<std::pair<uint64_t, bool>>& watches);
// The watches of a check's outcome grouped per account, in account order (the order both
// engines lock accounts in).
std::vector<std::pair<uint64_t, std::vector<uint64_t>>> WatchesByAccount(const std::vector<Watch>& watches);

// Of the due pages (most overdue first), those a worker may lease now: at most `limit`, and
// at most `perHost` leased at once per host key, counting the leases `leased` already holds.
std::vector<DuePage> PickDuePages(const std::vector<DuePage>& due, std::map<std::string, int> leased, int limit,
                                  int perHost);

}  // namespace lintara::kserver::rules
