#pragma once
// One HTTP exchange with the service over libcurl: multipart form posts to the request
// service and raw JSON posts to the push server. A client is used by one thread only and
// lives for one request (or one push conversation).

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/account/ProxySetting.h"
#include "common/packets/KBasePacker.h"

namespace lintara::client {

// Returns true when the waiting caller wants to give up (the session's stop flag).
using CancelCheck = std::function<bool()>;

// Results of WaitDone.
inline constexpr int kWaitDone = 0;
inline constexpr int kWaitTimeLimit = 1;
inline constexpr int kWaitFailedOrIdle = -1;
inline constexpr int kWaitCancelled = -2;

// Drives a transfer group until one transfer completes (0), one fails or none runs (-1), the
// cancel check fires (-2, looked at every `poll`) or more than `limitSeconds` pass (1).
// Completed transfers are taken out of the group (and listed in `completed` when given).
int WaitDone(CURLM* group, int limitSeconds, const CancelCheck& cancel,
             std::chrono::milliseconds poll = std::chrono::milliseconds(400),
             std::vector<CURL*>* completed = nullptr);

// Results of Post/PostRaw.
inline constexpr int kPostOk = 0;
inline constexpr int kPostFailed = 2;
inline constexpr int kPostCancelled = -2;

class KClient : public KBasePacker {
public:
    KClient();
    ~KClient() override;
    KClient(const KClient&) = delete;
    KClient& operator=(const KClient&) = delete;

    // Closes an earlier transfer, remembers the address, prepares the headers, the transfer
    // and its group. 0, or 1 when libcurl could not give a handle.
    int Init(std::string address);
    void SetCancelCheck(CancelCheck cancel) { cancel_ = std::move(cancel); }
    // Every transfer on a connection of its own. libcurl sends a request again by itself when
    // a reused connection dies before any answer came; a long poll must never be sent twice,
    // because the push server may have taken the lost answer as delivered.
    void NeverReuseConnections();

    using KBasePacker::AddField;
    // Adds one form part (the value is always copied; `copy` is accepted for callers that
    // pass it). length 0: the value's zero-terminated length. 0, or 1 on failure.
    int AddField(const char* name, const char* value, int length, int copy) override;
    // Adds idPlugin = 00005701 and iCmd = the command as eight digits. 0, 1 or 2.
    int SendToPlugin(int command);

    // Multipart POST of the form parts, waiting at most `limitSeconds`: 0, 2 or -2.
    int Post(int limitSeconds = kRequestLimitSeconds);
    // POST of the bytes as the body (referenced: they must live until the transfer ends).
    // With wait: like Post. Without: only prepares the transfer for a group of the caller's.
    int PostRaw(const char* body, size_t length, bool wait, int limitSeconds = kRequestLimitSeconds);

    // 1 without a response buffer, 2 for an empty answer, else 0. The bytes are not
    // terminated by the client; the spare byte at [length] is writable.
    int GetResponse(char** bytes, size_t* length);
    std::string_view Response() const;
    // Empties the answer (the push conversation reuses the client).
    void ClearResponse();
    size_t ResponseCapacity() const { return content_ ? content_->capacity : 0; }

    void Close();

    CURL* Handle() const { return curl_; }
    static constexpr int kRequestLimitSeconds = 20;

private:
    struct Content {
        std::unique_ptr<char[]> bytes;
        size_t length = 0;
        size_t capacity = 0;
    };
    static size_t OnWrite(char* data, size_t size, size_t count, void* self);
    void Append(const char* data, size_t n);
    void ApplyProxy();
    void ResetContent();
    int WaitForTransfer(int limitSeconds);

    curl_slist* headers_ = nullptr;
    curl_mime* form_ = nullptr;
    CURLM* group_ = nullptr;
    std::string address_;
    CURL* curl_ = nullptr;
    std::unique_ptr<Content> content_;
    CancelCheck cancel_;
    std::optional<account::RequestProxy> appliedProxy_;  // what the transfer is set to
};

}  // namespace lintara::client
