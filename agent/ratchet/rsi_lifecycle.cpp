// agent/ratchet/rsi_lifecycle.cpp: state changes with active time, and the refs of old runs.
#include "agent/ratchet/rsi_lifecycle.h"

#include "agent/ratchet/rsi_ledger.h"
#include "agent/ratchet/rsi_snapshots.h"
#include "state/git/git_snapshot.h"
#include "text/lines.h"
#include "text/white_space.h"

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>

namespace quarnel::agent {

namespace {

// Moves a run between its states while keeping its active time, lets one driver at a time hold a
// run, and deletes the git refs of old runs. A state change first settles the time in memory, then
// appends it to the ledger, and last updates or removes active.json. The driver lock is a file
// beside the ledgers and is tried without waiting. Pruning works on the refs of the whole
// repository and spares the newest runs and those the caller lists as live.
constexpr size_t RUNS_KEPT = 5;

void count_active(RsiRun& run, uint64_t now_ms)
{
    // A clock that went backwards adds nothing, but the mark below still moves to the new time.
    // From 1000 to 4000 adds 3000, and a second call at 4000 adds 0.
    if (now_ms > run.resumed_ms) {
        const uint64_t spent = now_ms - run.resumed_ms;
        const uint64_t max = std::numeric_limits<uint64_t>::max();
        run.active_elapsed_ms = run.active_elapsed_ms > max - spent ? max : run.active_elapsed_ms + spent;
    }
    run.resumed_ms = now_ms;
}

// The run id of "refs/quarnel/rsi/ID/NAME", or none.
std::optional<std::string> ref_run_id(std::string_view ref)
{
    // The prefix alone is no run's ref, hence the refusal of equal length too.
    if (ref.size() <= RSI_REF_PREFIX.size() || !ref.starts_with(RSI_REF_PREFIX))
        return std::nullopt;
    const std::string_view rest = ref.substr(RSI_REF_PREFIX.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0)
        return std::nullopt;
    return std::string(rest.substr(0, slash));
}

} // namespace

Result<void> rsi_run_set_state(RsiRun& run, const std::filesystem::path& project, const std::filesystem::path& base,
                               RsiRunState state, std::string_view reason, uint64_t now_ms)
{
    const bool was_running = run.state == RsiRunState::Running;
    // The time must be settled before the record below is built, since that record stores the
    // total. Going from Running to Running touches neither the total nor the mark.
    if (was_running && state != RsiRunState::Running)
        count_active(run, now_ms);
    else if (!was_running && state == RsiRunState::Running)
        run.resumed_ms = now_ms;
    run.state = state;
    run.state_reason = std::string(reason);
    // If the append fails, active.json stays as it was, though the run in memory already has the
    // new state.
    QUARNEL_TRY(rsi_ledger_append_line(rsi_run_file_path(base, project, run.id),
                                       rsi_state_record(state, reason, run.active_elapsed_ms, now_ms)));
    if (state == RsiRunState::Done || state == RsiRunState::Stopped) {
        std::error_code ignored;
        std::filesystem::remove(rsi_active_file_path(base, project), ignored);
        return {};
    }
    return rsi_active_file_write(base, project, run.id);
}

Result<std::optional<state::FileLock>> rsi_driver_lock_try(const std::filesystem::path& base,
                                                           const std::filesystem::path& project, std::string_view id)
{
    const std::filesystem::path runs = rsi_runs_dir(base, project);
    QUARNEL_TRY(platform::create_directories(runs, 0700));
    platform::Fd file = QUARNEL_TRY(platform::open_read_write_create(runs / (std::string(id) + ".lock")));
    Result<state::FileLock> lock = state::file_lock_wait(std::move(file), "the RSI run", 0);
    if (!lock) {
        // With a wait of 0, a timeout means that another holder has the lock. That is an empty
        // result, not an error.
        if (lock.error().kind() == ErrorKind::TimedOut)
            return std::optional<state::FileLock>();
        return std::unexpected(lock.error());
    }
    return std::optional<state::FileLock>(std::move(*lock));
}

void rsi_refs_prune(const std::filesystem::path& dir, const std::vector<std::string>& live)
{
    const std::string top_args[] = {"rev-parse", "--show-toplevel"};
    // The top folder is used from here on, so any folder inside the repository will do as `dir`.
    const std::optional<std::string> top = state::git_snapshot_run(dir, top_args);
    if (!top || top->empty())
        return;
    const std::string list_args[] = {"for-each-ref", "--format=%(refname)", std::string(RSI_REF_PREFIX)};
    const std::optional<std::string> listed = state::git_snapshot_run(*top, list_args);
    if (!listed)
        return;
    std::vector<std::string> refs;
    // Sorted greatest first, which is newest first for run ids; a run with several refs counts
    // once.
    std::set<std::string, std::greater<>> ids;
    for (std::string_view line : text::split_lines(*listed)) {
        const std::string_view ref = text::trim_unicode_white_space(line);
        if (ref.empty())
            continue;
        refs.emplace_back(ref);
        if (std::optional<std::string> id = ref_run_id(ref))
            ids.insert(std::move(*id));
    }
    // Live runs come on top of the newest five: with eight runs and only the oldest live, six keep
    // their refs.
    std::set<std::string> kept(live.begin(), live.end());
    size_t newest = 0;
    for (const std::string& id : ids) {
        if (newest++ == RUNS_KEPT)
            break;
        kept.insert(id);
    }
    for (const std::string& ref : refs) {
        const std::optional<std::string> id = ref_run_id(ref);
        // A ref whose run id cannot be read is left in place.
        if (!id || kept.contains(*id))
            continue;
        const std::string delete_args[] = {"update-ref", "-d", ref};
        (void)state::git_snapshot_run(*top, delete_args);
    }
}

} // namespace quarnel::agent
