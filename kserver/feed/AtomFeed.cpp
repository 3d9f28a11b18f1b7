/*
 * Builds an Atom feed as text. XmlText makes any string fit for XML character data or an
 * attribute, AtomTime prints RFC 3339 UTC times, and FeedUpdated picks the feed's time from the
 * newest of the entries that will be shown. AtomDocument concatenates the head, then one entry per
 * link in the order given, stopping at kMaxFeedEntries, and passes every piece of outside text
 * through XmlText; entry ids are built from the packet id and index.
 */
#include "kserver/feed/AtomFeed.h"

#include <utf8.h>

#include <ctime>
#include <iterator>

#include "common/text/TextUtil.h"

namespace lintara::kserver::feed {
namespace {

// Characters XML 1.0 allows (its Char production).
bool XmlChar(uint32_t c) {
    // Leaves out the surrogate range D800 to DFFF, FFFE and FFFF, and every control below 0x20
    // except tab, LF and CR.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

std::string EntryId(const FeedLink& link) {
    // Stable for as long as the packet is kept, whichever feed (account or watch) shows it.
    return text::Format("urn:lintara:link:%llu-%d", static_cast<unsigned long long>(link.packetId), link.index);
}

}  // namespace

std::string XmlText(std::string_view in) {
    std::string valid;
    // First pass: every byte sequence that is not UTF-8 becomes U+FFFD, so the decoding loop below
    // only ever sees well-formed input.
    utf8::replace_invalid(in.begin(), in.end(), std::back_inserter(valid));
    std::string allowed;
    allowed.reserve(valid.size());
    for (auto it = valid.begin(); it != valid.end();) {
        auto start = it;
        // Each character's bytes are copied whole or not at all; for example "a\x01b" becomes
        // "ab".
        if (XmlChar(utf8::next(it, valid.end()))) allowed.append(start, it);
    }
    std::string out;
    for (char c : text::HtmlEscape(allowed)) {
        // A raw CR would be read back as LF (and as a space in an attribute).
        if (c == '\r')
            out += "&#13;";
        else
            out += c;
    }
    return out;
}

std::string AtomTime(int64_t seconds) {
    // A negative time is clamped to the epoch, giving "1970-01-01T00:00:00Z".
    const std::time_t t = static_cast<std::time_t>(seconds < 0 ? 0 : seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

int64_t FeedUpdated(const FeedHead& head, const std::vector<FeedLink>& newestFirst) {
    int64_t newest = 0;
    bool any = false;
    // Looks only at the entries AtomDocument will print, and takes their maximum rather than the
    // first, so the result does not rely on the order being strictly by time; found times 50 and
    // 80 give 80.
    for (size_t i = 0; i < newestFirst.size() && i < kMaxFeedEntries; ++i) {
        newest = any ? std::max(newest, newestFirst[i].found) : newestFirst[i].found;
        any = true;
    }
    return any ? newest : head.updatedWhenEmpty;
}

std::string AtomDocument(const FeedHead& head, const std::vector<FeedLink>& newestFirst) {
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n";
    x += "  <id>" + XmlText(head.selfUrl) + "</id>\n";
    x += "  <title type=\"text\">" + XmlText(head.title) + "</title>\n";
    x += "  <updated>" + AtomTime(FeedUpdated(head, newestFirst)) + "</updated>\n";
    x += "  <link rel=\"self\" type=\"application/atom+xml\" href=\"" + XmlText(head.selfUrl) + "\"/>\n";
    // Atom wants an author for every entry; the feed's stands for all of them.
    x += "  <author><name>Lintara</name></author>\n";
    x += "  <generator>Lintara kserver</generator>\n";
    for (size_t i = 0; i < newestFirst.size() && i < kMaxFeedEntries; ++i) {
        const FeedLink& link = newestFirst[i];
        // Escaped once and used for both the term and the label.
        const std::string watch = XmlText(link.watchName);
        x += "  <entry>\n";
        // EntryId is not escaped: it holds only fixed text and numbers.
        x += "    <id>" + EntryId(link) + "</id>\n";
        x += "    <title type=\"text\">" + XmlText(link.title) + "</title>\n";
        x += "    <link rel=\"alternate\" href=\"" + XmlText(link.href) + "\"/>\n";
        x += "    <updated>" + AtomTime(link.found) + "</updated>\n";
        x += "    <category term=\"" + watch + "\" label=\"" + watch + "\"/>\n";
        x += "  </entry>\n";
    }
    x += "</feed>\n";
    return x;
}

}  // namespace lintara::kserver::feed
