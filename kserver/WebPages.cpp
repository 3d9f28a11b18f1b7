/*
 * Builds the service's two HTML pages from request parameters. PaymentPage echoes the escaped
 * "userId" and "Amount" fields. FeedbackPage either shows a posting form or checks, rate-limits
 * and stores a posted message.
 */
#include "kserver/WebPages.h"

#include <ctime>

#include "common/text/TextUtil.h"
#include "kserver/RequestLimits.h"
#include "kserver/store/Store.h"

namespace lintara::kserver {
namespace {

// The limit is counted in bytes, not characters, so a message of three-byte UTF-8 characters fits
// about 3333 of them.
constexpr size_t kMaxFeedbackBytes = 10000;

// Neither title nor body is escaped here, so callers escape anything taken from the request, as
// PaymentPage does with HtmlEscape.
std::string Page(std::string_view title, std::string_view body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
           "</title></head><body>" + std::string(body) + "</body></html>\n";
}

// A missing parameter reads as an empty string, so an absent "message" is answered like an empty
// one, with 400.
std::string Param(const WebRequest& request, const std::string& name) {
    auto it = request.params.find(name);
    return it == request.params.end() ? std::string() : it->second;
}

}  // namespace

WebAnswer PaymentPage(const WebRequest& request) {
    // No money moves through this stand-in: the page confirms what would be paid, and the
    // operator credits the balance through the admin endpoint.
    std::string body = "<h1>Lintara 充值</h1><p>账号：" + text::HtmlEscape(Param(request, "userId")) + "</p><p>金额：" +
                       text::HtmlEscape(Param(request, "Amount")) +
                       " 元</p><p>这是本地测试服务的付款页，不会真正扣款。</p>";
    return {200, "text/html; charset=utf-8", Page("Lintara 充值", body)};
}

// The checks run cheapest first: size, then the per-address limit, then the store. An empty or
// oversized message is therefore answered without calling Admit.
WebAnswer FeedbackPage(const WebRequest& request, Store& store, RequestLimits& limits) {
    if (request.method == "POST") {
        std::string message = Param(request, "message");
        if (message.empty() || message.size() > kMaxFeedbackBytes)
            return {400, "text/html; charset=utf-8", Page("Lintara 意见", "<p>请输入意见（不超过10000字节）。</p>")};
        if (!limits.Admit(LimitedRequest::kFeedback, request.peer))
            return {429, "text/html; charset=utf-8", Page("Lintara 意见", "<p>提交太频繁，请稍后再试。</p>")};
        if (!store.AddFeedback(message, std::time(nullptr)))
            return {500, "text/html; charset=utf-8", Page("Lintara 意见", "<p>保存失败，请稍后再试。</p>")};
        return {200, "text/html; charset=utf-8", Page("Lintara 意见", "<p>谢谢您的意见！</p>")};
    }
    // Any method other than POST gets the form, whose action posts back to the feedback path.
    std::string body =
        "<h1>提意见</h1><form method=\"post\" action=\"/bbs/posting.php\">"
        "<textarea name=\"message\" rows=\"8\" cols=\"60\"></textarea><br>"
        "<input type=\"submit\" value=\"提交\"></form>";
    return {200, "text/html; charset=utf-8", Page("Lintara 意见", body)};
}

}  // namespace lintara::kserver
