/*
 * Answers native messaging requests. ServeNativeHost reads length-prefixed frames, AnswerRequest
 * parses each one as a strict JSON object, and Dispatch routes the "cmd" to Hello, Group, Groups,
 * Watch or Start. Request fields are read through Fields, whose checks throw BadRequest; Dispatch
 * turns that into an {"ok": false} answer. Group and Watch load the snapshot, find the clicked
 * link by its unique number and describe its group. Watch then sends the group through
 * SendDescribedGroup, with the services' handOff as the starter.
 */
#include "extension/tool/NativeHost.h"

#include <cstring>
#include <limits>

#include "common/text/Utf.h"
#include "common/analysis/KLinkFinder.h"
#include "common/analysis/WatchDescription.h"
#include "extension/browser/MenuEntry.h"
#include "extension/browser/NuboConstants.h"
#include "extension/tool/GroupHandoff.h"
#include "extension/tool/GroupJson.h"
#include "platform/dom/SnapshotDocument.h"

namespace lintara::nubo {
namespace {

using text::Utf16ToUtf8;
using text::Utf8ToUtf16;

// A request the host cannot serve: its text goes into the answer's "error".
struct BadRequest {
    // Thrown by the field checks and the snapshot load, and caught only in Dispatch.
    std::string error;
};

// Each failing answer starts here; callers add "result", "handoff" or "id" on top.
Json::Value Failure(std::string error) {
    Json::Value answer(Json::objectValue);
    answer["ok"] = false;
    answer["error"] = std::move(error);
    return answer;
}

std::string Serialize(const Json::Value& value) {
    // No indentation keeps each answer on a single line of compact text.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // Non-ASCII leaves as \u escapes: whatever bytes a request held, the answer stays valid
    // UTF-8, which the browser insists on.
    builder["emitUTF8"] = false;
    return Json::writeString(builder, value);
}

// The request's fields, each checked before use.
class Fields {
public:
    explicit Fields(const Json::Value& request) : request_(request) {}

