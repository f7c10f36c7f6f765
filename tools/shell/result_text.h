// tools/shell/result_text.h: what the model reads after a shell command (status line, error
// flag, hand-off announcements, output and notes under the output limit), the runner's poll
// and cancellation callbacks, and the note on jobs still running when work ends. Texts are
// English only; any thread.
#pragma once

#include "tools/jobs/job_table.h"
#include "tools/shell/runner.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools {

// What the shell tool's context offers the runner's callbacks.
struct CommandPollContext {
    std::function<bool()> background_requested; // Ctrl+B for this command
    std::function<bool()> messages_waiting;     // the person's queued messages
    std::function<bool()> letters_waiting;      // queued peer letters
    std::function<bool()> turn_cancelled;
};

enum class HandoffReason : uint8_t { CtrlB = 0, PersonWrote = 1, PeerLetter = 2 };

struct HandoffPollState {
    std::optional<JobClock::time_point> first_seen;
    HandoffReason handoff_reason = HandoffReason::CtrlB;
};

enum class LimitKind : uint8_t { SessionCeiling = 0, AskedTimeout = 1, ForegroundLimit = 2 };

// The tool side's text helpers this policy uses (owned by the tool dispatcher): the folding
// of build noise (none when nothing folds), the cut of a tool output with its spill note, the
// cut with a suffix, a command's first word and a job's state words.
struct ResultTextServices {
    std::function<std::optional<std::string>(std::string_view)> squeeze_build_noise;
    std::function<std::string(std::string_view text, uint64_t budget, std::string_view tool)> truncate_tool_output;
    std::function<std::string(std::string_view text, uint64_t budget, std::string_view suffix)> truncate_with_suffix;
    std::function<std::string(std::string_view command)> command_first_word;
    std::function<std::string(const JobSnapshot&, JobClock::time_point now)> job_state_suffix;
};

// True when the command should move to the background now; the reason is left in the state.
// A waiting message or letter moves it after 3 s, Ctrl+B at once.
bool handoff_poll(HandoffPollState& state, const CommandPollContext& context,
                  JobClock::time_point now = JobClock::now());
bool turn_cancelled_check(const CommandPollContext& context);

// "30 s" for whole seconds, else whole milliseconds "1500 ms".
std::string limit_duration_text(uint64_t secs, uint32_t nanos);

// Appends stdout, then stderr after a line feed when needed.
void merge_command_streams(std::string_view stdout_text, std::string_view stderr_text, std::string& text);

// The announcement of a command that goes on as a background job.
std::string background_handoff_text(const HandoffPollState& state, LimitKind kind, uint32_t job, uint32_t pgid,
                                    bool moved_by_limit, uint64_t limit_secs, uint32_t limit_nanos);

struct ToolResultText {
    std::string text;
    bool is_error = false;
};

// The status line and error flag of the outcome, and the final text.
ToolResultText compose_command_result(const CommandOutcome& outcome, std::string_view output, std::string_view notes,
                                      uint64_t limit_secs, uint32_t limit_nanos, bool ceiling_hint,
                                      uint64_t output_limit, const ResultTextServices& services);
std::string compose_result_text(std::string_view output, std::string_view notes, std::string_view status,
                                uint64_t output_limit, const ResultTextServices& services);

bool is_background_handoff_result(std::string_view text);

// The line that ends the person's own `!` command when it became a job: sent away with Ctrl+B,
// or a process it left running.
inline constexpr std::string_view PERSON_COMMAND_SENT_AWAY = "it goes on in the background as job ";
inline constexpr std::string_view PERSON_COMMAND_LEFT_RUNNING = "a process it left running is job ";
bool is_person_command_job_line(std::string_view line);

// The note on jobs still running as a piece of work ends; none when no job runs.
std::optional<std::string> running_jobs_note(JobTable& table, JobClock::time_point work_started,
                                             JobClock::time_point now, const ResultTextServices& services);

} // namespace quarnel::tools
