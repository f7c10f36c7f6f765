// tools/fronts/job_tools.h: the job tools (`job_start`, `job_output`, `job_stop`): argument
// reading, the order of the job-table operations, the waits with their deadlines and wake
// reasons, and the texts. A wait blocks only the calling tool thread and sleeps on the job
// table's change counter in slices of at most 100 ms, never holding the table's lock meanwhile.
#pragma once

#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "tools/jobs/job_table.h"
#include "json/tool_args.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarnel::tools {

// The periodic check lines `job_output` adds while a job runs on; the transcript recognises them.
inline constexpr std::string_view JOBTOOL_FIVE_MINUTE_NOTE =
    "\n[5-min check: job is still running with no new output — verify from the output above that everything is ok "
    "and progressing; call job_stop if hung, or end your turn now and let quarnel notify you automatically when the "
    "job finishes instead of looping on job_output]";
static_assert(JOBTOOL_FIVE_MINUTE_NOTE.size() == 267);
inline constexpr std::string_view JOBTOOL_TEN_MINUTE_NOTE =
    "\n[10-min check: job is still running and producing output — verify from the output above that everything is "
    "ok and progressing; call job_stop if hung, or end your turn now and let quarnel notify you automatically when "
    "the job finishes instead of looping on job_output]";
static_assert(JOBTOOL_TEN_MINUTE_NOTE.size() == 270);

enum class JobWaitMode : uint8_t { UntilOutput = 0, UntilEnd = 1, NoWait = 2 };

struct JobWaitSpec {
    JobWaitMode mode = JobWaitMode::NoWait;
    uint64_t wait_ms = 0;
    bool operator==(const JobWaitSpec&) const = default;
};

enum class WaitWakeReason : uint8_t {
    TurnCancelled = 0,
    PersonWrote = 1,
    PeerLetterArrived = 2,
    JobEnded = 3,
    JobRemoved = 4,
    Printed = 5,
    TimeRanOut = 6,
};
std::string_view wait_wake_reason_text(WaitWakeReason reason);

struct WaitAnyResult {
    bool picked = false;
    uint32_t id = 0;
    WaitWakeReason reason = WaitWakeReason::TimeRanOut;
};

ToolOutcome job_start_run(ToolContext& context, const json::ToolArgs& args);
ToolOutcome job_output_run(ToolContext& context, const json::ToolArgs& args);
ToolOutcome job_stop_run(ToolContext& context, const json::ToolArgs& args);

// The wait `job_output` asks for, or the refusal text.
std::variant<JobWaitSpec, std::string> job_output_parse_wait(const json::ToolArgs& args);

// The cancel flag, then the person's messages, then the peers' letters.
std::optional<WaitWakeReason> wait_wake_reason(const ToolContext& context);
WaitWakeReason job_wait_one(JobTable& table, uint32_t id, bool until_end, JobClock::time_point deadline,
                            const ToolContext& context);
WaitAnyResult job_wait_any(JobTable& table, bool until_end, JobClock::time_point deadline,
                           const ToolContext& context);

// Stores the table's log scope, replacing it only when it differs.
void job_table_set_scope(JobTable& table, std::string_view name);

} // namespace quarnel::tools
