// The tree index and session search on sizes a long-lived project reaches: opening the index of a
// 100,000-record journal (current, short by two lines, rebuilt), the repair of a journal with a
// torn tail, a warm and a cold search over 256 journals beside `rg -l` on the same files (and the
// warm search's parts: the cache file read, the warm check), and the ranking of 8,192 episodes
// for a 4 KiB query.
#include "agent/journal/journal_repair.h"
#include "agent/journal/tree_index.h"
#include "agent/sessions/search/cache_sync.h"
#include "agent/sessions/search/rank.h"
#include "state/fs/session_dir.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace quarnel::agent;

// The process id keeps two simultaneous runs apart. A directory that already exists is reused as
// it is, and removing it is left to the caller.
fs::path bench_dir(const std::string& name)
{
    const fs::path dir = fs::temp_directory_path() / ("quarnel-bench-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(dir);
    return dir;
}

// Makes exactly `records` lines in one unbranched chain: record 1 is the meta line, and each later
// record names the one before it as parent. Even ids are user messages and odd ids assistant
// messages, so record 2 is a user message with parent 1.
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
    // The temporary stream is destroyed at the end of this statement, so the journal is flushed
    // and closed before it is opened below.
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
        // With the index file gone, each pass has to start from the journal alone. The removal
        // falls within the timed part.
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
        // Half a record without a newline, numbered one past the last whole record, as an
        // interrupted append would leave it. It is written with the clock stopped, so only the
        // repair is timed.
        std::ofstream(journal, std::ios::binary | std::ios::app) << "{\"id\":100001,\"par";
        state.ResumeTiming();
        benchmark::DoNotOptimize(session_index_repair(journal));
    }
    fs::remove_all(journal.parent_path());
}
BENCHMARK(BM_RepairTornTail)->Unit(benchmark::kMillisecond);

// A project of 256 journals of 200 records each, made once for the search benchmarks.
struct SearchPlace {
    // These initialisers run in declaration order, and each later path is computed from the
    // earlier ones, so the order of the members matters.
    fs::path data = bench_dir("search");
    fs::path project = data / "project";
    fs::path sessions = quarnel::state::session_dir_for_project(data, project);
    SearchPlace()
    {
        fs::create_directories(sessions);
        // The names run from 2024100000.jsonl to 2024100255.jsonl, and together the files hold
        // 51,200 records.
        for (int i = 0; i < 256; ++i)
            std::ofstream(sessions / ("2024" + std::to_string(100000 + i) + ".jsonl"), std::ios::binary) << bench_journal(200);
    }
    ~SearchPlace() { fs::remove_all(data); }
};

SearchPlace& search_place()
{
    // Built on the first call, shared by the search benchmarks whichever of them run, and removed
    // when the process exits.
    static SearchPlace made;
    return made;
}

// One search from start to end: list the journals, bring the cache in line with them, collect
// episodes from its rows, then rank those. The counters, policy and coverage are made anew in each
// call, so nothing adds up between passes, and building them is part of the measured time.
void search_once(const SearchPlace& p, bool cold)
{
    SearchIoCounters io;
    const CredentialPolicy policy = credential_policy_build({});
    SearchCoverage coverage;
    const JournalListing listing = session_journals_list(p.data, p.project, io, coverage);
    // The cache directory is found through the project hash, which the listing supplies, so it can
    // only be deleted after the listing and must be deleted before the sync.
    if (cold)
        fs::remove_all(search_cache_dir(p.data, listing.project_hash));
    const CacheIndex index = search_cache_sync(p.data, listing, policy, io, coverage);
    const std::vector<SearchEpisode> episodes = search_episodes_collect(index.rows, coverage);
    benchmark::DoNotOptimize(session_search_rank(episodes, "zebra migration 150", 5));
}

