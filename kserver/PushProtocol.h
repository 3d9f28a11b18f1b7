#pragma once
// The push server's command protocol: a JSON array of command objects (CONNECT, JOIN, CHECK)
// in, a JSON array of answer objects out. An object with raw "ERR" tells the client to start
// over; a CHECK answer carries one object per packet, its data the packet text.

#include <json/json.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lintara::kserver {

class PushHub;
class ServiceStore;

class PushProtocol {
public:
    using Logger = std::function<void(const std::string&)>;
    PushProtocol(ServiceStore& store, PushHub& hub, int holdSeconds, Logger log);

    // The answer body for one POST to /0/?; peerAddr is the poller's address.
    std::string Handle(std::string_view body, std::string_view peerAddr);

private:
    // The post's commands as an array; none (with the error in out) when it holds none.
    std::optional<Json::Value> ReadCommands(std::string_view body, Json::Value* out) const;
    Json::Value Connect(const Json::Value& params, std::string_view peerAddr);
    Json::Value Join(const Json::Value& params, const std::string& sessid);
    // Holds the poll up to `hold` and appends what it brings.
    void Check(const std::string& sessid, std::chrono::seconds hold, Json::Value* out);

    ServiceStore& store_;
    PushHub& hub_;
    int holdSeconds_;
    Logger log_;
};

}  // namespace lintara::kserver
