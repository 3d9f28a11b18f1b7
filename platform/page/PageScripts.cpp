#include "platform/page/PageScripts.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <memory>

namespace lintara::page {
namespace {

// The answer of one script run. Shared with the callback, which may still fire after a
// timed-out wait has returned.
struct ScriptAnswer {
    bool done = false;
    QVariant value;
    QEventLoop* loop = nullptr;
};

const QString& SerializerScript() {
    static const QString script = [] {
        QFile file(":/lintara/snapshot.js");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    return script;
}

// The serializer defines itself once per document; every call carries it so that a new
// document gets it before its first use.
std::optional<QVariant> RunSerializer(QWebEnginePage* page, const QString& call, std::string* error,
                                      int timeoutMs) {
    const QString& script = SerializerScript();
    if (script.isEmpty()) {
        if (error) *error = "the snapshot script resource is missing";
        return std::nullopt;
    }
    return RunPageScript(page, script + "\n;" + call, error, timeoutMs);
}

}  // namespace

std::optional<QVariant> RunPageScript(QWebEnginePage* page, const QString& script, std::string* error,
                                      int timeoutMs) {
    if (!page) {
        if (error) *error = "no page";
        return std::nullopt;
    }
    auto answer = std::make_shared<ScriptAnswer>();
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [answer](const QVariant& v) {
        answer->value = v;
        answer->done = true;
        if (answer->loop) answer->loop->quit();
    });
    if (!answer->done) {
        QEventLoop loop;
        answer->loop = &loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        // The page may go while we wait (its window closed by the user).
        QPointer<QWebEnginePage> alive(page);
        QObject::connect(page, &QObject::destroyed, &loop, &QEventLoop::quit);
        // The user's clicks and keys wait until the page has answered: a second right click
        // or a button pressed meanwhile would otherwise run (and delete menus and dialogs)
        // in the middle of the code that is waiting here.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        answer->loop = nullptr;
        if (!alive && !answer->done) {
            if (error) *error = "the page went away";
            return std::nullopt;
        }
    }
    if (!answer->done) {
        if (error) *error = "the page script did not answer in time";
        return std::nullopt;
    }
    return answer->value;
}

std::optional<std::string> TakeSnapshot(QWebEnginePage* page, SnapshotKind kind, std::string* error,
                                        int timeoutMs) {
    const QString call = kind == SnapshotKind::Full ? "window.__lintara.snapshot(true)"
                                                    : "window.__lintara.snapshot(false)";
    auto value = RunSerializer(page, call, error, timeoutMs);
    if (!value) return std::nullopt;
    if (value->typeId() != QMetaType::QString) {
        if (error) *error = "the page gave no snapshot";
        return std::nullopt;
    }
    return value->toString().toStdString();
}

std::vector<std::optional<std::string>> SetElementBorders(QWebEnginePage* page,
                                                          const std::vector<std::pair<int32_t, std::string>>& borders,
                                                          int timeoutMs) {
    std::vector<std::optional<std::string>> old(borders.size());
    if (borders.empty()) return old;
    QJsonArray list;
    for (const auto& [number, border] : borders) list.append(QJsonArray{number, QString::fromStdString(border)});
    const QString call = "window.__lintara.setBorders(" +
                         QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)) + ")";
    std::string error;
    auto value = RunSerializer(page, call, &error, timeoutMs);
    if (!value) return old;
    const QVariantList replaced = value->toList();
    for (qsizetype i = 0; i < replaced.size() && i < static_cast<qsizetype>(old.size()); ++i)
        if (replaced[i].typeId() == QMetaType::QString) old[i] = replaced[i].toString().toStdString();
    return old;
}

HitElement ElementAtPoint(QWebEnginePage* page, QPoint viewportPoint, int timeoutMs) {
    HitElement hit;
    std::string error;
    auto value = RunSerializer(
        page, QString("window.__lintara.hit(%1, %2)").arg(viewportPoint.x()).arg(viewportPoint.y()), &error, timeoutMs);
    if (!value) return hit;
    const QVariantList pair = value->toList();
    if (pair.size() != 2) return hit;
    if (int n = pair[0].toInt(); n > 0) hit.element = n;
    if (int n = pair[1].toInt(); n > 0) hit.link = n;
    return hit;
}

}  // namespace lintara::page
