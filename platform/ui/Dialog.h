#pragma once
// Dialogs whose controls carry numeric ids and are found by them, as the client's windows
// (and their tests) address every control: Item(1016).

#include <QDialog>

namespace lintara::ui {

// Every control's id lives in this dynamic property.
inline constexpr char kControlIdProperty[] = "ctrlId";

void SetControlId(QWidget* control, int id);
// The control's id, or -1 when it has none.
int ControlId(const QWidget* control);
// The first descendant of root (depth first) that carries id, or null.
QWidget* FindControl(const QWidget* root, int id);

class Dialog : public QDialog {
public:
    explicit Dialog(QWidget* parent = nullptr);
    QWidget* Item(int id) const { return FindControl(this, id); }
    template <class T>
    T* ItemAs(int id) const { return qobject_cast<T*>(Item(id)); }
    // Gives the control its id and makes it a child of this dialog.
    template <class T>
    T* Adopt(T* control, int id) {
        control->setParent(this);
        SetControlId(control, id);
        return control;
    }
};

}  // namespace lintara::ui
