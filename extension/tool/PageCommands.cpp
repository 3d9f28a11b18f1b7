// The page commands of nubo: groups, group, eval and snapshot, and the helpers they share
// (page loading, link selection), which further commands reuse.

#include <json/json.h>

#include <QString>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <unistd.h>

#include "common/analysis/KLinkFinder.h"
#include "common/analysis/PathEvaluation.h"
#include "common/analysis/WatchDescription.h"
#include "common/pagetext/PageText.h"
#include "common/text/TextUtil.h"
#include "common/text/Utf.h"
#include "extension/tool/GroupJson.h"
#include "extension/tool/NuboCommands.h"
#include "platform/dom/SnapshotDocument.h"
#include "platform/page/OfflineInterceptor.h"
#include "platform/page/PageEngine.h"

namespace lintara::nubo {

using analysis::KFoundLinkList;
using analysis::KLinkFinder;
using text::Utf16ToUtf8;

// The special members are defaulted here, not in the header, because the header only declares
// page::PageEngine and the unique_ptr needs the complete type that PageEngine.h supplies here to
// destroy or move-assign it.
LoadedPage::LoadedPage() = default;
LoadedPage::~LoadedPage() = default;
LoadedPage::LoadedPage(LoadedPage&&) noexcept = default;
LoadedPage& LoadedPage::operator=(LoadedPage&&) noexcept = default;

// Line breaks inside the message become spaces, so every failure stays one line on standard error:
// "load failed\nretry" prints as "nubo: load failed retry".
void Fail(const std::string& message) {
    std::string line = message;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "nubo: %s\n", line.c_str());
}

// The cheapest checks run first (page count, timeout, URL, offline rule), so usage errors and
// refusals never start an engine. Each failure is reported here, so callers only return the code;
// page->engine may already be set when a later step fails.
int LoadPage(const CommandLine& line, LoadedPage* page, std::string* snapshotJson) {
    if (line.positional.size() != 1) {
        Fail(line.positional.empty() ? "no page given" : "more than one page given");
        return kExitUsage;
    }
    page::PageEngineOptions options;
    options.offline = line.Has("--offline");
    if (const std::string* t = line.Value("--timeout")) {
        auto seconds = text::ParseInt(*t);
        // Only 1 to 3600 seconds are accepted: 30 becomes loadTimeoutMs 30000, and the largest,
        // 3600, gives 3600000, well inside an int.
        if (!seconds || *seconds <= 0 || *seconds > 3600) {
            Fail("--timeout wants seconds from 1 to 3600, not " + *t);
            return kExitUsage;
        }
        options.loadTimeoutMs = static_cast<int>(*seconds * 1000);
    }
    std::string error;
    // A missing file or a refused address is known before the engine starts.
    const auto url = page::PageEngine::PageUrl(QString::fromStdString(line.positional[0]), &error);
    if (!url) {
        Fail(error);
        return kExitNoPage;
    }
    // This is refused before the engine is created, so a remote address in offline mode costs no
    // engine start.
    if (options.offline && !page::IsLocalUrl(*url)) {
        Fail("refused in offline mode: " + url->toString().toStdString());
        return kExitNoPage;
    }
    page->engine = std::make_unique<page::PageEngine>(options);
    if (!page->engine->LoadUrl(*url, &error)) {
        Fail(error);
        return kExitNoPage;
    }
    auto json = page->engine->Snapshot(&error);
    if (!json) {
        Fail(error);
        return kExitNoPage;
    }
    page->document = dom::ParseSnapshot(*json, &error);
    if (!page->document) {
        Fail(error);
        return kExitNoPage;
    }
    // The snapshot text moves to the caller only after ParseSnapshot has read it successfully; on
    // any failure *snapshotJson is left untouched.
    if (snapshotJson) *snapshotJson = std::move(*json);
    return kExitDone;
}

bool HasOneLinkOption(const CommandLine& line) {
    // Comparing the two presences with != is an exclusive or: true for exactly one option, false
    // for none or both.
    if ((line.Value("--link") != nullptr) != (line.Value("--href") != nullptr)) return true;
    Fail("give exactly one of --link N and --href URL");
    return false;
}

