// The page scan (FindAllGroups) on every saved page and on a generated list of 10,000
// links, against a bare walk of the same snapshot measured in the same run; the snapshots
// are taken once, before timing, so that part measures the analysis alone.
//
// And what the user waits for when asking for the watchable links of a loaded page: the
// whole in-page scan (the page's snapshot, reading it, FindAllGroups) on the saved page with
// the most links, against a plain script walk over the same page's elements, in the same
// engine and run.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/analysis/KLinkFinder.h"
#include "platform/dom/SnapshotDocument.h"
#include "platform/page/PageEngine.h"
#include "platform/page/PageScripts.h"

namespace {

using lintara::analysis::KFoundLinkList;
using lintara::analysis::KLinkFinder;
using lintara::dom::Document;
using lintara::dom::Node;

struct Page {
    std::string name;
    std::shared_ptr<const Document> document;
    size_t links = 0;
};

std::vector<Page>& Pages() {
    static std::vector<Page> pages;
    return pages;
}

// Visits every node and reads what a scan reads at the least (name, number, offset).
void BM_BareWalk(benchmark::State& state, const Page* page) {
    for (auto _ : state) {
        long long sum = 0;
        const Node* n = page->document->Root();
        while (n) {
            sum += static_cast<long long>(n->NodeName().size()) + n->UniqueNumber().value_or(0) + n->OffsetLeft();
            if (const Node* c = n->FirstChild()) { n = c; continue; }
            while (n && !n->NextSibling()) n = n->Parent();
            if (n) n = n->NextSibling();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["links/s"] = benchmark::Counter(static_cast<double>(page->links), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FindAllGroups(benchmark::State& state, const Page* page) {
    KLinkFinder finder;
    size_t found = 0;
    for (auto _ : state) {
        KFoundLinkList links;
        finder.FindAllGroups(page->document.get(), links);
        found = links.size();
        benchmark::DoNotOptimize(links.data());
    }
    state.counters["links/s"] = benchmark::Counter(static_cast<double>(page->links), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["grouped"] = static_cast<double>(found);
}

// The page the in-page scan runs on, loaded in an engine of its own.
struct LivePage {
    std::string name;
    lintara::page::PageEngine* engine = nullptr;
    size_t links = 0;
};

// A plain script walk over every element of the page: the least a scan inside the page costs.
void BM_ScriptWalk(benchmark::State& state, const LivePage* page) {
    const QString walk = "(function(){var n=0;for(var w=document.createTreeWalker(document,NodeFilter.SHOW_ELEMENT);"
                         "w.nextNode();)n+=w.currentNode.nodeName.length;return n;})()";
    for (auto _ : state) {
        std::string error;
        auto value = page->engine->RunScript(walk, &error);
        if (!value) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(value);
    }
}

// "提示可关注链接" on a loaded page: snapshot, parse, FindAllGroups.
void BM_InPageScan(benchmark::State& state, const LivePage* page) {
    size_t found = 0;
    for (auto _ : state) {
        std::string error;
        auto json = page->engine->Snapshot(&error, lintara::page::SnapshotKind::Structure);
        auto document = json ? lintara::dom::ParseSnapshot(*json, &error) : nullptr;
        if (!document) {
            state.SkipWithError(error.c_str());
            break;
        }
        KLinkFinder finder;
        KFoundLinkList links;
        finder.FindAllGroups(document.get(), links);
        found = links.size();
    }
    state.counters["grouped"] = static_cast<double>(found);
}

// Keeps each run's time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

bool Snapshot(lintara::page::PageEngine& engine, Page& page) {
    std::string error;
    auto json = engine.Snapshot(&error);
    if (json) page.document = lintara::dom::ParseSnapshot(*json, &error);
    if (!page.document) {
        std::fprintf(stderr, "%s: %s\n", page.name.c_str(), error.c_str());
        return false;
    }
    page.links = page.document->ElementsByTagName(u"A").size();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    lintara::page::PageEngine::PrepareProcess();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    lintara::page::PageEngineOptions options;
    options.offline = true;
    lintara::page::PageEngine engine(options);

    const char* override = std::getenv("LINTARA_PAGES_DIR");
    const std::filesystem::path dir = override && *override ? override : LINTARA_SOURCE_DIR "/../shared/pages";
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(dir))
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().extension() == ".html") files.push_back(e.path());
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return std::filesystem::file_size(a) > std::filesystem::file_size(b);
    });
    if (files.empty()) std::fprintf(stderr, "no saved pages at %s; only the generated page is measured\n", dir.c_str());
    Pages().reserve(files.size() + 1);
    for (const auto& f : files) {
        Page page{f.filename().string(), nullptr, 0};
        std::string error;
        if (!engine.Load(QString::fromStdString(f.string()), &error)) {
            std::fprintf(stderr, "%s: %s\n", page.name.c_str(), error.c_str());
            continue;
        }
        if (Snapshot(engine, page)) Pages().push_back(std::move(page));
    }
    QString list = "<!DOCTYPE html><html><head><title>10000 links</title></head><body><ul>";
    for (int i = 0; i < 10000; ++i) list += QString("<li><a href=\"/n/%1\">Entry number %1</a></li>").arg(i);
    list += "</ul></body></html>";
    std::string error;
    Page generated{"generated-10000-links", nullptr, 0};
    if (engine.LoadHtml(list, QUrl("file:///generated.html"), &error) && Snapshot(engine, generated))
        Pages().push_back(std::move(generated));
    else
        std::fprintf(stderr, "generated page: %s\n", error.c_str());

    // The saved page with the most links, loaded once more for the in-page scan.
    lintara::page::PageEngine liveEngine(options);
    LivePage live;
    for (const Page& p : Pages())
        if (p.name != "generated-10000-links" && p.links > live.links) {
            live.name = p.name;
            live.links = p.links;
        }
    if (!live.name.empty() && liveEngine.Load(QString::fromStdString((dir / live.name).string()), &error)) {
        live.engine = &liveEngine;
        benchmark::RegisterBenchmark(("ScriptWalk/" + live.name).c_str(), BM_ScriptWalk, &live)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("InPageScan/" + live.name).c_str(), BM_InPageScan, &live)->Unit(benchmark::kMillisecond);
    }

    for (const Page& p : Pages()) {
        benchmark::RegisterBenchmark(("BareWalk/" + p.name).c_str(), BM_BareWalk, &p)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("FindAllGroups/" + p.name).c_str(), BM_FindAllGroups, &p)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nScan time as a multiple of a bare walk of the same snapshot:\n");
    for (const Page& p : Pages()) {
        const double walk = reporter.times["BareWalk/" + p.name], scan = reporter.times["FindAllGroups/" + p.name];
        if (walk > 0) std::printf("  %-28s %6zu links  ratio %.1f\n", p.name.c_str(), p.links, scan / walk);
    }
    if (live.engine) {
        const double walk = reporter.times["ScriptWalk/" + live.name], scan = reporter.times["InPageScan/" + live.name];
        if (walk > 0)
            std::printf("\nIn-page scan of %s (%zu links): %.1f ms, %.1f times a script walk of its elements\n",
                        live.name.c_str(), live.links, scan, scan / walk);
    }
    benchmark::Shutdown();
    return 0;
}
