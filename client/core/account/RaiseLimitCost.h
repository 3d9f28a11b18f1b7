#pragma once
// The price of raising the watch limit. A new purchase replaces the running paid period, and
// the unused part of that period is credited:
//
//   remaining = max(0, start + days × 86400 − now)
//   seconds   = new days × new count × 86400 − remaining × extra count of the period
//   cost      = max(0, seconds × price ÷ 86400)
//
// The figures travel as 32-bit numbers, so an entry whose days × count × 86400 leaves that
// range is refused rather than computed with a wrapped product.

#include <cstdint>
#include <optional>

namespace lintara::account {

inline constexpr int kSecondsPerDay = 86400;
inline constexpr int kMaxRaiseDays = 300;

struct PaidPeriod {
    uint64_t start = 0;  // seconds since 1970
    int days = 0;
    int extra = 0;       // extra watches bought
    // The period's end; meaningless without extra watches.
    uint64_t End() const { return start + static_cast<uint64_t>(days) * kSecondsPerDay; }
};

// None when days × count × 86400 does not fit a 32-bit signed number.
std::optional<float> RaiseLimitCost(const PaidPeriod& period, float pricePerDay, uint64_t count, uint64_t days,
                                    int64_t now);

// The largest count × days that RaiseLimitCost accepts (24855).
inline constexpr int64_t kMaxWatchDays = INT32_MAX / kSecondsPerDay;

}  // namespace lintara::account