// Repeats the option check, so callers may skip it. A bad --link number is a usage error (2) and a
// missing link is exit 1; for "--link 12" on a page with five A elements the message ends "(it has
// 5)".
int SelectLink(const CommandLine& line, const dom::Document& document, const dom::Node** link) {
    if (!HasOneLinkOption(line)) return kExitUsage;
    const std::string* index = line.Value("--link");
    const std::string* href = line.Value("--href");
    if (index) {
        auto n = text::ParseInt(*index);
        if (!n || *n < 0) {
            Fail("--link wants a link number from 0 up, not " + *index);
            return kExitUsage;
        }
        *link = analysis::LinkByIndex(document, *n);
        if (!*link) {
            Fail("the page has no link number " + *index + " (it has " +
                 std::to_string(document.ElementsByTagName(u"A").size()) + ")");
            return kExitNotFound;
        }
        return kExitDone;
    }
    *link = analysis::LinkByHref(document, text::Utf8ToUtf16(*href));
    if (!*link) {
        Fail("no link on the page leads to " + *href);
        return kExitNotFound;
    }
    return kExitDone;
}

bool ReadMethod(const CommandLine& line, int* method) {
    *method = analysis::kItemMethod;
    const std::string* m = line.Value("--method");
    if (!m) return true;
    if (*m == "1") *method = analysis::kItemMethod;
    else if (*m == "3") *method = analysis::kContainerMethod;
    else {
        Fail("--method wants 1 or 3, not " + *m);
        return false;
    }
    return true;
}

namespace {

std::string LinkText(const dom::Node* link) {
    std::u16string text;
    pagetext::getText(text, link, 0);
    return Utf16ToUtf8(text);
}

// One output line per link: control characters of the text would break the line format.
std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

void PrintLinks(const KFoundLinkList& links) {
    // Each line is the href, a tab, then the link's text; OneLine turns any tab in either value
    // into a space, so the single tab still splits the two fields.
    for (const auto& f : links)
        std::cout << OneLine(Utf16ToUtf8(f.node->Href())) << '\t' << OneLine(LinkText(f.node.get())) << '\n';
}

void PrintJson(const Json::Value& v) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    std::cout << Json::writeString(builder, v) << '\n';
}

// The output of groups and eval: {"url", "links"} with --json, otherwise one line a link.
void PrintUrlAndLinks(const CommandLine& line, const LoadedPage& page, const KFoundLinkList& links) {
    if (line.Has("--json")) {
        Json::Value out;
        out["url"] = Utf16ToUtf8(page.document->Url());
        out["links"] = LinksJson(*page.document, links);
        PrintJson(out);
    } else {
        PrintLinks(links);
    }
}

}  // namespace

int RunGroups(const CommandLine& line) {
    LoadedPage page;
    if (int rc = LoadPage(line, &page)) return rc;
    KLinkFinder finder;
    KFoundLinkList links;
    // A scan status other than kScanOk ends with exit 1 before anything is printed.
    if (int status = finder.FindAllGroups(page.document.get(), links); status != analysis::kScanOk) {
        Fail("the page scan failed with status " + std::to_string(status));
        return kExitNotFound;
    }
    // The links are printed before the empty check, so with --json an empty result still writes
    // {"url", "links": []} and then fails with exit 1.
    PrintUrlAndLinks(line, page, links);
    if (links.empty()) {
        Fail("no link of the page belongs to a group");
        return kExitNotFound;
    }
    return kExitDone;
}

