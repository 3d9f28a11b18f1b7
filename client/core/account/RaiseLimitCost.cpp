/*
 * Prices a watch-limit purchase as count × days of watch time, less the running period's unused
 * time multiplied by its extra watches.
 */
#include "client/core/account/RaiseLimitCost.h"

#include <algorithm>

namespace lintara::account {

std::optional<float> RaiseLimitCost(const PaidPeriod& period, float pricePerDay, uint64_t count, uint64_t days,
                                    int64_t now) {
    if (count != 0 && days > static_cast<uint64_t>(kMaxWatchDays) / count) return std::nullopt;
    const int64_t bought = static_cast<int64_t>(count * days) * kSecondsPerDay;
    const int64_t remaining = std::max<int64_t>(0, static_cast<int64_t>(period.End()) - now);
    // Example: count 2, days 30, 10 days left and extra 1 give (60 − 10) × 86400 seconds, so the
    // cost is 50 × price.
    const int64_t seconds = bought - remaining * period.extra;
    const double cost = static_cast<double>(seconds) * static_cast<double>(pricePerDay) / kSecondsPerDay;
    return static_cast<float>(std::max(0.0, cost));
}

}  // namespace lintara::account
