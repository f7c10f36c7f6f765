// turn/finish_notes.h: the notes a finished call may carry so that the model does not loop: the
// same failure or the same call again, a stall, edit misses, file slices, tests that matched
// nothing, shell commands that a tool does better, solo steps and short job polls. Added around
// the finished-call event; the agent's thread.
#pragma once

#include "turn/batch_slot.h"

#include <string>

namespace quarnel::turn {

class FinishNotes {
public:
    FinishNotes(BatchEnv& env, const ToolCall& call, const tools::ToolOutcome& outcome, bool is_error)
        : m_env(env), m_call(call), m_outcome(outcome), m_is_error(is_error)
    {
    }
    // Before the finished-call event: the call's signatures (the text is the result's body).
    void before_event(const std::string& text);
    // After the event: the loop note, then the notes of edits, reads, tests, commands, solo steps
    // and job polls, appended to `text`.
    void after_event(std::string& text);

private:
    std::optional<std::filesystem::path> argument_path() const;

    BatchEnv& m_env;
    const ToolCall& m_call;
    const tools::ToolOutcome& m_outcome;
    bool m_is_error;
    bool m_repeat = false;
    bool m_same_failure_third = false;
};

// The goal of the person's message for the focus check: a "Goal:" line, the text after a goal
// heading or an ultra block, else the first line the person wrote; cut to 160 bytes.
std::optional<std::string> focus_goal(std::string_view message);

// Records a finished call in the lookup log: a lookup raises its entry (or makes one); a call
// that is no lookup empties the log unless it is one of the tools that leave it alone.
void lookup_log_record(BatchCounters& counters, const std::filesystem::path& working_dir, std::string_view name,
                       std::string_view arguments);

// The recap's sentence about the most repeated lookup (3 times or more; the latest of equal
// counts), with its leading space; empty otherwise. The log is emptied.
std::string checkpoint_repeat_line(BatchCounters& counters);

// Whether the file was read and every read of it is gone from the model's view: its result left
// the history or was cleared, or, where the provider clears old results itself, three newer
// results follow it. `file` is absolute and normalised.
bool earlier_reads_all_gone(const ReadLedger& ledger, const std::vector<ai::ChatMessage>& history,
                            const std::filesystem::path& file, bool provider_clears_old_results);

// The zero-tests scan: lines "running N test(s)" where every N is 0.
bool only_zero_tests_ran(std::string_view text);

} // namespace quarnel::turn
