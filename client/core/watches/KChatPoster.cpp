/*
 * Sends one chat line to the service. Run copies the main session's credentials, builds a request
 * with id, check and a Data packet from DataPacket, sends it, and maps each outcome to a
 * ChatResult. Report logs any result other than kOk and returns the result as Run's int status.
 */
#include "client/core/watches/KChatPoster.h"

#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/service/ServiceRequest.h"
#include "common/packets/KStrPacker.h"
#include "platform/messages/Reporter.h"

namespace lintara::watches {
namespace {

using client::ChatResult;

// Every path through Run returns through here, so each failure is logged once.
int Report(ChatResult r) {
    if (r != ChatResult::kOk) ui::Log("KChatPoster: " + client::Describe(r));
    return static_cast<int>(r);
}

// A field without a length part ends at the first ";", so a value holding a byte of the
// packet's syntax keeps its length part to arrive whole.
void AddPlain(KStrPacker& packet, const char* name, const std::string& value) {
    // The view is built with length 4 so the NUL byte is among the searched characters; a plain C
    // string would end before it. An empty value also takes the length form.
    if (value.empty() || value.find_first_of(std::string_view(";:(\0", 4)) != std::string::npos) {
        packet.AddBytes(name, value);
        return;
    }
    packet.AddField(name, value.c_str(), 0, 0);
}

}  // namespace

KChatPoster::KChatPoster(client::KLoginRegistry& registry, ui::TargetHandle owner, std::string line,
                         std::string nickName, uint64_t pathId)
    : KRunner(nullptr, std::move(owner), protocol::cmd::kChat),
      registry_(registry),
      line_(std::move(line)),
      nickName_(std::move(nickName)),
      pathId_(pathId) {}

std::string KChatPoster::DataPacket(const std::string& userId, uint64_t pathId, const std::string& nickName,
                                    const std::string& line) {
    KStrPacker data;
    AddPlain(data, "idUser", userId);
    AddPlain(data, "PathId", std::to_string(pathId));
    AddPlain(data, "nickName", nickName);
    // The chat text always gets a length part, whatever bytes it holds.
    data.AddBytes("chatMsg", line);
    return data.TakeText();
}

int KChatPoster::Run() {
    client::KLogin::Credentials identity;
    {
        // The shared lock covers only the session checks and the credentials copy; it is released
        // before the request is sent.
        client::SharedSessionLock lock(registry_.Lock());
        client::KLogin* main = registry_.Main();
        if (!main) return Report(ChatResult::kNoSession);
        if (!main->LoggedIn()) return Report(ChatResult::kNotLoggedIn);
        identity = main->Account().CurrentCredentials();
    }
    client::ServiceRequest request;
    if (request.Begin(protocol::cmd::kChat) != client::ServiceRequest::Begun::kOk)
        return Report(ChatResult::kCommandRefused);
    request.Add("id", identity.userId);
    request.Add("check", identity.check);
    request.Add("Data", DataPacket(identity.userId, pathId_, nickName_, line_));
    // Any send outcome other than answered or empty counts as a failed post.
    switch (request.Send()) {
        case client::ServiceRequest::Sent::kAnswered: return Report(ChatResult::kOk);
        case client::ServiceRequest::Sent::kEmpty: return Report(ChatResult::kEmptyAnswer);
        default: return Report(ChatResult::kPostFailed);
    }
}

}  // namespace lintara::watches
