/*
 * Builds the JSON for found links and for a described group. LinksJson gives each link its
 * position in the document's link index, its href and its visible text. GroupJson wraps that list
 * with the group's method, level and container tag, plus its description fields when the
 * description succeeded.
 */
#include "extension/tool/GroupJson.h"

#include "common/pagetext/PageText.h"
#include "common/text/Utf.h"

namespace lintara::nubo {

using text::Utf16ToUtf8;

Json::Value LinksJson(const dom::Document& document, const analysis::KFoundLinkList& links, bool numbers) {
    const auto indices = analysis::LinkIndexMap(document);
    Json::Value array(Json::arrayValue);
    for (const auto& f : links) {
        Json::Value v;
        auto it = indices.find(f.node.get());
        // A link missing from the index map still gets an entry with n = -1, so the array keeps
        // one element per found link.
        v["n"] = static_cast<Json::Int64>(it == indices.end() ? -1 : it->second);
        // An element without a unique number reports 0.
        if (numbers) v["u"] = f.node->UniqueNumber().value_or(0);
        v["href"] = Utf16ToUtf8(f.node->Href());
        std::u16string text;
        pagetext::getText(text, f.node.get(), 0);
        v["text"] = Utf16ToUtf8(text);
        array.append(v);
    }
    return array;
}

Json::Value GroupJson(const dom::Document& document, const analysis::WatchGroup& group, int method, bool numbers) {
    Json::Value out;
    out["found"] = !group.links.empty();
    out["method"] = method;
    out["level"] = group.level;
    out["container"] = group.container ? Utf16ToUtf8(group.container->NodeName()) : std::string();
    out["links"] = LinksJson(document, group.links, numbers);
    if (group.status == analysis::kDescribeOk) {
        Json::Value d(Json::objectValue);
        // Path fields are written first and addition fields after, so a name found in both keeps
        // the addition value.
        for (const auto* fields : {&group.description.pathFields, &group.description.additionFields})
            for (const auto& [name, value] : *fields) d[name] = value;
        out["description"] = d;
    }
    return out;
}

}  // namespace lintara::nubo
