// A session's history read back on resume (goal: a journal of 10,000 messages in at most
// 100 ms; a session of 100, 1,000 and 10,000 turns side by side), and the opening notes of a request when 200 instruction files are tracked and none
// changed (goal: at most 2 ms once the files have been still for a while).
#include "bench/scratch_dir.h"
#include "agent/agent_session.h"
#include "agent/instruction_files.h"
#include "agent/journal/branch_replay.h"
#include "agent/journal/journal_line.h"
#include "agent/journal/journal_writer.h"
#include "agent/journal/live_session.h"
#include "agent/run/opening_notes.h"
#include "ai/usage.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace quarnel;
namespace fs = std::filesystem;

ai::ChatMessage bench_message(ai::Role role, size_t n)
{
    std::string text = role == ai::Role::User ? "please look at file_" : "I looked at file_";
    text += std::to_string(n) + ".rs and its tests; the parser keeps its state in one record of "
                                "pending bytes, so a line split across reads is put together again.";
    return {role, {ai::TextBlock{std::move(text)}}};
}

void BM_ResumeJournal10000Messages(benchmark::State& bench)
{
    quarnel_bench::ScratchDir dir;
    const fs::path journal = dir.path / "s.jsonl";
    {
        agent::LiveSession session(journal, "/w", "m");
        std::vector<ai::ChatMessage> history;
        history.reserve(10000);
        for (size_t n = 0; n < 10000; ++n)
            history.push_back(bench_message(n % 2 == 0 ? ai::Role::User : ai::Role::Assistant, n));
        if (!agent::session_record_messages(session, history) || !agent::session_journal_sync_wait(session)) {
            bench.SkipWithError("the journal could not be written");
            return;
        }
    }
    for (auto _ : bench) {
        Result<agent::LoadedSession> loaded = agent::session_load_branch(journal);
        if (!loaded || loaded->history.size() != 10000) {
            bench.SkipWithError("the journal did not read back whole");
            return;
        }
        benchmark::DoNotOptimize(loaded->history.data());
    }
}
BENCHMARK(BM_ResumeJournal10000Messages)->Unit(benchmark::kMillisecond);

// A session of 100, 1,000 and 10,000 turns (the person's words, the answer, its signature) read
// back as `-c` reads it (second argument 1): the first load replays every line and makes the long
// branches' checkpoint; the timed loads start from it (a checkpoint a few records behind the
// head, as the turns in between leave it, is read the same way). Beside it (0), the branch
// replayed from every line, as without a checkpoint.
void BM_ResumeLongSession(benchmark::State& bench)
{
    const size_t turns = static_cast<size_t>(bench.range(0));
    const bool from_checkpoint = bench.range(1) != 0;
    quarnel_bench::ScratchDir dir;
    const fs::path journal = dir.path / "s.jsonl";
    {
        Result<agent::JournalWriter> writer = agent::session_journal_create(journal, "/w", "m");
        if (!writer) {
            bench.SkipWithError("the journal could not be made");
            return;
        }
        const ai::Usage usage{.input = 12, .output = 5};
        const agent::SessionRecord signature = agent::session_record_make(
            agent::SessionRecordKind::Signed,
            agent::StateRecord{R"({"of":"turn","by":[{"model":"test-model@openai","effort":"high"}],"ms":2400,"input":12,"output":5})"});
        for (size_t n = 0; n < turns; ++n) {
            for (const agent::SessionRecord& record :
                 {agent::session_record_message(bench_message(ai::Role::User, n)),
                  agent::session_record_message(bench_message(ai::Role::Assistant, n)), signature}) {
                const bool answer = record.kind == agent::SessionRecordKind::Message &&
                                    std::get<ai::ChatMessage>(record.body).role == ai::Role::Assistant;
                if (!agent::session_journal_append_record(*writer, writer->head, record, answer ? &usage : nullptr)) {
                    bench.SkipWithError("a record was refused");
                    return;
                }
            }
            if (n % 100 == 99 && !agent::session_log_flush(*writer)) {
                bench.SkipWithError("the journal could not be written");
                return;
            }
        }
        if (!agent::session_log_flush(*writer)) {
            bench.SkipWithError("the journal could not be written");
            return;
        }
    }
    const auto load = [&] {
        size_t messages = 0;
        if (from_checkpoint) {
            Result<agent::LoadedSession> loaded = agent::session_load_branch(journal);
            messages = loaded ? loaded->history.size() : 0;
        } else if (Result<agent::TreeIndex> index = agent::session_tree_index_open(journal)) {
            Result<agent::BranchState> branch = agent::session_branch_state_load(*index, index->entries.back().id);
            messages = branch ? branch->messages.size() : 0;
        }
        if (messages != 2 * turns) {
            bench.SkipWithError("the journal did not read back whole");
            return false;
        }
        return true;
    };
    if (!load())
        return;
    for (auto _ : bench)
        if (!load())
            return;
    bench.counters["messages"] = static_cast<double>(2 * turns);
}
BENCHMARK(BM_ResumeLongSession)
    ->ArgsProduct({{100, 1000, 10000}, {0, 1}})
    ->ArgNames({"turns", "checkpoint"})
    ->Unit(benchmark::kMillisecond);

