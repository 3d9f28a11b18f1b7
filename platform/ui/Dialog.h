#pragma once
// Dialogs whose controls carry numeric ids and are found by them, as the client's windows
// (and their tests) address every control: Item(1016).

#include <QDialog>

#include <memory>
#include <utility>

namespace lintara::ui {

// Every control's id lives in this dynamic property.
inline constexpr char kControlIdProperty[] = "ctrlId";

void SetControlId(QWidget* control, int id);
// The control's id, or -1 when it has none.
int ControlId(const QWidget* control);
// The first descendant of root (depth first) that carries id, or null.
QWidget* FindControl(const QWidget* root, int id);

// Makes a widget owned by its Qt parent (the parent deletes it), with a control id when id >= 0.
template <class T, class... Args>
T* MakeChild(QWidget* parent, int id, Args&&... args) {
    auto control = std::make_unique<T>(std::forward<Args>(args)...);
    control->setParent(parent);
    if (id >= 0) SetControlId(control.get(), id);
    return control.release();  // the parent owns it now
}

class Dialog : public QDialog {
public:
    explicit Dialog(QWidget* parent = nullptr);
    QWidget* Item(int id) const { return FindControl(this, id); }
    template <class T>
    T* ItemAs(int id) const { return dynamic_cast<T*>(Item(id)); }
    // A new control of this dialog with its id.
    template <class T, class... Args>
    T* AddControl(int id, Args&&... args) {
        return MakeChild<T>(this, id, std::forward<Args>(args)...);
    }
};

}  // namespace lintara::ui
