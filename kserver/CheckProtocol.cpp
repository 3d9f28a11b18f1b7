/*
 * Turns check jobs and results into key-value packets and back, wraps each packet in a
 * length-prefixed frame for the checker's channel, and takes watch addresses apart. Per-path and
 * per-link data is written as numbered fields (method0/path0, ok0/links0, href0/title0), and each
 * decoder reads indexes from 0 upward until the first index whose fields are missing, so a gap
 * ends the list. A path's links travel as a packet of their own, stored whole in one linksN field
 * of the result. TakeFrame removes a frame from the buffer only once its whole payload has
 * arrived, and leaves partial data for the next call.
 */
#include "kserver/CheckProtocol.h"

#include <cctype>

#include "common/packets/KStrPacker.h"
#include "common/packets/KStrPackerParser.h"
#include "common/text/TextUtil.h"

namespace lintara::kserver {
namespace {

// The header's width, which matches the "%08zx" that Frame writes.
constexpr size_t kHeaderBytes = 8;

// For example, Numbered("href", 2) gives "href2".
std::string Numbered(const char* base, size_t i) { return base + std::to_string(i); }

// Link i becomes the pair hrefI/titleI, in the links' order; the resulting text goes into a single
// linksN field of the result packet.
std::string EncodeLinks(const std::vector<CheckLink>& links) {
    KStrPacker p;
    for (size_t i = 0; i < links.size(); ++i) {
        p.AddBytes(Numbered("href", i).c_str(), links[i].href);
        p.AddBytes(Numbered("title", i).c_str(), links[i].title);
    }
    return p.TakeText();
}

// An empty payload is a path with no links and gives an empty list rather than none; only a
// payload that fails to load gives none. Reading stops at the first index that lacks either its
// href or its title, so a pair with only one half ends the list there.
std::optional<std::vector<CheckLink>> DecodeLinks(std::string_view payload) {
    std::vector<CheckLink> links;
    if (payload.empty()) return links;
    KStrPackerParser packet;
    if (packet.Load(payload) != 0) return std::nullopt;
    for (size_t i = 0;; ++i) {
        auto href = packet.Field(Numbered("href", i));
        auto title = packet.Field(Numbered("title", i));
        if (!href || !title) break;
        links.push_back({std::string(*href), std::string(*title)});
    }
    return links;
}

// Both jobs and results read their id through this: an id with a sign, a space or any other
// non-digit makes the whole packet unreadable.
std::optional<uint64_t> IdOf(const KStrPackerParser& packet) {
    auto id = packet.Field("id");
    if (!id || !text::IsAllDigits(*id)) return std::nullopt;
    return text::ParseUint64(*id);
}

}  // namespace

std::string EncodeJob(const CheckJob& job) {
    KStrPacker p;
    p.AddBytes("id", std::to_string(job.id));
    p.AddBytes("url", job.url);
    // An empty body is left out, and DecodeJob reads its absence back as an empty body through
    // FieldOr, which is a plain GET.
    if (!job.body.empty()) p.AddBytes("body", job.body);
    for (size_t i = 0; i < job.paths.size(); ++i) {
        // The method goes as decimal text, which DecodeJob reads back with AtoiPrefix.
        p.AddBytes(Numbered("method", i).c_str(), std::to_string(job.paths[i].method));
        p.AddBytes(Numbered("path", i).c_str(), job.paths[i].pathContent);
    }
    return p.TakeText();
}

// A job needs an id, a url and at least one methodN/pathN pair; paths are read in order until the
// first index that lacks either field.
std::optional<CheckJob> DecodeJob(std::string_view payload) {
    KStrPackerParser packet;
    if (packet.Load(payload) != 0) return std::nullopt;
    auto id = IdOf(packet);
    auto url = packet.Field("url");
    if (!id || !url) return std::nullopt;
    CheckJob job;
    job.id = *id;
    job.url = std::string(*url);
    job.body = std::string(packet.FieldOr("body", ""));
    for (size_t i = 0;; ++i) {
        auto method = packet.Field(Numbered("method", i));
        auto path = packet.Field(Numbered("path", i));
        if (!method || !path) break;
        // AtoiPrefix takes the leading number of the text, and the cast narrows it to the int the
        // path keeps.
        job.paths.push_back({static_cast<int>(text::AtoiPrefix(*method)), std::string(*path)});
    }
    // A job without paths has nothing to evaluate, so it is refused just like an unreadable
    // packet.
    if (job.paths.empty()) return std::nullopt;
    return job;
}

std::string EncodeResult(const CheckResult& result) {
    KStrPacker p;
    p.AddBytes("id", std::to_string(result.id));
    // The page-level "ok" and the per-path "ok0", "ok1"… are distinct keys, because Numbered
    // always appends the index.
    p.AddBytes("ok", result.ok ? "1" : "0");
    if (!result.error.empty()) p.AddBytes("error", result.error);
    // "refused" is written only when it is set; DecodeResult takes its absence as "0".
    if (result.refused) p.AddBytes("refused", "1");
    for (size_t i = 0; i < result.paths.size(); ++i) {
        const PathLinks& path = result.paths[i];
        p.AddBytes(Numbered("ok", i).c_str(), path.ok ? "1" : "0");
        if (!path.error.empty()) p.AddBytes(Numbered("error", i).c_str(), path.error);
        // linksN is written for every path, even one with no links, and it is nested as one
        // encoded packet.
        p.AddBytes(Numbered("links", i).c_str(), EncodeLinks(path.links));
    }
    return p.TakeText();
}

// Paths are read while okN exists, and errorN and linksN default to empty. A linksN that does not
// load as a packet makes the whole result none, so one bad path discards every other path too.
std::optional<CheckResult> DecodeResult(std::string_view payload) {
    KStrPackerParser packet;
    if (packet.Load(payload) != 0) return std::nullopt;
    auto id = IdOf(packet);
    auto ok = packet.Field("ok");
    if (!id || !ok) return std::nullopt;
    CheckResult result;
    result.id = *id;
    result.ok = *ok == "1";
    result.error = std::string(packet.FieldOr("error", ""));
    // "refused" counts only for a page that did not load: a result whose ok is "1" is never
    // refused.
    result.refused = !result.ok && packet.FieldOr("refused", "0") == "1";
    for (size_t i = 0;; ++i) {
        auto pathOk = packet.Field(Numbered("ok", i));
        if (!pathOk) break;
        auto links = DecodeLinks(packet.FieldOr(Numbered("links", i), ""));
        if (!links) return std::nullopt;
        result.paths.push_back({*pathOk == "1", std::string(packet.FieldOr(Numbered("error", i), "")), std::move(*links)});
    }
    return result;
}

std::string Frame(std::string_view payload) {
    // For example, a 300-byte payload gets the header "0000012c".
    return text::Format("%08zx", payload.size()) + std::string(payload);
}

// The header is parsed one digit at a time and only 0-9 and lower-case a-f are accepted.
// Upper-case hex or any other byte marks the frame broken. So does a length above kMaxFrameBytes
// (16 MiB), so a garbage header cannot make the reader wait for a huge payload.
std::optional<std::string> TakeFrame(std::string& buffer, bool* broken) {
    *broken = false;
    // Fewer than eight bytes is not yet a header and is not broken either: the caller reads more
    // and calls again.
    if (buffer.size() < kHeaderBytes) return std::nullopt;
    size_t length = 0;
    for (size_t i = 0; i < kHeaderBytes; ++i) {
        const char c = buffer[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) {
            *broken = true;
            return std::nullopt;
        }
        length = length * 16 + static_cast<size_t>(digit);
    }
    if (length > kMaxFrameBytes) {
        *broken = true;
        return std::nullopt;
    }
    // The header is complete but the payload is not: the buffer stays untouched, and the header is
    // parsed again on the next call once more bytes have come.
    if (buffer.size() < kHeaderBytes + length) return std::nullopt;
    std::string payload = buffer.substr(kHeaderBytes, length);
    // Erasing only this frame leaves any bytes of the next frame at the front of the buffer.
    buffer.erase(0, kHeaderBytes + length);
    return payload;
}

// The split is made at the first separator. Without a separator the whole string is the address
// and the body is empty.
std::pair<std::string, std::string> SplitIndexUrl(std::string_view indexUrl) {
    const size_t at = indexUrl.find(kFormBodySeparator);
    if (at == std::string_view::npos) return {std::string(indexUrl), {}};
    return {std::string(indexUrl.substr(0, at)), std::string(indexUrl.substr(at + kFormBodySeparator.size()))};
}

std::string HostOf(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    // An IPv6 literal keeps its brackets; otherwise the port goes.
    if (!rest.empty() && rest.front() == '[') {
        // For example, "[::1]:8080" keeps "[::1]" together with its brackets.
        rest = rest.substr(0, rest.find(']') + 1);
    } else if (size_t colon = rest.find(':'); colon != std::string_view::npos) {
        rest = rest.substr(0, colon);
    }
    std::string host(rest);
    // Each byte goes through unsigned char, so bytes above 0x7f are valid arguments to tolower.
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

}  // namespace lintara::kserver
