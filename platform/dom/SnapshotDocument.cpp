/*
 * Turns a page snapshot into a read-only Document, from either a JSON tree whose root is a
 * document node or tab-separated lines headed "lintara-structure". ParseSnapshot picks the parser
 * by that header and turns JsonCpp exceptions into error text. Nodes live in the document's deque
 * and are linked to parent, siblings, children and offset parent by raw pointers into it, so they
 * are valid only while the document lives. Both parsers build the tree while indexing elements by
 * unique number, then resolve offset-parent numbers in a second pass that keeps only ancestors.
 */
#include "platform/dom/SnapshotDocument.h"

#include <json/json.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "common/text/Utf.h"

namespace lintara::dom {
namespace {

// Build recurses once per level and stops past this depth, so with the root at depth 0 it allows
// 901 levels; ParseChecked sets JsonCpp's stackLimit above it.
constexpr int kMaxDepth = 900;  // below JsonCpp's own nesting limit

class SnapshotDocument;

// The JSON builder can fill every field; the line format fills only element name, unique number,
// offsetLeft, offset parent and href, leaving the rest at defaults.
class SnapshotNode final : public Node {
public:
    NodeType type = NodeType::Other;
    std::u16string_view name;  // interned by the document: equal names share their text
    std::u16string id, className, display, visibility, fontSize, border, data, href;
    std::optional<std::u16string> inlineVisibility;
    bool hasStyle = false;
    bool hiddenInput = false;
    // Left, top, width, height, in the order the four accessors read them; zero unless the input
    // gives them.
    int32_t offset[4] = {0, 0, 0, 0};
    std::optional<int32_t> uniqueNumber;
    // The raw number from the input, kept until the resolving pass turns it into offsetParent.
    std::optional<int32_t> offsetParentNumber;
    const Node* offsetParent = nullptr;
    const Node* parent = nullptr;
    const Node* previous = nullptr;
    const Node* next = nullptr;
    std::vector<const Node*> children;
    const Document* document = nullptr;

    NodeType Type() const override { return type; }
    std::u16string_view NodeName() const override { return name; }
    const Node* Parent() const override { return parent; }
    const Node* FirstChild() const override { return children.empty() ? nullptr : children.front(); }
    const Node* NextSibling() const override { return next; }
    const Node* PreviousSibling() const override { return previous; }
    std::span<const Node* const> ChildNodes() const override { return children; }
    std::u16string_view Id() const override { return id; }
    std::u16string_view ClassName() const override { return className; }
    int32_t OffsetLeft() const override { return offset[0]; }
    int32_t OffsetTop() const override { return offset[1]; }
    int32_t OffsetWidth() const override { return offset[2]; }
    int32_t OffsetHeight() const override { return offset[3]; }
    const Node* OffsetParent() const override { return offsetParent; }
    std::optional<int32_t> UniqueNumber() const override { return uniqueNumber; }
    std::u16string UniqueId() const override {
        if (!uniqueNumber) return {};
        // Number 42 gives u"ms__id42"; every character is ASCII, so widening each byte to char16_t
        // keeps it.
        std::string s = "ms__id" + std::to_string(*uniqueNumber);
        return std::u16string(s.begin(), s.end());
    }
    std::vector<const Node*> ElementsByTagName(std::u16string_view tag) const override {
        std::vector<const Node*> out;
        // Only element and document nodes search, and only among their descendants: the node
        // itself is never matched.
        if (type == NodeType::Element || type == NodeType::Document) CollectByTag(this, tag, out);
        return out;
    }
    bool HasComputedStyle() const override { return hasStyle; }
    std::u16string_view ComputedDisplay() const override { return display; }
    std::u16string_view ComputedVisibility() const override { return visibility; }
    std::u16string_view ComputedFontSize() const override { return fontSize; }
    std::optional<std::u16string_view> InlineVisibility() const override {
        if (!inlineVisibility) return std::nullopt;
        return std::u16string_view(*inlineVisibility);
    }
    std::u16string_view InlineBorder() const override { return border; }
    bool IsHiddenInput() const override { return hiddenInput; }
    std::u16string_view Data() const override { return data; }
    std::u16string_view Href() const override { return href; }
    const Document& OwnerDocument() const override { return *document; }

