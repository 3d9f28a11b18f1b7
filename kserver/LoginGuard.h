#pragma once
// What stands between a password guesser and the accounts: every password check of the
// service (login, account details, password change, logout) asks here first. Failed checks
// are counted per account and per caller address in the store (so every front end sees the
// same counts); past a few failures each further one makes the next try wait longer, doubling
// up to a bound, and a count is forgotten an hour after its last failure. A try during the
// wait is answered at once, without looking at the password, and is not counted. The owner is
// never locked out for good: the wait is bounded, and the account's own count does not hold
// back the address its last successful login came from (others' failures cannot shut its
// owner out; that address's own count still applies).
//
// A successful check clears the account's count and hashes the password form again when its
// stored hash is the older kind or was made at other limits.
//
// The clock is injectable, so tests need not wait real minutes.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kserver/Credentials.h"
#include "kserver/store/Store.h"

namespace lintara::kserver {

struct LoginGuardOptions {
    PasswordCost cost = PasswordCost::Interactive();
    int freeFailures = 3;             // failures in a row before any wait
    int64_t firstDelaySeconds = 2;    // the wait after the first failure past those
    int64_t maxDelaySeconds = 900;
    int64_t forgetAfterSeconds = 3600;
};

class LoginGuard {
public:
    using Clock = std::function<int64_t()>;  // seconds
    LoginGuard(Store& store, LoginGuardOptions options, Clock clock = {});

    // Seconds the caller must wait before a password of `account` (null: the name or id is
    // unknown) may be checked from `peer`; 0: check it now.
    int64_t WaitBefore(const Account* account, std::string_view peer);
    void Failed(const Account* account, std::string_view peer);
    // `form`: the password form that was right, hashed again when the stored hash is stale.
    void Succeeded(const Account& account, std::string_view form);

    const PasswordCost& Cost() const { return options_.cost; }
    // The wait after `failures` failures in a row.
    static int64_t Delay(const LoginGuardOptions& options, int failures);

private:
    int64_t WaitOf(std::string_view key, int64_t now);

    Store& store_;
    LoginGuardOptions options_;
    Clock clock_;
};

}  // namespace lintara::kserver
