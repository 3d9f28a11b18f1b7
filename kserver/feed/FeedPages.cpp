#include "kserver/feed/FeedPages.h"

#include <string>

#include "common/protocol/Protocol.h"
#include "kserver/Credentials.h"
#include "kserver/feed/AtomFeed.h"
#include "kserver/feed/FeedRequest.h"
#include "kserver/store/Store.h"

namespace lintara::kserver {
namespace {

constexpr char kPlain[] = "text/plain; charset=utf-8";

std::string Header(const WebRequest& request, const char* name) {
    auto it = request.headers.find(name);
    return it == request.headers.end() ? std::string() : it->second;
}

WebAnswer NoFeed() { return {404, kPlain, feed::texts::kNoFeed, {}}; }

}  // namespace

WebAnswer FeedPage(const WebRequest& request, Store& store) {
    if (request.method != "GET" && request.method != "HEAD") return {405, kPlain, "GET only\n", {{"Allow", "GET, HEAD"}}};
    auto address = feed::ParseFeedPath(request.path);
    if (!address) return NoFeed();
    // Found by the token's digest, then compared in full in constant time; an unknown token
    // is compared against a stand-in of the same length, so both refusals take the same path.
    std::optional<FeedOwner> owner = store.FindFeedToken(feed::FeedTokenKey(address->token));
    const std::string standIn(address->token.size(), '\0');
    const bool same = SameSecret(owner ? owner->token : standIn, address->token);
    if (!owner || !same) return NoFeed();

    std::string title = feed::texts::kAllWatchesTitle;
    if (address->watchId) {
        std::optional<Watch> watch = store.FindWatch(*address->watchId);
        if (!watch || watch->userId != owner->userId || (watch->state & protocol::watchstate::kRemoved)) return NoFeed();
        title = feed::texts::kWatchTitle + watch->name;
    }
    std::optional<std::vector<feed::FeedLink>> links =
        store.FeedLinks(owner->userId, address->watchId, feed::kMaxFeedEntries);
    if (!links) return {503, kPlain, feed::texts::kStoreFailed, {{"Retry-After", "60"}}};

    feed::FeedHead head;
    head.title = title;
    // The address as the reader asked for it; without a Host the path alone still names it.
    const std::string host = Header(request, "Host");
    head.selfUrl = (host.empty() ? std::string() : "http://" + host) + request.path;
    head.updatedWhenEmpty = owner->created;
    WebAnswer answer;
    answer.contentType = feed::kAtomType;
    answer.body = feed::AtomDocument(head, *links);
    const feed::Validators v = feed::ValidatorsOf(answer.body, feed::FeedUpdated(head, *links));
    answer.headers = {{"ETag", v.etag}, {"Last-Modified", feed::HttpDate(v.lastModified)}, {"Cache-Control", "no-cache"}};
    if (feed::NotModified(v, Header(request, "If-None-Match"), Header(request, "If-Modified-Since"))) {
        answer.status = 304;
        answer.body.clear();
    }
    return answer;
}

}  // namespace lintara::kserver
