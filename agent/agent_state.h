// agent/agent_state.h: the agent's model, account and effort state as a turn switch
// changes it, and the small model-reference helpers of the turn; the agent belongs to the thread
// that runs its turns, the helpers are pure.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/content_block.h"
#include "ai/effort.h"
#include "ai/http/deadline.h"
#include "agent/conversation_history.h"
#include "agent/exchange_observations.h"
#include "agent/turn_records.h"

// Named here, defined in headers most of the files that hold an agent never read.
namespace quarnel::ai {
class CallCancelRegistry; // ai/call_cancel_registry.h
}
namespace quarnel::accounts {
struct CatalogAccount; // accounts/catalog/catalog.h
}
namespace quarnel::state {
struct AgentStatus; // state/peers/pane_status.h
struct Settings;    // state/settings/settings.h
}

namespace quarnel::agent {

// The host of the session, told when the worker leaves one session and enters another: the id
// left (empty when there was none), then the working directory, the id entered and the mode word
// ("startup", "new" or "resume"). A host that cannot be told answers why.
struct SessionHostHook {
    std::function<Result<void>(std::string_view left_id)> left;
    std::function<Result<void>(std::string_view working_dir, std::string_view id, std::string_view mode)> entered;
};

struct AgentTurnScratch; // agent/agent_session.h
struct ActivityCell;     // agent/activity_cell.h
struct PermissionContext; // agent/permissions/context.h
class SideRequestProvider; // agent/session_provider.h
class SwarmHub;            // agent/swarm/swarm_hub.h
class PermitSession;       // agent/permissions/session.h
struct EffortLadder;       // agent/effort_ladder.h

// The compactor installed in place of the primary model for history compaction: its name and the
// provider that answers the compaction request (a recorded scenario under --replay).
struct CompactorHook {
    std::string name;
    std::shared_ptr<SideRequestProvider> runner;
};

// What the agent keeps per account for its requests; dropped when the account changes.
struct AgentRequestState {
    ai::EffortSet effort_set = 0;            // the ladder of the current model
    std::optional<ai::EffortLevel> effort;   // the level sent
    std::vector<std::string> cached_prefixes; // prompt-cache keys of this account
    std::string pending_request;             // a request body being prepared
    bool operator==(const AgentRequestState&) const = default;
};

// The per-model turn state; reset when the model changes.
struct AgentModelState {
    uint32_t turns_on_model = 0;
    std::optional<uint64_t> context_window;
    bool operator==(const AgentModelState&) const = default;
};

struct VariantMark {
    std::string name;
    uint32_t mark = 0;
    bool operator==(const VariantMark&) const = default;
};

// A per-model mark the request resolution keeps: 1 belongs to the speed tier, 2 to the effort.
struct ModelMark {
    std::string key; // "MODEL@ACCOUNT", or the model alone
    uint8_t kind = 0;
    bool operator==(const ModelMark&) const = default;
};
inline constexpr uint8_t MODEL_MARK_SPEED_TIER = 1;
inline constexpr uint8_t MODEL_MARK_EFFORT = 2;

// The hook record a settings change gives the agent: the settings' text and the callback told of
// it.
struct AgentHookRecord {
    std::string text;
    std::function<void()> callback;
};

// Made, moved and destroyed in agent/agent_state.cpp, where the permission state's type is whole.
struct AgentState {
    AgentState();
    AgentState(AgentState&&) noexcept;
    AgentState& operator=(AgentState&&) noexcept;
    ~AgentState();

    std::string model;
    uint8_t choice = 0;            // the choice byte of the last applied model choice
    std::string account_text;      // the turn's account text
    AgentRequestState request;
    AgentModelState model_state;
    // Two effort slots; `second_effort_slot` picks the one in use.
    std::array<std::optional<ai::EffortLevel>, 2> effort_slots;
    bool second_effort_slot = false;
    std::string effort_text;
    bool effort_from_settings = false;
    // The session's model list (MODEL@ACCOUNT) and the entry in use.
    std::vector<std::string> model_list;
    std::optional<std::string> model_spec;
    std::function<void(std::string_view model, std::string_view account)> on_model_change;
    // The text the session is known by, and the hook told every new one.
    std::string session_label;
    std::function<void(std::string_view label)> on_session_label;
    // Empties the session's subagent crew record when the conversation is replaced; set by the
    // task host (none: the session runs no subagents).
    std::function<void()> crew_clear;
    std::shared_ptr<SwarmHub> swarm_hub;
    // The session's status record, shared with the front end's reporter (none: nobody watches),
    // and the host told of a change of session (none: no host).
    std::shared_ptr<state::AgentStatus> shared_status;
    std::shared_ptr<SessionHostHook> session_host;
    // The activity a front end watches; none without such a front end.
    std::shared_ptr<ActivityCell> activity;
    // The calls in flight and those the person cancelled; installed by a front end that can
    // cancel single calls (none: no call is cancelled but by the interrupt flag).
    std::shared_ptr<ai::CallCancelRegistry> call_cancel;

    // What a run of the agent loop reads and writes besides. The model's name is `model`; the
    // rest of its record (limits, effort, steps) is `model_record`.
    TurnModel model_record;
    // Changed only through its own accesses, which record what they touch (the cache-break check
    // of the next request reads that record).
    ConversationHistory history;
    ai::http::SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ExtensionHooks> hooks;
    std::string thread_id;

