#pragma once
// Admin endpoints for tests and demos, on the request service's port: only callers on this
// machine that present the admin token get in. JSON in, JSON out.
//
//   POST /admin/push            {"user": ID, "fields": {"type": "2", "path": "7"},
//                                "items": [{"URL": "...", "Title": "..."}]}  -> {"lastId": N}
//   GET  /admin/watches?user=ID -> the user's watches with their deciphered packets
//   GET  /admin/account?user=ID (or ?name=NAME) -> the account's figures and pending SMS code
//   POST /admin/balance         {"user": ID, "balance": "12.50"}
//   POST /admin/defer-watches   {"user": ID, "count": N}
//   GET  /admin/crash-reports?user=ID -> {"user": ID, "reports": [{"id", "created", "data"}]}
//   POST /admin/demo-grow       -> {"items": N}: the demo list gains an item now

#include <string>

#include "kserver/WebTypes.h"

namespace lintara::kserver {

class CommandHandler;
class DemoSite;
class PushHub;
class Store;

class AdminApi {
public:
    AdminApi(Store& store, PushHub& hub, CommandHandler& commands, DemoSite& demo, std::string token);
    WebAnswer Handle(const WebRequest& request);

private:
    WebAnswer Push(const WebRequest& request);
    WebAnswer Watches(const WebRequest& request);
    WebAnswer Account(const WebRequest& request);
    WebAnswer Balance(const WebRequest& request);
    WebAnswer Defer(const WebRequest& request);
    WebAnswer CrashReports(const WebRequest& request);

    Store& store_;
    PushHub& hub_;
    CommandHandler& commands_;
    DemoSite& demo_;
    std::string token_;
};

// Applies a pushed packet's change to the stored watches and quota, so that the next login
// answer agrees with what was pushed (types 9, 12, 13 and 14).
void ApplyPushedChange(Store& store, uint64_t userId, int type, const std::string& body);

}  // namespace lintara::kserver
