#pragma once
// One stored message as the history store hands it out.

#include <cstdint>
#include <optional>
#include <string>

namespace lintara::watches {

struct HistoryRecord {
    std::u16string date;
    std::u16string title;
    std::optional<std::u16string> link;     // none when the message had no link
    std::optional<std::u16string> content;  // none when the message had no content
    int32_t hasRead = 0;
    int64_t id = 0;
    uint64_t sourceId = 0;  // the watch the message came from; all ones for no watch

    bool operator==(const HistoryRecord&) const = default;
};

}  // namespace lintara::watches
