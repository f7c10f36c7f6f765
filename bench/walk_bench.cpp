// The project walker over a generated tree of 100,000 files with ignore files, beside git's own
// listing of the same tree (`git ls-files --cached --others --exclude-standard`).
#include "state/walk/project_walker.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int WALK_BENCH_DIRS = 1000;
constexpr int WALK_BENCH_FILES_PER_DIR = 100;

// 1,000 directories of 100 files in two levels; one file in ten is a .log the root ignores,
// and every tenth directory re-includes its logs.
const fs::path& walk_bench_tree()
{
    static const fs::path root = [] {
        char pattern[] = "/tmp/quarnel-walk-bench-XXXXXX";
        const fs::path made = ::mkdtemp(pattern);
        std::system(("git init -q " + made.string()).c_str());
        std::ofstream(made / ".gitignore") << "*.log\nbuild/\n";
        for (int d = 0; d < WALK_BENCH_DIRS; ++d) {
            const fs::path dir = made / ("group" + std::to_string(d / 50)) / ("dir" + std::to_string(d));
            fs::create_directories(dir);
            if (d % 10 == 0)
                std::ofstream(dir / ".gitignore") << "!*.log\n";
            for (int f = 0; f < WALK_BENCH_FILES_PER_DIR; ++f)
                std::ofstream(dir / ("file" + std::to_string(f) + (f % 10 == 0 ? ".log" : ".rs"))) << "x\n";
        }
        std::atexit([] { fs::remove_all(walk_bench_tree()); });
        return made;
    }();
    return root;
}

void BM_WalkProject(benchmark::State& state)
{
    const fs::path& root = walk_bench_tree();
    size_t files = 0;
    for (auto _ : state) {
        files = 0;
        quarnel::state::ProjectWalker walker = quarnel::state::walk_project_files(root, quarnel::state::HonourIgnores::Yes);
        while (quarnel::state::walk_next(walker))
            ++files;
    }
    state.counters["files"] = double(files);
}
BENCHMARK(BM_WalkProject)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitLsFiles(benchmark::State& state)
{
    const fs::path& root = walk_bench_tree();
    const std::string command = "git -C " + root.string() + " ls-files --cached --others --exclude-standard | wc -l";
    size_t files = 0;
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe || std::fscanf(pipe, "%zu", &files) != 1)
            state.SkipWithError("git ls-files did not run");
        if (pipe)
            ::pclose(pipe);
    }
    state.counters["files"] = double(files);
}
BENCHMARK(BM_GitLsFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
