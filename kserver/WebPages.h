#pragma once
// The service's own web pages: the payment page that the recharge dialog opens and the
// feedback page of the main window.

#include <string>
#include <string_view>

#include "kserver/WebTypes.h"

namespace lintara::kserver {

class Store;
class RequestLimits;

inline constexpr char kPaymentPath[] = "/alipay/index.html";
inline constexpr char kFeedbackPath[] = "/bbs/posting.php";

WebAnswer PaymentPage(const WebRequest& request);
// GET shows the form; POST stores the "message" field (429 when the address posts too often).
WebAnswer FeedbackPage(const WebRequest& request, Store& store, RequestLimits& limits);

}  // namespace lintara::kserver
