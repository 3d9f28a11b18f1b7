#pragma once
// A loopback TCP proxy in front of the push port, for tests that lose the service's answers
// in transit. It listens where the client expects the push server (host:6969) and forwards
// every connection to the service's real push port. Answers from the service are read whole
// (the push server sends a Content-Length) and passed on, or, when a fault is armed, the
// next answer that carries data is lost on its way: the proxy closes the client's connection,
// or keeps it open and never says anything on it again. The service has by then written the
// answer and taken it as delivered.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lintara::testing {

class PushProxy {
public:
    enum class Fault {
        kNone,        // answers pass
        kClose,       // the connection is closed instead of the answer
        kHoldSilent,  // the connection stays open and silent after the answer
    };

    // Listens on listenHost:listenPort and forwards to targetHost:targetPort.
    PushProxy(const std::string& listenHost, int listenPort, const std::string& targetHost, int targetPort);
    ~PushProxy();
    PushProxy(const PushProxy&) = delete;
    PushProxy& operator=(const PushProxy&) = delete;

    bool Listening() const { return listener_ >= 0; }
    // The next answer that carries data is lost this way; later answers pass again.
    void LoseNextDataAnswer(Fault how);
    // Whether an armed fault still waits for its answer.
    bool FaultPending() const;
    // Answers passed to the client, and answers lost.
    int AnswersPassed() const { return passed_.load(); }
    int AnswersLost() const { return lost_.load(); }

private:
    struct Link;
    void Serve();
    void Accept();
    // Forwards what the service sent, answer by answer; false when the link is done.
    bool FromService(Link& link);
    bool FromClient(Link& link);

    std::string targetHost_;
    int targetPort_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;  // guards fault_
    Fault fault_ = Fault::kNone;
    std::atomic<int> passed_{0};
    std::atomic<int> lost_{0};
    std::vector<std::unique_ptr<Link>> links_;  // the serving thread's own
    std::thread thread_;
};

}  // namespace lintara::testing
