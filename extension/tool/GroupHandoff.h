#pragma once
// A described group handed to the client as a watch: the watch message composed through
// SendWatch, as the confirmation dialog's OK does, for `nubo watch` and the native host.
// Qt-free.

#include <string>

#include "common/analysis/WatchDescription.h"
#include "extension/browser/SendWatch.h"

namespace lintara::nubo {

// SendWatch's result (kSendOk when the message went to startHandoff).
int SendDescribedGroup(const analysis::WatchGroup& group, const std::string& pageUrl, const std::u16string& name,
                       const browser::HandoffStarter& startHandoff);

}  // namespace lintara::nubo
