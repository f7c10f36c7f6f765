// session/task/task_context.h: the record behind a session's `task` tool, built once by the run
// set-up and shared by every call: the subagent types, what a child command needs of the
// parent, the advisor's state, the crew, the files read, and the council's seats. The advisor
// state and the session's source have their own locks; the rest is read-only after set-up.
#pragma once

#include "ai/effort.h"
#include "session/run/setup/agent_types.h"
#include "session/task/crew.h"
#include "session/task/read_files_brief.h"
#include "session/task/task_command.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::session {

struct AdvisorState {
    enum class Kind : uint8_t { Primary, SpareInUse, Unavailable };
    Kind kind = Kind::Primary;
    std::string note; // Unavailable only
    bool operator==(const AdvisorState&) const = default;
};

// The session's council: who may sit, the synthesis spare and the seats' effort.
struct CouncilHost {
    bool available = false; // the null host of a mode without subagents
    std::vector<std::string> advisor_list;
    std::vector<std::string> council_list;
    std::optional<std::string> synthesis_spare;
    std::optional<std::string> effort; // the effort word
};

// The session's model, its account and its effort as they stand when a subagent starts, and the
// council seats' effort word (`checker_effort`) as the session holds it when a council sits.
struct TaskSessionNow {
    std::string model;
    std::optional<std::string> account;
    std::optional<ai::EffortLevel> effort;
    std::optional<std::string> council_effort;
};

struct TaskToolContext {
    std::vector<AgentType> agents;
    std::string session_model;
    std::optional<std::string> companion;
    std::string description;
    std::string working_dir;
    std::optional<std::string> advisor_spare;
    std::optional<ai::EffortLevel> spare_effort;
    std::string advisor_model; // the advisor's display name in the notes
    std::mutex advisor_lock;
    AdvisorState advisor_state;
    std::shared_ptr<Crew> crew;
    std::optional<ai::EffortLevel> session_effort;
    std::shared_ptr<ReadFileLog> read_files = std::make_shared<ReadFileLog>();
    CouncilHost council;
    TaskLaunchSpec launch;
    std::optional<std::string> current_account;
    // Reads the session's model and effort as the person left them (`/model`, `/effort`, F3, the
    // effort keys) and the seats' effort; none: the set-up's `session_model`, `current_account`,
    // `session_effort` and the council's `effort`.
    std::mutex session_lock;
    std::function<TaskSessionNow()> session_now;
};

AdvisorState advisor_state_get(TaskToolContext& context);

// Every subagent, council seat and synthesis takes the session's model and effort from here, at
// its start.
TaskSessionNow task_session_now(TaskToolContext& context);
void task_session_source_set(TaskToolContext& context, std::function<TaskSessionNow()> source);

} // namespace quarnel::session
