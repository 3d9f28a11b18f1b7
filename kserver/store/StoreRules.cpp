/*
 * Decisions the store makes the same way in both engines: an account's watch limit and login
 * check, where a login's push session starts, the price of a limit raise, each watch's quota step,
 * which of a check's links are new, the texts of check packets, and which due pages a worker may
 * lease. The engines read rows, ask these, and write the answer in the same transaction. Nothing
 * here touches the database; SortLinks learns what is known only through the lookups it is handed.
 */
#include "kserver/store/StoreRules.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "common/packets/KStrPacker.h"
#include "kserver/Credentials.h"
#include "kserver/ServiceConstants.h"

namespace lintara::kserver {

int Account::Limit(int64_t now) const {
    // The extra counts only while `now` is before the period's end: liiStart 0 and liiDays 30 end
    // at 2592000, and at that second it no longer counts.
    bool paidRunning = liiCount > 0 && now < liiStart + int64_t(liiDays) * 86400;
    return li + (paidRunning ? liiCount : 0);
}

// An empty check means logged out, so no token matches it, not even an empty one.
bool Account::LoggedInWith(std::string_view token) const { return !check.empty() && SameSecret(token, check); }

namespace rules {
namespace {

void AddNumbered(KStrPacker& p, const char* base, std::string_view value) {
    p.AddSameField(base, value.data(), static_cast<int>(value.size()));
}

}  // namespace

// Example: acked 5 and newest 9; lastId 12 gives pushFrom 9 and acked 9, lastId 3 gives pushFrom 3
// with acked still 5, and no lastId gives 5 and 5.
LoginPosition PositionOfLogin(uint64_t acked, uint64_t newest, std::optional<uint64_t> clientLastId) {
    LoginPosition out{acked, acked};
    if (clientLastId) {
        out.pushFrom = std::min(*clientLastId, newest);
        out.acked = std::max(acked, out.pushFrom);
    }
    return out;
}

RaiseOutcome PriceOfRaise(const Account& account, int count, int days, int64_t now) {
    RaiseOutcome out;
    out.balanceCents = account.balanceCents;
    if (count <= 0 || days <= 0 || days > kMaxPaidDays || count > 10000) {
        out.result = result::kBadRequest;
        return out;
    }
    // The running period's unused seconds, credited at its own count. Example: days 10 and count 2
    // make 1728000 seconds; 86400 left at count 3 takes off 259200, leaving 1468800, which at lip
    // 0.01 costs 0.17, so 17 cents.
    int64_t remaining = std::max<int64_t>(0, account.liiStart + int64_t(account.liiDays) * 86400 - now);
    int64_t seconds = int64_t(days) * count * 86400 - remaining * account.liiCount;
    // When the credit exceeds the new period, the cost is 0 rather than negative.
    double cost = std::max(0.0, double(seconds) * account.lip / 86400.0);
    out.costCents = std::llround(cost * 100.0);
    out.result = out.costCents > account.balanceCents ? result::kBalanceTooLow : result::kOk;
    return out;
}

QuotaPlan PlanQuota(const Account& account, int64_t now) {
    const int64_t paidEnd = account.liiStart + int64_t(account.liiDays) * 86400;
    // The grace is over only with a paid count and strictly after the period's end plus lio days.
    return {account.Limit(now), account.liiCount > 0 && now > paidEnd + int64_t(account.lio) * 86400};
}

QuotaStep StepOfWatch(const QuotaPlan& plan, size_t index, bool over) {
    // The oldest watches stay within the limit; the newest beyond it are switched off, and
    // deleted once the grace days after the paid period have passed too.
    const bool surplus = index >= static_cast<size_t>(std::max(plan.limit, 0));
    // This is tested before Keep, so a surplus watch that is already off is still deleted.
    if (surplus && plan.graceOver) return QuotaStep::Delete;
    // A watch's place matching its present state needs no change; a negative limit counts as 0,
    // which makes every watch surplus.
    if (surplus == over) return QuotaStep::Keep;
    return surplus ? QuotaStep::SwitchOff : QuotaStep::SwitchOn;
}

NewLinks SortLinks(const std::vector<CheckLink>& links, bool firstCheck, bool noTitleDup,
                   const std::function<bool(const std::string&)>& hrefKnown,
                   const std::function<bool(const std::string&)>& titleKnown) {
    NewLinks out;
    std::set<std::string> hrefsNow, titlesNow;
    for (const CheckLink& link : links) {
        // An href repeated on the page or already known is skipped, and its title is not counted
        // either.
        if (hrefsNow.count(link.href) || hrefKnown(link.href)) continue;
        hrefsNow.insert(link.href);
        const bool repeatedTitle =
            noTitleDup && !firstCheck && (titlesNow.count(link.title) || titleKnown(link.title));
        titlesNow.insert(link.title);
        out.unseen.push_back(link);
        if (!firstCheck && !repeatedTitle) out.fresh.push_back(link);
    }
    return out;
}

std::vector<std::string> NewLinksPackets(uint64_t watchId, const std::vector<CheckLink>& links) {
    std::vector<std::string> bodies;
    // Empty links give no packets.
    for (size_t first = 0; first < links.size(); first += kMaxItemsPerPacket) {
        KStrPacker p;
        p.AddBytes("type", std::to_string(pushed::kNewLinks));
        p.AddBytes("path", std::to_string(watchId));
        const size_t end = std::min(links.size(), first + kMaxItemsPerPacket);
        for (size_t i = first; i < end; ++i) {
            AddNumbered(p, "URL", links[i].href);
            AddNumbered(p, "Title", links[i].title);
        }
        bodies.push_back(p.TakeText());
    }
    return bodies;
}

std::string SwitchedPacket(const std::vector<std::pair<uint64_t, bool>>& watches) {
    KStrPacker p;
    p.AddBytes("type", std::to_string(pushed::kWatchesSwitched));
    for (const auto& [id, on] : watches) {
        AddNumbered(p, "PathId", std::to_string(id));
        AddNumbered(p, "e", on ? "1" : "0");
    }
    return p.TakeText();
}

std::vector<std::pair<uint64_t, std::vector<uint64_t>>> WatchesByAccount(const std::vector<Watch>& watches) {
    std::map<uint64_t, std::vector<uint64_t>> byUser;
    // The std::map puts accounts in ascending order, the lock order; each account's watch ids keep
    // their input order.
    for (const Watch& w : watches) byUser[w.userId].push_back(w.id);
    return {byUser.begin(), byUser.end()};
}

std::vector<DuePage> PickDuePages(const std::vector<DuePage>& due, std::map<std::string, int> leased, int limit,
                                  int perHost) {
    std::vector<DuePage> out;
    for (const DuePage& page : due) {
        if (static_cast<int>(out.size()) >= limit) break;
        // `leased` is a copy, so counting this call's picks leaves the caller's map alone; a host
        // at its cap is passed over while later pages of other hosts are still taken.
        int& busy = leased[page.hostKey];
        if (busy >= perHost) continue;
        ++busy;
        out.push_back(page);
    }
    return out;
}

}  // namespace rules
}  // namespace lintara::kserver
