/*
 * Runs one request to the service through a KClient: Begin initialises it with the service URL,
 * sets the cancel check and the command, and adds the WXR field; Add and AddIdentityLocked append
 * fields; Send posts and parses the answer into answer_, which Result reads. The steps only make
 * sense in that order on one object.
 */
#include "client/core/service/ServiceRequest.h"

#include "client/core/service/KLogin.h"
#include "client/core/service/ServiceAddress.h"
#include "common/text/TextUtil.h"

namespace lintara::client {

ServiceRequest::Begun ServiceRequest::Begin(int command, CancelCheck cancel) {
    if (client_.Init(ServiceUrl()) != 0) return Begun::kInitFailed;
    client_.SetCancelCheck(std::move(cancel));
    if (client_.SendToPlugin(command) != 0) return Begun::kPluginFailed;
    client_.AddField("WXR", ClientVersion().c_str(), 0, 1);
    return Begun::kOk;
}

void ServiceRequest::Add(const char* name, std::string_view value) {
    if (value.empty()) return;
    // A string_view need not end in a null, so the copy gives AddField a terminated buffer, and
    // its length is passed as well.
    std::string copy(value);
    client_.AddField(name, copy.c_str(), static_cast<int>(copy.size()), 1);
}

void ServiceRequest::AddIdentityLocked(const KLogin& session) {
    if (session.Account().UserId().empty()) return;
    Add("id", session.Account().UserId());
    Add("check", session.Account().Check());
}

ServiceRequest::Sent ServiceRequest::Send(int limitSeconds) {
    int rc = client_.Post(limitSeconds);
    if (rc == kPostCancelled) return Sent::kCancelled;
    if (rc != kPostOk) return Sent::kPostFailed;
    char* bytes = nullptr;
    size_t length = 0;
    if (client_.GetResponse(&bytes, &length) != 0) return Sent::kEmpty;
    if (answer_.Load(std::string_view(bytes, length)) != KResponseParser::kOk) return Sent::kUnparsable;
    return Sent::kAnswered;
}

std::optional<long long> ServiceRequest::Result() const {
    auto v = answer_.Field("Result");
    if (!v) return std::nullopt;
    return text::AtoiPrefix(*v);
}

}  // namespace lintara::client
