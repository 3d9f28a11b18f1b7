#pragma once
// Shared by the UI test programs: one offscreen QApplication per program, waiting on the
// event loop for a condition, and screenshots to build/screens/.

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace lintara::testing {

// The application lives from before the first test to the end of the run, and dies before the
// program's exit handlers run: Qt's own statics (input devices, pixmap caches) need that order.
class QtAppEnvironment : public ::testing::Environment {
public:
    QApplication& App() {
        if (!app_) {
            if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
            app_ = std::make_unique<QApplication>(argc_, argv_);
            app_->setQuitOnLastWindowClosed(false);
        }
        return *app_;
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "lintara-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// Registered at load time; GoogleTest owns it.
inline QtAppEnvironment* const g_qtApp = static_cast<QtAppEnvironment*>(
    ::testing::AddGlobalTestEnvironment(std::make_unique<QtAppEnvironment>().release()));

inline QApplication& App() { return g_qtApp->App(); }

// Runs the event loop until pred holds or the time is up; returns pred().
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

inline void Pump(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Saves what the user would see of the widget as build/screens/<name>.png.
inline bool SaveScreenshot(QWidget& widget, const std::string& name) {
    const QString dir = QStringLiteral(LINTARA_BINARY_DIR "/screens");
    QDir().mkpath(dir);
    return widget.grab().save(dir + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png"));
}

// As SaveScreenshot, with a popup window (a tooltip, a menu) painted where it shows over the
// widget: popups are windows of their own and a widget's grab leaves them out.
inline bool SaveScreenshotWithPopup(QWidget& widget, QWidget& popup, const std::string& name) {
    QPixmap shot = widget.grab();
    {
        QPainter painter(&shot);
        painter.drawPixmap(widget.mapFromGlobal(popup.mapToGlobal(QPoint(0, 0))), popup.grab());
    }
    const QString dir = QStringLiteral(LINTARA_BINARY_DIR "/screens");
    QDir().mkpath(dir);
    return shot.save(dir + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png"));
}

}  // namespace lintara::testing
