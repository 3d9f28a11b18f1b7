#pragma once
// HTML text in captions, the about page and the status line. The client's HTML comes in the
// small dialect of its labels: <font size=N> means N points, and <a msg=NAME> is a link that
// reports NAME to the label's owner instead of opening an address.

#include <QLabel>

#include <functional>
#include <string>
#include <string_view>

namespace lintara::ui {

// The label dialect rewritten as Qt rich text.
QString ToRichText(std::u16string_view html);

// How a label opens an ordinary link. The client sets its page opener here, so every link of
// its labels opens the way its other links do (and tests record them instead); unset, the
// desktop's opener is used.
using LinkOpener = std::function<void(const std::string& address)>;
void SetLinkOpener(LinkOpener opener);
void OpenLink(const std::string& address);

class HtmlLabel : public QLabel {
public:
    explicit HtmlLabel(QWidget* parent = nullptr);
    void SetHtml(std::u16string_view html);
    std::u16string Html() const { return html_; }
    // Links take this colour instead of the application's link colour (light on dark bands).
    void SetLinkColour(const QColor& colour);
    // True while the mouse is over a link (elsewhere the label is a free spot of its window).
    bool OverLink() const { return !hovered_.isEmpty(); }
    // Called with NAME for <a msg=NAME>; other links go to OpenLink.
    void OnMessageLink(std::function<void(const QString&)> handler) { onMessage_ = std::move(handler); }

private:
    std::u16string html_;
    QColor linkColour_;
    QString hovered_;
    std::function<void(const QString&)> onMessage_;
};

}  // namespace lintara::ui
