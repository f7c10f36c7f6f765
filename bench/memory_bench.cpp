// The memory's write path and load at the size of a full scope (5,000 live facts).
#include "agent/memory/fact_write.h"
#include "agent/memory/records.h"
#include "agent/memory/recall/recall.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Times three paths through the fact store: applying one revision, reloading the file, and
// recalling facts for a message. Each benchmark first makes a MemoryBenchPlace, whose temporary
// directory holds the fact file and is removed with its contents when the place goes out of scope.
// memory_bench_fill then writes the facts as lines and loads them through the store's own reload,
// so the place must exist before the fill and outlive the loop.
struct MemoryBenchPlace {
    fs::path dir;
    MemoryBenchPlace()
    {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "quarnel-memory-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    }
    ~MemoryBenchPlace() { fs::remove_all(dir); }
};

void memory_bench_fill(quarnel::agent::MemoryStore& store, const fs::path& file, size_t facts)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < facts; ++i) {
        quarnel::agent::MemoryLine line;
        // The topic number makes each key unique while the area repeats every 40 facts: i = 2007
        // gives area7.topic2007, the key that the apply benchmark revises.
        line.key = "area" + std::to_string(i % 40) + ".topic" + std::to_string(i);
        line.revision = 1;
        line.text = "the build of part " + std::to_string(i) + " needs the static musl toolchain and a clean cache";
        line.source = "docs/build.md:" + std::to_string(i + 1);
        line.at = 1700000000 + i;
        out << quarnel::agent::memory_line_write(line);
    }
    // Closing flushes the buffered lines, so the reload below reads the complete file.
    out.close();
    // A fresh store drops whatever the caller's store held, so the path has to be set after this
    // line and before the reload.
    store = quarnel::agent::MemoryStore{};
    store.path = quarnel::agent::MemoryPathResolved{file};
    quarnel::agent::memory_store_reload(store, quarnel::agent::MemoryScope::Project);
}

void BM_MemoryFactApply5000(benchmark::State& state)
{
    MemoryBenchPlace place;
    quarnel::agent::MemoryStore store;
    memory_bench_fill(store, place.dir / "memory", 5000);
    uint64_t round = 0;
    for (auto _ : state) {
        quarnel::agent::MemoryWriteRequest request;
        // The counter makes each round's text differ from the one before, so no round asks for the
        // text that the last one wrote.
        request.text = "revised text number " + std::to_string(++round);
        request.source = "docs/build.md";
        const quarnel::agent::MemoryApplyOutcome outcome = quarnel::agent::memory_fact_apply(
            store, quarnel::agent::MemoryScope::Project, request, "area7.topic2007", place.dir, std::nullopt, true);
        benchmark::DoNotOptimize(outcome.ok);
    }
}
BENCHMARK(BM_MemoryFactApply5000)->Unit(benchmark::kMicrosecond);

void BM_MemoryStoreLoad5000(benchmark::State& state)
{
    MemoryBenchPlace place;
    quarnel::agent::MemoryStore store;
    memory_bench_fill(store, place.dir / "memory", 5000);
    for (auto _ : state) {
        store.stamp_present = false; // as if the file changed: parse every line, build the word sets
        quarnel::agent::memory_store_reload(store, quarnel::agent::MemoryScope::Project);
        benchmark::DoNotOptimize(store.facts.size());
    }
}
BENCHMARK(BM_MemoryStoreLoad5000)->Unit(benchmark::kMillisecond);

// The recall for a long message (8 KiB of prose that shares words with many facts) over a scope
// of 10,000 live facts; the told list is cleared each round, so every round selects afresh.
void BM_MemoryRecall8KiBOver10000Facts(benchmark::State& state)
{
    MemoryBenchPlace place;
    quarnel::agent::SessionMemory memory;
    memory.project_root = place.dir;
    memory_bench_fill(memory.stores.at(quarnel::agent::MemoryScope::Project), place.dir / "memory", 10000);
    memory.stores.at(quarnel::agent::MemoryScope::Global).path = quarnel::agent::MemoryPathOff{};
    std::string message;
    // The step of 37 names parts 0, 37, 74 and so on, which spreads the shared words over
    // different facts. The loop stops at the first sentence that reaches 8192 bytes, so the
    // message ends slightly above that.
    for (int i = 0; message.size() < 8192; ++i)
        message += "the build of part " + std::to_string(i * 37 % 10000) + " fails without the static toolchain; ";
    std::vector<quarnel::agent::ShownFact> told, pointers;
    const uint64_t now = quarnel::agent::memory_now_seconds();
    for (auto _ : state) {
        told.clear();
        pointers.clear();
        benchmark::DoNotOptimize(quarnel::agent::memory_recall_for_message(memory, message, {}, {&told, {}, {}, &pointers}, now));
    }
}
BENCHMARK(BM_MemoryRecall8KiBOver10000Facts)->Unit(benchmark::kMillisecond);

} // namespace