// One turn's records as the journal holds them, read back line by line (goal: a record in at
// most 1,500 instructions; the time per record is the figure here, instructions by callgrind).
void BM_ParseJournalTurnRecords(benchmark::State& bench)
{
    const std::string lines[] = {
        R"({"id":3,"parent":2,"time":1798607649184,"kind":"message","role":"user","blocks":[{"t":"text","text":"please look at file_12.rs and its tests; the parser keeps its state in one record of pending bytes"}],"asked":1798607649180})",
        R"({"id":4,"parent":3,"time":1798607649184,"kind":"message","role":"assistant","blocks":[{"t":"text","text":"I looked at file_12.rs: a line split across reads is put together again, so \"pending\" holds the rest.\nDone."}],"answered":1798607649184,"usage":{"in":12,"out":5}})",
        R"({"id":5,"parent":4,"time":1798607649184,"kind":"signed","signed":{"of":"turn","by":[{"model":"test-model@openai","effort":"high"}],"ms":2400,"input":12,"output":5}})",
        R"({"id":6,"parent":5,"time":1798607649184,"kind":"message","role":"assistant","blocks":[{"t":"tool_use","id":"call_7","name":"bash","args":"{\"command\":\"make -C build\"}"}]})",
        R"({"id":7,"parent":6,"time":1798607649184,"kind":"message","role":"user","blocks":[{"t":"tool_result","id":"call_7","content":"ok: built src/module_12.cpp"}]})",
    };
    size_t bytes = 0;
    for (auto _ : bench) {
        for (const std::string& line : lines) {
            auto record = agent::session_parse_journal_line(line);
            if (!record) {
                bench.SkipWithError(("a journal line did not read: " + record.error()).c_str());
                return;
            }
            benchmark::DoNotOptimize(record->id);
            bytes += line.size();
        }
    }
    bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations() * std::size(lines)));
    bench.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ParseJournalTurnRecords);

// One turn's records appended to a journal as a run writes them: the person's words, the answer
// with its usage and the turn's statistics (goal: a record in at most 1,500 instructions, by
// callgrind; the time per record is the figure here). The lines are written out every 300
// records, so the line buffer stays the size a run keeps.
void BM_AppendJournalTurnRecords(benchmark::State& bench)
{
    quarnel_bench::ScratchDir dir;
    Result<agent::JournalWriter> writer = agent::session_journal_create(dir.path / "s.jsonl", "/w", "m");
    if (!writer) {
        bench.SkipWithError("the journal could not be made");
        return;
    }
    const agent::SessionRecord records[] = {
        agent::session_record_message(bench_message(ai::Role::User, 12)),
        agent::session_record_message(bench_message(ai::Role::Assistant, 12)),
        agent::session_record_make(agent::SessionRecordKind::Signed,
                                   agent::StateRecord{R"({"of":"turn","by":[{"model":"test-model@openai","effort":"high"}],"ms":2400,"input":12,"output":5})"}),
    };
    const ai::Usage usage{.input = 12, .output = 5};
    size_t appended = 0;
    for (auto _ : bench) {
        for (size_t r = 0; r < std::size(records); ++r) {
            const Result<uint32_t> id = agent::session_journal_append_record(*writer, writer->head, records[r],
                                                                             r == 1 ? &usage : nullptr);
            if (!id) {
                bench.SkipWithError("a record was refused");
                return;
            }
        }
        if ((appended += std::size(records)) % 300 == 0 && !agent::session_log_flush(*writer)) {
            bench.SkipWithError("the journal could not be written");
            return;
        }
    }
    bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations() * std::size(records)));
}
BENCHMARK(BM_AppendJournalTurnRecords);

// A repository whose working directory lies 199 folders below its root, each with its own
// instruction file; the model was shown them all at the start.
struct DeepInstructionFiles {
    quarnel_bench::ScratchDir dir;
    agent::AgentState agent;
    fs::path at = dir.path;
    DeepInstructionFiles()
    {
        fs::create_directories(dir.path / ".git");
        for (int depth = 0; depth < 200; ++depth) {
            if (depth > 0)
                at /= "d";
            fs::create_directories(at);
            std::ofstream(at / "AGENTS.md") << "Keep the tests green at level " << depth << ".\n";
        }
        agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
        scratch.assembly.tools.working_dir = at;
        scratch.assembly.sources.fingerprints = agent::instruction_files_fingerprint(std::nullopt, at, {});
    }
    void run(benchmark::State& bench)
    {
        if (agent::agent_turn_scratch(agent).assembly.sources.fingerprints->size() != 200) {
            bench.SkipWithError("the instruction files were not all found");
            return;
        }
        for (auto _ : bench) {
            agent.history.clear();
            agent::turn_opening_notes(agent, "carry on with the parser", {});
            benchmark::DoNotOptimize(agent.history.data());
        }
        if (agent.history.size() != 1 || agent.history[0].blocks.size() != 1)
            bench.SkipWithError("an unchanged file gave a note");
    }
};

// The files were written a moment ago: each request reads them all again (a rewrite within one
// step of the file clock would leave their facts as they were).
void BM_OpeningNotes200InstructionFilesJustWritten(benchmark::State& bench)
{
    DeepInstructionFiles files;
    files.run(bench);
}
BENCHMARK(BM_OpeningNotes200InstructionFilesJustWritten)->Unit(benchmark::kMicrosecond);

// The usual case: the files have been still for a while, and only their facts are looked at.
void BM_OpeningNotes200InstructionFiles(benchmark::State& bench)
{
    DeepInstructionFiles files;
    std::this_thread::sleep_for(std::chrono::nanoseconds(agent::INSTRUCTION_FILE_SETTLE_NS) + std::chrono::milliseconds(100));
    files.run(bench);
    // The first request after the snapshot reads the files once; none is read after that.
    agent::turn_opening_notes(files.agent, "one more", {});
    if (agent::agent_turn_scratch(files.agent).assembly.sources.fingerprint_cache.files_read != 0)
        bench.SkipWithError("a still file was read again");
}
BENCHMARK(BM_OpeningNotes200InstructionFiles)->Unit(benchmark::kMicrosecond);

} // namespace