    // Pre-order walk without recursion: deep trees must not exhaust the stack.
    static void CollectByTag(const Node* scope, std::u16string_view tag, std::vector<const Node*>& out) {
        // Trace for scope S with children A (holding B) and C: visit A, descend to B, climb to A
        // for its sibling C, then climb to S and stop, so nothing outside S is visited.
        const Node* n = scope->FirstChild();
        while (n) {
            if (n->IsElement() && EqualsNoCase(n->NodeName(), tag)) out.push_back(n);
            if (const Node* c = n->FirstChild()) { n = c; continue; }
            while (n && n != scope && !n->NextSibling()) n = n->Parent();
            if (!n || n == scope) break;
            n = n->NextSibling();
        }
    }
};

// shared_from_this in Share needs the document to be owned by a shared_ptr, which both parsers'
// make_shared provides.
class SnapshotDocument final : public Document, public std::enable_shared_from_this<SnapshotDocument> {
public:
    std::deque<SnapshotNode> nodes;  // a deque keeps node addresses stable while it grows
    std::u16string url, title;
    // Node names, each text once (a set keeps its elements in place while it grows).
    std::unordered_set<std::u16string> names;
    // For an equal name, insert keeps the stored text and returns it, so equal names get views of
    // one string.
    std::u16string_view Intern(std::u16string name) { return *names.insert(std::move(name)).first; }

    const Node* Root() const override { return nodes.empty() ? nullptr : &nodes.front(); }
    std::u16string_view Url() const override { return url; }
    std::u16string_view Title() const override { return title; }
    std::vector<const Node*> ElementsByTagName(std::u16string_view tag) const override {
        std::vector<const Node*> out;
        if (const Node* root = Root()) SnapshotNode::CollectByTag(root, tag, out);
        return out;
    }
    NodeRef Share(const Node* node) const override {
        if (!node) return nullptr;
        return NodeRef(shared_from_this(), node);
    }
};

std::u16string Text16(const Json::Value& v) {
    // Missing, null or non-string members yield empty text; getString gives the raw UTF-8 bytes
    // with their length, so an embedded null survives.
    if (!v.isString()) return {};
    const char* begin = nullptr;
    const char* end = nullptr;
    v.getString(&begin, &end);
    return text::Utf8ToUtf16(std::string_view(begin, static_cast<size_t>(end - begin)));
}

int32_t Int32(const Json::Value& v) {
    if (v.isInt()) return v.asInt();
    // Doubles are clamped to the int32 range, then truncated toward zero: 3e10 gives INT32_MAX,
    // -2.7 gives -2. Other kinds give 0.
    if (v.isDouble()) {
        double d = v.asDouble();
        if (d > 2147483647.0) return INT32_MAX;
        if (d < -2147483648.0) return INT32_MIN;
        return static_cast<int32_t>(d);
    }
    return 0;
}

NodeType TypeOf(int kind) {
    // DOM nodeType numbers: 1 element, 3 text, 8 comment, 9 document; all others become Other.
    switch (kind) {
    case 1: return NodeType::Element;
    case 3: return NodeType::Text;
    case 8: return NodeType::Comment;
    case 9: return NodeType::Document;
    default: return NodeType::Other;
    }
}

// Builds one document; byNumber_ spans the whole tree, so duplicates are caught and offset parents
// can name elements built later.
class Builder {
public:
    explicit Builder(SnapshotDocument& doc) : doc_(doc) {}

