// The tree index and session search on sizes a long-lived project reaches: opening the index of a
// 100,000-record journal (current, short by two lines, rebuilt), the repair of a journal with a
// torn tail, and a warm search over 256 journals.
#include "agent/journal/journal_repair.h"
#include "agent/journal/tree_index.h"
#include "agent/sessions/search/cache_sync.h"
#include "agent/sessions/search/rank.h"
#include "state/fs/session_dir.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace quarnel::agent;

fs::path bench_dir(const std::string& name)
{
    const fs::path dir = fs::temp_directory_path() / ("quarnel-bench-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(dir);
    return dir;
}

std::string bench_journal(int records)
{
    std::string bytes = R"({"id":1,"time":1,"kind":"meta","cwd":"/w","model":"m"})"
                        "\n";
    for (int id = 2; id <= records; ++id)
        bytes += "{\"id\":" + std::to_string(id) + ",\"parent\":" + std::to_string(id - 1) +
                 ",\"time\":1,\"kind\":\"message\",\"role\":\"" + (id % 2 ? "assistant" : "user") +
                 "\",\"blocks\":[{\"t\":\"text\",\"text\":\"step " + std::to_string(id) + " of the zebra migration\"}]}\n";
    return bytes;
}

void BM_IndexOpenCurrent(benchmark::State& state)
{
    const fs::path journal = bench_dir("open") / "s.jsonl";
    std::ofstream(journal, std::ios::binary) << bench_journal(100000);
    (void)session_tree_index_open(journal);
    for (auto _ : state)
        benchmark::DoNotOptimize(session_tree_index_open(journal));
    fs::remove_all(journal.parent_path());
}
BENCHMARK(BM_IndexOpenCurrent)->Unit(benchmark::kMillisecond);

void BM_IndexOpenRebuilt(benchmark::State& state)
{
    const fs::path journal = bench_dir("rebuild") / "s.jsonl";
    std::ofstream(journal, std::ios::binary) << bench_journal(100000);
    for (auto _ : state) {
        fs::remove(tree_index_path(journal));
        benchmark::DoNotOptimize(session_tree_index_open(journal));
    }
    fs::remove_all(journal.parent_path());
}
BENCHMARK(BM_IndexOpenRebuilt)->Unit(benchmark::kMillisecond);

void BM_RepairTornTail(benchmark::State& state)
{
    const fs::path journal = bench_dir("repair") / "s.jsonl";
    const std::string bytes = bench_journal(100000);
    std::ofstream(journal, std::ios::binary) << bytes;
    (void)session_index_repair(journal);
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(journal, std::ios::binary | std::ios::app) << "{\"id\":100001,\"par";
        state.ResumeTiming();
        benchmark::DoNotOptimize(session_index_repair(journal));
    }
    fs::remove_all(journal.parent_path());
}
BENCHMARK(BM_RepairTornTail)->Unit(benchmark::kMillisecond);

void BM_SearchWarm(benchmark::State& state)
{
    const fs::path data = bench_dir("search");
    const fs::path project = data / "project";
    const fs::path sessions = quarnel::state::session_dir_for_project(data, project);
    fs::create_directories(sessions);
    for (int i = 0; i < 256; ++i)
        std::ofstream(sessions / ("2024" + std::to_string(100000 + i) + ".jsonl"), std::ios::binary) << bench_journal(200);
    SearchIoCounters io;
    const CredentialPolicy policy = credential_policy_build({});
    {
        SearchCoverage coverage;
        const JournalListing listing = session_journals_list(data, project, io, coverage);
        (void)search_cache_sync(data, listing, policy, io, coverage);
    }
    for (auto _ : state) {
        SearchCoverage coverage;
        const JournalListing listing = session_journals_list(data, project, io, coverage);
        const CacheIndex index = search_cache_sync(data, listing, policy, io, coverage);
        const std::vector<SearchEpisode> episodes = search_episodes_collect(index.rows, coverage);
        benchmark::DoNotOptimize(session_search_rank(episodes, "zebra migration 150", 5));
    }
    fs::remove_all(data);
}
BENCHMARK(BM_SearchWarm)->Unit(benchmark::kMillisecond);

} // namespace
