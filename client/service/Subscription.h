#pragma once
// The long connection to the push server: CONNECT, JOIN the channel "focus", then keep
// long-poll CHECK requests outstanding on two alternating clients. Every pushed datum is
// handed off from the session thread to the main window as message 1054.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/packets/KStrPackerParser.h"
#include "platform/ui/Messages.h"

namespace lintara::client {

class KLogin;

// The payload of message 1054: the loaded packet reader (lParam carries the type).
using PacketPayload = ui::ValuePayload<std::unique_ptr<KStrPackerParser>>;

// Failure results of FSubscribeTo (0: ended by a stop request).
inline constexpr int kSubscribeConnectFailed = 1;
inline constexpr int kSubscribeNoSessId = 2;
inline constexpr int kSubscribeJoinFailed = 3;
inline constexpr int kSubscribeWaitFailed = 4;
inline constexpr int kSubscribeServerError = 5;
inline constexpr int kSubscribeSilent = 6;

int FSubscribeTo(KLogin& session, const std::string& pushAddress, const std::string& userId);

// Flushes the session's delayed watch registrations, then, with data, posts 1054 with a
// loaded reader and the packet's type. 0, or 1 when the packet was dropped (no type, or not a
// packet).
int HandOff(KLogin& session, const std::optional<std::string>& data);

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
