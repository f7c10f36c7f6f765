// session/oneshot/run_client.h: what a run binds once its model and connection are fixed: the
// agent's account and special-model flag, the run's provider client with its address override,
// the permission checker's model connection, the fallback policy that lets a failed turn switch
// model or account, and the service-tier check of the settings. The run's thread only.
#pragma once

#include "agent/agent_state.h"
#include "agent/connection_result.h"
#include "session/invocation.h"
#include "state/env_source.h"
#include "state/models/account_address.h"
#include "session/run/target/run_target.h"
#include "state/settings/settings.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::session {

// The run's provider handle and its address override.
struct RunClient {
    std::shared_ptr<agent::ProviderConnection> connection;
    // `--url`, else QUARNEL_BASE_URL; none when neither is set.
    std::optional<std::string> base_url;
    // Kept only while an override is in force and the account may go to a custom address.
    std::optional<std::string> provider_text;
    std::optional<std::string> alias;
    uint8_t flag = 0; // 1 from the one-shot run
};

// Gives a fresh client for a retry, or none when it has none left to give.
using ClientFactory = std::function<std::optional<RunClient>()>;

// How a failed turn may switch model or account.
struct FallbackPolicy {
    std::vector<std::string> chain; // model references, in order
    std::optional<std::filesystem::path> config_dir;
    std::optional<std::string> default_model;
    std::shared_ptr<agent::ProviderConnection> connection;
    ClientFactory factory;
    bool may_switch = false;
    // Absent when the limits switch is off and the chain is empty.
    struct LimitsSwitch {
        uint8_t mode = 2; // 0 off, 1 ask, 2 automatic (the settings' 3 counts as 2)
        uint8_t threshold = 90;
    };
    std::optional<LimitsSwitch> limits;
    bool chain_empty = true;
    bool limit_flags = false; // the agent's limit-switch flags
    bool sign_in_tried = false; // the sign-in step runs once per turn
};

// The default threshold of the limits switch, in percent.
inline constexpr uint8_t LIMITS_SWITCH_AT_DEFAULT = 90;

// The agent's account text from the run's target (none: the account stays as it is); a model
// selection the agent held before it had an account is kept across the change, and the agent's
// listener hears of the new account.
void agent_configure_endpoint(agent::AgentState& agent, const RunTarget* target);

// The run's client over its connection; `target` is given when its address may be overridden.
RunClient run_provider_client_open(const Invocation& invocation, const state::EnvSource& env,
                                   const RunTarget* target, uint8_t flag,
                                   std::shared_ptr<agent::ProviderConnection> connection);

// Whether a run may switch: a goal is set, or it is a subagent or task child that named no
// provider. A top-level run may also walk the fallback chain the person configured.
struct SwitchPermission {
    bool goal = false;
    bool task_without_provider = false;
    bool top_level = false;
};

// The policy of a run; none when the run may not switch and no limits switch applies (a
// top-level run without a goal, without a fallback chain and without a selected account label).
std::optional<FallbackPolicy> run_fallback_policy_build(agent::AgentState& agent, const state::EnvSource& env,
                                                        const state::Settings& settings, SwitchPermission permission,
                                                        bool account_label_selected, ClientFactory factory,
                                                        std::shared_ptr<agent::ProviderConnection> connection);

// The warning when the catalog names no speed tier of `service_tier` for the run's model on its
// account; none when the model has a tier of its own in the settings, no tier is set, or it maps.
std::optional<std::string> run_service_tier_check(const state::Settings& settings, const state::EnvSource& env,
                                                  std::string_view model_reference, std::string_view account_text);

struct RunSession;

// The account of the run's target, PROVIDER[/ALIAS], at set-up: the agent is bound to it only
// when its endpoint is configured, later. The agent's own text when the set-up holds no target.
std::string run_account_text(const RunSession& session);

} // namespace quarnel::session
