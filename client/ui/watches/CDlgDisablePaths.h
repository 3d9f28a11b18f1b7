#pragma once
// The watch removal dialog: when the quota of watches shrinks below the number held, the user
// checks the watches to give up (at least the surplus), they are deleted on the service in one
// request (62), and once the service accepted they leave the watch list and the session.
//
// The caller sets the prompt and the required number, then calls DoModal, which returns 0 once
// the request has finished (whatever its outcome) and kCancelResult when the user cancelled.
// The caller must not hold the session lock: the dialog copies the watches under it when it
// opens, and the request and the removal take it again (it is not re-entrant). UI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "client/ui/skin/KSkinDlg.h"
#include "platform/ui/CheckList.h"
#include "platform/ui/QtMessageTarget.h"

class QPushButton;

namespace lintara::client {
class KLoginRegistry;
}

namespace lintara::watches {

class WatchListView;

class CDlgDisablePaths : public KSkinDlg<ui::Dialog> {
public:
    static constexpr int kCancelResult = 2;

    // list: the watch list whose rows go with the removed watches (may be null).
    CDlgDisablePaths(client::KLoginRegistry& registry, WatchListView* list, QWidget* parent = nullptr);
    ~CDlgDisablePaths() override;

    void SetPrompt(std::u16string prompt) { prompt_ = std::move(prompt); }
    void SetRequired(int count) { required_ = count; }

    void OnInitDialog() override;
    ui::TargetHandle Handle() const { return mail_.Handle(); }
    ui::CheckList* List() const { return list_; }
    // "确定": validate and start the request. Until its answer arrives the dialog stays open
    // (cancel, Escape and the close button do nothing): the service may be deleting the chosen
    // watches, and only the answer's handling takes them off the list and out of the session.
    void OnOk();
    const std::vector<uint64_t>& Chosen() const { return chosen_; }

protected:
    void reject() override;

private:
    void OnMessage(ui::PostedMessage& m);
    void Finish(int status);

    client::KLoginRegistry& registry_;
    WatchListView* watchList_;
    ui::QtMessageTarget mail_;
    std::u16string prompt_;
    int required_ = 1;
    ui::CheckList* list_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::vector<uint64_t> chosen_;
    // From "确定" until the answer: the dialog cannot be closed, so the answer is always applied.
    bool requestRunning_ = false;
};

// Opens the dialog over parent for the product's registry and watch list; DoModal's result.
int AskWhichWatchesToRemove(QWidget* parent, const std::u16string& prompt, int required);

}  // namespace lintara::watches
