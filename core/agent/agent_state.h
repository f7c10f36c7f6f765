// core/agent/agent_state.h: the session's agent record (model, history, account, limits, the
// records an exchange keeps about the connection's capabilities) lent to one run at a time; the
// thread holding the loan is the only one that touches it, except the shared stop flag.
#pragma once

#include "ai/content_block.h"
#include "ai/effort.h"
#include "ai/http/deadline.h"
#include "core/agent/capability_wiring.h"
#include "core/agent/turn_records.h"
#include "core/capability/resolver/controls.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::core {

// One observation an exchange made, with the identity it belongs to.
struct ObservationEntry {
    CapabilityScope scope;
    ai::capability::CapabilityObservation observation;
};

// What model resolution settled for one request.
struct RequestCapability {
    std::optional<ResolvedCapabilities> resolved;
    FinalControls controls;
    std::optional<std::string> service_tier; // OpenAI Responses
    bool priority = false;                    // Anthropic Messages
    std::optional<std::string> effort_word;
    std::optional<std::string> effort_alt_word;
    bool context_management = false;
};

// What the exchange keeps about the connection's capabilities across the requests of a session.
struct ExchangeObservations {
    std::optional<uint64_t> observed_output_limit;
    // The capability record the conversation started with (its scope is the exchange's identity).
    std::optional<ConnectionCapabilities> bound;
    // The capability identity the observations below belong to.
    std::optional<CapabilityScope> identity;
    std::optional<std::string> sent_effort_word; // kept with the identity
    std::optional<RequestCapability> request;
    std::optional<RequestCapability> second_resolution;
    std::optional<uint32_t> output_limit_override;
    std::vector<ObservationEntry> observations;
    bool effort_not_listed = false;
};

// The context window of the session's model, as resolution left it.
struct ContextGate {
    bool window_known = false;
    uint64_t window = 0;
    uint64_t threshold = 0; // packed: see model_context_window_resolve
    bool operator==(const ContextGate&) const = default;
};

struct ContextWindowResult {
    bool known = false;
    uint64_t window = 0;
    uint64_t threshold = 0;
    bool from_catalog = false;
    bool operator==(const ContextWindowResult&) const = default;
};

// Answers the context-window result for an account and model; installed by the run set-up.
using ModelLimitsHook = std::function<ContextWindowResult(std::string_view account, std::string_view model)>;

struct AgentState {
    TurnModel model;
    std::string account; // the session's account address; may be empty
    std::vector<ai::ChatMessage> history;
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
    std::string effort_word;
    ai::EffortLevel effort_slot_main = ai::EffortLevel::Off;
    ai::EffortLevel effort_slot_alt = ai::EffortLevel::Off;
    bool effort_slot_alt_selected = false;
    bool effort_pinned = false;

    // Model resolution.
    ExchangeObservations observations;
    ModelLimitsHook model_limits;
    bool model_limits_done = false;
    ContextGate context_gate;
    uint64_t services_context_window = 0;
    bool window_from_catalog = false;
    bool fast_limit_reached = false;
    bool catalog_cap_set_aside = false;
    bool send_tier = false;
};

} // namespace quarnel::core
