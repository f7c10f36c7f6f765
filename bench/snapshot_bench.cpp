// The project snapshot of a generated repository of 5,000 source files with one commit: built
// cold (the cache directory emptied before each build) and served again from the cache.
#include "agent/context/project_inject.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The two counts multiply to the 5,000 `.rs` files; README.md comes on top, so the commit holds
// 5,001 files.
constexpr int SNAPSHOT_BENCH_DIRS = 100;
constexpr int SNAPSHOT_BENCH_FILES_PER_DIR = 50;

// The first call generates the repository and later calls return the same path, so both benchmarks
// share one tree and its making stays outside their timed loops.
const fs::path& snapshot_bench_repo()
{
    static const fs::path root = [] {
        // mkdtemp writes the final name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/quarnel-snapshot-bench-XXXXXX";
        const fs::path made = ::mkdtemp(pattern);
        std::ofstream(made / "README.md") << "# Generated\n\nA repository for the snapshot benchmark.\n";
        for (int d = 0; d < SNAPSHOT_BENCH_DIRS; ++d) {
            // Ten directories share a crate: d = 37 gives crate3/mod37.
            const fs::path dir = made / ("crate" + std::to_string(d / 10)) / ("mod" + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < SNAPSHOT_BENCH_FILES_PER_DIR; ++f)
                std::ofstream(dir / ("file" + std::to_string(f) + ".rs"))
                    << "//! Module " << f << " of directory " << d << ".\npub fn item() {}\n";
        }
        // A commit needs an identity; given on the command line, it does not depend on the
        // machine's git configuration.
        const std::string git = "git -C " + made.string() + " -c user.name=b -c user.email=b@b ";
        std::system((git + "init -q && " + git + "add -A && " + git + "commit -qm generated").c_str());
        std::atexit([] { fs::remove_all(snapshot_bench_repo()); });
        return made;
    }();
    return root;
}

void BM_SnapshotCold(benchmark::State& state)
{
    const fs::path& root = snapshot_bench_repo();
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Only the snapshot's own cache is emptied, with the clock stopped; the system's file
        // cache keeps whatever it holds.
        fs::remove_all(root / ".git/quarnel");
        state.ResumeTiming();
        auto built = quarnel::agent::project_inject_build(root, std::nullopt, nullptr, 0, std::nullopt);
        // A failed build shows up as a "bytes" counter of 0.
        bytes = built ? built->text.size() : 0;
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_SnapshotCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotCached(benchmark::State& state)
{
    // The build after this line is untimed: it fills the cache, so that the first measured round
    // can already be served from it.
    const fs::path& root = snapshot_bench_repo();
    (void)quarnel::agent::project_inject_build(root, std::nullopt, nullptr, 0, std::nullopt);
    bool cached = false;
    for (auto _ : state) {
        auto built = quarnel::agent::project_inject_build(root, std::nullopt, nullptr, 0, std::nullopt);
        cached = built && built->cached;
    }
    // Tells of the last round only: 0 means that it was built afresh or failed, and the times are
    // then not those of a cache hit.
    state.counters["cached"] = cached ? 1 : 0;
}
BENCHMARK(BM_SnapshotCached)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
