// tools/linear/autopilot_queue.h: the autopilot's queue of one run: issues in dependency order,
// the state of each, the next ready one, what a failure skips, the requests the queue sends to
// the Linear thread and the status text. Pure; the UI thread owns the record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/linear/autopilot.h"

namespace quarnel::tools::linear {

enum class AutopilotStatusKind { Pending, Running, Done, Failed, Skipped };

struct AutopilotStatus {
    AutopilotStatusKind kind = AutopilotStatusKind::Pending;
    std::string branch, state;             // Done
    std::optional<std::string> commit;     // Done
    std::string reason;                    // Failed
    std::vector<std::string> blockers;     // Skipped
};

struct AutopilotEntry {
    LinearIssue issue;
    std::string branch;
    std::optional<std::string> base;
    AutopilotStatus status;
};

struct Autopilot {
    std::optional<size_t> current;
    std::string base;
    std::vector<AutopilotEntry> entries;
};

// Repeats dropped, then the issues ordered so that a blocker goes before what it blocks (plan
// order among those free to go); "autopilot queue is empty" or the cycle message otherwise.
Result<Autopilot> autopilot_queue_build(const AutopilotPlan& plan);
// The entries other than k that block entry k, in increasing order.
std::vector<size_t> autopilot_blockers(const std::vector<AutopilotEntry>& entries, size_t k);

// Starts the first pending entry whose blockers are all done and gives its request
// ("autopilot-begin {json}"); none when nothing is ready (the run is over).
std::optional<std::string> autopilot_start_next(Autopilot& autopilot);
void autopilot_record_done(Autopilot& autopilot, const AutopilotStepResult& step);
struct AutopilotFailed {
    std::string identifier;
    std::vector<std::string> skipped;
};
// Fails the current entry and skips the pending ones that wait on a failed or skipped one.
std::optional<AutopilotFailed> autopilot_fail_current(Autopilot& autopilot, std::string reason);
// The request that reports the current entry's goal end ("autopilot-report {json}" when met,
// "autopilot-blocked {json}" otherwise); none without a current entry.
std::optional<std::string> autopilot_outcome_request(const Autopilot& autopilot, bool met, std::string_view closing,
                                                     const std::optional<std::string>& expected);
std::string autopilot_status_text(const std::vector<AutopilotEntry>& entries);
// The side panel's Linear line: the running issue and its place ("ENG-2 (2/3)"), between issues
// "queue (1/3)", without a run the attached issue (empty without one).
std::string autopilot_panel_label(const Autopilot* autopilot, const std::optional<std::string>& attached);

} // namespace quarnel::tools::linear
