#pragma once
// The long connection to the push server: CONNECT, JOIN the channel "focus", then keep
// long-poll CHECK requests outstanding on two alternating clients. Every pushed datum is
// handed off from the session thread to the main window as message 1054.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/service/PushedPacket.h"
#include "client/core/service/ServiceResults.h"

namespace lintara::client {

class KLogin;

// Ends with SubscribeResult::kStopped after a stop request, otherwise with the failure.
SubscribeResult FSubscribeTo(KLogin& session, const std::string& pushAddress, const std::string& userId);

// Flushes the session's delayed watch registrations, then, with data, posts 1054 with a
// loaded reader, the packet's type and the session's serial. kDropped (logged) when the data is
// no packet or has no type.
HandOffResult HandOff(KLogin& session, const std::optional<std::string>& data);

// One object of a push server answer, as the client reads it.
struct PushObject {
    bool error = false;                 // raw is "ERR"
    std::optional<std::string> data;    // data, when it is a string (one key-value packet)
    std::optional<std::string> sessId;  // data.sessid, when it is a string
};
// The objects of an answer (a JSON array of objects; a lone object counts as one). Anything
// that is not JSON gives none.
std::vector<PushObject> ParsePushAnswer(std::string_view text);

// The request bodies, exactly as the push server reads them.
std::string ConnectBody(const std::string& userId);
std::string JoinBody(const std::string& sessId);
std::string CheckBody(int chl, const std::string& sessId);

}  // namespace lintara::client
