/*
 * Tags widgets with an integer id held in a dynamic property, so dialogs can find their controls
 * by number. FindControl searches depth first through the widget children and does not descend
 * into separate windows parented below.
 */
#include "platform/ui/Dialog.h"

#include <QVariant>

namespace lintara::ui {

void SetControlId(QWidget* control, int id) { control->setProperty(kControlIdProperty, id); }

int ControlId(const QWidget* control) {
    QVariant v = control->property(kControlIdProperty);
    return v.isValid() ? v.toInt() : -1;
}

QWidget* FindControl(const QWidget* root, int id) {
    for (QObject* child : root->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w) continue;
        // The id is checked before the window test, so an owned dialog can itself be found by its
        // id, but its controls cannot.
        if (ControlId(w) == id) return w;
        // Top-level windows parented here (owned dialogs) keep their own controls.
        if (w->isWindow()) continue;
        if (QWidget* found = FindControl(w, id)) return found;
    }
    return nullptr;
}

Dialog::Dialog(QWidget* parent) : QDialog(parent) {}

}  // namespace lintara::ui
