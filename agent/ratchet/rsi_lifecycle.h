// agent/ratchet/rsi_lifecycle.h: a ratchet run's state changes (running, paused, done, stopped)
// with its active time, written to the ledger and the active-run file; the in-memory twin the
// terminal UI uses for its copy; and the pruning of old runs' refs. One thread changes a run.
#pragma once

#include "agent/ratchet/rsi_run.h"
#include "platform/error.h"
#include "state/fs/file_lock.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// Moves the run to `state` with the reason, counting active time up to `now_ms`, appends a state
// record and rewrites (running, paused) or removes (done, stopped) the active-run file. A failed
// append keeps the new state in memory and returns its error.
Result<void> rsi_run_set_state(RsiRun& run, const std::filesystem::path& project, const std::filesystem::path& base,
                               RsiRunState state, std::string_view reason, uint64_t now_ms);


// The lock a process holds for as long as it drives a run (`runs/ID.lock` beside its ledger),
// taken without waiting; none while another process holds it. A process that ends lets go of it,
// so a running run whose lock is free was left by a driver that is gone. Errors: the lock file
// cannot be made.
Result<std::optional<state::FileLock>> rsi_driver_lock_try(const std::filesystem::path& base,
                                                           const std::filesystem::path& project, std::string_view id);

// Deletes the refs of every run but the five newest of the repository holding `dir` and those
// `live` names (running or paused somewhere); ref names that name no run are left alone. Failures
// are silent.
void rsi_refs_prune(const std::filesystem::path& dir, const std::vector<std::string>& live = {});

} // namespace quarnel::agent
