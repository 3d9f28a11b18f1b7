#pragma once
// A watch's new links as an Atom feed (RFC 4287), so any feed reader can follow them. Pure
// text work: the caller has read the links and knows the feed's own address.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lintara::kserver::feed {

// Entries a feed carries at most: the newest ones.
inline constexpr size_t kMaxFeedEntries = 100;

// One link the checker found for a watch, as a pushed packet told it.
struct FeedLink {
    uint64_t packetId = 0;  // the packet that told it
    int index = 0;          // its place in that packet
    uint64_t watchId = 0;
    std::string watchName;
    std::string title;
    std::string href;
    int64_t found = 0;      // seconds since 1970
};

struct FeedHead {
    std::string title;
    std::string selfUrl;        // the address the reader fetched; also the feed's id
    int64_t updatedWhenEmpty = 0;  // <updated> of a feed without entries
};

// The feed document, entries in the given order (newest first), at most kMaxFeedEntries.
std::string AtomDocument(const FeedHead& head, const std::vector<FeedLink>& newestFirst);

// The time of the feed's <updated>: its newest entry's, or head.updatedWhenEmpty.
int64_t FeedUpdated(const FeedHead& head, const std::vector<FeedLink>& newestFirst);

// RFC 3339 in UTC: "2026-12-13T14:05:09Z".
std::string AtomTime(int64_t seconds);

// Text as XML 1.0 character data or attribute value: markup characters escaped, bytes that
// are not UTF-8 replaced by U+FFFD, and characters XML cannot carry (controls but tab and
// line ends) dropped, so a page's odd title never makes the whole feed unreadable.
std::string XmlText(std::string_view text);

}  // namespace lintara::kserver::feed
