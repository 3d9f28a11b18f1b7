#pragma once
// The push server's command protocol: a JSON array of command objects (CONNECT, JOIN, CHECK)
// in, a JSON array of answer objects out. An object with raw "ERR" tells the client to start
// over; a CHECK answer carries one object per packet, its data the packet text.

#include <functional>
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
    ServiceStore& store_;
    PushHub& hub_;
    int holdSeconds_;
    Logger log_;
};

}  // namespace lintara::kserver
