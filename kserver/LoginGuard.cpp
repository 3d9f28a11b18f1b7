/*
 * Turns login failures, stored per "account:" and "address:" key, into waits. The caller asks
 * WaitBefore before checking a password, then reports Failed or Succeeded. All times come from the
 * clock, by default wall-clock seconds.
 */
#include "kserver/LoginGuard.h"

#include <algorithm>
#include <ctime>

#include "kserver/RequestLimits.h"

namespace lintara::kserver {
namespace {

std::string AccountKey(uint64_t id) { return "account:" + std::to_string(id); }
std::string AddressKey(std::string_view peer) { return "address:" + LimitKey(peer); }

}  // namespace

LoginGuard::LoginGuard(Store& store, LoginGuardOptions options, Clock clock)
    : store_(store),
      options_(options),
      clock_(clock ? std::move(clock) : Clock([] { return static_cast<int64_t>(std::time(nullptr)); })) {}

int64_t LoginGuard::Delay(const LoginGuardOptions& options, int failures) {
    if (failures <= options.freeFailures) return 0;
    int64_t delay = std::max<int64_t>(1, options.firstDelaySeconds);
    // With the defaults (3 free, 2 s first, 900 s max), 4 failures wait 2 s, 5 wait 4 s and 6 wait
    // 8 s. At 13 failures the wait doubles to 1024 s, and the next line caps it at 900 s.
    for (int i = options.freeFailures + 1; i < failures && delay < options.maxDelaySeconds; ++i) delay *= 2;
    return std::min(delay, options.maxDelaySeconds);
}

int64_t LoginGuard::WaitOf(std::string_view key, int64_t now) {
    const LoginFailures f = store_.FindLoginFailures(key);
    // A count whose last failure is forgetAfterSeconds old or older imposes no wait.
    if (f.count == 0 || now - f.last >= options_.forgetAfterSeconds) return 0;
    return std::max<int64_t>(0, f.last + Delay(options_, f.count) - now);
}

int64_t LoginGuard::WaitBefore(const Account* account, std::string_view peer) {
    const int64_t now = clock_();
    int64_t wait = WaitOf(AddressKey(peer), now);
    // The account's count is skipped for the address its last successful login came from, so only
    // that address's own count applies there.
    if (account && account->loginAddr != peer) wait = std::max(wait, WaitOf(AccountKey(account->id), now));
    return wait;
}

void LoginGuard::Failed(const Account* account, std::string_view peer) {
    const int64_t now = clock_();
    store_.RecordLoginFailure(AddressKey(peer), now, options_.forgetAfterSeconds);
    if (account) store_.RecordLoginFailure(AccountKey(account->id), now, options_.forgetAfterSeconds);
}

void LoginGuard::Succeeded(const Account& account, std::string_view form) {
    // Only the account's count is cleared; the peer address's count stays.
    store_.ClearLoginFailures(AccountKey(account.id));
    if (!NeedsRehash(account.password, options_.cost)) return;
    // If hashing fails, the old stored hash stays and is tried again at the next success.
    if (auto stored = HashPasswordForm(form, options_.cost)) store_.SetPassword(account.id, *stored);
}

}  // namespace lintara::kserver
