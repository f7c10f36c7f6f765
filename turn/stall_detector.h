// turn/stall_detector.h: watches the tool calls of one turn for stalls (the same failure three
// times in a row, a source file edited again and again while failures continue) and keeps what
// the end-of-turn checks read (edited sources, looked-up files, the verification outcome). One
// record per agent, used on the agent's thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::turn {

// The state of verification since the last edit.
struct StallOutcome {
    enum class Kind : uint8_t { Unverified, Failed, ZeroTests, Verified };
    Kind kind = Kind::Unverified;
    std::string line; // Failed: the failure's signature line
    bool operator==(const StallOutcome&) const = default;
};

struct StallState {
    std::vector<std::pair<std::filesystem::path, uint8_t>> edit_counts;
    std::vector<std::filesystem::path> churn_warned;
    std::vector<std::string> edited_sources; // at most 6
    std::vector<std::filesystem::path> impact_paths;
    std::vector<std::string> impact_names; // at most 6
    std::vector<std::string> looked_up;    // at most 64
    StallOutcome outcome;
    uint64_t last_failure_hash = 0;
    uint16_t calls = 0;
    uint16_t calls_since_action = 0;
    bool same_failure_noted = false;
    bool failures_seen = false;
    bool reminder_given = false;
    bool check_requested = false;
    bool question_asked = false;
    bool jobs_flag = false;
    bool ultra_turn = false;
    bool peer_turn = false;
    uint8_t same_failure_streak = 0;
    uint8_t lookup_streak = 0;
    uint8_t same_failure_notes = 0;
    uint8_t churn_notes = 0;
    uint8_t streak_notes = 0;
};

// What a call's observation asks of the batch.
enum class StallAnswer : uint8_t { None = 0, SameFailure = 1, Churn = 2 };

// Observes one finished call. `path_hint` is the file the call's outcome names, when it names one.
StallAnswer stall_observe_call(StallState& state, const std::filesystem::path& working_dir, std::string_view name,
                               std::string_view arguments, std::string_view result, bool is_error,
                               std::optional<std::string_view> path_hint);

bool is_acting_tool(std::string_view name);
bool is_project_source_file(const std::filesystem::path& path);
// The path without the working directory's prefix when it lies below it, with `/` separators.
std::string path_shown_relative(const std::filesystem::path& working_dir, const std::filesystem::path& path);
// Whether a command line only inspects (every segment an inspection command).
bool command_is_inspection(std::string_view command);

// True when the path was not yet among the impact paths and is now.
bool stall_impact_path_add(StallState& state, const std::filesystem::path& path);
void stall_impact_names_add(StallState& state, const std::vector<std::string>& callers,
                            const std::vector<std::string>& tests);
std::string impact_note_format(const std::vector<std::string>& callers, const std::vector<std::string>& tests);

} // namespace quarnel::turn
