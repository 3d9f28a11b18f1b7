/*
 * Wraps one libcurl easy handle in a multi handle of its own, so a transfer can be waited on with
 * a time limit and a cancel check. Init builds the handle, the headers and the group. AddField and
 * SendToPlugin fill a MIME form. Post or PostRaw set the transfer options, apply the proxy, empty
 * the answer buffer and call WaitForTransfer, which adds the handle to the group and drives it
 * through WaitDone. OnWrite appends the answer to a growing buffer that GetResponse and Response
 * read. Close frees everything, and Init may run again afterwards.
 */
#include "client/core/service/KClient.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "client/core/service/Diagnostics.h"
#include "common/protocol/Protocol.h"
#include "common/text/TextUtil.h"

namespace lintara::client {
namespace {

// The answer buffer's first size; one byte more is allocated so the byte after the answer stays
// writable.
constexpr size_t kInitialCapacity = 4096;

// libcurl wants one global initialisation before any handle exists.
void GlobalInit() {
    // A function-local static is initialised once even when several threads get here, so the
    // global init happens once per process however many clients start.
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)done;
}

// The steady clock is used so that changes to the wall clock neither shorten nor stretch a time
// limit; the value is counted in whole seconds.
long long NowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int WaitDone(CURLM* group, int limitSeconds, const CancelCheck& cancel,
             std::chrono::milliseconds poll, std::vector<CURL*>* completed) {
    const long long start = NowSeconds();
    for (;;) {
        int running = 0;
        CURLMcode mc;
        do {
            // CURLM_CALL_MULTI_PERFORM asks for another call at once; any other error ends the
            // wait as failed.
            mc = curl_multi_perform(group, &running);
        } while (mc == CURLM_CALL_MULTI_PERFORM);
        if (mc != CURLM_OK) return kWaitFailedOrIdle;

        bool done = false, failed = false, anyCompletion = false;
        int queued = 0;
        // Only CURLMSG_DONE messages count. Each finished handle leaves the group here, so it is
        // not reported in a later round.
        while (CURLMsg* msg = curl_multi_info_read(group, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            anyCompletion = true;
            if (msg->data.result == CURLE_OK)
                done = true;
            else
                failed = true;
            CURL* easy = msg->easy_handle;
            curl_multi_remove_handle(group, easy);
            if (completed) completed->push_back(easy);
        }
        // Nothing running and nothing finished means there is nothing left to wait for. A failure
        // in the same round as a success wins, because it is checked first.
        bool idle = running == 0 && !anyCompletion;
        if (failed || idle) return kWaitFailedOrIdle;
        if (done) return kWaitDone;
        // The cancel check comes after the completions, so a transfer that has just finished is
        // still reported as done.
        if (cancel && cancel()) return kWaitCancelled;

        int activity = 0;
        // Blocks for up to poll (400 ms by default) waiting for socket activity; no activity only
        // means the wait ran out, which is logged.
        curl_multi_poll(group, nullptr, 0, static_cast<int>(poll.count()), &activity);
        if (activity == 0) Diag("timeout!\n");
        // Compared in whole seconds after each poll and strictly greater, so a limit of 20 ends
        // the wait once 21 whole seconds have passed, up to one poll late.
        if (NowSeconds() - start > limitSeconds) return kWaitTimeLimit;
    }
}

KClient::KClient() { Diag("KClient::KClient 111\n"); }

KClient::~KClient() { Close(); }

int KClient::Init(std::string address) {
    GlobalInit();
    // Also after an Init that failed half-way: its group and headers must not leak or pile up.
    if (curl_ || group_ || headers_) Close();
    address_ = std::move(address);
    headers_ = curl_slist_append(headers_, "Connection: keep-alive");
    // An empty Expect header: no 100-continue round trip before every form post.
    headers_ = curl_slist_append(headers_, "Expect:");
    Diag("KClient::KClient 222\n");
    curl_ = curl_easy_init();
    group_ = curl_multi_init();
    // The handles made before a failure stay set until Close or the next Init, which closes them
    // first.
    if (!curl_ || !group_) return 1;
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &KClient::OnWrite);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when transfers run
    // on several threads.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    // The proxy is ours to choose (ApplyProxy): never let the environment pick one silently.
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");
    // Forgets the applied proxy, so the first ApplyProxy sets it on the new handle, which starts
    // with no proxy.
    appliedProxy_.reset();
    Diag("KClient::KClient 333\n");
    return 0;
}

void KClient::NeverReuseConnections() {
    if (!curl_) return;
    // FRESH_CONNECT opens a new connection for each transfer, and FORBID_REUSE closes it once the
    // transfer is done.
    curl_easy_setopt(curl_, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 1L);
}

int KClient::AddField(const char* name, const char* value, int length, int /*copy*/) {
    Diag("KClient::AddField %s!\n", name ? name : "");
    if (!curl_ || !name || !value) {
        Diag("KClient::AddField error %d\n", 1);
        Diag("KClient::AddField error %d\n", 1);
        return 1;
    }
    // The form is created with the first field and kept until Close, so every field added before a
    // Post goes into that post.
    if (!form_) form_ = curl_mime_init(curl_);
    curl_mimepart* part = form_ ? curl_mime_addpart(form_) : nullptr;
    // A length of zero or below falls back to the value's zero-terminated length.
    size_t size = length > 0 ? static_cast<size_t>(length) : std::strlen(value);
    if (!part || curl_mime_name(part, name) != CURLE_OK ||
        curl_mime_data(part, value, size) != CURLE_OK) {
        Diag("KClient::AddField error %d\n", 1);
        Diag("KClient::AddField error %d\n", 1);
        return 1;
    }
    return 0;
}

int KClient::SendToPlugin(int command) {
    // %.8d zero-pads to eight digits; for example, command 42 becomes "00000042".
    std::string plugin = text::Format("%.8d", protocol::kPluginNumber);
    if (AddField("idPlugin", plugin.c_str(), 0, 1) != 0) {
        Diag("KClient::SendToPlugin err %d\n", 1);
        return 1;
    }
    std::string cmd = text::Format("%.8d", command);
    if (AddField("iCmd", cmd.c_str(), 0, 1) != 0) {
        Diag("KClient::SendToPlugin err %d\n", 2);
        return 2;
    }
    return 0;
}

int KClient::Post(int limitSeconds) {
    if (!curl_) return kPostFailed;
    curl_easy_setopt(curl_, CURLOPT_URL, address_.c_str());
    curl_easy_setopt(curl_, CURLOPT_POST, 1L);
    curl_easy_setopt(curl_, CURLOPT_VERBOSE, DiagnosticsEnabled() ? 1L : 0L);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    // With no fields added, an empty form is still created so the post has a multipart body.
    if (!form_) form_ = curl_mime_init(curl_);
    curl_easy_setopt(curl_, CURLOPT_MIMEPOST, form_);
    ApplyProxy();
    // The buffer is emptied before the transfer so that an earlier answer on this client is not
    // mixed into the new one.
    ResetContent();
    return WaitForTransfer(limitSeconds);
}

int KClient::PostRaw(const char* body, size_t length, bool wait, int limitSeconds) {
    if (!curl_) return kPostFailed;
    // A body with length 0 is taken as zero-terminated text; a null body keeps the size at 0.
    if (length == 0 && body) length = std::strlen(body);
    curl_easy_setopt(curl_, CURLOPT_URL, address_.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(curl_, CURLOPT_VERBOSE, DiagnosticsEnabled() ? 1L : 0L);
    ApplyProxy();
    ResetContent();
    // Without wait, the handle is set up but not added to any group: the caller adds it to its own
    // group and reads the answer afterwards.
    if (!wait) return kPostOk;
    return WaitForTransfer(limitSeconds);
}

int KClient::WaitForTransfer(int limitSeconds) {
    if (curl_multi_add_handle(group_, curl_) != CURLM_OK) return kPostFailed;
    int rc = WaitDone(group_, limitSeconds, cancel_);
    // A transfer cut short by a cancel or the limit is still in the group: take it out so the
    // handle can be reused or closed.
    curl_multi_remove_handle(group_, curl_);
    if (rc == kWaitCancelled) return kPostCancelled;
    // Both the time limit and a failed transfer map to kPostFailed.
    return rc == kWaitDone ? kPostOk : kPostFailed;
}

int KClient::GetResponse(char** bytes, size_t* length) {
    if (!content_) return 1;
    // The buffer exists once any post has started; length 0 means no answer bytes arrived.
    if (content_->length == 0) return 2;
    if (bytes) *bytes = content_->bytes.get();
    if (length) *length = content_->length;
    return 0;
}

std::string_view KClient::Response() const {
    if (!content_) return {};
    return {content_->bytes.get(), content_->length};
}

void KClient::ClearResponse() {
    // The buffer and its capacity stay; only the length goes back to zero.
    if (content_) content_->length = 0;
}

void KClient::Close() {
    content_.reset();
    Diag("KClient::Close 111 multihandle:%lx\n", reinterpret_cast<unsigned long>(group_));
    // The easy handle leaves the group before the group is cleaned up, and the form and headers go
    // after, since the handle refers to them.
    if (group_) {
        if (curl_) curl_multi_remove_handle(group_, curl_);
        curl_multi_cleanup(group_);
        group_ = nullptr;
    }
    Diag("KClient::Close 222\n");
    if (form_) {
        curl_mime_free(form_);
        form_ = nullptr;
    }
    Diag("KClient::Close 333 m_curl:%lx\n", reinterpret_cast<unsigned long>(curl_));
    if (curl_) {
        curl_easy_cleanup(curl_);
        curl_ = nullptr;
    }
    Diag("KClient::Close 444\n");
    if (headers_) {
        curl_slist_free_all(headers_);
        headers_ = nullptr;
    }
}

size_t KClient::OnWrite(char* data, size_t size, size_t count, void* self) {
    size_t n = size * count;
    static_cast<KClient*>(self)->Append(data, n);
    // Returning the full count tells libcurl every byte was taken; a smaller number would abort
    // the transfer.
    return n;
}

void KClient::ResetContent() {
    if (!content_) {
        content_ = std::make_unique<Content>();
        content_->capacity = kInitialCapacity;
        content_->bytes = std::make_unique<char[]>(kInitialCapacity + 1);
    }
    content_->length = 0;
}

void KClient::Append(const char* data, size_t n) {
    if (!content_) ResetContent();
    Content& c = *content_;
    if (c.length + n > c.capacity) {
        // Grow by a quarter plus one, so a long answer needs few copies.
        size_t capacity = (c.length + n) * 5 / 4 + 1;
        // The extra byte beyond the capacity keeps the slot at [length] writable. For example,
        // with 4000 bytes held and 200 arriving, the capacity becomes 4200*5/4+1 = 5251.
        auto bigger = std::make_unique<char[]>(capacity + 1);
        std::memcpy(bigger.get(), c.bytes.get(), c.length);
        c.bytes = std::move(bigger);
        c.capacity = capacity;
    }
    std::memcpy(c.bytes.get() + c.length, data, n);
    c.length += n;
}

void KClient::ApplyProxy() {
    // Asked for this address each time: the desktop's answer may differ from one to the next.
    std::optional<account::RequestProxy> wanted = account::ProxyForRequest(address_);
    // The comparison covers the whole optional, so switching from a proxy to none also counts as a
    // change and clears the proxy.
    if (wanted == appliedProxy_) return;  // unchanged: keep the transfer as it is
    // The scheme, credentials and port travel in the text; an empty text is a direct connection.
    const std::string text = wanted ? wanted->CurlText() : std::string();
    curl_easy_setopt(curl_, CURLOPT_PROXY, text.c_str());
    appliedProxy_ = wanted;
}

}  // namespace lintara::client
