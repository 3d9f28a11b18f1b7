/*
 * Runs the modal dialog for choosing which watches to remove. OnInitDialog fills a check list from
 * a copy of the session's watches, with each path id stored as row data. OnOk packs every checked
 * id into one KStrPacker, repeating the same field for each, and queues a KYPathsDD request. The
 * answer arrives as a posted message that Finish applies: on success the ids leave the session's
 * watch table and the WatchListView. requestRunning_ blocks reject between OnOk and Finish.
 */
#include "client/ui/watches/CDlgDisablePaths.h"

#include <QLabel>
#include <QPushButton>

#include <mutex>
#include <set>

#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/WatchOperations.h"
#include "client/ui/watches/WatchListTexts.h"
#include "client/ui/watches/WatchListView.h"
#include "common/text/Utf.h"
#include "platform/messages/MessageBox.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtText.h"

namespace lintara::watches {
namespace {

using ui::Q;

constexpr int kWidth = 470;
constexpr int kHeight = 340;
constexpr int kMargin = 14;
constexpr int kCaptionBand = 30;
constexpr int kBottomBand = 31;

// Shows an information box with the default caption.
void Box(const QString& text) {
    ui::ShowMessageBox(text.toStdU16String(), ui::kDefaultCaption, ui::kMbOk | ui::kMbIconInformation);
}

}  // namespace

CDlgDisablePaths::CDlgDisablePaths(client::KLoginRegistry& registry, WatchListView* list, QWidget* parent)
    : KSkinDlg<ui::Dialog>(parent),
      registry_(registry),
      watchList_(list),
      mail_([this](ui::PostedMessage& m) { OnMessage(m); }),
      prompt_(kRemovalDefaultPrompt) {
    setModal(true);
}

CDlgDisablePaths::~CDlgDisablePaths() = default;

void CDlgDisablePaths::OnInitDialog() {
    setFont(ui::Fonts().normal);
    SetTitle(kRemovalTitle);
    resize(kWidth, kHeight);

    // The prompt text is read here, so SetPrompt must be called before the dialog is initialised.
    auto* prompt = AddControl<QLabel>(kIdRemovalPrompt, Q(prompt_));
    prompt->setWordWrap(true);
    prompt->setGeometry(kMargin, kCaptionBand + 10, kWidth - 2 * kMargin, 40);

    const int buttonsY = kHeight - kBottomBand - 40;
    list_ = AddControl<ui::CheckList>(kIdRemovalList);
    // The list fills the space between the prompt and the buttons, leaving 10 px above the button
    // row.
    list_->setGeometry(kMargin, kCaptionBand + 56, kWidth - 2 * kMargin, buttonsY - (kCaptionBand + 56) - 10);
    list_->SetCheckBoxes(true);
    list_->SetColumns({{kRemovalColCheck, kRemovalShareCheck, Qt::AlignCenter},
                       {kColName, kRemovalShareName},
                       {kColAddress, -1}});
    list_->SetRowHeight(kRowHeight);

    ok_ = AddControl<QPushButton>(kIdOk, Q(kTextOk));
    ok_->setGeometry(kWidth - kMargin - 2 * 84 - 10, buttonsY, 84, 30);
    ok_->setDefault(true);
    cancel_ = AddControl<QPushButton>(kIdCancel, Q(kTextCancel));
    cancel_->setGeometry(kWidth - kMargin - 84, buttonsY, 84, 30);
    cancel_->setAutoDefault(false);
    connect(ok_, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });

    KSkinDlg<ui::Dialog>::OnInitDialog();
    SetButtons(skin::kButtonClose);

    // In the order of the session's map (ascending path id).
    std::vector<client::KWatchRecord> watches;
    {
        // The locks are taken session lock first, then the watches mutex. The records are copied,
        // so no lock is held while rows are built. With no main login the list stays empty.
        client::SharedSessionLock lock(registry_.Lock());
        if (client::KLogin* main = registry_.Main()) {
            std::lock_guard tables(main->WatchesMutex());
            watches = main->Watches().All();
        }
    }
    // The path id is stored as the row's data, so OnOk can read it back from each checked row.
    for (const client::KWatchRecord& w : watches)
        list_->AppendRow({u"", text::Utf8ToUtf16(w.name), text::Utf8ToUtf16(w.address)},
                         static_cast<int64_t>(w.pathId));
}

