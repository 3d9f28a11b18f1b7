#pragma once
// The push side's state: sessions opened by CONNECT, the packets waiting for each user, and
// the held CHECKs. A CHECK returns at once when packets wait, otherwise it is held until one
// is published for its user, its login is superseded, the hold time passes or the server
// stops. Every packet reaches each session once; a new session starts where the login said
// the client's history ends. What was published before CONNECT (the backlog) comes first, as
// offline batches whose lastId covers everything in them, so a client that stops before it
// has stored a batch is given the batch again at its next login. Later packets come as they
// were published, each with its lastId.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lintara::kserver {

class ServiceStore;

class PushHub {
public:
    explicit PushHub(ServiceStore& store);

    // Stores the packet (its text without lastId, "type" among its fields) and wakes the
    // user's held CHECKs. Returns the packet's lastId.
    std::optional<uint64_t> Publish(uint64_t userId, int type, std::string_view body);
    // Wakes the held CHECKs of users whose packets were stored by other means (a page check
    // stores its packets in its own transaction). A CHECK not woken finds them within its
    // next look at the store all the same.
    void Wake(const std::set<uint64_t>& users);

    // A login or logout of the user: sessions of earlier logins are void from now on.
    void LoginChanged(uint64_t userId, int64_t generation);

    // A new session for the user's current login; delivery starts after packet id `after`,
    // and the packets up to the newest one now are its backlog.
    std::string Connect(uint64_t userId, int64_t generation, uint64_t after);
    bool Valid(std::string_view sessid);

    enum class CheckStatus { Data, Idle, BadSession };
    struct CheckResult {
        CheckStatus status = CheckStatus::Idle;
        std::vector<std::string> packets;  // full packet texts, lastId included
    };
    CheckResult Check(std::string_view sessid, std::chrono::milliseconds hold);

    // Wakes every held CHECK (they answer idle) and refuses to hold new ones.
    void Shutdown();
    int HeldChecks() const;

private:
    struct Session {
        uint64_t userId = 0;
        int64_t generation = 0;
        uint64_t cursor = 0;
        uint64_t backlogEnd = 0;  // non-zero while the backlog up to this id is not yet sent
        std::chrono::steady_clock::time_point lastSeen;
    };
    bool Current(const Session& s) const;
    void DropStaleSessions(uint64_t userId);

    ServiceStore& store_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, Session, std::less<>> sessions_;
    std::map<uint64_t, int64_t> generations_;  // newest login generation per user
    std::map<uint64_t, uint64_t> published_;   // per user: bumps on every publish
    bool stopping_ = false;
    int held_ = 0;
};

}  // namespace lintara::kserver
