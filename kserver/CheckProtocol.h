#pragma once
// What kserver and a checker process say to each other over the checker's standard input and
// output. kserver sends one job per frame and waits for its result before the next; the
// checker keeps no state between jobs, so any number of checkers (on this machine or, fed
// from a queue, on others) can serve one service.
//
// A job is one page: the checker loads it once and evaluates every watch path on it against
// the one snapshot, so a page watched through many paths costs one load.
//
// Frame: eight lower-case hex digits giving the payload's length, then the payload, a
// key-value packet. Job fields: id, url, body (the form body, absent for a plain GET), and
// per path N: methodN (1 item, 3 container), pathN (the PathContent). Result fields: id, ok
// (1 or 0: whether the page loaded), error (when not ok), refused (1 when the page's address
// is one the checker may not reach), and per path N: okN, errorN (when not ok), linksN (a
// packet of the links in page order as numbered href/title pairs).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lintara::kserver {

// The separator between a watched page's address and its recorded form body in IndexURL.
inline constexpr std::string_view kFormBodySeparator = "~!`*";
inline constexpr size_t kMaxFrameBytes = 16u << 20;

struct CheckPath {
    int method = 1;
    std::string pathContent;
};

struct CheckJob {
    uint64_t id = 0;
    std::string url;
    std::string body;
    std::vector<CheckPath> paths;
};

struct CheckLink {
    std::string href;
    std::string title;
    bool operator==(const CheckLink&) const = default;
};

// What one watch path found on the loaded page.
struct PathLinks {
    bool ok = false;
    std::string error;
    std::vector<CheckLink> links;
};

struct CheckResult {
    uint64_t id = 0;
    bool ok = false;  // the page loaded; each path's outcome is in `paths`, in the job's order
    std::string error;
    std::vector<PathLinks> paths;
    bool refused = false;  // not loaded: the page lies at an address the checker may not reach
};

std::string EncodeJob(const CheckJob& job);
std::optional<CheckJob> DecodeJob(std::string_view payload);
std::string EncodeResult(const CheckResult& result);
std::optional<CheckResult> DecodeResult(std::string_view payload);

// The frame around a payload.
std::string Frame(std::string_view payload);
// Reads the payload of a frame at the front of `buffer`; returns it and removes the frame,
// or none while the frame is incomplete. *broken is set when the header is not a length.
std::optional<std::string> TakeFrame(std::string& buffer, bool* broken);

// The parts of a watch's IndexURL: the address, and the form body after the separator.
std::pair<std::string, std::string> SplitIndexUrl(std::string_view indexUrl);
// The lower-cased host of an http(s) address ("" when there is none): loads of one host are
// run one at a time.
std::string HostOf(std::string_view url);

}  // namespace lintara::kserver
