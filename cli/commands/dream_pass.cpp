/*
 * Runs one unattended pass over the project's memory: it checks that a pass is due, claims a slot
 * on disk, compacts the store, lets a subagent change the facts, then files the journal and report
 * and records the result. The steps run in a fixed order under one lock held until the run
 * returns. The saved DreamState links one run to the next: it is written as the claim before the
 * subagent starts, and again at a clean finish or to undo that claim. The exported function only
 * hands two callbacks to the starter, and both open their own memory service from the state they
 * are given.
 */
#include "cli/commands/dream_pass.h"

#include "agent/memory/auto_dream.h"
#include "agent/memory/compact.h"
#include "agent/memory/dream_files.h"
#include "agent/memory/dream_state.h"
#include "agent/memory/records.h"
#include "platform/file.h"
#include "session/task/task_command.h"
#include "session/task/task_run.h"
#include "state/env_source.h"
#include "state/fs/atomic_write.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "tools/fronts/session_memory_service.h"
#include "turn/worker_closures.h"

#include <algorithm>
#include <fstream>
#include <utility>
#include <sstream>
#include <system_error>

namespace quarnel::cli {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<tools::MemoryService> dream_memory_of(const session::MemoryState& state)
{
    const state::ProcessEnv env;
    return session::memory_service_new(state, state::data_dir_from_env(env));
}

// The cast is unchecked and relies on memory_service_new handing out a SessionMemoryService.
// Callers keep the shared pointer in a local for as long as they use the memory reached through
// it.
agent::SessionMemory& dream_memory(const std::shared_ptr<tools::MemoryService>& service)
{
    return static_cast<tools::SessionMemoryService&>(*service).memory();
}

// Nothing is returned when the file cannot be opened, while an empty file gives an empty string.
// Binary mode keeps the bytes as they are, so the journal is copied without line-end conversion.
std::optional<std::string> dream_file_read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A pass that gets no lock or is not due is a success with an empty text and `not_run` set. Once
// the claim is written, an error leaves the advanced `tried` and `last` on disk, except for a run
// cancelled before it wrote anything.
Result<std::string> dream_pass_run(session::DreamPassInput& input)
{
    if (!input.memory)
        return std::unexpected(Error::not_available("the memory dream pass"));
    const std::shared_ptr<tools::MemoryService> service = dream_memory_of(*input.memory);
    agent::SessionMemory& memory = dream_memory(service);
    const fs::path& dir = input.dream_dir;
    const int64_t start = std::chrono::duration_cast<std::chrono::seconds>(input.dated.time_since_epoch()).count();
    // A date before 1970 is clamped to 0, because the value is unsigned from here on: -5 would
    // otherwise turn into a number close to 2^64.
    const uint64_t now = start < 0 ? 0 : uint64_t(start);

    // 1-4: sessions, the one pass at a time, the state and the gate.
    const auto [session_sig, unmined] = agent::session_signature(memory, now);
    // The lock comes before the state is read, so the gate and the claim work on a state that no
    // other holder of this lock is changing.
    std::optional<state::FileLock> lock = agent::auto_dream_lock(dir);
    if (!lock) {
        input.not_run = true;
        return std::string();
    }
    agent::DreamState state = agent::dream_state_read(dir);
    const uint64_t memory_sig = agent::memory_signature(memory);
    if (!agent::dream_pass_due(state, now, memory_sig, session_sig, unmined)) {
        input.not_run = true;
        return std::string();
    }
    // Checked after the gate, so a pass that is not due stays a quiet `not_run`, and before the
    // claim, so a missing runner uses up no slot.
    if (!input.runner)
        return std::unexpected(Error::not_available("the memory dream pass's subagent"));

    // 5: the claim.
    const std::optional<uint64_t> old_try = state.tried;
    const uint8_t old_last = state.last;
    // The claim reaches the disk before the long work, so a pass that dies midway still counts as
    // tried, and the next one counts on from this slot.
    state.tried = now;
    state.last = agent::dream_next_slot(state.last);
    const auto [journal, report] = agent::dream_pass_files(dir, state.last);
    // The child journals beside the final name, so the slot's earlier journal stays whole until
    // this pass has something to put there.
    const fs::path temp = fs::path(journal.string() + ".tmp");
    std::error_code ignored;
    // A file left by an interrupted run has to go first, or the tally could count its writes as
    // this pass's.
    fs::remove(temp, ignored);
    if (std::optional<std::string> failed = agent::dream_state_write(dir, state))
        return std::unexpected(Error::invalid(*failed));

    // 6-11: old snapshots, compaction and the prompt.
    const uint64_t clock = agent::memory_now_seconds();
    // Expiry goes by the present clock, not by `now`. A clock at or below the TTL gives a cutoff
    // of 0 instead of wrapping: with a TTL of 100, a clock of 500 gives 400 and a clock of 40
    // gives 0.
    agent::dream_snapshot_expiry(memory, temp, clock > agent::SNAPSHOT_TTL_SECONDS ? clock - agent::SNAPSHOT_TTL_SECONDS : 0);
    const agent::MemoryScope project[] = {agent::MemoryScope::Project};
    const agent::MemoryCompacted compacted = agent::memory_compact(memory, project);
    const uint64_t unmined_now = agent::session_signature(memory, agent::memory_now_seconds()).second;
    const std::string prompt = agent::auto_dream_prompt(memory, now, unmined_now, compacted.dead, compacted.corrupted);

    // 12: the subagent, its memory writes journalled.
    const std::shared_ptr<session::AgentTypeCatalog> catalog = session::agent_type_catalog();
    // A missing catalog or type does not return at once. It becomes an Error outcome, so the
    // shared path below still writes the report before the error is returned.
    Result<session::AgentType> type = catalog ? catalog->dream_type()
                                              : Result<session::AgentType>(std::unexpected(Error::not_available("the dream agent")));
    agent::TaskOutcome outcome;
    if (!type) {
        outcome.kind = agent::TaskOutcome::Kind::Error;
        outcome.text = type.error().message();
    } else {
        const session::TaskRunnerConfig& runner = *input.runner;
        session::TaskLaunchSpec launch;
        launch.program = runner.program.string();
        launch.working_dir = runner.cwd.string();
        // The session's own address (`--url`) reaches the pass's child as it reaches any subagent.
        if (runner.api_url)
            launch.parent_connection = std::pair{*runner.api_url, runner.account};
        launch.replay = runner.replay;
        launch.idle_timeout = std::chrono::seconds(runner.idle_timeout_s);
        launch.permission = runner.permission;
        session::ChildModelChoice choice;
        choice.current_model = runner.model;
        if (!runner.account.empty())
            choice.current_account = runner.account;
        session::TaskCommand command = session::task_child_command(launch, *type, choice, session::PromptDelivery{}, std::nullopt);
        // The journal flag must stand before a `--` separator to be read as an option. Without a
        // separator the search gives the end and the two words are appended.
        const auto end = std::ranges::find(command.args, std::string("--"));
        const auto at = command.args.insert(end, {"--dream-journal", temp.string()});
        (void)at;
        outcome = session::task_run_to_end(std::move(command), prompt, turn::turn_stopped_check(input.stop), {});
    }
    const bool failed = outcome.kind == agent::TaskOutcome::Kind::Error;
    const std::string answer = outcome.text;

    // 13-14: the tally; a run stopped before it wrote anything is as if it never started.
    const agent::DreamTally tally = agent::dream_journal_tally(temp);
    const uint64_t kept = uint64_t(tally.added) + tally.updated + tally.verified;
    session::DreamCounts counts{tally.added, tally.updated, tally.verified, tally.deleted, tally.added_keys};
    // A stop is told from other failures only by the words of the answer, in English or Russian.
    // ascii_lower leaves Cyrillic alone, so the Russian stem has to arrive in lower case.
    const std::string lowered = text::ascii_lower(answer);
    if (failed && kept == 0 && tally.deleted == 0 &&
        (lowered.find("cancel") != std::string::npos || lowered.find("отмен") != std::string::npos)) {
        fs::remove(temp, ignored);
        // Only these two fields were changed by the claim, so putting them back restores the state
        // as it was read.
        state.tried = old_try;
        state.last = old_last;
        (void)agent::dream_state_write(dir, state);
        return std::unexpected(Error::invalid(answer));
    }

    // 15-16: the slot's journal and report.
    const std::string report_text = failed ? "failed: " + answer + "\n" : answer;
    std::optional<std::string> file_error;
    if (fs::exists(temp, ignored)) {
        // The temporary file goes only after the atomic write has succeeded, so a failed copy
        // leaves the journalled writes on disk.
        const std::optional<std::string> text = dream_file_read(temp);
        if (!text)
            file_error = agent::memory_write_error_text(journal, Error(ErrorKind::Io, "cannot read " + temp.string()));
        else if (Result<void> written = state::write_file_atomic(journal, *text); !written)
            file_error = agent::memory_write_error_text(journal, written.error());
        else
            fs::remove(temp, ignored);
    } else {
        // No temporary file means nothing was journalled. The slot may still hold a journal from
        // an earlier round, which would pass for this run's if it stayed; one that was never there
        // is no error.
        std::error_code removed;
        fs::remove(journal, removed);
        if (removed && removed != std::errc::no_such_file_or_directory)
            file_error = agent::memory_write_error_text(journal, Error(ErrorKind::Io, removed.message()));
    }
    if (!file_error)
        if (Result<void> written = state::write_file_atomic(report, report_text); !written)
            file_error = agent::memory_write_error_text(report, written.error());

    // 17-18: failures keep what was written.
    if (failed || file_error) {
        // The subagent's failure takes precedence over a file error in the message. `ok`, `sig`
        // and `ssig` stay as they were, so this pass is not recorded as a good one.
        input.counts = counts;
        return std::unexpected(Error::invalid(failed ? answer : *file_error));
    }

    // 19: the finish, and whether the store was left clean.
    state.ok = now;
    const size_t cap = agent::dream_batch_cap(agent::session_signature(memory, agent::memory_now_seconds()).second);
    // This signature is taken after compaction and the subagent's edits, while `session_sig` dates
    // from before the run, so sessions that changed meanwhile are not recorded as seen. A store
    // that is not clean records no memory signature.
    state.sig = agent::dream_store_clean(memory, cap) ? std::optional<uint64_t>(agent::memory_signature(memory)) : std::nullopt;
    state.ssig = session_sig;
    input.counts = counts;
    if (std::optional<std::string> write_failed = agent::dream_state_write(dir, state))
        return std::unexpected(Error::invalid(*write_failed));
    return answer;
}

} // namespace

session::DreamPassBody dream_pass_body()
{
    session::DreamPassBody body;
    body.dream_dir = [](const session::MemoryState& state) -> Result<std::optional<fs::path>> {
        const std::shared_ptr<tools::MemoryService> service = dream_memory_of(state);
        return agent::dream_dir(dream_memory(service));
    };
    body.run = dream_pass_run;
    return body;
}

} // namespace quarnel::cli
