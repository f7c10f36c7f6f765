// agent/exchange_observations.h: what an exchange keeps about the connection's capabilities
// across the requests of a session, and the model's context window as resolution leaves it;
// plain values held in the agent state, used by the thread holding it.
#pragma once

#include "ai/content_block.h"
#include "ai/effort.h"
#include "ai/http/deadline.h"
#include "agent/capability_wiring.h"
#include "agent/turn_records.h"
#include "accounts/capability/resolver/controls.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

// One observation an exchange made, with the identity it belongs to.
struct ObservationEntry {
    CapabilityScope scope;
    ai::capability::CapabilityObservation observation;
};

// What model resolution settled for one request.
struct RequestCapability {
    std::optional<accounts::ResolvedCapabilities> resolved;
    accounts::FinalControls controls;
    std::optional<std::string> service_tier; // OpenAI Responses
    bool priority = false;                    // Anthropic Messages
    std::optional<std::string> effort_word;
    std::optional<std::string> effort_alt_word;
    bool context_management = false;
};

// The context values an exchange's capability record gave: a window learned for the model, the
// record's own window and whether it marks it as a known limit, the largest prompt the
// connection took on this record so far, and the record's folding threshold (none: the gate
// keeps the one its window look-up gave).
struct ObservedContext {
    std::optional<uint64_t> learned_window;
    uint64_t capability_window = 0;
    bool applies = false;
    uint64_t largest_prompt = 0;
    std::optional<uint64_t> threshold;
    bool operator==(const ObservedContext&) const = default;
};

// The controls the last request carried and the ones a provider's refusal turned off for the
// rest of the session.
struct ExchangeSwitches {
    bool tier_sent = false;
    bool context_management_sent = false;
    bool verbosity_sent = false;
    bool verbosity_off = false;
    bool config_update_sent = false;
    bool config_update_off = false;
    // The effort level a Responses request announces as a configuration update; 6: none.
    uint8_t config_update_choice = 6;
    bool antigravity_recheck_done = false;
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
    ExchangeSwitches switches;
    // What this exchange's resolution observed of the context window; none when its record
    // says nothing of it. Cleared at the start of every exchange.
    std::optional<ObservedContext> context;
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



} // namespace quarnel::agent
