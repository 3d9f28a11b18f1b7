/*
 * NumberEdit limits typing to ASCII digits with a validator it owns, forwards each user edit to an
 * optional handler and parses its text with saturation. GroupLine shows a bold label and paints a
 * two-tone horizontal rule from just past the label to the right edge.
 */
#include "platform/ui/Controls.h"

#include <QPainter>
#include <QRegularExpressionValidator>

#include <memory>

#include "platform/ui/Dialog.h"
#include "platform/ui/Fonts.h"

namespace lintara::ui {

NumberEdit::NumberEdit(QWidget* parent) : QLineEdit(parent) {
    auto digits = std::make_unique<QRegularExpressionValidator>(QRegularExpression(QStringLiteral("[0-9]*")));
    digits->setParent(this);
    setValidator(digits.release());  // the edit owns it now
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (onTyped_) onTyped_();
    });
}

// The check detects overflow before it happens. For example, with 1844674407370955161 and digit 6,
// the limit (UINT64_MAX - 6) / 10 is 1844674407370955160, so the result saturates.
uint64_t NumberEdit::Value() const {
    uint64_t value = 0;
    for (QChar c : text()) {
        if (!c.isDigit()) return 0;
        const unsigned digit = static_cast<unsigned>(c.digitValue());
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

GroupLine::GroupLine(const QString& text, QWidget* parent) : QWidget(parent) {
    label_ = MakeChild<QLabel>(this, -1, text);
    label_->setFont(Fonts().bold);
    label_->adjustSize();
    setMinimumHeight(label_->height());
}

void GroupLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int x = label_->width() + 6;
    const int y = height() / 2;
    // Nothing is drawn when the label fills the whole width.
    if (x >= width()) return;
    p.setPen(QColor(0x9C, 0xB8, 0xC8));
    p.drawLine(x, y, width() - 1, y);
    p.setPen(Qt::white);
    p.drawLine(x, y + 1, width() - 1, y + 1);
}

}  // namespace lintara::ui
