// The provenance check of a skill installed from the catalogue at its largest: 128 files of
// 32 KiB each (the whole 4 MiB a skill may hold), every file read and its BLAKE2b-512 digest
// compared with `.quarnel-skill.tsv` (goal: at most 1.5 times `b2sum` over the same files, run
// as a person would run it, its process start included).
#include "agent/skills/provenance.h"

#include "bench/scratch_dir.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quarnel;

constexpr size_t SKILL_FILES = 128;
constexpr size_t FILE_BYTES = 32 * 1024;

struct SkillPlace {
    quarnel_bench::ScratchDir scratch;
    fs::path dir;
    std::vector<std::string> files; // absolute, for b2sum

    SkillPlace()
    {
        dir = scratch.path / "pdf";
        fs::create_directories(dir / "lib");
        std::map<fs::path, std::string> contents;
        uint64_t seed = 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < SKILL_FILES; ++i) {
            std::string bytes(FILE_BYTES, '\0');
            for (char& c : bytes) {
                seed ^= seed << 13;
                seed ^= seed >> 7;
                seed ^= seed << 17;
                c = char('a' + seed % 26);
            }
            const fs::path rel = i == 0 ? fs::path("SKILL.md") : fs::path("lib") / ("part" + std::to_string(i) + ".txt");
            std::ofstream(dir / rel, std::ios::binary) << bytes;
            files.push_back((dir / rel).string());
            contents.emplace(rel, std::move(bytes));
        }
        std::ofstream(dir / ".quarnel-skill.tsv", std::ios::binary)
            << agent::skill_provenance_text("owner/repo", "pdf", contents);
    }
};

SkillPlace& skill_place()
{
    static SkillPlace place;
    return place;
}

void BM_SkillProvenanceCheck128Files32KiB(benchmark::State& bench)
{
    SkillPlace& place = skill_place();
    if (Result<agent::SkillProvenance> first = agent::skill_provenance_verify(place.dir); !first) {
        bench.SkipWithError(first.error().message().c_str());
        return;
    }
    for (auto _ : bench) {
        Result<agent::SkillProvenance> checked = agent::skill_provenance_verify(place.dir);
        benchmark::DoNotOptimize(checked);
    }
    bench.SetBytesProcessed(int64_t(bench.iterations()) * int64_t(SKILL_FILES * FILE_BYTES));
}
BENCHMARK(BM_SkillProvenanceCheck128Files32KiB)->Unit(benchmark::kMillisecond);

// `b2sum` over the same 128 files, its output thrown away.
void BM_B2sum128Files32KiB(benchmark::State& bench)
{
    SkillPlace& place = skill_place();
    std::vector<char*> argv;
    std::string program = "b2sum";
    argv.push_back(program.data());
    for (std::string& file : place.files)
        argv.push_back(file.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : bench) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "b2sum", &actions, nullptr, argv.data(), environ) != 0) {
            bench.SkipWithError("b2sum cannot be started");
            break;
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            bench.SkipWithError("b2sum failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    bench.SetBytesProcessed(int64_t(bench.iterations()) * int64_t(SKILL_FILES * FILE_BYTES));
}
BENCHMARK(BM_B2sum128Files32KiB)->Unit(benchmark::kMillisecond);

} // namespace
