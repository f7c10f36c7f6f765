// The swarm's costs that grow with the work: replaying a long board after a restart, making and
// merging back an isolated member's worktree beside the plain git commands that do as much, and
// seeding a new member's cargo `target/` from the session's (QUARNEL_BENCH_SEED_MB of build
// outputs, 2048 by default; the counters say how much was linked and how much copied).
#include "agent/swarm/board_replay.h"
#include "agent/swarm/member_worktree.h"
#include "bench/scratch_dir.h"
#include "platform/file_place.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using namespace quarnel;

// Parent directories are made first because an ofstream can't open a file in a missing one. An
// existing file is overwritten whole.
void put(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The braces put the whole line under one redirect, so no part of it prints into the benchmark's
// report. With `set -e` a plain command that fails ends the line at once, and only exit status 0
// counts as true.
bool sh(const std::string& line) { return std::system(("{ set -e; " + line + "; } >/dev/null 2>&1").c_str()) == 0; }

// Single quotes keep spaces and `$` in a path from being read by the shell. The path itself must
// hold no single quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A run directory whose board holds `lines` lines: a start, three members, then posts with their
// reads and state changes, as a long swarm writes them.
const fs::path& long_board(size_t lines)
{
    // Written once per process: the first call's `lines` decides the size, and a later call gets
    // the same directory whatever it asks for. The stream closes when the lambda returns, so the
    // file is complete before it is read or measured.
    static const fs::path run = [lines] {
        const fs::path dir = quarnel_bench::scratch_dir_shared() / "board-run";
        fs::create_directories(dir);
        std::ofstream out(dir / "board.jsonl", std::ios::binary);
        out << R"({"t":"start","task":"port the parser","at":1,"reads":true})" "\n";
        for (const char* name : {"ann", "bob", "cy"})
            out << R"({"t":"join","name":")" << name
                << R"(","brief":"take a share of the work","model":"","verifier":false,"dir":"","base":""})" "\n";
        uint64_t seq = 0;
        // Starts at 4 because the start line and three joins are already written, so 100,000 asked
        // for gives exactly 100,000 lines.
        for (size_t n = 4; n < lines; ++n) {
            const char* member = n % 3 == 0 ? "ann" : n % 3 == 1 ? "bob" : "cy";
            if (n % 5 == 0) {
                out << R"({"t":"read","name":")" << member << R"(","seqs":")" << seq << "\"}\n";
            } else if (n % 7 == 0) {
                out << R"({"t":"state","name":")" << member << R"(","state":")" << (n % 2 ? "working" : "waiting")
                    << "\"}\n";
            } else {
                ++seq;
                out << R"({"t":"post","seq":)" << seq << R"(,"from":")" << member
                    << R"(","to":"lead","text":"step )" << seq << R"( done: the lexer takes tabs now","at":)" << n
                    << "}\n";
            }
        }
        return dir;
    }();
    return run;
}