void CDlgDisablePaths::OnOk() {
    // chosen_ is rebuilt on every click, so an OK rejected by a check below does not leave ids
    // behind for the next try.
    chosen_.clear();
    KStrPacker data;
    for (int row : list_->CheckedRows()) {
        const uint64_t id = static_cast<uint64_t>(list_->RowData(row));
        chosen_.push_back(id);
        const std::string text = std::to_string(id);
        data.AddSameField("PathId", text.c_str(), static_cast<int>(text.size()));
    }
    const int checked = static_cast<int>(chosen_.size());
    if (checked == 0) {
        Box(Q(kBoxChooseOne));
        return;
    }
    // For example, with required_ 3 and 2 rows checked, the box receives the verb, 3 and 2.
    if (checked < required_) {
        Box(Q(kBoxTooFew).arg(Q(kRemovalVerb)).arg(required_).arg(checked));
        return;
    }
    // Both buttons are disabled and reject is blocked until Finish runs.
    ok_->setEnabled(false);
    cancel_->setEnabled(false);
    requestRunning_ = true;
    // If the runner refuses the request, Finish runs at once with kNoSession: nothing is removed
    // and the dialog still ends with 0.
    if (!client::QueueRunner(std::make_unique<client::KYPathsDD>(registry_, this, Handle(), std::move(data))))
        Finish(static_cast<int>(client::WatchOperationResult::kNoSession));
}

void CDlgDisablePaths::OnMessage(ui::PostedMessage& m) {
    // Only the done message of the delete-chosen operation ends the wait.
    if (m.id == ui::kMsgOperationDone && m.wParam == client::kOpDeleteChosen) Finish(static_cast<int>(m.lParam));
}

void CDlgDisablePaths::Finish(int status) {
    requestRunning_ = false;
    ok_->setEnabled(true);
    cancel_->setEnabled(true);
    if (status == 0) {
        // Copying into a set removes duplicate ids before anything is deleted.
        const std::set<uint64_t> chosen(chosen_.begin(), chosen_.end());
        bool removed = false;
        {
            client::SharedSessionLock lock(registry_.Lock());
            if (client::KLogin* main = registry_.Main()) {
                std::lock_guard tables(main->WatchesMutex());
                for (uint64_t id : chosen) main->Watches().Remove(id);
                // The list rows are touched only when the session's table was updated, so the two
                // stay in step.
                removed = true;
            }
        }
        if (removed && watchList_) {
            // Redraw is suspended while the rows are removed one by one and resumed afterwards.
            watchList_->SuspendRedraw(true);
            for (uint64_t id : chosen) watchList_->RemoveWatch(id);
            watchList_->SuspendRedraw(false);
        }
    }
    // The dialog ends with 0 for every status, failures included; only reject returns
    // kCancelResult.
    done(0);
}

void CDlgDisablePaths::reject() {
    // While a request is running, cancel, the close button and every other reject are ignored, so
    // the answer is always applied.
    if (requestRunning_) return;
    done(kCancelResult);
}

int AskWhichWatchesToRemove(QWidget* parent, const std::u16string& prompt, int required) {
    client::KLoginRegistry* registry = client::ProcessRegistry();
    // Without a process registry the dialog is never shown and the call reports a cancel.
    if (!registry) return CDlgDisablePaths::kCancelResult;
    // The dialog lives on the stack for the duration of DoModal.
    CDlgDisablePaths dialog(*registry, ProcessWatchList(), parent);
    dialog.SetPrompt(prompt);
    dialog.SetRequired(required);
    return dialog.DoModal();
}

}  // namespace lintara::watches
