#pragma once
// The serializer script's operations on any loaded page, for the page engine and for the
// browser view alike: a snapshot of the element tree, the element under a point, outline
// borders by unique number. Each call waits on the event loop for the page's answer, so it
// must run on the Qt user-interface thread, from the event loop and never inside one of the
// engine's own callbacks (the answer would not come before the callback returned). The
// user's input waits meanwhile.

#include <QPoint>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWebEnginePage;

namespace lintara::page {

// What a snapshot records. The whole-page scan reads only the structure, offsets, unique
// numbers and link targets; everything else (computed and inline style, ids, classes) is
// what group finding around one link, text extraction and the watch description read.
enum class SnapshotKind { Full, Structure };

// The element at a viewport point and the link element at or around it (unique numbers).
struct HitElement {
    std::optional<int32_t> element;
    std::optional<int32_t> link;
};

inline constexpr int kDefaultScriptTimeoutMs = 30000;

// Runs a script in the isolated world and waits for its value; none (and *error) when the
// page does not answer within timeoutMs.
std::optional<QVariant> RunPageScript(QWebEnginePage* page, const QString& script, std::string* error,
                                      int timeoutMs = kDefaultScriptTimeoutMs);

std::optional<std::string> TakeSnapshot(QWebEnginePage* page, SnapshotKind kind, std::string* error,
                                        int timeoutMs = kDefaultScriptTimeoutMs);

// Sets the inline border of each element named by unique number; returns the values it
// replaced (none for an element that is gone), in the same order.
std::vector<std::optional<std::string>> SetElementBorders(QWebEnginePage* page,
                                                          const std::vector<std::pair<int32_t, std::string>>& borders,
                                                          int timeoutMs = kDefaultScriptTimeoutMs);

HitElement ElementAtPoint(QWebEnginePage* page, QPoint viewportPoint, int timeoutMs = kDefaultScriptTimeoutMs);

}  // namespace lintara::page
