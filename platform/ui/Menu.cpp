/*
 * Builds a QMenu from a spec and routes every item through a single handler. Each action stores
 * its id as data, which lets FindMenuCommand recover it. The handler is captured by value in each
 * action, so it lives as long as the menu's actions.
 */
#include "platform/ui/Menu.h"

namespace lintara::ui {

std::unique_ptr<QMenu> BuildMenu(const MenuSpec& spec, CommandHandler onCommand, QWidget* parent) {
    auto menu = std::make_unique<QMenu>(parent);
    menu->setTitle(QString::fromStdU16String(spec.title));
    for (const MenuItem& item : spec.items) {
        // An id of 0 means a separator, so 0 can never be used as a command id.
        if (item.id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdU16String(item.text));
        action->setData(item.id);
        int id = item.id;
        QObject::connect(action, &QAction::triggered, [onCommand, id] {
            if (onCommand) onCommand(id);
        });
    }
    return menu;
}

QAction* FindMenuCommand(const QMenu& menu, int id) {
    // Only top-level actions are searched; separators carry no data and are skipped.
    for (QAction* action : menu.actions())
        if (action->data().isValid() && action->data().toInt() == id) return action;
    return nullptr;
}

}  // namespace lintara::ui