void BM_BoardReplay100kLines(benchmark::State& state)
{
    const fs::path& run = long_board(100'000);
    for (auto _ : state) {
        // The state is destroyed at the end of each step, so the time covers freeing it as well as
        // building it.
        std::optional<agent::SwarmState> swarm = agent::board_replay(run);
        if (!swarm)
            state.SkipWithError("the board did not replay");
        benchmark::DoNotOptimize(swarm);
    }
    // Every step replays the whole file, so the bytes are its size times the steps, which gives
    // the report a rate per second.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(run / "board.jsonl")));
}
BENCHMARK(BM_BoardReplay100kLines)->Unit(benchmark::kMillisecond);

// A committed repository of 300 source files.
fs::path source_repo(const fs::path& root)
{
    fs::create_directories(root);
    for (int i = 0; i < 300; ++i)
        put(root / "src" / ("part" + std::to_string(i) + ".rs"),
            "pub fn part_" + std::to_string(i) + "() -> u32 { " + std::to_string(i) + " }\n");
    // The identity is set in the repository's own config, which its worktrees share, so commits
    // work on a machine that has no git identity.
    sh("cd " + quoted(root) + " && git init -q && git config user.email b@e && git config user.name bench && "
       "git add -A && git commit -qm start");
    return root;
}

const fs::path& worktree_repo()
{
    // One repository serves both worktree benchmarks, so they are measured on the same 300 files.
    static const fs::path root = source_repo(quarnel_bench::scratch_dir_shared() / "members");
    return root;
}

void BM_MemberCreateAndMerge(benchmark::State& state)
{
    const fs::path& repo = worktree_repo();
    uint64_t round = 0;
    for (auto _ : state) {
        // A fresh name each round (m0, m1, ...) gives each member its own worktree and its own new
        // file, so one round's change does not collide with the one before.
        const std::string member = "m" + std::to_string(round++);
        auto made = agent::member_worktree_create(repo, "bench", member);
        if (!made) {
            state.SkipWithError(made.error().c_str());
            break;
        }
        put(made->dir / (member + ".txt"), "made by " + member + "\n");
        auto merged = agent::member_merge(repo, *made);
        if (!merged) {
            state.SkipWithError(merged.error().c_str());
            break;
        }
    }
    // Clears the untracked files left in the shared checkout and the records of worktrees whose
    // directories are gone, before another benchmark uses the repository.
    sh("cd " + quoted(repo) + " && git clean -qfd && git worktree prune");
}
BENCHMARK(BM_MemberCreateAndMerge)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// What the member's round does with git alone: a detached worktree, the change committed there,
// the three-way merge of trees, the worktree removed.
void BM_PlainWorktreeAddAndMergeTree(benchmark::State& state)
{
    const fs::path& repo = worktree_repo();
    uint64_t round = 0;
    for (auto _ : state) {
        const std::string member = "p" + std::to_string(round++);
        // The worktree lies beside the repository, not inside it, so it never shows up there as
        // untracked files.
        const fs::path wt = repo.parent_path() / ("plain-" + member);
        // The steps are joined by `&&`, so one failure, a merge conflict included, makes the round
        // false. `merge-tree --write-tree` writes the merged tree without moving HEAD or touching
        // the checkout, so every round starts from the same commit. The worktree goes last because
        // its HEAD names the commit to merge.
        const bool ran =
            sh("cd " + quoted(repo) + " && git worktree add -q --detach " + quoted(wt) + " HEAD && echo x > " +
               quoted(wt / (member + ".txt")) + " && git -C " + quoted(wt) + " add -A && git -C " + quoted(wt) +
               " commit -qm change && git merge-tree --write-tree HEAD $(git -C " + quoted(wt) +
               " rev-parse HEAD) && git worktree remove --force " + quoted(wt));
        if (!ran) {
            state.SkipWithError("git failed");
            break;
        }
    }
}
// Real time, because the work is done in child processes whose CPU time the benchmark's own thread
// does not show.
BENCHMARK(BM_PlainWorktreeAddAndMergeTree)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// 16 hex digits of a dependency number, as the build tool writes them.
std::string dep_hash_text(uint64_t value)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    // Lowest byte first, but the high digit first within each byte: 0x1234 becomes
    // "3412000000000000".
    for (int i = 0; i < 8; ++i) {
        const unsigned byte = unsigned(value >> (8 * i)) & 0xff;
        out.push_back(DIGITS[byte >> 4]);
        out.push_back(DIGITS[byte & 15]);
    }
    return out;
}

