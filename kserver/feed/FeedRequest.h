#pragma once
// What a feed request is made of, apart from the store: the address form
// /feed/TOKEN.atom and /feed/TOKEN/PATHID.atom, the account's feed token, and the
// conditional GET (ETag, Last-Modified, 304) that lets readers poll cheaply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/protocol/Protocol.h"

namespace lintara::kserver::feed {

using protocol::feed::kFeedPrefix;
using protocol::feed::kFeedSuffix;

inline constexpr char kAtomType[] = "application/atom+xml; charset=utf-8";

// A token is 43 characters of the URL-safe base64 alphabet: 256 random bits.
inline constexpr size_t kFeedTokenLength = 43;

// A new token from the system's random source; empty when it fails.
std::string NewFeedToken();
bool WellFormedFeedToken(std::string_view token);
// What the store finds a token by (its SHA-256, raw), so a lookup's timing tells nothing of
// the token's characters; the caller still compares the token it found in constant time.
std::string FeedTokenKey(std::string_view token);

struct FeedAddress {
    std::string token;
    std::optional<uint64_t> watchId;  // none: every watch of the account
};
// The token and watch of a feed path; nothing for any other form.
std::optional<FeedAddress> ParseFeedPath(std::string_view path);
// The path of a feed ("/feed/TOKEN.atom" or "/feed/TOKEN/ID.atom").
std::string FeedPath(std::string_view token, std::optional<uint64_t> watchId = std::nullopt);

// Validators of a feed document.
struct Validators {
    std::string etag;          // quoted, strong
    int64_t lastModified = 0;  // seconds since 1970
};
Validators ValidatorsOf(std::string_view body, int64_t updated);

// IMF-fixdate ("Sun, 13 Dec 2026 14:05:09 GMT") and its reader, which also takes the two
// obsolete forms HTTP/1.1 recipients must accept.
std::string HttpDate(int64_t seconds);
std::optional<int64_t> ParseHttpDate(std::string_view text);

// Whether a GET with these request headers (empty: absent) is answered 304. If-None-Match
// decides when present (weak comparison, "*" matches); If-Modified-Since only without it.
bool NotModified(const Validators& v, std::string_view ifNoneMatch, std::string_view ifModifiedSince);

}  // namespace lintara::kserver::feed
