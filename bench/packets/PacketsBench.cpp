// Writing and reading key-value packets, measured against the cheapest thing any reader must
// do: one memchr pass for ";" over the same bytes. Both are timed in turn inside every
// iteration, so a busy machine slows both alike and the ratio stays meaningful.
//
// Counters: memchr_ratio = time of the packet operation / time of the scan (lower is better);
// bytes_per_second = packet bytes handled by the operation.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/packets/KStrPacker.h"
#include "common/packets/KStrPackerParser.h"
#include "common/text/TextUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

// One record of a watch list answer: the numbered fields a real reply carries.
struct Record {
    std::string pathId, name, url, count;
};

std::vector<Record> MakeRecords(int count) {
    std::vector<Record> records;
    for (int i = 0; i < count; ++i) {
        records.push_back({lintara::text::Format("%d", 100000 + i * 7),
                           lintara::text::Format("新闻列表 %d: headlines; markets", i),
                           lintara::text::Format("http://news.example.com/list/%d.html?p=1", i),
                           lintara::text::Format("%d", i % 13)});
    }
    return records;
}

std::string WritePacket(const std::vector<Record>& records) {
    lintara::KStrPacker packer;
    packer.AddField("Result", "0", 0, 1);
    for (const Record& r : records) {
        packer.AddSameField("PathId", r.pathId.c_str(), 0);
        packer.AddSameField("Name", r.name.c_str(), 0);
        packer.AddSameField("Url", r.url.c_str(), 0);
        packer.AddSameField("Count", r.count.c_str(), 0);
    }
    return packer.TakeText();
}

size_t CountSeparators(const std::string& bytes) {
    size_t count = 0;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while ((p = static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(end - p))))) {
        ++count;
        ++p;
    }
    return count;
}

// Runs `operation` and the scan in equal batches, big enough (about 64 KiB of packet per
// batch) that the clock's own cost does not count.
template <typename Operation>
void MeasureAgainstScan(benchmark::State& state, const std::string& packet, Operation operation) {
    const int batch = std::max<int>(1, static_cast<int>(65536 / packet.size()));
    Clock::duration opTime{}, scanTime{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(CountSeparators(packet));
        auto t1 = Clock::now();
        for (int i = 0; i < batch; ++i) operation();
        auto t2 = Clock::now();
        scanTime += t1 - t0;
        opTime += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * batch *
                            static_cast<int64_t>(packet.size()));
    state.counters["memchr_ratio"] =
        scanTime.count() > 0 ? static_cast<double>(opTime.count()) / scanTime.count() : 0.0;
    state.counters["packet_bytes"] = static_cast<double>(packet.size());
}

void BM_ParsePacket(benchmark::State& state) {
    const std::string packet = WritePacket(MakeRecords(static_cast<int>(state.range(0))));
    lintara::KStrPackerParser parser;
    MeasureAgainstScan(state, packet, [&] {
        benchmark::DoNotOptimize(parser.Load(packet));
        benchmark::ClobberMemory();
    });
}

void BM_WritePacket(benchmark::State& state) {
    const std::vector<Record> records = MakeRecords(static_cast<int>(state.range(0)));
    const std::string packet = WritePacket(records);
    MeasureAgainstScan(state, packet, [&] {
        std::string written = WritePacket(records);
        benchmark::DoNotOptimize(written.data());
    });
}

// A login answer (~1 KiB), a full watch list (~20 KiB) and a large list (~200 KiB).
BENCHMARK(BM_ParsePacket)->Arg(8)->Arg(160)->Arg(1600)->UseManualTime();
BENCHMARK(BM_WritePacket)->Arg(8)->Arg(160)->Arg(1600)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
