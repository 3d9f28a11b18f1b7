#pragma once
// Copying a feed address to the clipboard: the account's (every watch) or one watch's. The
// token comes from the service each time (another computer may have replaced it), through a
// request runner, so the window never waits; the window hands the runner's result to
// Finish, which copies the address and tells the user. A reset asks first: it voids every
// address the user has given a reader.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "client/core/service/KRunner.h"

namespace lintara::client {
class KLoginRegistry;
}

namespace lintara::account {

class FeedAddressCopy {
public:
    using Queue = std::function<bool(std::unique_ptr<client::KRunner>)>;
    FeedAddressCopy(client::KLoginRegistry* registry, Queue queue) : registry_(registry), queue_(std::move(queue)) {}

    // Starts a copy of the account's feed (no pathId) or one watch's; the result reaches
    // `owner` as 1225 with kOpFeedToken. False (the user told why) when it could not start;
    // true without a request when the user declined the reset.
    bool Copy(QWidget* window, ui::TargetHandle owner, std::optional<uint64_t> pathId);
    bool Reset(QWidget* window, ui::TargetHandle owner);
    // The runner's result: copies the address the pending request was for.
    void Finish(QWidget* window, int result);
    bool Busy() const { return pending_.has_value(); }

private:
    struct Pending {
        std::optional<uint64_t> pathId;
        bool reset = false;
    };
    bool Start(QWidget* window, ui::TargetHandle owner, Pending pending);

    client::KLoginRegistry* registry_;
    Queue queue_;
    std::optional<Pending> pending_;
};

}  // namespace lintara::account
