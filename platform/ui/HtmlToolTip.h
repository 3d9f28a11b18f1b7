#pragma once
// An HTML tooltip whose links can be clicked: a small frameless popup that appears when the
// mouse rests over an attached widget, asks its owner for the text at that point, stays while
// the mouse moves onto it, and hides after the show time or once the mouse has left both the
// widget and the popup.
//
// The text is in the labels' dialect (HtmlLabel.h). No link opens anything by itself: a click
// on <a msg=NAME> reports NAME, any other link reports its address, both to the one link
// handler, which decides what to open.
//
// UI thread only.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QFrame;
class QTimer;
class QWidget;

namespace lintara::ui {

struct ToolTipText {
    std::u16string html;
    QRect anchor;  // global rectangle the tip belongs to; the tip shows below it
};

class HtmlToolTip : public QObject {
public:
    explicit HtmlToolTip(QWidget* owner);
    ~HtmlToolTip() override;

    // The tip asks for its text when the mouse rests over this widget (for item views attach
    // the viewport and the header's viewport).
    void Attach(QWidget* widget);
    // Asked with the mouse's global position; no value means no tip there.
    void SetTextProvider(std::function<std::optional<ToolTipText>(const QPoint& globalPos)> provider) {
        provider_ = std::move(provider);
    }
    void OnLink(std::function<void(const QString& name)> handler) { onLink_ = std::move(handler); }
    // How long a tip stays up without the mouse on it (milliseconds).
    void SetShowTime(int ms);

    // Asks the provider for the text at globalPos and shows it there; false when there is none.
    bool ShowAt(const QPoint& globalPos);
    void Hide();
    bool IsShown() const;
    std::u16string Html() const { return html_; }
    QWidget* Popup() const;
    // Acts as a click on the shown tip's link NAME (msg name or address) would; false when the
    // shown tip has no such link. Lets the keyboard and the tests reach the links.
    bool ActivateLink(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LinkActivated(const QString& link);
    void StartGrace();

    QPointer<QWidget> owner_;
    std::unique_ptr<QFrame> popup_;
    QLabel* label_ = nullptr;  // owned by the popup
    std::unique_ptr<QTimer> showTimer_;
    std::unique_ptr<QTimer> graceTimer_;
    std::u16string html_;
    QRect anchor_;
    std::function<std::optional<ToolTipText>(const QPoint&)> provider_;
    std::function<void(const QString&)> onLink_;
};

}  // namespace lintara::ui
