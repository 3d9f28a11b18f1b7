#pragma once
// The watch intake: what the client does with one message from the pipe. It reads the watch
// the extension sent, refuses it without a session or when the session knows its path hash,
// adds it to the watch list and queues its registration with the service; a message with the
// field quit ends the client instead.
//
// The intake reaches the session, the watch list and the runner thread only through
// IntakeSession and IntakeHost, so the shell plugs in the real ones and tests their doubles.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/packets/KStrPacker.h"

namespace lintara::shell {

// The watch record the intake builds.
struct PipeWatchRecord {
    std::u16string name;
    std::u16string displayUrl;
    std::string shortCut;  // 8-bit
    std::string indexUrl;  // 8-bit
    uint64_t pathHash = 0;
};

// Its row on the watch list page: state 0 until the service registers it (then 3 and its id).
struct PipeListItem {
    int32_t state = 0;
    int32_t reserved = 0;
    uint64_t watchId = 0;
};

// The current login session as the intake uses it. Called on the pipe thread; an
// implementation takes the session lock (shared) where the session's tables are read.
class IntakeSession {
public:
    virtual ~IntakeSession() = default;
    // True when the session already has a watch with this path hash. (An implementation may
    // also count watches still on their way to the service, so that the same watch sent twice
    // in quick succession is refused the second time as well.)
    virtual bool HasWatch(uint64_t pathHash) = 0;
    // Adds the record and its list item to the watch list page.
    virtual void AddWatch(const PipeWatchRecord& record, const PipeListItem& item) = 0;
    // Queues a KPathPoster with the packet, a copy of the record and the list item.
    virtual void QueuePathPoster(std::unique_ptr<KStrPacker> packet, PipeWatchRecord record,
                                 PipeListItem item) = 0;
};

class IntakeHost {
public:
    virtual ~IntakeHost() = default;
    // The current session, or null; read without the session lock while polling.
    virtual std::shared_ptr<IntakeSession> CurrentSession() = 0;
    virtual bool MainWindowExists() = 0;
    // Shows one of the intake's boxes. The default shows it through the presenter and waits;
    // a client with windows may post it to the user-interface thread instead, so that a box
    // nobody answers (the client runs offscreen, say) never holds the pipe or the exit back.
    virtual void ShowBox(const std::u16string& text, const std::u16string& caption, unsigned style);
    virtual void StartExitSequence() = 0;
    virtual void EndProcessNow() = 0;
};

class KWatchIntake {
public:
    struct Options {
        int sessionChecks = 100;                        // checks for a session ...
        std::chrono::milliseconds checkInterval{100};  // ... this far apart
    };

    explicit KWatchIntake(IntakeHost& host) : KWatchIntake(host, Options{}) {}
    KWatchIntake(IntakeHost& host, Options options) : host_(host), options_(options) {}

    // The flag that ends the wait for a session early (the pipe thread's exit flag); once it is
    // set, refusals show no box.
    void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

    // Handles one message body; the outcome (0, 6, 7, 61) is logged when not 0 and returned.
    int Handle(std::string_view body);

private:
    bool Stopping() const;
    std::shared_ptr<IntakeSession> WaitForSession();
    void ShowBoxUnlessStopping(const std::u16string& text, const std::u16string& caption, unsigned style);
    int HandleParsed(std::string_view body);

    IntakeHost& host_;
    Options options_;
    const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace lintara::shell