    // A missing field yields fallback only when it is optional; anything else that is not a string
    // throws. For example, String("name", false, "x") gives "x" on {} and throws on {"name": 5}.
    std::string String(const char* name, bool required, const std::string& fallback = {}) const {
        const Json::Value& v = request_[name];
        if (v.isNull() && !required) return fallback;
        if (!v.isString()) throw BadRequest{std::string("\"") + name + "\" wants a string"};
        return v.asString();
    }
    // Accepts only integers that fit an int and are at least 1. 7 passes; 0, -3, 2.5 and
    // 3000000000 all throw.
    int32_t Number(const char* name) const {
        const Json::Value& v = request_[name];
        if (!v.isIntegral() || !v.isInt() || v.asInt() < 1)
            throw BadRequest{std::string("\"") + name + "\" wants the element's unique number (from 1 up)"};
        return v.asInt();
    }
    // A missing method defaults to the item method, and only the item or container method passes.
    // Any other value or type throws.
    int Method() const {
        const Json::Value& v = request_["method"];
        if (v.isNull()) return analysis::kItemMethod;
        if (v.isIntegral() && v.isInt() && (v.asInt() == analysis::kItemMethod || v.asInt() == analysis::kContainerMethod))
            return v.asInt();
        throw BadRequest{"\"method\" wants 1 or 3"};
    }
    // Missing means 0, true gives 1 and false gives 0, and the integers 0 and 1 pass as they are.
    // 2 or "1" throw.
    int Flag(const char* name) const {
        const Json::Value& v = request_[name];
        if (v.isNull()) return 0;
        if (v.isBool()) return v.asBool() ? 1 : 0;
        if (v.isIntegral() && v.isInt() && (v.asInt() == 0 || v.asInt() == 1)) return v.asInt();
        throw BadRequest{std::string("\"") + name + "\" wants 0 or 1"};
    }

private:
    // A reference, so the request must outlive the Fields. Dispatch keeps both alive for the whole
    // call.
    const Json::Value& request_;
};

// The page as the browser recorded it, and the clicked link in it (null when the number
// names no link element).
struct ClickedPage {
    std::shared_ptr<const dom::Document> document;
    const dom::Node* link = nullptr;
    // The request's "pageUrl" when given, otherwise the snapshot's own URL.
    std::string pageUrl;
};

std::shared_ptr<const dom::Document> LoadSnapshot(const Fields& fields) {
    const std::string snapshot = fields.String("snapshot", true);
    std::string error;
    auto document = dom::ParseSnapshot(snapshot, &error);
    if (!document) throw BadRequest{"the snapshot cannot be read: " + error};
    return document;
}

// A bad number or an unreadable snapshot throws BadRequest. A number that names no element, or a
// non-link element, only leaves link null, so Group can still answer.
ClickedPage LoadClickedPage(const Fields& fields) {
    // The cheap checks first: a bad number costs no snapshot load.
    const int32_t number = fields.Number("link");
    ClickedPage page;
    page.document = LoadSnapshot(fields);
    const dom::Node* element = browser::ElementByNumber(*page.document, number);
    // Only an element whose tag name equals A, ignoring case, counts as the clicked link.
    if (element && dom::EqualsNoCase(element->NodeName(), u"A")) page.link = element;
    // A "pageUrl" that is present but not a string throws.
    page.pageUrl = fields.String("pageUrl", false, Utf16ToUtf8(page.document->Url()));
    return page;
}

analysis::WatchGroup Describe(const ClickedPage& page, int method, int noTitleDup) {
    // Without a link, the finder is not run and a default WatchGroup is returned.
    if (!page.link) return {};
    analysis::KLinkFinder finder;
    analysis::WatchRequest request;
    request.link = page.link;
    request.method = method;
    request.noTitleDup = noTitleDup;
    request.pageUrl = page.pageUrl;
    return analysis::DescribeWatch(finder, *page.document, request);
}

// The name the confirmation proposes: the page title, or "我关注的网站" for an untitled page.
std::string ProposedName(const dom::Document& document) {
    const std::u16string title(document.Title());
    return Utf16ToUtf8(title.empty() ? std::u16string(browser::kTextDefaultName) : title);
}

Json::Value Hello() {
    Json::Value answer;
    answer["ok"] = true;
    answer["version"] = LINTARA_VERSION;
    return answer;
}

// The method is checked before the snapshot is loaded. noTitleDup is fixed at 0 because only Watch
// reads that flag. Passing numbers = true adds each link's unique number to the answer.
Json::Value Group(const Fields& fields) {
    const int method = fields.Method();
    const ClickedPage page = LoadClickedPage(fields);
    const analysis::WatchGroup group = Describe(page, method, 0);
    Json::Value answer = GroupJson(*page.document, group, method, true);
    answer["ok"] = true;
    // "watch" only when ChooseMenuEntry picks kCmdWatchLinks for this URL and link; any other
    // entry gives "scan".
    answer["entry"] = browser::ChooseMenuEntry(page.document->Url(), page.link) == browser::kCmdWatchLinks ? "watch" : "scan";
    answer["name"] = ProposedName(*page.document);
    // The same status test that SendDescribedGroup's describe step makes before it fills the
    // watch.
    answer["sendable"] = group.status == analysis::kDescribeOk;
    return answer;
}

// Scans the whole snapshot rather than one link. A scan status other than kScanOk becomes a
// failure answer naming that number, not a BadRequest.
Json::Value Groups(const Fields& fields) {
    const auto document = LoadSnapshot(fields);
    analysis::KLinkFinder finder;
    analysis::KFoundLinkList links;
    if (int status = finder.FindAllGroups(document.get(), links); status != analysis::kScanOk)
        return Failure("the page scan failed with status " + std::to_string(status));
    Json::Value numbers(Json::arrayValue);
    // Links without a unique number appear as 0.
    for (const auto& f : links) numbers.append(f.node->UniqueNumber().value_or(0));
    Json::Value answer;
    answer["ok"] = true;
    answer["numbers"] = numbers;
    return answer;
}

// Method and flag are validated before the snapshot is loaded, and "name" defaults to the proposed
// name. handedOff records whether SendWatch reached the starter, apart from what the service
// returned.
Json::Value Watch(const Fields& fields, const NativeHostServices& services) {
    const int method = fields.Method();
    const int noTitleDup = fields.Flag("noTitleDup");
    const ClickedPage page = LoadClickedPage(fields);
    const analysis::WatchGroup group = Describe(page, method, noTitleDup);
    const std::u16string name = Utf8ToUtf16(fields.String("name", false, ProposedName(*page.document)));

    NativeHostServices::Result handoff;
    bool handedOff = false;
    const int rc = SendDescribedGroup(group, page.pageUrl, name, [&](std::unique_ptr<KStrPacker> message) {
        handedOff = true;
        if (services.handOff) handoff = services.handOff(std::move(message));
    });
    // Nothing was handed off. SendWatch's own code goes into "result" so the extension can tell
    // the cases apart.
    if (rc != browser::kSendOk) {
        Json::Value answer = Failure(rc == browser::kSendNoPageUrl ? "the page has no address"
                                     : rc == browser::kSendEmptyTitle
                                         ? "a sample link of the group has no text; nothing was sent"
                                         : "the link belongs to no group");
        answer["result"] = rc;
        return answer;
    }
    // Error text collected during the hand-off takes precedence over the generic message, and the
    // code is echoed as "handoff".
    if (!handedOff || handoff.code != 0) {
        Json::Value answer = Failure(handoff.error.empty() ? "the watch could not be handed to the client (code " +
                                                                 std::to_string(handoff.code) + ")"
                                                           : handoff.error);
        answer["handoff"] = handoff.code;
        return answer;
    }
    Json::Value answer;
    answer["ok"] = true;
    answer["links"] = static_cast<Json::UInt64>(group.links.size());
    return answer;
}

Json::Value Start(const NativeHostServices& services) {
    // Without an ensureClient service, the answer is a failure carrying kStartFailed's code.
    const NativeHostServices::Result started = services.ensureClient ? services.ensureClient()
                                                                     : NativeHostServices::Result{browser::kStartFailed, {}};
    if (started.code != 0)
        return Failure(started.error.empty() ? "the client could not be started (code " + std::to_string(started.code) + ")"
                                             : started.error);
    Json::Value answer;
    answer["ok"] = true;
    return answer;
}

// A missing or non-string "cmd" fails before any field is read. Only BadRequest is caught here,
// and unknown names fall through to the last line.
Json::Value Dispatch(const Json::Value& request, const NativeHostServices& services) {
    const Json::Value& cmd = request["cmd"];
    if (!cmd.isString()) return Failure("the request names no command (\"cmd\")");
    const std::string name = cmd.asString();
    const Fields fields(request);
    try {
        if (name == "hello") return Hello();
        if (name == "group") return Group(fields);
        if (name == "groups") return Groups(fields);
        if (name == "watch") return Watch(fields, services);
        if (name == "start") return Start(services);
    } catch (const BadRequest& bad) {
        return Failure(bad.error);
    }
    return Failure("unknown command: " + name);
}

}  // namespace

// Parsing is strict: trailing text and duplicate keys are rejected, and valid JSON that is not an
// object is refused as well. Once parsed, "id" is copied as it stands, whatever its type, even
// onto failure answers from Dispatch.
Json::Value AnswerRequest(std::string_view request, const NativeHostServices& services) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(request.data(), request.data() + request.size(), &value, &errors) || !value.isObject())
        return Failure("the request is not a JSON object");
    Json::Value answer = Dispatch(value, services);
    if (value.isMember("id")) answer["id"] = value["id"];
    return answer;
}

