#pragma once
// Control ids, texts and the two microblog share targets of the share window.

namespace lintara::account {

inline constexpr int kShareDialogId = 148;
inline constexpr int kIdShareText = 1073;
inline constexpr int kIdShareSina = 1070;
inline constexpr int kIdShareTencent = 1071;
inline constexpr int kIdShareHint = -1;

inline constexpr char16_t kShareTitle[] = u"转发到微博";
inline constexpr char16_t kShareHint[] = u"一般微博不超140字，请适当进行编辑，字数太多可能造成网页打不开";
inline constexpr char16_t kShareSina[] = u"新浪微博";
inline constexpr char16_t kShareTencent[] = u"腾讯微博";

// The share pages: path and query appended to the service's host (configuration keys of
// data/Wardex.cfg, with these defaults), and the application key issued by that service.
inline constexpr char kSharePath[] = "/share/share.php";
inline constexpr char kSinaQuery[] = "?url=&appkey=%1&title=%2&pic=&";
inline constexpr char kTencentQuery[] = "?title=%2&url=&appkey=%1&site=&pic=";
inline constexpr char kSinaAppKey[] = "61937408";
inline constexpr char kTencentAppKey[] = "572948126";
inline constexpr char kSinaHostKey[] = "SinaShareHost";
inline constexpr char kTencentHostKey[] = "TencentShareHost";
inline constexpr char kSinaDefaultHost[] = "service.weibo.com";
inline constexpr char kTencentDefaultHost[] = "share.v.t.qq.com";

}  // namespace lintara::account
