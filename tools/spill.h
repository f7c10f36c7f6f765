// tools/spill.h: the process's output spill directory state and the scratch directory
// clean-up; any thread (each part under its own lock).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace quarnel::tools {

// The spill directory of the process: not made yet, made and failed (not retried), or a path.
struct SpillDir {
    enum class State { NotMade, Failed, Made };
    State state = State::NotMade;
    std::filesystem::path path; // set when Made
};

// One process-wide record. Lock order: `dir_lock` before `alias_lock`, never both held
// around slow work.
struct SpillDirState {
    std::mutex dir_lock;
    SpillDir dir;
    std::mutex alias_lock;
    // The canonical form of the directory, kept only when it differs from the path as made.
    std::optional<std::filesystem::path> alias;
};

extern SpillDirState SPILL_DIR_STATE;

// The end of the run: takes the directory out of the state (leaving it not made), clears the
// alias, and removes the directory with everything in it when one was made. Failures are
// ignored.
void spill_dir_remove();

// The end of the process's scratch: the ssh tool's kept pipes are closed and this run's
// known-hosts files removed (ssh_tool_state_shutdown). Errors are ignored.
void remove_scratch_dir_tree();

} // namespace quarnel::tools