    // Output limit and service tier.
    std::vector<LearnedLimit> learned_limits;
    std::string requested_service_tier;
    bool tier_chosen_by_person = false;
    std::string effective_service_tier;
    uint32_t catalog_output_cap = 0;
    bool catalog_values_resolved = false;
    std::optional<std::filesystem::path> catalog_dir; // where models.toml lives
    bool effort_pinned = false;

    // Model resolution.
    ExchangeObservations observations;
    ModelLimitsHook model_limits;
    bool model_limits_done = false;
    ContextGate context_gate;
    // The fold point the session's own limits named: a turn whose request names none folds at it.
    uint64_t session_fold_threshold = 0;
    uint64_t services_context_window = 0;
    bool window_from_catalog = false;
    bool fast_limit_reached = false;
    // Per "model@account" (the model alone without an account): a zero mark keeps the extended
    // effort of a "-fast" model from being sent unchanged.
    std::vector<VariantMark> variant_marks;
    bool catalog_cap_set_aside = false;
    bool send_tier = false;

    // History compaction: the request waiting to be served (its value selects how much of the
    // newest history stays word for word) and the installed compactor, none for the primary model.
    std::optional<uint64_t> pending_compaction;
    std::optional<CompactorHook> compactor;

    // Request assembly and the loop's own per-session state; made on first use.
    std::shared_ptr<AgentTurnScratch> turn_scratch;

    // The session's permission state: the tool-batch pass takes it out for a batch and puts it
    // back. The context shared with delegated back ends is built from it once and kept.
    std::unique_ptr<PermitSession> permit;
    std::shared_ptr<const PermissionContext> permission_context;

    // What a model switch marks or forgets besides: the two prompt-changed marks (system prompt,
    // tool list), the reasons the next exchange's cache report takes and the effort override. The
    // adaptations to the model's refusals are the exchange's switches (`verbosity_off`, and
    // `config_update_off`: effort kept fixed).
    std::array<bool, 2> prompt_changed{};
    std::vector<std::string> pending_cache_reasons;
    std::optional<ai::EffortLevel> effort_override;
    // The account talks to an endpoint the person configured (a base address of their own).
    bool custom_endpoint = false;
    // A person types at the terminal UI: hints may name its commands and keys; a one-shot or
    // JSON-RPC run's hints name what its person can do instead.
    bool at_terminal = true;

    // Texts that go into the conversation at the next step, and the front end's text hook (a
    // replacement text or a failure text).
    std::vector<std::string> pending_inserts;
    std::function<std::expected<std::string, std::string>(std::string_view)> text_hook;

    // The standing goal's text the history shows (empty: none), and goal mode: the flag, the two
    // start marks (history lengths) and the goal's notes.
    std::string goal_text;
    bool goal_mode = false;
    std::array<std::optional<size_t>, 2> goal_start_marks;
    std::vector<std::string> goal_notes;
    // The turn's goal names a check command.
    bool goal_has_check = false;
    // The person stopped the last exchange (the cancel flag may have been cleared since).
    bool exchange_stopped = false;
    // The last exchange was cut short for the person's words sent now (its stream stopped being
    // read where it was): what arrived stands as the answer of a step that goes on with them.
    bool exchange_cut = false;
    // A request the agent loop left for the front end (its code), which the goal engine takes
    // before weighing the turn, and the count of such requests taken.
    std::optional<int32_t> pending_trouble;
    uint32_t pending_trouble_count = 0;
    // Raised by every turn the session runs for a person's prompt (a standing goal's own turns are
    // not counted): a goal that sees it unchanged knows no other turn ran in between.
    uint32_t turn_counter = 0;

    // The per-model marks of the request resolution and the hook record of the last settings
    // change.
    std::vector<ModelMark> model_marks;
    std::unique_ptr<AgentHookRecord> hook_record;
};

inline constexpr std::string_view CACHE_REASON_MODEL_CHANGED = "model changed";

// Switches the model: a different name drops the per-model state and, when there was a model,
// marks the prompt changed with the cache reason "model changed"; in every case what was observed
// of the model and the adaptations to its refusals are forgotten. Answers the name's length.
size_t agent_set_model(AgentState& agent, std::string_view model);
// Takes the prompt-changed marks and the pending cache reasons for the exchange's cache report;
// true when there was any (the cache is then reported as switched).
bool agent_prompt_change_take(AgentState& agent);
// A turn leaves goal mode: the flag and the second start mark cleared, the goal's notes dropped.
void agent_goal_mode_leave(AgentState& agent);
// Applies MODEL@ACCOUNT when it names an entry of the session's model list.
void agent_use_model_spec(AgentState& agent, const state::Settings& settings, std::string_view reference);

// The levels an account's model supports and the level chosen among them: the settings' set
// when given (as a declared set), else the documented ladders and the built-in defaults.
EffortLadder resolve_model_effort_ladder(std::string_view account, std::string_view model,
                                         std::optional<ai::EffortSet> settings_set);

// The three per-model text columns of the account's section (exact name, else its provider part).
// models.toml keeps no text column yet, so its reader has none to give: "not available yet".
Result<std::array<std::optional<std::string>, 3>> catalog_model_columns(
    const std::vector<accounts::CatalogAccount>& sections, std::string_view account, std::string_view model);

} // namespace quarnel::agent
