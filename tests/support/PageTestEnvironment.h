#pragma once
// One application and one page engine per test program: starting the browser engine is the
// slow part of a page test. Pages load offline, so no test reaches outside this machine.

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <memory>
#include <string>

#include "platform/dom/SnapshotDocument.h"
#include "platform/page/PageEngine.h"

namespace lintara::testing {

class PageTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        page::PageEngine::PrepareProcess();
        static int argc = 1;
        static char name[] = "page-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        page::PageEngineOptions options;
        options.offline = true;
        options.loadTimeoutMs = 20000;
        engine_ = std::make_unique<page::PageEngine>(options);
        instance_ = this;
    }
    void TearDown() override {
        engine_.reset();
        app_.reset();
        instance_ = nullptr;
    }

    static page::PageEngine& Engine() { return *instance_->engine_; }

private:
    static inline PageTestEnvironment* instance_ = nullptr;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<page::PageEngine> engine_;
};

inline std::string FixturePath(const std::string& name) {
    return std::string(LINTARA_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// Loads a fixture (with an optional fragment) and returns its snapshot; fails the test
// when the page or its snapshot cannot be had.
inline std::shared_ptr<const dom::Document> LoadSnapshot(const std::string& page, const std::string& fragment = {}) {
    std::string error;
    auto& engine = PageTestEnvironment::Engine();
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(page.front() == '/' ? page : FixturePath(page)));
    if (!fragment.empty()) url.setFragment(QString::fromStdString(fragment));
    if (!engine.LoadUrl(url, &error)) {
        ADD_FAILURE() << page << ": " << error;
        return nullptr;
    }
    auto json = engine.Snapshot(&error);
    if (!json) {
        ADD_FAILURE() << page << ": " << error;
        return nullptr;
    }
    auto doc = dom::ParseSnapshot(*json, &error);
    if (!doc) ADD_FAILURE() << page << ": " << error;
    return doc;
}

// The element with that id, or null.
inline const dom::Node* ById(const dom::Document& doc, std::u16string_view id) {
    const dom::Node* n = doc.Root();
    while (n) {
        if (n->IsElement() && n->Id() == id) return n;
        if (const dom::Node* c = n->FirstChild()) { n = c; continue; }
        while (n && !n->NextSibling()) n = n->Parent();
        if (n) n = n->NextSibling();
    }
    return nullptr;
}

}  // namespace lintara::testing

// Registered once per test program that includes this header.
inline ::testing::Environment* const kLintaraPageEnvironment =
    ::testing::AddGlobalTestEnvironment(new lintara::testing::PageTestEnvironment);
