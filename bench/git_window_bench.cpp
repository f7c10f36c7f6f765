// The repository window's status of a 50,000-file repository (`/git`): the git thread's status
// read (git run as the window runs it, its output read into a snapshot) and the window's rows
// rebuilt from it and drawn, beside plain `git status --porcelain=v2` on the same tree (goal: at
// most 1.2 times its time). The repository is made once in a temporary folder with real git:
// 50,000 small files in nested folders, committed, then 200 changed, 100 new and 100 deleted.
#include "app/git_window.h"
#include "bench/scratch_dir.h"
#include "bench/ui_fixtures.h"
#include "screen/git_window_view.h"
#include "tools/git/git_errand.h"
#include "tools/git/process_runner.h"
#include "tools/git/status.h"
#include "app/git_jobs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quarnel;

constexpr size_t FILES = 50'000;

bool sh(const std::string& line) { return std::system(("{ set -e; " + line + "; } >/dev/null 2>&1").c_str()) == 0; }

// 50 top folders of 20 folders of 50 files each; empty when git could not make it.
const fs::path& large_repository()
{
    static const fs::path repo = [] {
        const fs::path dir = quarnel_bench::scratch_dir_shared() / "large";
        for (size_t i = 0; i < FILES; ++i) {
            const fs::path file =
                dir / ("part" + std::to_string(i / 1000)) / ("mod" + std::to_string(i / 50 % 20)) / ("file" + std::to_string(i % 50) + ".txt");
            if (i % 50 == 0)
                fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << "line " << i << "\n";
        }
        const std::string q = "'" + dir.string() + "'";
        if (!sh("cd " + q + " && git init -q -b main && git add -A && git -c user.name=b -c user.email=b@b commit -q -m start"))
            return fs::path();
        for (size_t i = 0; i < 400; ++i) {
            const size_t at = i * 123 % FILES;
            const fs::path file =
                dir / ("part" + std::to_string(at / 1000)) / ("mod" + std::to_string(at / 50 % 20)) / ("file" + std::to_string(at % 50) + ".txt");
            if (i < 200)
                std::ofstream(file, std::ios::binary | std::ios::app) << "changed\n";
            else if (i < 300)
                std::ofstream(fs::path(file).replace_extension(".new"), std::ios::binary) << "new\n";
            else
                fs::remove(file);
        }
        // A first status writes the index's cached stat data, as any earlier status would have.
        sh("cd " + q + " && git status --porcelain=v2 >/dev/null");
        return dir;
    }();
    return repo;
}

void BM_GitStatusPlain(benchmark::State& bench)
{
    const fs::path& repo = large_repository();
    if (repo.empty())
        return bench.SkipWithError("git could not make the repository");
    const tools::git::ProcessRunner& runner = tools::git::system_process_runner();
    const std::vector<std::string> args = {"status", "--porcelain=v2"};
    size_t bytes = 0;
    for (auto _ : bench) {
        const tools::git::RunResult ran = runner.run(repo, "git", args);
        bytes = ran.out.size();
        benchmark::DoNotOptimize(ran.ok);
    }
    bench.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_GitStatusPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

// The window's status: the git thread's refresh, the rows rebuilt and the window drawn.
struct WindowStatus {
    std::unique_ptr<app::AppState> state = bench::resting_state(160, 50);
    tools::git::GitErrand errand;
    render::FrameLines lines;
    explicit WindowStatus(const fs::path& repo)
    {
        state->git_window->mode = app::GitWindowMode::Status;
        state->git_window->page = 40;
        errand.work_dir = repo;
        errand.runner = &tools::git::system_process_runner();
        errand.report_sink = [this](tools::git::GitReport report) {
            if (auto* status = std::get_if<tools::git::StatusReport>(&report))
                state->git_jobs->status = std::move(status->snapshot);
            return true;
        };
    }
    void once()
    {
        tools::git::git_status_refresh(errand);
        app::git_window_rebuild(*state);
        lines.count = 0;
        benchmark::DoNotOptimize(screen::git_window_draw(*state, screen::WindowRoles{}, screen::WindowFrame{160, 50, true}, lines));
    }
};

void BM_GitWindowStatus(benchmark::State& bench)
{
    const fs::path& repo = large_repository();
    if (repo.empty())
        return bench.SkipWithError("git could not make the repository");
    WindowStatus window(repo);
    for (auto _ : bench)
        window.once();
    bench.counters["entries"] = window.state->git_jobs->status ? double(window.state->git_jobs->status->entries.size()) : 0.0;
    bench.counters["rows"] = double(window.state->git_window->rows.size());
}
BENCHMARK(BM_GitWindowStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both in turn in every iteration, so that a change in the machine's load falls on both alike:
// the counters give each one's mean and the window's time over git's.
void BM_GitWindowStatusOverPlain(benchmark::State& bench)
{
    const fs::path& repo = large_repository();
    if (repo.empty())
        return bench.SkipWithError("git could not make the repository");
    WindowStatus window(repo);
    const tools::git::ProcessRunner& runner = tools::git::system_process_runner();
    const std::vector<std::string> args = {"status", "--porcelain=v2"};
    using Clock = std::chrono::steady_clock;
    Clock::duration plain{};
    Clock::duration ours{};
    uint64_t n = 0;
    for (auto _ : bench) {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(runner.run(repo, "git", args).ok);
        const Clock::time_point middle = Clock::now();
        window.once();
        ours += Clock::now() - middle;
        plain += middle - start;
        ++n;
    }
    const auto ms = [n](Clock::duration d) { return n ? std::chrono::duration<double, std::milli>(d).count() / double(n) : 0.0; };
    bench.counters["plain_ms"] = ms(plain);
    bench.counters["window_ms"] = ms(ours);
    bench.counters["ratio"] = ms(plain) > 0 ? ms(ours) / ms(plain) : 0.0;
}
BENCHMARK(BM_GitWindowStatusOverPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