// One library unit of the debug profile: its fingerprint, its dep-info and an rlib of `size`.
void write_unit(const fs::path& profile, uint64_t number, size_t size, int64_t built_ns)
{
    const std::string name = "crate" + std::to_string(number);
    // The multiplication wraps at 64 bits, and an odd factor keeps different numbers different, so
    // no two units share a hash. Unit 1 gets "157c4a7fb979379e", unit 0 all zeros.
    std::string hash = dep_hash_text(number * 0x9e3779b97f4a7c15u);
    const fs::path fp = profile / ".fingerprint" / (name + "-" + hash);
    const std::string stem = "lib-" + name;
    put(fp / stem, dep_hash_text(number));
    put(fp / (stem + ".json"), R"({"rustc":7,"features":"[]","target":1,"profile":2,"path":1,"deps":[],)"
                               R"("local":[{"CheckDepInfo":{"dep_info":"x"}}],"rustflags":[],"config":0,"compile_kind":0})");
    put(fp / ("dep-" + stem), "binary dep info");
    const fs::path deps = profile / "deps";
    // The dep-info names `src/part0.rs`, a file that `source_repo` has written, as the unit's one
    // source.
    put(deps / (name + "-" + hash + ".d"),
        (deps / (name + "-" + hash + ".d")).string() + ": src/part0.rs\n\nsrc/part0.rs:\n");
    const fs::path rlib = deps / ("lib" + name + "-" + hash + ".rlib");
    {
        // The inner scope closes the stream before the times are set; a flush on a later close
        // would move the rlib's time again.
        std::ofstream out(rlib, std::ios::binary);
        // Written in blocks of 1 MiB, the last cut to what remains, so a unit's whole size is
        // never held in memory. An 8 MiB unit takes eight full blocks.
        const std::string block(1 << 20, char('a' + number % 26));
        for (size_t written = 0; written < size; written += block.size())
            out.write(block.data(), std::streamsize(std::min(block.size(), size - written)));
    }
    // The times are set after all the writing, since each write sets a file's time to now.
    for (const fs::path& file : {rlib, fp / stem, fp / (stem + ".json"), fp / ("dep-" + stem)})
        (void)platform::set_modified_time(file, built_ns, platform::TimesOpen::WriteOrRead);
}

const fs::path& cargo_repo()
{
    static const fs::path root = [] {
        const fs::path repo = source_repo(quarnel_bench::scratch_dir_shared() / "cargo");
        put(repo / "Cargo.toml", "[package]\nname = \"bench\"\nversion = \"0.1.0\"\n");
        // Ignoring `target/` keeps the build outputs out of git, so a new worktree's checkout does
        // not bring them along and they can only arrive by seeding.
        put(repo / ".gitignore", "target/\n");
        sh("cd " + quoted(repo) + " && git add -A && git commit -qm cargo");
        const char* wanted = std::getenv("QUARNEL_BENCH_SEED_MB");
        // Text that is not a number reads as 0, which still leaves one unit below.
        const uint64_t megabytes = wanted ? std::strtoull(wanted, nullptr, 10) : 2048;
        const fs::path debug = repo / "target" / "debug";
        put(debug / ".cargo-lock", "");
        constexpr size_t UNIT = 8 << 20;
        // Rounded down to whole units, but never below one: 2048 gives 256 units of 8 MiB, 20
        // gives 2, and 5 gives 1.
        const uint64_t units = std::max<uint64_t>(1, megabytes * (1 << 20) / UNIT);
        // Built after the sources were written, so every unit is fresh.
        const int64_t built = int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count()) +
                              60'000'000'000;
        // All units share one stamp, 60 seconds ahead of the clock.
        for (uint64_t n = 0; n < units; ++n)
            write_unit(debug, n, UNIT, built);
        return repo;
    }();
    return root;
}

void BM_SeedCargoTarget(benchmark::State& state)
{
    const fs::path& repo = cargo_repo();
    uint64_t round = 0;
    agent::SeedOutcome last;
    for (auto _ : state) {
        // Seeding happens inside the worktree's creation, so the time includes the plain checkout
        // too.
        auto made = agent::member_worktree_create(repo, "seed", "s" + std::to_string(round++));
        if (!made) {
            state.SkipWithError(made.error().c_str());
            break;
        }
        // Kept from the latest round only, so the counters below describe one seeding and not the
        // sum of three.
        last = made->seed;
        // Removal is untimed, and it comes before the next round so that seeded targets do not
        // pile up on the disk.
        state.PauseTiming();
        agent::member_worktree_remove(repo, made->dir);
        state.ResumeTiming();
    }
    state.counters["units"] = double(last.units_seeded);
    state.counters["MiB_linked"] = double(last.bytes_linked) / double(1 << 20);
    state.counters["MiB_copied"] = double(last.bytes_copied) / double(1 << 20);
    if (last.reason)
        state.SetLabel(*last.reason);
}
BENCHMARK(BM_SeedCargoTarget)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
