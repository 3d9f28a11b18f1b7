/*
 * Turns a stored watch path into the links it names on a loaded page. The path text is parsed into
 * steps for a KLinkFinder; the container method follows the steps to one node and keeps its
 * visible A elements that have text, and any other method evaluates the whole path into a node
 * list. Each collected link with a non-empty href becomes an href and title pair, the title
 * collapsed by OneLineTitle. A path that does not parse or leads nowhere returns at once with only
 * error set; ok is set true only after every link is read.
 */
#include "kserver/checker/WatchedLinks.h"

#include "common/analysis/KLinkFinder.h"
#include "common/analysis/PathEvaluation.h"
#include "common/pagetext/PageText.h"
#include "common/text/Utf.h"

namespace lintara::checker {
namespace {

// Titles travel in packets and land in one history row: white space runs become one space.
std::string OneLineTitle(const std::u16string& text) {
    // Example: "  Top\n\t story  " gives "Top story": leading white space is dropped because out
    // is still empty, and trailing white space is dropped because a space is only written before a
    // following non-space byte.
    std::string utf8 = text::Utf16ToUtf8(text), out;
    bool space = false;
    for (char c : utf8) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

}  // namespace

kserver::PathLinks FindWatchedLinks(const dom::Document& document, int method, std::string_view pathContent) {
    kserver::PathLinks result;
    auto steps = analysis::ParsePathContent(pathContent);
    // A path that fails to parse and one that parses to no steps are refused alike.
    if (!steps || steps->empty()) {
        result.error = "the watch path is not a PathContent text";
        return result;
    }
    analysis::KLinkFinder finder;
    finder.steps = std::move(*steps);
    finder.method = method;
    std::vector<const dom::Node*> links;
    if (method == analysis::kContainerMethod) {
        const dom::Node* container = finder.FollowSteps(document.Root(), finder.steps);
        if (!container) {
            result.error = "the path leads to no node on this page";
            return result;
        }
        for (const dom::Node* a : container->ElementsByTagName(u"A"))
            if (finder.Visible(a) && !finder.TextOf(a).empty()) links.push_back(a);
    } else {
        std::optional<analysis::NodeList> list;
        if (analysis::EvaluatePath(finder, document.Root(), &list) != analysis::kEvalOk) {
            result.error = "the path leads to no node on this page";
            return result;
        }
        // Every node the evaluation returns is taken as a link, with no visibility or text check
        // here.
        for (const auto& entry : list->Entries()) links.push_back(entry.node.get());
    }
    for (const dom::Node* link : links) {
        std::string href = text::Utf16ToUtf8(link->Href());
        // Links without an href are skipped, so the result can hold fewer entries than nodes were
        // collected.
        if (href.empty()) continue;
        std::u16string text;
        pagetext::getText(text, link, 0);
        result.links.push_back({std::move(href), OneLineTitle(text)});
    }
    result.ok = true;
    return result;
}

}  // namespace lintara::checker