void BM_SearchWarm(benchmark::State& state)
{
    const SearchPlace& p = search_place();
    // An untimed search fills the cache first, so the result does not depend on which benchmarks
    // ran earlier, such as the cold one that deletes it.
    search_once(p, false);
    for (auto _ : state)
        search_once(p, false);
}
BENCHMARK(BM_SearchWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchCold(benchmark::State& state)
{
    const SearchPlace& p = search_place();
    for (auto _ : state)
        search_once(p, true);
}
BENCHMARK(BM_SearchCold)->Unit(benchmark::kMillisecond);

// The warm search's parts: the cache file read with every check, and the whole warm check (the
// listing, the file and the 256 journal identities) without the ranking.
void BM_SearchCacheRead(benchmark::State& state)
{
    const SearchPlace& p = search_place();
    // Makes sure there is a cache to read, even when this benchmark is run alone.
    search_once(p, false);
    SearchIoCounters io;
    SearchCoverage coverage;
    const CredentialPolicy policy = credential_policy_build({});
    const JournalListing listing = session_journals_list(p.data, p.project, io, coverage);
    const fs::path dir = search_cache_dir(p.data, listing.project_hash);
    // A read that yields no index ends the program, since timing failed reads would give a
    // misleadingly good figure.
    for (auto _ : state)
        if (!cache_index_read(dir, listing.project_hash, policy.fingerprint, io).index)
            std::abort();
}
BENCHMARK(BM_SearchCacheRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchWarmSync(benchmark::State& state)
{
    const SearchPlace& p = search_place();
    search_once(p, false);
    // Built once outside the loop, unlike in `search_once`, so its cost is not part of this
    // figure.
    const CredentialPolicy policy = credential_policy_build({});
    for (auto _ : state) {
        SearchIoCounters io;
        SearchCoverage coverage;
        const JournalListing listing = session_journals_list(p.data, p.project, io, coverage);
        benchmark::DoNotOptimize(search_cache_sync(p.data, listing, policy, io, coverage));
    }
}
BENCHMARK(BM_SearchWarmSync)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick of the warm search: ripgrep listing the journals that hold the word.
void BM_RipgrepListsTheJournals(benchmark::State& state)
{
    const SearchPlace& p = search_place();
    // `-l` prints only file names and lets ripgrep leave a file at its first match. Every journal
    // holds the word, and the time includes starting the shell and the program.
    const std::string command = "rg -l zebra " + p.sessions.string() + " > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("rg failed (is ripgrep installed?)");
            return;
        }
}
BENCHMARK(BM_RipgrepListsTheJournals)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ranking alone: 8,192 cached episodes of about 2 KiB and a 4 KiB query (goal: under 50 ms).
void BM_RankEpisodes8192(benchmark::State& state)
{
    static constexpr const char* WORDS[] = {"parser", "token",  "grammar", "error", "stream", "buffer", "thread", "lock",
                                            "index",  "query",  "result",  "table", "column", "page",   "cache",  "socket",
                                            "request", "answer", "header", "body",  "file",   "path",   "module", "zebra"};
    std::vector<SearchEpisode> episodes(8192);
    uint64_t seed = 42;
    // A linear congruential generator with a fixed start, so each run ranks the same texts. The
    // word is picked from the upper bits because the low bits of such a generator repeat after
    // short periods.
    auto next_word = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return WORDS[(seed >> 33) % std::size(WORDS)];
    };
    for (size_t i = 0; i < episodes.size(); ++i) {
        SearchEpisode& e = episodes[i];
        e.episode_key = "e" + std::to_string(i);
        // Groups 32 episodes to a session, which makes 256 sessions: episodes 0 to 31 fall in
        // 2024100000 and episode 8,191 in 2024100255.
        e.session = "2024" + std::to_string(100000 + i / 32);
        e.time_ms = 1'700'000'000'000ULL + i;
        // A word adds at most 8 bytes with its space, so texts end at 2,048 to 2,055 bytes.
        while (e.text.size() < 2048)
            (e.text += next_word()) += ' ';
    }
    // Continues the same generator over the same 24 words, so the query's terms are common across
    // the episodes and the ranking cannot pass over most of them for want of a match.
    std::string query;
    while (query.size() < 4096)
        (query += next_word()) += ' ';
    for (auto _ : state)
        benchmark::DoNotOptimize(session_search_rank(episodes, query, 5));
}
BENCHMARK(BM_RankEpisodes8192)->Unit(benchmark::kMillisecond);

} // namespace
