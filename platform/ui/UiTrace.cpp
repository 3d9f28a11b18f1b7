/*
 * Writes a trace of top-level windows and menus to the file named by an environment variable, one
 * compact JSON object per appended line. An application-wide event filter sees every window's
 * Show, Hide, Move and Resize events. A shown window is written with its buttons, edits or menu
 * items and their screen rectangles, and its table widgets get model connections that write their
 * rows. Moves, resizes and row changes are coalesced: a property marks a pending single-shot
 * timer, so a burst of events yields one line once it settles.
 */
#include "platform/ui/UiTrace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>

#include "platform/ui/Dialog.h"

namespace lintara::ui {
namespace {

constexpr char kTraceVariable[] = "LINTARA_UI_TRACE";
// A window that moves or grows is written again once it settles, not per step.
constexpr int kSettleMs = 50;
constexpr char kWatchedProperty[] = "lintaraTraced";      // a list whose rows are reported
constexpr char kSettlingProperty[] = "lintaraSettling";   // a window about to be written again
constexpr char kRowsPendingProperty[] = "lintaraRowsPending";  // a list about to be written again

QJsonArray RectJson(const QRect& r) { return QJsonArray{r.x(), r.y(), r.width(), r.height()}; }

// On the screen, by the window's geometry as Qt last heard it from the window manager. Asking
// the display instead (mapToGlobal) can see the window where it stood before a move that Qt
// already reported, and no later event would correct that line.
QRect GlobalRect(const QWidget* w, const QRect& local) {
    const QWidget* window = w->window();
    // Adds the widget's offset inside its window to the window's own top-left. For the window
    // itself, the local point is used as it is.
    const QPoint inWindow = w == window ? local.topLeft() : w->mapTo(window, local.topLeft());
    return QRect(window->geometry().topLeft() + inWindow, local.size());
}

class UiTrace : public QObject {
public:
    UiTrace(const QString& file, QObject* parent) : QObject(parent), file_(file) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Child widgets are ignored; only windows, popup menus included, are traced.
        if (!widget || !widget->isWindow()) return false;
        switch (event->type()) {
            case QEvent::Show:
                WriteWindow(widget, "show");
                WatchLists(widget);
                break;
            case QEvent::Hide:
                Write(QJsonObject{{"event", "hide"}, {"kind", Kind(widget)}, {"title", widget->windowTitle()}});
                break;
            case QEvent::Move:
            case QEvent::Resize:
                // Moves of a hidden window are not written; the next Show writes its geometry
                // anyway.
                if (widget->isVisible()) Settle(widget);
                break;
            default:
                break;
        }
        return false;
    }

private:
    static QString Kind(const QWidget* w) { return qobject_cast<const QMenu*>(w) ? "menu" : "window"; }

    void Settle(QWidget* window) {
        // Only the first move or resize of a burst arms the timer. Later ones within the 50 ms
        // fall under the single line it writes.
        if (window->property(kSettlingProperty).toBool()) return;
        window->setProperty(kSettlingProperty, true);
        // The window may be destroyed before the timer fires, and the QPointer turns that into a
        // null check.
        QPointer<QWidget> alive(window);
        QTimer::singleShot(kSettleMs, this, [this, alive] {
            if (!alive) return;
            alive->setProperty(kSettlingProperty, false);
            if (alive->isVisible()) WriteWindow(alive, "geometry");
        });
    }

    void WriteWindow(QWidget* window, const char* event) {
        QJsonObject line{{"event", event},
                         {"kind", Kind(window)},
                         {"title", window->windowTitle()},
                         {"class", window->metaObject()->className()},
                         {"rect", RectJson(window->frameGeometry())}};
        QJsonArray items;
        if (auto* menu = qobject_cast<QMenu*>(window)) {
            for (QAction* a : menu->actions()) {
                if (a->isSeparator() || !a->isVisible()) continue;
                items.append(QJsonObject{{"text", a->text()},
                                         {"id", a->data().toInt()},
                                         {"rect", RectJson(GlobalRect(menu, menu->actionGeometry(a)))}});
            }
        } else {
            // What a user clicks or types into: buttons and edits.
            for (QWidget* w : window->findChildren<QWidget*>()) {
                // isVisibleTo skips controls hidden inside the window, even while the window
                // itself is still being shown.
                if (!w->isVisibleTo(window)) continue;
                QString text;
                if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
                else if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text();
                else continue;
                items.append(QJsonObject{{"text", text},
                                         {"class", w->metaObject()->className()},
                                         {"id", ControlId(w)},
                                         {"rect", RectJson(GlobalRect(w, w->rect()))}});
            }
        }
        line.insert("items", items);
        Write(line);
    }

    // Every list of the window reports its rows whenever they change (after the change settles).
    void WatchLists(QWidget* window) {
        for (QTableWidget* list : window->findChildren<QTableWidget*>()) {
            // A window shown again finds its lists already marked, so their model signals are not
            // connected twice.
            if (list->property(kWatchedProperty).toBool()) continue;
            list->setProperty(kWatchedProperty, true);
            QPointer<QTableWidget> alive(list);
            auto schedule = [this, alive] {
                if (!alive || alive->property(kRowsPendingProperty).toBool()) return;
                alive->setProperty(kRowsPendingProperty, true);
                QTimer::singleShot(kSettleMs, this, [this, alive] {
                    if (!alive) return;
                    alive->setProperty(kRowsPendingProperty, false);
                    WriteRows(alive);
                });
            };
            QAbstractItemModel* model = list->model();
            connect(model, &QAbstractItemModel::rowsInserted, this, schedule);
            connect(model, &QAbstractItemModel::rowsRemoved, this, schedule);
            connect(model, &QAbstractItemModel::dataChanged, this, schedule);
            connect(model, &QAbstractItemModel::modelReset, this, schedule);
            // The first call writes the rows the list holds when the window shows, before any
            // change arrives.
            schedule();
        }
    }

    void WriteRows(QTableWidget* list) {
        QJsonArray rows;
        for (int r = 0; r < list->rowCount(); ++r) {
            QJsonArray cells;
            // A missing item is written as an empty string, so every row has exactly one entry per
            // column.
            for (int c = 0; c < list->columnCount(); ++c) cells.append(list->item(r, c) ? list->item(r, c)->text() : QString());
            rows.append(cells);
        }
        Write(QJsonObject{{"event", "rows"}, {"id", ControlId(list)}, {"window", list->window()->windowTitle()}, {"rows", rows}});
    }

    void Write(QJsonObject line) {
        line.insert("ms", QDateTime::currentMSecsSinceEpoch());
        QFile out(file_);
        // The file is opened and closed for each line, so every line reaches the file as it is
        // written. If the file cannot be opened, the line is dropped silently.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Append)) return;
        out.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
    }

    QString file_;
};

}  // namespace

void InstallUiTraceFromEnvironment() {
    const QString file = qEnvironmentVariable(kTraceVariable);
    // Tracing stays off unless the variable names a file and the application object already
    // exists.
    if (file.isEmpty() || !qApp) return;
    // Parented to the application, which deletes it. An application-level filter sees the events
    // of every object.
    qApp->installEventFilter(new UiTrace(file, qApp));
}

}  // namespace lintara::ui
