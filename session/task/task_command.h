// session/task/task_command.h: the command line and environment of a subagent child (this
// program again with -p --json) and how its environment is put together; pure except the job
// counter and the process-wide reads named below. Any thread.
#pragma once

#include "agent/permissions/asker.h"
#include "session/invocation.h"
#include "session/run/setup/agent_types.h"
#include "state/settings/permission_mode.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::session {

// One change to the inherited environment: set to a value, or removed (none).
struct TaskEnvChange {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const TaskEnvChange&) const = default;
};

struct TaskCommand {
    std::string program;
    std::vector<std::string> args; // after the program's name
    std::vector<TaskEnvChange> env;
    std::string working_dir; // empty: the caller's
    // The parent's asker slot, which the child's permission questions are put to; none: every
    // question is denied.
    std::shared_ptr<agent::SharedAskerSlot> asker;
    bool operator==(const TaskCommand&) const = default;
};

// The last change of `name`: its value, or none when it is removed or not named.
std::optional<std::string> task_command_env_get(const TaskCommand& command, std::string_view name);
// Marks `name` removed (replacing earlier changes of it).
void task_command_env_remove(TaskCommand& command, std::string_view name);
void task_command_env_set(TaskCommand& command, std::string_view name, std::string value);
// The child's whole environment: `inherited` ("NAME=VALUE" entries) with the changes applied.
std::vector<std::string> task_command_environment(const TaskCommand& command, std::vector<std::string> inherited);

// What the parent session hands over about itself.
struct TaskLaunchSpec {
    std::string program;
    std::string working_dir;
    std::string cache_key;
    // The parent's connection: its endpoint address and account text.
    std::optional<std::pair<std::string, std::string>> parent_connection;
    std::optional<std::string> replay;
    std::chrono::milliseconds idle_timeout{300000};
    std::shared_ptr<state::PermissionModeCell> permission;
    // The parent's asker: a child gets QUARNEL_TASK_ASK when one is installed that can ask.
    std::shared_ptr<agent::SharedAskerSlot> asker;
    uint32_t depth = 1;
};

struct ChildModelChoice {
    std::string current_model;                   // MODEL, MODEL@ACCOUNT or @ACCOUNT
    std::optional<std::string> current_account;  // the account the parent runs on
    std::optional<std::string> selected_account; // the process's selected account
    EffortChoice effort;
};

// The prompt on the command line (after "--"), or none: the driver writes it as stdin's first line.
struct PromptDelivery {
    std::optional<std::string> in_argument;
};

// The value after option `name` before any "--"; empty when the option is not given.
std::string_view task_command_arg(const TaskCommand& command, std::string_view name);

TaskCommand task_child_command(const TaskLaunchSpec& spec, const AgentType& type, const ChildModelChoice& choice,
                               const PromptDelivery& delivery, const std::optional<std::string>& swarm_journal);

// QUARNEL_STREAM_IDLE_MS for a child whose idle timeout is `idle`: none for no value.
std::optional<uint64_t> task_stream_idle_ms(std::chrono::milliseconds idle);

// "t" and the next number of the process-wide counter (the first call gives t1), qualified by
// the process's tag and scoped by an inherited QUARNEL_RUN.
std::string task_job_name_next();

} // namespace quarnel::session
