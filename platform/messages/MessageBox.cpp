/*
 * Routes every message box through one process-wide presenter, falling back to printing on
 * standard error when none is installed. It also provides a recorder that logs each box and
 * replays queued answers. The presenter pointer is copied under a mutex and used outside it, so a
 * slow or blocking Show never holds the lock.
 */
#include "platform/messages/MessageBox.h"

#include <cstdio>

#include "common/text/Utf.h"

namespace lintara::ui {
namespace {

int DefaultAnswer(unsigned style) {
    // Bits 0xF00 choose the default button and the low nibble chooses the button set. For example,
    // kMbYesNo | kMbIconQuestion | kMbDefButton2 is 0x124, giving set 4 and the second button, so
    // the answer is kIdNo.
    const bool second = (style & 0xF00) == kMbDefButton2;
    switch (style & 0xF) {
        case kMbYesNo: return second ? kIdNo : kIdYes;
        case kMbOkCancel: return second ? kIdCancel : kIdOk;
        // kMbOk and any unknown button set answer OK.
        default: return kIdOk;
    }
}

class StderrPresenter : public MessageBoxPresenter {
public:
    int Show(const std::u16string& text, const std::u16string& caption, unsigned style) override {
        std::fprintf(stderr, "[%s] %s\n", text::Utf16ToUtf8(caption).c_str(),
                     text::Utf16ToUtf8(text).c_str());
        return DefaultAnswer(style);
    }
};

std::mutex g_presenterMutex;
std::shared_ptr<MessageBoxPresenter> g_presenter;

}  // namespace

std::shared_ptr<MessageBoxPresenter> SetMessageBoxPresenter(std::shared_ptr<MessageBoxPresenter> p) {
    std::lock_guard lock(g_presenterMutex);
    std::swap(g_presenter, p);
    return p;
}

int ShowMessageBox(const std::u16string& text, const std::u16string& caption, unsigned style) {
    std::shared_ptr<MessageBoxPresenter> presenter;
    {
        std::lock_guard lock(g_presenterMutex);
        // Holding its own reference keeps the presenter alive through Show, even if another thread
        // replaces it meanwhile.
        presenter = g_presenter;
    }
    // A new fallback is made for each call and is never stored.
    if (!presenter) presenter = std::make_shared<StderrPresenter>();
    return presenter->Show(text, caption, style);
}

int ShowMessageBox(QWidget* owner, const std::u16string& text, const std::u16string& caption, unsigned style) {
    std::shared_ptr<MessageBoxPresenter> presenter;
    {
        std::lock_guard lock(g_presenterMutex);
        presenter = g_presenter;
    }
    if (!presenter) presenter = std::make_shared<StderrPresenter>();
    return presenter->ShowOwned(owner, text, caption, style);
}

int MessageBoxRecorder::Show(const std::u16string& text, const std::u16string& caption,
                             unsigned style) {
    // Routed through ShowOwned so plain and owned boxes are recorded alike; here the owner is
    // null.
    return ShowOwned(nullptr, text, caption, style);
}

int MessageBoxRecorder::ShowOwned(QWidget* owner, const std::u16string& text, const std::u16string& caption,
                                  unsigned style) {
    std::lock_guard lock(mutex_);
    boxes_.push_back({text, caption, style, owner});
    // Queued answers are used first in, first out, one per box.
    if (answers_.empty()) return DefaultAnswer(style);
    int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

void MessageBoxRecorder::QueueAnswer(int answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

std::vector<RecordedBox> MessageBoxRecorder::Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

void MessageBoxRecorder::Clear() {
    std::lock_guard lock(mutex_);
    boxes_.clear();
    answers_.clear();
}

}  // namespace lintara::ui
