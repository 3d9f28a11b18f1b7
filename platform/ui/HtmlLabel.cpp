/*
 * Turns the labels' HTML dialect into Qt rich text and shows it in a QLabel that routes link
 * clicks itself. A msg: link goes to the label's handler, and any other address goes to OpenLink,
 * which uses the process-wide opener if one is set and the desktop otherwise. The label keeps the
 * dialect source, so changing the link colour rebuilds the text from it.
 */
#include "platform/ui/HtmlLabel.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QUrl>

#include <mutex>

namespace lintara::ui {
namespace {
constexpr char kMessageScheme[] = "msg:";

std::mutex g_openerMutex;
LinkOpener& Opener() {
    static LinkOpener opener;
    return opener;
}
}  // namespace

void SetLinkOpener(LinkOpener opener) {
    std::lock_guard lock(g_openerMutex);
    Opener() = std::move(opener);
}

void OpenLink(const std::string& address) {
    LinkOpener opener;
    {
        std::lock_guard lock(g_openerMutex);
        // The opener is copied under the lock and called outside it. An opener that calls
        // SetLinkOpener therefore cannot block on the non-recursive mutex, and a concurrent
        // replacement cannot destroy the function while it runs.
        opener = Opener();
    }
    if (opener)
        opener(address);
    else
        QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

QString ToRichText(std::u16string_view html) {
    QString text = QString::fromUtf16(html.data(), static_cast<qsizetype>(html.size()));
    // <font size=N> in points; Qt reads size as the HTML 1-7 scale.
    static const QRegularExpression fontSize(
        QStringLiteral("<font\\s+size\\s*=\\s*\"?(\\d+)\"?([^>]*)>"), QRegularExpression::CaseInsensitiveOption);
    // Example: <font size=14 color=red> becomes <font style="font-size:14pt" color=red>. Quotes
    // around the number are optional, and the rest of the tag is kept.
    text.replace(fontSize, QStringLiteral("<font style=\"font-size:\\1pt\"\\2>"));
    static const QRegularExpression msgLink(
        QStringLiteral("<a\\s+msg\\s*=\\s*\"?([^\"\\s>]+)\"?"), QRegularExpression::CaseInsensitiveOption);
    // Example: <a msg=about ...> becomes <a href="msg:about" ...>. The name ends at a quote, a
    // space or >.
    text.replace(msgLink, QStringLiteral("<a href=\"%1\\1\"").arg(QLatin1String(kMessageScheme)));
    return text;
}

HtmlLabel::HtmlLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setOpenExternalLinks(false);
    connect(this, &QLabel::linkHovered, [this](const QString& link) { hovered_ = link; });
    connect(this, &QLabel::linkActivated, [this](const QString& link) {
        if (link.startsWith(QLatin1String(kMessageScheme))) {
            // sizeof counts the terminating zero, so subtracting one strips exactly the four
            // scheme characters and the handler receives only the name.
            if (onMessage_) onMessage_(link.mid(int(sizeof kMessageScheme) - 1));
        } else {
            OpenLink(link.toStdString());
        }
    });
}

void HtmlLabel::SetHtml(std::u16string_view html) {
    html_ = std::u16string(html);
    QString rich = ToRichText(html);
    if (linkColour_.isValid()) {
        // The rich-text parser colours links from the application palette; a style wins.
        static const QRegularExpression anchor(QStringLiteral("<a\\s"), QRegularExpression::CaseInsensitiveOption);
        rich.replace(anchor, QStringLiteral("<a style=\"color:%1\" ").arg(linkColour_.name()));
    }
    setText(rich);
}

void HtmlLabel::SetLinkColour(const QColor& colour) {
    linkColour_ = colour;
    SetHtml(std::u16string(html_));
}

}  // namespace lintara::ui
