// turn/run/limits_switching.h: how an interactive turn moves between accounts and the pairs of a
// composite: before an attempt when the agent loop stopped for the limits switch, and after a
// failed attempt (limit, silence, refused key or another failure the registry knows), in the way
// the switch mode asks: never, after asking the person, or by itself. Snoozed and silent accounts
// are left out for a while; the person is told each limit once. The decision steps are shared
// with the run without a person (switch_state.h). The session worker's thread.
#pragma once

#include "agent/agent_state.h"
#include "agent/connection_result.h"
#include "ai/effort.h"
#include "platform/error.h"
#include "turn/run/fallback_chain.h"
#include "turn/run/limits_switch.h"
#include "turn/run/worker_shared.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::turn {

inline constexpr std::string_view TEXT_MODEL_NOT_CHANGED = "the model was not changed to {}: {}";
inline constexpr std::string_view TEXT_KEY_SWITCH = "accounts: {} \u2014 the key was not accepted \u2192 {}";
inline constexpr std::string_view TEXT_SILENCE_SWITCH = "silence: {} sent nothing \u2192 {}";
inline constexpr std::string_view TEXT_ALL_SILENT =
    "every source of \u2756 {} went silent in this turn ({} asked once each): press Esc and send the message "
    "again, or fold the history with /compact";
inline constexpr std::string_view TEXT_QUESTION_LIMITS = "{}. Go on on {}? Its prompt cache starts cold.";
inline constexpr std::string_view TEXT_QUESTION_SWITCH = "Switch to {}";
inline constexpr std::string_view TEXT_QUESTION_SWITCH_NOTE = "the turn goes on there";
inline constexpr std::string_view TEXT_QUESTION_STAY = "Stay on {}";
inline constexpr std::string_view TEXT_QUESTION_STAY_NOTE = "not asked again until its window turns over";
inline constexpr std::string_view QUESTION_ID_LIMITS = "limits";

// Where to switch: an account address, a second account field, a model (MODEL or MODEL@ACCOUNT),
// and the composite the target stands for (resolved to a source by the connector).
struct SwitchTargetSpec {
    std::optional<std::string> account;
    std::optional<std::string> account_second;
    std::optional<std::string> model;
    std::optional<std::string> composite_label;
};

// The effort the person set for a model.
struct ModelEffortEntry {
    std::string model;
    std::string effort;
};

// The levels the model the agent now holds accepts on the connection it now has, rising; none
// when not known.
using EffortLevelsLookup =
    std::function<std::optional<ai::EffortList>(const agent::AgentState& agent, agent::ProviderConnection& connection)>;

// The level to use of those a model accepts for a wanted one: kept when accepted; High becomes
// Xhigh when only that is; else the highest accepted not above it; else the lowest accepted;
// Off when nothing is accepted.
ai::EffortLevel effort_for_accepted(ai::EffortLevel wanted, const std::optional<ai::EffortList>& accepted);

// "accounts: {} — the key was not accepted → {} · cache starts cold", in the UI language.
std::string account_key_refused_text(std::string_view refused, std::string_view taken);
// "every source of ❖ {} went silent in this turn ({} asked once each): …", in the UI language.
std::string composite_sources_silent_text(std::string_view composite, uint64_t asked);

// Moves the agent to the target; a failure is "the model was not changed to {}: {}".
Result<TargetLabels> agent_switch_to_target(agent::AgentState& agent, agent::ProviderConnection& connection,
                                            SwitchConnector& connector, const SwitchTargetSpec& target,
                                            std::span<const ModelEffortEntry> efforts,
                                            const EffortLevelsLookup& levels);

// What the switching of an interactive turn works with.
struct SwitchContext {
    agent::AgentState& agent;
    agent::ProviderConnection& connection;
    SwitchConnector& connector;
    WorkerShared& shared;
    AppChannel& app;
    const std::atomic<bool>& cancel;
    std::vector<ModelEffortEntry> efforts;
    EffortLevelsLookup levels;
    // Whether the account's catalog knows the model (then the front end refreshes its catalog).
    std::function<bool(std::string_view account, std::string_view model)> catalog_knows;
    // The agent may switch when its provider goes silent, and retries once in place.
    bool* switch_available = nullptr;
    bool* retry_in_place = nullptr;
};

struct BeforeAttempt {
    enum class Kind : uint8_t { Stay, Switched, AppGone, Notice };
    Kind kind = Kind::Stay;
    std::string notice;
};
// Before an attempt, after the agent loop stopped for the limits switch.
BeforeAttempt limits_switch_before_attempt(SwitchContext& context);

// Asks the person; true when they chose to switch.
bool limits_switch_question(AppChannel& app, std::string_view limit_text, std::string_view target_label,
                            std::string_view current_label);

// The status's notice when it differs from the stored one (which it replaces), else none.
std::optional<std::string> limit_notice_take_changed(WorkerShared& shared, LimitStatusRecord status);

// The first source of the selected composite to switch to, past the snoozed and silent accounts;
// the caller holds the worker lock.
std::optional<SwitchTarget> limits_switch_target(const WorkerShared& shared, std::string_view model,
                                                 std::string_view account, uint64_t now_s);

// "limits: ACCOUNT is spent (retry in 2h), no eligible account to switch to — next recorded
// reset/retry: ACCOUNT in 1h" as the registry's choice for the account and model sees it.
std::string limits_no_eligible_notice(const AccountsConfig& config, std::string_view model, std::string_view account,
                                      uint64_t now_s, std::span<const std::string> excluded);

// The switching step after a failed attempt; `rerun` runs the attempt again with an empty request.
ChainSteps::Switching limits_switching_after_failure(SwitchContext& context, const AttemptOutcome& outcome,
                                                     const std::function<AttemptOutcome()>& rerun);

} // namespace quarnel::turn
