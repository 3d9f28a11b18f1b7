/*
 * Holds the pieces of a feed request that need no store. A token is 32 random bytes in URL-safe
 * base64 without padding; WellFormedFeedToken checks that form, and FeedTokenKey hashes a token
 * into the key the store looks it up by. ParseFeedPath and FeedPath read and write the feed
 * address. For conditional GET the caller builds the body first, takes ValidatorsOf it, and then
 * asks NotModified whether the request headers allow a 304; HttpDate and ParseHttpDate convert
 * times to and from the header form.
 */
#include "kserver/feed/FeedRequest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <ctime>

#include "common/text/TextUtil.h"

namespace lintara::kserver::feed {
namespace {

// The 64 characters of URL-safe base64, the only ones a token may contain.
constexpr std::string_view kTokenAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr int kTokenBytes = 32;

// Trims only spaces and tabs, the white space HTTP allows around header values and list items.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Dropping the weak prefix makes the comparison weak: W/"ab" and "ab" are equal.
std::string_view Opaque(std::string_view tag) {
    if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
    return tag;
}

// The whole string must be consumed, so trailing text makes the date invalid; timegm reads the
// fields as UTC.
std::optional<int64_t> ParseWith(const std::string& text, const char* format) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), format, &tm);
    if (!end || *end != '\0') return std::nullopt;
    return static_cast<int64_t>(timegm(&tm));
}

}  // namespace

std::string NewFeedToken() {
    unsigned char bytes[kTokenBytes];
    // When the random source fails the token is empty, and the caller must not store it.
    if (RAND_bytes(bytes, kTokenBytes) != 1) return {};
    // Base64 of 32 bytes is 43 characters and one "=": dropped, and the two characters an
    // address would have to escape swapped for the URL-safe ones.
    unsigned char text[4 * ((kTokenBytes + 2) / 3) + 1];
    // 32 bytes encode to 44 characters: the buffer is 4 * 11 plus one for the terminating NUL
    // EVP_EncodeBlock writes.
    const int n = EVP_EncodeBlock(text, bytes, kTokenBytes);
    std::string token(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
    while (!token.empty() && token.back() == '=') token.pop_back();
    for (char& c : token) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return token;
}

// Exactly 43 characters, each in the alphabet; a padded or standard-base64 token with "+" or "/"
// is refused.
bool WellFormedFeedToken(std::string_view token) {
    return token.size() == kFeedTokenLength &&
           std::all_of(token.begin(), token.end(), [](char c) { return kTokenAlphabet.find(c) != std::string_view::npos; });
}

// The key is the 32 raw digest bytes, not hex.
std::string FeedTokenKey(std::string_view token) {
    std::string key(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(),
           reinterpret_cast<unsigned char*>(key.data()));
    return key;
}

std::optional<FeedAddress> ParseFeedPath(std::string_view path) {
    const std::string_view prefix = kFeedPrefix, suffix = kFeedSuffix;
    // The length check guarantees the prefix and suffix do not overlap, so the size subtraction
    // below cannot wrap.
    if (path.substr(0, prefix.size()) != prefix || path.size() < prefix.size() + suffix.size() ||
        path.substr(path.size() - suffix.size()) != suffix)
        return std::nullopt;
    // For /feed/TOKEN/42.atom, rest is "TOKEN/42".
    std::string_view rest = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    FeedAddress address;
    // Only the first slash splits; a second one stays in the id and fails the digit check.
    const size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
        const std::string_view id = rest.substr(slash + 1);
        // An unsigned 64-bit number has at most 20 digits, so longer ids are refused before
        // parsing.
        if (id.empty() || id.size() > 20 || !text::IsAllDigits(id)) return std::nullopt;
        address.watchId = text::ParseUint64(id);
        // A digit string ParseUint64 gives no number for refuses the whole path.
        if (!address.watchId) return std::nullopt;
        rest = rest.substr(0, slash);
    }
    // The token is checked last, after any watch id has been cut off.
    if (!WellFormedFeedToken(rest)) return std::nullopt;
    address.token = std::string(rest);
    return address;
}

// Builds the form ParseFeedPath reads, so FeedPath's output parses back to the same token and
// watch.
std::string FeedPath(std::string_view token, std::optional<uint64_t> watchId) {
    std::string path = std::string(kFeedPrefix) + std::string(token);
    if (watchId) path += "/" + std::to_string(*watchId);
    return path + kFeedSuffix;
}

// The tag is the first 16 digest bytes as 32 hex digits in quotes; any change to the body changes
// it, which makes it a strong validator. The time is passed through unchanged.
Validators ValidatorsOf(std::string_view body, int64_t updated) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
    std::string tag = "\"";
    for (int i = 0; i < 16; ++i) tag += text::Format("%02x", digest[i]);
    return {tag + "\"", updated};
}

// Negative times are clamped to the epoch, as in AtomTime.
std::string HttpDate(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds < 0 ? 0 : seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Names fixed in English whatever the locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // tm_year counts from 1900 and tm_mon from zero, which matches the month table's index.
    return text::Format("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                        tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<int64_t> ParseHttpDate(std::string_view text) {
    const std::string s(Trim(text));
    // The IMF-fixdate, RFC 850 and asctime forms are tried in that order; the first that matches
    // the whole text wins.
    for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"})
        if (auto t = ParseWith(s, format)) return t;
    return std::nullopt;
}

bool NotModified(const Validators& v, std::string_view ifNoneMatch, std::string_view ifModifiedSince) {
    // A header of only blanks counts as absent, and If-Modified-Since is then consulted.
    if (!Trim(ifNoneMatch).empty()) {
        std::string_view list = ifNoneMatch;
        while (!list.empty()) {
            const size_t comma = list.find(',');
            const std::string_view tag = Trim(list.substr(0, comma));
            // Example: with etag "cd", the header W/"ab", "cd" gives 304. Empty items such as
            // those between two commas never match.
            if (tag == "*" || (!tag.empty() && Opaque(tag) == Opaque(v.etag))) return true;
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
        // A present If-None-Match that matches nothing answers false without looking at the date.
        return false;
    }
    // A 304 only when the feed's time is not after the client's date; an unreadable date sends the
    // full feed.
    if (auto since = ParseHttpDate(ifModifiedSince)) return v.lastModified <= *since;
    return false;
}

}  // namespace lintara::kserver::feed
