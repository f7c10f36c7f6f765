// session/run/connect/run_connection.h: the connection of a run's target (an HTTP provider, the
// Claude Code bridge or the agy delegate), after the run-level rules on the model and on a custom
// address; the caller's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "accounts/agy/registry.h"
#include "accounts/claude/backend.h"
#include "agent/provider_connection.h"
#include "session/invocation.h"
#include "session/run/connect/connection_builder.h"
#include "session/run/run_environment.h"
#include "session/run/target/run_target.h"
#include "platform/error.h"

namespace quarnel::session {

// The claude program as the run's back end.
struct ClaudeBridgeConnection {
    accounts::ClaudeCodeBackend settings;
    std::string provider = "claude-code";
};

// The settings the agy program is started with for one account slot.
struct AgyDelegateSettings {
    std::optional<std::string> program; // QUARNEL_AGY
    std::optional<std::string> path;    // PATH
    std::string label = "agy-cli";
    std::string working_dir;
    std::string slot_home;
    // Variables to set (with a value) or to remove (without one), in order.
    std::vector<std::pair<std::string, std::optional<std::string>>> env_changes;
    std::string sign_in_remedy; // "quarnel login {label}" for a named slot
};

struct AgyDelegateConnection {
    AgyDelegateSettings settings;
    bool signed_out = false;
};

// The connection a run or a role talks through. Recorded answers stand in for the network under
// --replay and are shared by everyone who holds a copy.
using RunConnection =
    std::variant<HttpConnection, ClaudeBridgeConnection, AgyDelegateConnection, agent::RecordedAnswers>;

// The custom address of a run: --url, else QUARNEL_BASE_URL; set even when empty.
std::optional<std::string> run_custom_address(const Invocation& invocation, const RunEnvironment& env);

// The run's connection for its target, with the model set: the entry of every run after its
// target is resolved. Refuses a custom address for an account that was not named outright.
// Every refusal is one line for the person; nothing is written.
Result<RunConnection> require_run_model(const Invocation& invocation, const RunTarget& target, RunEnvironment& env);

// The connection of a target with the given custom address (none: the account's own endpoint).
Result<RunConnection> run_connection_for_target(const RunTarget& target, RunEnvironment& env,
                                                const std::optional<std::string>& custom_address);

// The agy delegate of an agy-cli account and model.
Result<RunConnection> agy_connection_build(RunEnvironment& env, const RunTarget& target);

// "{model} answers by choosing between options, not with text: ..." naming the checker command.
std::string option_picker_refusal(std::string_view model, std::string_view provider);

// Whether one line of the list (lines split at "\n", a trailing "\r" dropped) is the label.
bool signed_out_list_has(std::string_view label, std::string_view list);

// An agy account slot's changes to the child's environment: the variables to set, each with its
// value, then those to remove, each without one.
std::vector<std::pair<std::string, std::optional<std::string>>> agy_slot_env_merge(const accounts::AgySlotEnv& slot);

// The connection as the agent loop holds it. An HTTP connection keeps its request configuration;
// the other kinds carry their settings to the back ends that run them.
agent::ProviderConnection provider_connection_from(RunConnection connection);

// Gives an HTTP connection its capability wiring, keyed by the name of the provider that serves
// the run (the request adjustments of some providers hang on it), and a claude connection its
// Claude Code one; other kinds keep their own. With the configuration directory, the connection
// keeps its identity in connections.bin and reads its capability record from the capability
// cache there.
void run_connection_wiring_init(agent::ProviderConnection& connection, const RunTarget& target,
                                const std::optional<std::filesystem::path>& config_dir = std::nullopt);

} // namespace quarnel::session
