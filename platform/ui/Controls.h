#pragma once
// Small controls the client's dialogs share: a flat edit that takes digits only and tells
// its dialog after every character typed (the raise-limit dialog recomputes its cost on each),
// and a heading line (bold text followed by a rule to the right edge) that groups controls.

#include <QLabel>
#include <QLineEdit>

#include <cstdint>
#include <functional>

namespace lintara::ui {

class NumberEdit : public QLineEdit {
public:
    explicit NumberEdit(QWidget* parent = nullptr);
    // Called after every change of the text by the user (typing, pasting, deleting).
    void OnTyped(std::function<void()> handler) { onTyped_ = std::move(handler); }
    // The text as an unsigned number: 0 when empty; saturates at UINT64_MAX so a long run of
    // digits is still recognised as too large instead of wrapping to a small number.
    uint64_t Value() const;

private:
    std::function<void()> onTyped_;
};

class GroupLine : public QWidget {
public:
    explicit GroupLine(const QString& text, QWidget* parent = nullptr);
    QString Text() const { return label_->text(); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QLabel* label_;
};

}  // namespace lintara::ui