    // Builds the node and its subtree; null on failure.
    SnapshotNode* Build(const Json::Value& v, const Node* parent, int depth, std::string* error) {
        if (!v.isObject()) return Fail(error, "a node is not an object"), nullptr;
        if (depth > kMaxDepth) return Fail(error, "the tree is nested too deeply"), nullptr;
        // emplace_back on a deque leaves earlier elements' addresses in place, so n and the parent
        // pointers handed down stay valid while children are added.
        doc_.nodes.emplace_back();
        SnapshotNode& n = doc_.nodes.back();
        n.document = &doc_;
        n.parent = parent;
        n.type = TypeOf(v.get("k", 0).isInt() ? v.get("k", 0).asInt() : 0);
        n.name = doc_.Intern(Text16(v["n"]));
        if (n.type == NodeType::Element) {
            const Json::Value& u = v["u"];
            if (u.isInt()) {
                n.uniqueNumber = u.asInt();
                // Only elements with an integer "u" are indexed; a second element with the same
                // number fails the whole snapshot.
                if (!byNumber_.emplace(*n.uniqueNumber, &n).second)
                    return Fail(error, "two elements share one unique number"), nullptr;
            }
            n.id = Text16(v["i"]);
            n.className = Text16(v["c"]);
            const Json::Value& s = v["s"];
            // Computed style counts only with exactly three entries: display, visibility and font
            // size; any other shape leaves hasStyle false.
            if (s.isArray() && s.size() == 3) {
                n.hasStyle = true;
                n.display = Text16(s[0]);
                n.visibility = Text16(s[1]);
                n.fontSize = Text16(s[2]);
            }
            if (v.isMember("iv") && v["iv"].isString()) n.inlineVisibility = Text16(v["iv"]);
            n.border = Text16(v["b"]);
            const Json::Value& o = v["o"];
            if (o.isArray() && o.size() == 4)
                for (Json::ArrayIndex i = 0; i < 4; ++i) n.offset[i] = Int32(o[i]);
            if (v["p"].isInt()) n.offsetParentNumber = v["p"].asInt();
            // Accepts true or a nonzero integer; a string such as "1" gives false.
            n.hiddenInput = v["h"].isBool() ? v["h"].asBool() : v["h"].isInt() && v["h"].asInt() != 0;
            n.href = Text16(v["r"]);
        } else {
            n.data = Text16(v["x"]);
        }
        const Json::Value& ch = v["ch"];
        if (!ch.isNull() && !ch.isArray()) return Fail(error, "a child list is not an array"), nullptr;
        if (ch.isArray()) {
            n.children.reserve(ch.size());
            SnapshotNode* previous = nullptr;
            for (const Json::Value& c : ch) {
                SnapshotNode* child = Build(c, &n, depth + 1, error);
                // A failed child abandons the whole build; nodes already added stay in the deque,
                // but the caller drops the document.
                if (!child) return nullptr;
                // Sibling links are set as each child returns, so previous always points to the
                // last child built.
                child->previous = previous;
                if (previous) previous->next = child;
                n.children.push_back(child);
                previous = child;
            }
        }
        return &n;
    }

    bool ResolveOffsetParents(std::string* error) {
        for (SnapshotNode& n : doc_.nodes) {
            if (!n.offsetParentNumber) continue;
            auto it = byNumber_.find(*n.offsetParentNumber);
            if (it == byNumber_.end()) return Fail(error, "an offset parent names no element");
            // Offset sums follow the offset-parent chain; a parent that is not an ancestor
            // could close that chain into a loop, so such a link counts as no parent at all.
            if (IsAncestor(it->second, &n)) n.offsetParent = it->second;
        }
        return true;
    }

private:
    static bool IsAncestor(const Node* candidate, const Node* of) {
        for (const Node* p = of->Parent(); p; p = p->Parent())
            if (p == candidate) return true;
        return false;
    }

    static bool Fail(std::string* error, const char* why) {
        if (error) *error = std::string("malformed snapshot: ") + why;
        return false;
    }

    SnapshotDocument& doc_;
    std::unordered_map<int32_t, const Node*> byNumber_;
};

}  // namespace

namespace {

// The scan's lines (see the serializer script): a header "lintara-structure", version, URL
// and title, then one line per element: parent line, name, unique number, offsetLeft,
// offset parent's number, link target. Fields escape tab, line feed and backslash.
constexpr std::string_view kStructureFormat = "lintara-structure";

// A backslash followed by t gives a tab, by n a line feed, and by anything else that character
// itself, so two backslashes give one; a trailing lone backslash is kept.
std::string Unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        if (c == '\\' && i + 1 < field.size()) {
            char e = field[++i];
            c = e == 't' ? '\t' : e == 'n' ? '\n' : e;
        }
        out.push_back(c);
    }
    return out;
}

