#pragma once
// Message boxes go through one presenter. The application installs the Qt presenter at start;
// tests install a MessageBoxRecorder, which records every box and answers as told, so exact
// texts and captions can be asserted without a display.
//
// A box may name its own owner window (a dialog's box stays above that dialog, not the main
// window) and which button is the default (kMbDefButton2: a question whose safe answer is No).

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QWidget;

namespace lintara::ui {

// Button sets and icons, combined with |.
enum MessageBoxStyle : unsigned {
    kMbOk = 0x0,
    kMbOkCancel = 0x1,
    kMbYesNo = 0x4,
    kMbIconError = 0x10,
    kMbIconQuestion = 0x20,
    kMbIconWarning = 0x30,
    kMbIconInformation = 0x40,
    // The default button: the first (OK, Yes) unless the second is chosen.
    kMbDefButton1 = 0x000,
    kMbDefButton2 = 0x100,
};

// Answers.
enum MessageBoxAnswer : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

inline constexpr char16_t kDefaultCaption[] = u"提示";

class MessageBoxPresenter {
public:
    virtual ~MessageBoxPresenter() = default;
    // Shows the box modally and returns the answer. May be called from any thread; the Qt
    // presenter hands the box to the UI thread and waits for it.
    virtual int Show(const std::u16string& text, const std::u16string& caption, unsigned style) = 0;
    // The same with an owner window (null: the presenter's usual owner). Presenters that do
    // not place windows show it as a plain box.
    virtual int ShowOwned(QWidget* owner, const std::u16string& text, const std::u16string& caption,
                          unsigned style) {
        (void)owner;
        return Show(text, caption, style);
    }
};

// Installs the process-wide presenter (null restores the fallback, which prints the box on
// standard error and answers OK, Yes or the first button). Returns the previous one.
std::shared_ptr<MessageBoxPresenter> SetMessageBoxPresenter(std::shared_ptr<MessageBoxPresenter> p);
int ShowMessageBox(const std::u16string& text, const std::u16string& caption = kDefaultCaption,
                   unsigned style = kMbOk | kMbIconInformation);
// A box owned by `owner` (a dialog); UI thread, like the owner itself.
int ShowMessageBox(QWidget* owner, const std::u16string& text, const std::u16string& caption = kDefaultCaption,
                   unsigned style = kMbOk | kMbIconInformation);

struct RecordedBox {
    std::u16string text;
    std::u16string caption;
    unsigned style = 0;
    QWidget* owner = nullptr;  // null: no owner was named
};

class MessageBoxRecorder : public MessageBoxPresenter {
public:
    int Show(const std::u16string& text, const std::u16string& caption, unsigned style) override;
    int ShowOwned(QWidget* owner, const std::u16string& text, const std::u16string& caption,
                  unsigned style) override;
    // Answers given in order; when none is queued the box gets its default button: OK, or for
    // yes/no Yes (No when kMbDefButton2 chose it).
    void QueueAnswer(int answer);
    std::vector<RecordedBox> Boxes() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<RecordedBox> boxes_;
    std::deque<int> answers_;
};

}  // namespace lintara::ui
