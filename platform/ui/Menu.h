#pragma once
// Menus described by command ids and texts, as menu resources are: each item reports its id
// to one command handler. "&N" marks the mnemonic, as in the texts the client uses.

#include <QMenu>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lintara::ui {

struct MenuItem {
    int id = 0;            // 0 makes a separator
    std::u16string text;
};

struct MenuSpec {
    std::u16string title;  // the pop-up's own text
    std::vector<MenuItem> items;
};

using CommandHandler = std::function<void(int id)>;

std::unique_ptr<QMenu> BuildMenu(const MenuSpec& spec, CommandHandler onCommand, QWidget* parent = nullptr);
// The action of a menu that carries command id, or null.
QAction* FindMenuCommand(const QMenu& menu, int id);

}  // namespace lintara::ui