std::u16string Field16(std::string_view field) {
    if (field.find('\\') != std::string_view::npos) return text::Utf8ToUtf16(Unescape(field));
    return text::Utf8ToUtf16(field);
}

// Splits a line at tabs into at most n fields; false when it has a different count.
bool SplitFields(std::string_view line, std::string_view* fields, size_t n) {
    size_t count = 0;
    // Takes n-1 tab-ended fields, then the rest as the last: fields a, empty, c joined by two tabs
    // split into three with n=3; with n=4 that fails, and four fields with n=3 fail at the check
    // below.
    while (count + 1 < n) {
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return false;
        fields[count++] = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    if (line.find('\t') != std::string_view::npos) return false;
    fields[count] = line;
    return true;
}

bool ParseInt(std::string_view text, long long* out) {
    // At most 18 characters keeps the value below 10^18, inside long long; only an optional
    // leading minus and digits are accepted, so "-" or "+1" fail.
    if (text.empty() || text.size() > 18) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    *out = text[0] == '-' ? -v : v;
    return true;
}

std::shared_ptr<const Document> ParseStructure(std::string_view text, std::string* error) {
    auto fail = [error](const char* why) -> std::shared_ptr<const Document> {
        if (error) *error = std::string("malformed snapshot: ") + why;
        return nullptr;
    };
    size_t end = text.find('\n');
    std::string_view header[4];
    // Header fields are format, a version not read here, URL and title; a text without any newline
    // is only a header and yields a bare document node.
    if (!SplitFields(text.substr(0, end), header, 4) || header[0] != kStructureFormat)
        return fail("not a page snapshot");
    auto doc = std::make_shared<SnapshotDocument>();
    doc->url = Field16(header[2]);
    doc->title = Field16(header[3]);
    std::vector<SnapshotNode*> lines;
    doc->nodes.emplace_back();
    SnapshotNode& root = doc->nodes.back();
    root.type = NodeType::Document;
    root.name = doc->Intern(u"#document");
    root.document = doc.get();
    lines.push_back(&root);
    std::unordered_map<int32_t, SnapshotNode*> byNumber;
    std::vector<std::pair<SnapshotNode*, int32_t>> offsetParents;
    while (end != std::string_view::npos) {
        const size_t start = end + 1;
        end = text.find('\n', start);
        const std::string_view lineText =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (lineText.starts_with("#\t")) {
            // The offsets of an element measured after the tree: number, offsetLeft, parent.
            std::string_view m[4];
            long long number = 0, left = 0, offsetParent = 0;
            // Form "#", number, offsetLeft, optional offset parent; the element must already have
            // had its own line.
            if (!SplitFields(lineText, m, 4) || !ParseInt(m[1], &number) || !ParseInt(m[2], &left) ||
                (!m[3].empty() && !ParseInt(m[3], &offsetParent)) || number < INT32_MIN || number > INT32_MAX ||
                offsetParent < INT32_MIN || offsetParent > INT32_MAX)
                return fail("an offset line is malformed");
            auto it = byNumber.find(static_cast<int32_t>(number));
            if (it == byNumber.end()) return fail("an offset line names no element");
            it->second->offset[0] = static_cast<int32_t>(std::clamp<long long>(left, INT32_MIN, INT32_MAX));
            // An element may collect several entries this way; they are resolved in order, so a
            // later ancestor replaces an earlier one.
            if (!m[3].empty()) offsetParents.emplace_back(it->second, static_cast<int32_t>(offsetParent));
            continue;
        }
        std::string_view f[6];
        if (!SplitFields(lineText, f, 6)) return fail("a line has the wrong number of fields");
        long long parentLine = 0, number = 0, left = 0, offsetParent = 0;
        // The parent must be a line already read, which keeps the tree free of cycles and forward
        // references.
        if (!ParseInt(f[0], &parentLine) || parentLine < 0 || static_cast<size_t>(parentLine) >= lines.size())
            return fail("a line names no earlier parent");
        if (!ParseInt(f[2], &number) || number < INT32_MIN || number > INT32_MAX) return fail("a unique number is not a number");
        if (!f[3].empty() && !ParseInt(f[3], &left)) return fail("an offset is not a number");
        if (!f[4].empty() && (!ParseInt(f[4], &offsetParent) || offsetParent < INT32_MIN || offsetParent > INT32_MAX))
            return fail("an offset parent is not a number");
        SnapshotNode* parent = lines[static_cast<size_t>(parentLine)];
        doc->nodes.emplace_back();
        SnapshotNode& n = doc->nodes.back();
        n.type = NodeType::Element;
        n.document = doc.get();
        n.parent = parent;
        n.name = doc->Intern(Field16(f[1]));
        n.uniqueNumber = static_cast<int32_t>(number);
        if (!byNumber.emplace(*n.uniqueNumber, &n).second) return fail("two elements share one unique number");
        // Clamped like Int32: 5000000000 becomes INT32_MAX; an empty field leaves 0.
        n.offset[0] = static_cast<int32_t>(std::clamp<long long>(left, INT32_MIN, INT32_MAX));
        if (!f[4].empty()) offsetParents.emplace_back(&n, static_cast<int32_t>(offsetParent));
        if (!f[5].empty()) n.href = Field16(f[5]);
        if (!parent->children.empty()) {
            // children holds const Node*, but every entry was pushed here as a node of this
            // document, so casting back recovers it for linking.
            SnapshotNode* previous = const_cast<SnapshotNode*>(static_cast<const SnapshotNode*>(parent->children.back()));
            previous->next = &n;
            n.previous = previous;
        }
        parent->children.push_back(&n);
        lines.push_back(&n);
    }
    // Resolved only after all lines, so a lookup fails the parse only when no line ever gave that
    // number.
    for (auto& [node, number] : offsetParents) {
        auto it = byNumber.find(number);
        if (it == byNumber.end()) return fail("an offset parent names no element");
        // As in the full tree: only an ancestor counts as offset parent.
        for (const Node* p = node->Parent(); p; p = p->Parent())
            if (p == it->second) {
                node->offsetParent = it->second;
                break;
            }
    }
    return doc;
}

std::shared_ptr<const Document> ParseChecked(std::string_view json, std::string* error) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Above kMaxDepth, so moderately deep input gets Build's own error instead of JsonCpp's.
    builder["stackLimit"] = 1000;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value top;
    std::string jsonError;
    if (!reader->parse(json.data(), json.data() + json.size(), &top, &jsonError)) {
        if (error) {
            *error = "malformed snapshot: " + jsonError;
            while (!error->empty() && (error->back() == '\n' || error->back() == ' ')) error->pop_back();
            for (char& c : *error) if (c == '\n') c = ' ';
        }
        return nullptr;
    }
    // A "format" that is an object or array makes asString throw, which ParseSnapshot turns into
    // error text.
    if (!top.isObject() || top.get("format", "").asString() != "lintara-snapshot") {
        if (error) *error = "malformed snapshot: not a page snapshot";
        return nullptr;
    }
    const Json::Value& root = top["root"];
    if (!root.isObject() || root.get("k", 0) != 9) {
        if (error) *error = "malformed snapshot: the root is not a document node";
        return nullptr;
    }
    auto doc = std::make_shared<SnapshotDocument>();
    doc->url = Text16(top["url"]);
    doc->title = Text16(top["title"]);
    Builder b(*doc);
    // Build and ResolveOffsetParents fill the error through Fail; on failure the partly built
    // document is released.
    if (!b.Build(root, nullptr, 0, error) || !b.ResolveOffsetParents(error)) return nullptr;
    return doc;
}

}  // namespace

std::shared_ptr<const Document> ParseSnapshot(std::string_view json, std::string* error) {
    // Text beginning with the structure header takes the line parser; anything else is treated as
    // JSON.
    if (json.starts_with(kStructureFormat)) return ParseStructure(json, error);
    // JsonCpp reports some faults (nesting beyond its limit, a value of the wrong kind) by
    // throwing; a snapshot is outside input, so every such fault becomes an error text.
    try {
        return ParseChecked(json, error);
    } catch (const std::exception& e) {
        if (error) {
            *error = std::string("malformed snapshot: ") + e.what();
            for (char& c : *error)
                if (c == '\n') c = ' ';
        }
        return nullptr;
    }
}

}  // namespace lintara::dom
