#pragma once
// The feeds on the request service's port: GET /feed/TOKEN.atom (every watch of the account)
// and /feed/TOKEN/PATHID.atom (one watch). Everything a front end needs is in the store, so
// every front end of a shared store serves every feed. An unknown token, a replaced one and a
// watch the account no longer holds all answer 404 alike.

#include "kserver/WebTypes.h"

namespace lintara::kserver {

class Store;

inline constexpr char kFeedRoute[] = "/feed/.+";

WebAnswer FeedPage(const WebRequest& request, Store& store);

namespace feed::texts {
inline constexpr char kAllWatchesTitle[] = "Lintara：全部关注";
inline constexpr char kWatchTitle[] = "Lintara：";  // then the watch's name
inline constexpr char kNoFeed[] = "没有这个订阅源。\n";
inline constexpr char kStoreFailed[] = "订阅源暂时无法读取，请稍后再试。\n";
}  // namespace feed::texts

}  // namespace lintara::kserver
