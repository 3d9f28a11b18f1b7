/*
 * Implements the clickable tooltip as an event filter on the attached widgets and on its own
 * popup. A resting mouse (the ToolTip event) calls ShowAt, which asks the provider for text,
 * places the popup below the anchor rectangle and starts the show timer. Leaving the anchor or the
 * widget starts the short grace timer, and the popup's Enter event cancels it, so the mouse can
 * cross onto the tip. A press or wheel on the widget hides the tip, and a link click hides it
 * before reporting to the handler.
 */
#include "platform/ui/HtmlToolTip.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/ui/HtmlLabel.h"

namespace lintara::ui {
namespace {
constexpr char kMessageScheme[] = "msg:";
constexpr int kDefaultShowMs = 10000;
// Time the mouse has to get from the widget onto the tip before it hides.
constexpr int kGraceMs = 400;
constexpr int kGapBelowAnchor = 2;
}  // namespace

HtmlToolTip::HtmlToolTip(QWidget* owner)
    : QObject(owner),
      owner_(owner),
      popup_(std::make_unique<QFrame>(nullptr, Qt::ToolTip | Qt::FramelessWindowHint)),
      showTimer_(std::make_unique<QTimer>()),
      graceTimer_(std::make_unique<QTimer>()) {
    popup_->setAttribute(Qt::WA_ShowWithoutActivating);
    popup_->setObjectName(QStringLiteral("HtmlToolTip"));
    popup_->setStyleSheet(QStringLiteral(
        "#HtmlToolTip { background: #FFFFF0; border: 1px solid #7A9CC6; }"
        "QLabel { background: transparent; color: #202020; }"));
    auto layout = std::make_unique<QVBoxLayout>();
    layout->setContentsMargins(8, 6, 8, 6);
    auto label = std::make_unique<QLabel>();
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    label->setOpenExternalLinks(false);
    label_ = label.get();
    layout->addWidget(label.release());  // the layout hands the label to the popup
    popup_->setLayout(layout.release());
    connect(label_, &QLabel::linkActivated, this, [this](const QString& link) { LinkActivated(link); });
    // The popup's own Enter and Leave events arrive in eventFilter, which keeps the tip up while
    // the mouse is on it.
    popup_->installEventFilter(this);

    showTimer_->setSingleShot(true);
    showTimer_->setInterval(kDefaultShowMs);
    connect(showTimer_.get(), &QTimer::timeout, this, [this] {
        // A tip the user is reading or about to click stays until the mouse leaves it.
        if (popup_->underMouse())
            showTimer_->start();
        else
            Hide();
    });
    graceTimer_->setSingleShot(true);
    graceTimer_->setInterval(kGraceMs);
    connect(graceTimer_.get(), &QTimer::timeout, this, [this] {
        if (!popup_->underMouse()) Hide();
    });
}

HtmlToolTip::~HtmlToolTip() = default;

void HtmlToolTip::Attach(QWidget* widget) {
    widget->setMouseTracking(true);
    widget->installEventFilter(this);
}

void HtmlToolTip::SetShowTime(int ms) { showTimer_->setInterval(ms); }

bool HtmlToolTip::ShowAt(const QPoint& globalPos) {
    std::optional<ToolTipText> tip = provider_ ? provider_(globalPos) : std::nullopt;
    if (!tip || tip->html.empty()) {
        Hide();
        return false;
    }
    html_ = tip->html;
    // Without an anchor, the tip belongs to a 1x1 rectangle at the mouse, so any move off that
    // pixel starts the grace timer.
    anchor_ = tip->anchor.isValid() ? tip->anchor : QRect(globalPos, QSize(1, 1));
    label_->setText(ToRichText(html_));
    // The popup is sized to its new text before placement, because the screen checks below use its
    // width and height.
    popup_->adjustSize();
    QPoint at(anchor_.left(), anchor_.bottom() + kGapBelowAnchor);
    if (const QScreen* screen = QGuiApplication::screenAt(globalPos)) {
        const QRect area = screen->availableGeometry();
        // The popup is kept on screen. Past the right edge it slides left, but not past the left
        // edge; past the bottom it flips above the anchor. Example: right edge 1919, popup 300
        // wide at x 1800 gives x 1619.
        if (at.x() + popup_->width() > area.right()) at.setX(std::max(area.left(), area.right() - popup_->width()));
        if (at.y() + popup_->height() > area.bottom()) at.setY(anchor_.top() - popup_->height() - kGapBelowAnchor);
    }
    popup_->move(at);
    popup_->show();
    popup_->raise();
    // Stopping the grace timer keeps a hide that was pending from the previous anchor from closing
    // the new tip.
    graceTimer_->stop();
    showTimer_->start();
    return true;
}

void HtmlToolTip::Hide() {
    showTimer_->stop();
    graceTimer_->stop();
    popup_->hide();
}

bool HtmlToolTip::IsShown() const { return popup_->isVisible(); }

QWidget* HtmlToolTip::Popup() const { return popup_.get(); }

bool HtmlToolTip::ActivateLink(const QString& name) {
    if (!IsShown()) return false;
    const QString rich = label_->text();
    // The link is looked up in the label's rich text, first as href="msg:NAME" and then as a plain
    // href="NAME". A click therefore always passes the same string the label would.
    const QString asMessage = QStringLiteral("href=\"%1%2\"").arg(QLatin1String(kMessageScheme), name);
    if (rich.contains(asMessage)) {
        LinkActivated(QLatin1String(kMessageScheme) + name);
        return true;
    }
    if (rich.contains(QStringLiteral("href=\"%1\"").arg(name))) {
        LinkActivated(name);
        return true;
    }
    return false;
}

void HtmlToolTip::LinkActivated(const QString& link) {
    // The handler may open a window or start a request; the tip has done its job.
    Hide();
    if (!onLink_) return;
    if (link.startsWith(QLatin1String(kMessageScheme)))
        onLink_(link.mid(int(sizeof kMessageScheme) - 1));
    else
        onLink_(link);
}

void HtmlToolTip::StartGrace() {
    if (IsShown()) graceTimer_->start();
}

bool HtmlToolTip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == popup_.get()) {
        if (event->type() == QEvent::Enter) {
            graceTimer_->stop();
        } else if (event->type() == QEvent::Leave) {
            StartGrace();
        }
        // Popup events are only observed, never consumed, so the label still gets its hover and
        // click handling.
        return false;
    }
    switch (event->type()) {
        case QEvent::ToolTip: {
            const auto* help = static_cast<QHelpEvent*>(event);
            // A repeated ToolTip event inside the shown tip's anchor keeps the tip as it is. One
            // outside the anchor asks the provider again, or hides the tip when there is no text.
            if (!IsShown() || !anchor_.contains(help->globalPos())) ShowAt(help->globalPos());
            return true;  // the widget's own plain tooltip stays away
        }
        case QEvent::MouseMove: {
            const auto* move = static_cast<QMouseEvent*>(event);
            if (IsShown() && !anchor_.contains(move->globalPosition().toPoint())) StartGrace();
            break;
        }
        case QEvent::Leave:
            StartGrace();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
            Hide();
            break;
        default:
            break;
    }
    return false;
}

}  // namespace lintara::ui
