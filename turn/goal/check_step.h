// turn/goal/check_step.h: one command run as a goal's check step: under the machine-wide build
// window (a status file named in QUARNEL_STEP_STATUS, `--wait` added to the build tool's
// invocations, the time spent waiting for the slot not counted against the limit), its output's
// tail kept and its failure fingerprinted; and the pause before a retry that the cancel flag
// ends. Blocks the calling thread; the output is read on threads of the command runner.
#pragma once

#include "agent/goals/goal_turn_report.h"
#include "ai/http/deadline.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::turn {

inline constexpr size_t CHECK_OUTPUT_CAP = 65536;
inline constexpr size_t CHECK_TAIL_LINES = 40;
inline constexpr size_t CHECK_TAIL_BYTES = 4096;
inline constexpr int64_t STEP_STATUS_STALE_NS = 86400LL * 1'000'000'000;

// `$XDG_DATA_HOME/quarnel/goal-status` (else under LOCALAPPDATA, else ~/.local/share); none
// when none of the three is set.
std::optional<std::filesystem::path> build_window_dir();

// The view of one status file: whether the step waits for the slot, and for how long it did.
struct StepStatusWatcher {
    std::filesystem::path path;
    bool waiting = false;
    std::optional<std::chrono::steady_clock::time_point> wait_started;
    std::optional<std::chrono::steady_clock::time_point> last_read;
    std::chrono::nanoseconds waited{0};
};
// Rereads the file at most every 200 ms; true while it begins with "waiting for slot".
bool step_status_poll(StepStatusWatcher& watcher);

// Runs the command in `cwd` with the time limit; `stop` (the session's cancel flag, may be
// null) ends it.
agent::CommandRun run_check_step(std::string_view command, const std::filesystem::path& cwd,
                                 std::chrono::milliseconds limit, const ai::http::SharedFlag& stop);
// The same with the status directory given.
agent::CommandRun run_check_step_in(std::string_view command, const std::filesystem::path& cwd,
                                    std::chrono::milliseconds limit, const ai::http::SharedFlag& stop,
                                    const std::optional<std::filesystem::path>& status_dir);

// Waits the duration in slices of at most 100 ms, looking at the flag after each; false as soon
// as it is set. `sleep` stands in for the clock in tests.
using SliceSleep = std::function<void(std::chrono::milliseconds)>;
bool sleep_unless_cancelled(const ai::http::SharedFlag& stop, std::chrono::milliseconds duration,
                            const SliceSleep& sleep = {});

} // namespace quarnel::turn
