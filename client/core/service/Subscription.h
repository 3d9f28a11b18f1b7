#pragma once
// The long connection to the push server: CONNECT, JOIN the channel "focus", then keep one
// long-poll CHECK outstanding, on two clients in turn. Every pushed datum is handed off from
// the session thread to the main window as message 1054.
//
// The push server moves its position when it builds an answer, so an answer lost on the way
// (a connection closed or gone silent, an HTTP error, something that is no push answer) is an
// answer the push session will not give again. The subscription therefore never goes on after
// a poll that ended without a valid answer, or that stayed silent past the limit: it ends, and
// the session logs in again from the last id it stored, which brings the lost packets again
// before anything newer.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/service/PushedPacket.h"
#include "client/core/service/ServiceResults.h"

namespace lintara::client {

class KLogin;

// Ends with SubscribeResult::kStopped after a stop request, otherwise with the failure
// (kNotStored when the dispatch abandoned this push session because it could not store a
// packet).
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
// The objects of an answer (a JSON array of objects; a lone object counts as one); none when
// the text is no push answer (not JSON, or JSON that is neither an array nor an object).
std::optional<std::vector<PushObject>> ParsePushAnswer(std::string_view text);

// The request bodies, exactly as the push server reads them.
// `check`: the login's token, sent as params.check when there is one.
std::string ConnectBody(const std::string& userId, const std::string& check);
std::string JoinBody(const std::string& sessId);
std::string CheckBody(int chl, const std::string& sessId);

}  // namespace lintara::client