int ServeNativeHost(const ByteReader& read, const ByteWriter& write, const NativeHostServices& services) {
    // Each pass reads and answers exactly one frame. Answers are written in request order, one per
    // request.
    for (;;) {
        std::string request;
        uint32_t announced = 0;
        // announced is set from the header even when the frame is too large, so the error can
        // quote it.
        switch (ReadFrame(read, kMaxRequestBytes, &request, &announced)) {
            case FrameStatus::kFrame: break;
            case FrameStatus::kEnd: return kExitDone;
            case FrameStatus::kTooLarge:
                // Its body cannot be skipped safely, so this is the last answer.
                WriteFrame(write, Serialize(Failure("the request has " + std::to_string(announced) +
                                                    " bytes, more than the " + std::to_string(kMaxRequestBytes) +
                                                    " a request may have")));
                return kExitStreamBroken;
            case FrameStatus::kTruncated:
            case FrameStatus::kReadError: return kExitStreamBroken;
        }
        const Json::Value answer = AnswerRequest(request, services);
        std::string text = Serialize(answer);
        // WriteFrame refuses any text over kMaxAnswerBytes, so an oversized answer is replaced
        // with a short failure. That failure keeps the request's id when the id fits.
        if (text.size() > kMaxAnswerBytes) {
            Json::Value tooLarge = Failure("the answer would have " + std::to_string(text.size()) +
                                           " bytes, more than the browser takes (" + std::to_string(kMaxAnswerBytes) + ")");
            if (answer.isMember("id")) tooLarge["id"] = answer["id"];
            text = Serialize(tooLarge);
            // An id that alone is too large cannot be echoed.
            if (text.size() > kMaxAnswerBytes) {
                tooLarge.removeMember("id");
                text = Serialize(tooLarge);
            }
        }
        // A failed write means the browser has gone: nothing is left to serve.
        if (!WriteFrame(write, text)) return kExitDone;
    }
}

bool StartedByBrowser(int argc, char** argv) {
    if (argc < 2) return false;
    const std::string_view first = argv[1];
    if (first.starts_with("chrome-extension://")) return true;
    return argc == 3 && first.starts_with("/") && first.ends_with(".json");
}

}  // namespace lintara::nubo