int RunGroup(const CommandLine& line) {
    int method = 0;
    // Both option checks run before LoadPage, so a bad --method or a missing or doubled link
    // option costs no page load.
    if (!ReadMethod(line, &method)) return kExitUsage;
    if (!HasOneLinkOption(line)) return kExitUsage;
    LoadedPage page;
    if (int rc = LoadPage(line, &page)) return rc;
    const dom::Node* link = nullptr;
    if (int rc = SelectLink(line, *page.document, &link)) return rc;
    KLinkFinder finder;
    analysis::WatchRequest request;
    request.link = link;
    request.method = method;
    const analysis::WatchGroup group = analysis::DescribeWatch(finder, *page.document, request);
    const bool found = !group.links.empty();
    if (line.Has("--json")) {
        PrintJson(GroupJson(*page.document, group, method));
    } else {
        PrintLinks(group.links);
        // The description fields follow only when DescribeWatch succeeded: a blank line, then
        // name, tab and value, first for the path fields and then for the addition fields.
        if (group.status == analysis::kDescribeOk) {
            std::cout << '\n';
            for (const auto* fields : {&group.description.pathFields, &group.description.additionFields})
                for (const auto& [name, value] : *fields) std::cout << name << '\t' << OneLine(value) << '\n';
        }
    }
    // Exit is 1 only when the group has no links; a kDescribeEmptyTitle status still exits 0,
    // after the warning on standard error.
    if (!found) {
        Fail("the link belongs to no group");
        return kExitNotFound;
    }
    if (group.status == analysis::kDescribeEmptyTitle) Fail("a sample link of the group has no text; it cannot be watched");
    return kExitDone;
}

int RunEval(const CommandLine& line) {
    int method = 0;
    if (!ReadMethod(line, &method)) return kExitUsage;
    const std::string* pathText = line.Value("--path");
    if (!pathText) {
        Fail("--path PATHCONTENT is required");
        return kExitUsage;
    }
    // The path text is parsed before the page loads, so a malformed --path is a usage error (2)
    // without starting an engine.
    auto steps = analysis::ParsePathContent(*pathText);
    if (!steps) {
        Fail("the path is not a PathContent text (steps of name/id/class/n/n/n/n, each ending with a comma)");
        return kExitUsage;
    }
    LoadedPage page;
    if (int rc = LoadPage(line, &page)) return rc;
    KLinkFinder path;
    path.steps = std::move(*steps);
    path.method = method;
    std::optional<analysis::NodeList> list;
    // Evaluation starts at the document's root; any status other than kEvalOk is exit 1 with
    // nothing printed.
    if (analysis::EvaluatePath(path, page.document->Root(), &list) != analysis::kEvalOk) {
        Fail("the path leads to no node on this page");
        return kExitNotFound;
    }
    KFoundLinkList links;
    // Each found node becomes a found-link entry whose second member is value-initialised, so the
    // shared printers handle eval results the same way as group results.
    for (auto& e : list->Entries()) links.push_back({e.node, {}});
    PrintUrlAndLinks(line, page, links);
    // Output is printed for either method, but only the item method treats an empty list as not
    // found; with method 3 the exit is 0 even when there are no links.
    if (method != analysis::kItemMethod) return kExitDone;  // such paths are not evaluated
    if (links.empty()) {
        Fail("the path finds no group on this page");
        return kExitNotFound;
    }
    return kExitDone;
}

int RunSnapshot(const CommandLine& line) {
    const std::string* file = line.Value("-o");
    if (!file || file->empty()) {
        Fail("-o FILE is required");
        return kExitUsage;
    }
    // The snapshot taken while loading is the one saved: a second one would walk the whole
    // page again.
    LoadedPage page;
    std::string json;
    if (int rc = LoadPage(line, &page, &json)) return rc;
    // Written beside the target and renamed over it, so a failed write leaves no half file.
    const std::filesystem::path target(*file);
    std::filesystem::path temp = target;
    // The process id is added to the temporary name: out.json from process 4242 is written as
    // out.json.tmp4242, so two runs writing the same target use separate files.
    temp += ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << json;
        // Closing before testing the stream also catches failures while flushing buffered data,
        // not only failures of the earlier write.
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            Fail("cannot write " + *file);
            return kExitNotFound;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    // If the rename fails, the temporary file is removed; ec is reused for that removal because
    // its result no longer matters. Every write failure exits 1.
    if (ec) {
        std::filesystem::remove(temp, ec);
        Fail("cannot write " + *file);
        return kExitNotFound;
    }
    return kExitDone;
}

}  // namespace lintara::nubo
