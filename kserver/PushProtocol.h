#pragma once
// The push server's command protocol: a JSON array of command objects (CONNECT, JOIN, CHECK)
// in, a JSON array of answer objects out. An object with raw "ERR" tells the client to start
// over; a CHECK answer carries one object per packet, its data the packet text.

#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lintara::kserver {

class PushHub;
class Store;

// One post's link to its connection: the hold it waits in, and whether the poller has gone.
// The connection marks it closed; whichever side comes second ends the hold.
class PollLink {
public:
    // The poller went away; ends the hold if there is one.
    void Close(PushHub& hub);
    // The post now waits in this hold; false (and the hold ended) when the poller has gone.
    bool Holding(PushHub& hub, uint64_t ticket);

private:
    std::mutex mutex_;
    uint64_t ticket_ = 0;
    bool closed_ = false;
};

class PushProtocol {
public:
    using Logger = std::function<void(const std::string&)>;
    using Reply = std::function<void(std::string)>;
    PushProtocol(Store& store, PushHub& hub, int holdSeconds, Logger log);

    // Answers one POST to /0/? through `reply`, exactly once; peerAddr is the poller's
    // address. A CHECK leaves it held in the hub and `reply` comes later from another thread.
    // `mayBlock`: the calling thread may wait on the store (a store worker, or an event loop
    // over a store in this process); otherwise what waits on the store (CONNECT, a read of
    // the database) goes on in a store worker.
    void Handle(std::string_view body, std::string_view peerAddr, std::shared_ptr<PollLink> link, Reply reply,
                bool mayBlock = true);
    // The same, waiting for the answer: for tests and tools without a server around it.
    std::string HandleNow(std::string_view body, std::string_view peerAddr);

private:
    struct Post;
    // The post's commands as an array; none (with the error in out) when it holds none.
    std::optional<Json::Value> ReadCommands(std::string_view body, Json::Value* out) const;
    // Runs the post's commands from `next` on; a CHECK that holds continues it later.
    void Continue(std::shared_ptr<Post> post, bool mayBlock);
    Json::Value Connect(const Json::Value& params, std::string_view peerAddr);
    Json::Value Join(const Json::Value& params, const std::string& sessid);

    Store& store_;
    PushHub& hub_;
    int holdSeconds_;
    Logger log_;
};

}  // namespace lintara::kserver
