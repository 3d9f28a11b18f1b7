#pragma once
// The push side's state: sessions opened by CONNECT, where each is in its account's packets,
// and the held CHECKs. A CHECK is answered at once when packets wait, otherwise it is held
// until a packet is stored for its account (by this front end, another one, or a checker:
// the store's listener says which account), its login is superseded, its hold time passes,
// its poller goes away, or the server stops. A stored packet wakes only its account's
// sessions. Every packet reaches each session once; a new session starts where the login
// said the client's history ends. What was stored before CONNECT (the backlog) comes first,
// as offline batches whose lastId covers everything in them (PushBacklog.h), so a client
// that stops before it has stored a batch is given it again at its next login.
//
// Nothing here blocks the caller on the store: reads run as jobs on the store workers
// (`runBlocking`), and answers go out through each CHECK's callback, called exactly once and
// never under the hub's lock. One thread (the reaper) ends holds whose time has passed.
// A held CHECK costs its entry here and its connection: no thread.
//
// Threads: any thread may call in. `mutex_` guards every member below it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kserver/store/Store.h"

namespace lintara::kserver {

class PushHub {
public:
    using Job = std::function<void()>;
    using Runner = std::function<void(Job)>;
    // `maxSessions`: push sessions at most; CONNECT past it is refused.
    PushHub(Store& store, Runner runBlocking, size_t maxSessions);
    ~PushHub();
    PushHub(const PushHub&) = delete;
    PushHub& operator=(const PushHub&) = delete;

    // Stores the packet (its text without lastId, "type" among its fields); the store's
    // listener then wakes the account's held CHECKs. Returns the packet's lastId.
    std::optional<uint64_t> Publish(uint64_t userId, int type, std::string_view body);

    // What the store's listener hears (packets stored, logins changed) comes in here.
    void OnStoreEvent(const StoreEvent& event);

    // A new session for the user's current login; delivery starts after packet id `after`,
    // and the packets up to the newest one now are its backlog. Reads the store: call it
    // from a store worker. Empty when the sessions are full (*full set) or on failure.
    std::string Connect(uint64_t userId, int64_t generation, uint64_t after, bool* full);
    bool Valid(std::string_view sessid);

    enum class CheckStatus { Data, Idle, BadSession };
    struct CheckResult {
        CheckStatus status = CheckStatus::Idle;
        std::vector<std::string> packets;  // full packet texts, lastId included
    };
    using CheckDone = std::function<void(CheckResult)>;
    // Answers through `done`, at the latest after `hold` (zero: after one look at the store).
    // Returns the hold's ticket for Cancel, 0 when it was refused at once. Looks at the store
    // in the calling thread when `mayBlock` (a store worker); otherwise (an event loop) only
    // at what the store knows without waiting, and hands a read of the database to the workers.
    uint64_t Check(std::string_view sessid, std::chrono::milliseconds hold, CheckDone done, bool mayBlock = true);
    // The poller went away: the hold ends (answered idle) and takes no packet with it.
    void Cancel(uint64_t ticket);

    // Runs a job that reads the store on the store workers.
    void Run(Job job) { runBlocking_(std::move(job)); }

    // Answers every held CHECK idle and refuses to hold new ones.
    void Shutdown();
    int HeldChecks() const;
    size_t Sessions() const;

private:
    struct Session {
        uint64_t userId = 0;
        int64_t generation = 0;
        uint64_t cursor = 0;
        uint64_t backlogEnd = 0;  // non-zero while the backlog up to this id is not yet sent
        std::chrono::steady_clock::time_point lastSeen;
        std::deque<uint64_t> waiting;  // held CHECKs, oldest first
        bool fetching = false;         // a store read for this session is under way
        bool again = false;            // something was stored meanwhile: read once more
    };
    struct Hold {
        std::string sessid;
        CheckDone done;
        std::chrono::steady_clock::time_point deadline;
    };
    using Answers = std::vector<std::pair<CheckDone, CheckResult>>;

    bool Current(const Session& s) const;
    void DropStaleSessions(uint64_t userId, Answers& answers);
    void DropSession(std::map<std::string, Session, std::less<>>::iterator it, Answers& answers);
    // Takes the session's oldest hold out; its callback is returned for the caller to call.
    CheckDone TakeOldestHold(Session& s);
    void EndHold(uint64_t ticket, CheckStatus status, Answers& answers);
    // Starts a store read for the session unless one runs (then it reads again).
    void WantFetch(const std::string& sessid, Session& s, std::vector<std::string>& fetches);
    void StartFetches(const std::vector<std::string>& fetches);
    // `mayBlock` false: a read that would wait on the database goes on in a store worker.
    void Fetch(const std::string& sessid, bool mayBlock = true);
    // After a resync: every account with sessions here has its login generation read again.
    // Reads the store: runs on a store worker.
    void ReadGenerationsAgain();
    void Reap();
    static void Send(Answers& answers);

    Store& store_;
    Runner runBlocking_;
    const size_t maxSessions_;

    mutable std::mutex mutex_;
    std::condition_variable reaperWake_;
    std::map<std::string, Session, std::less<>> sessions_;
    std::map<uint64_t, std::set<std::string>> userSessions_;
    std::map<uint64_t, int64_t> generations_;  // newest login generation per user
    std::map<uint64_t, Hold> holds_;
    std::multimap<std::chrono::steady_clock::time_point, uint64_t> deadlines_;
    uint64_t nextTicket_ = 1;
    bool stopping_ = false;
    std::thread reaper_;
};

}  // namespace lintara::kserver
