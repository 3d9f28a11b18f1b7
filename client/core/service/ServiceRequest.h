#pragma once
// The common form of a service request: Init with ServiceUrl, the cancel check, SendToPlugin,
// WXR, then the request's own fields; Post; the answer read as a response table.

#include <optional>
#include <string>
#include <string_view>

#include "client/core/service/KClient.h"
#include "common/packets/KResponseParser.h"

namespace lintara::client {

class KLogin;

class ServiceRequest {
public:
    enum class Begun { kOk, kInitFailed, kPluginFailed };
    enum class Sent { kAnswered, kPostFailed, kCancelled, kEmpty, kUnparsable };

    // Init(ServiceUrl), cancel check, SendToPlugin(command), WXR.
    Begun Begin(int command, CancelCheck cancel = {});
    KClient& Client() { return client_; }
    // Adds a field when the value is not empty.
    void Add(const char* name, std::string_view value);
    // Adds the session's id and check (the list ends at the first missing value). The caller
    // holds the session lock: the session's fields are read without locking again.
    void AddIdentityLocked(const KLogin& session);

    Sent Send(int limitSeconds = KClient::kRequestLimitSeconds);
    const KResponseParser& Answer() const { return answer_; }
    // The answer's Result as a number (atoi), none when absent.
    std::optional<long long> Result() const;

private:
    KClient client_;
    KResponseParser answer_;
};

}  // namespace lintara::client
