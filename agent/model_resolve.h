// agent/model_resolve.h: what each exchange settles before its request is assembled: the
// capability record it runs under, the effort and thinking controls mapped onto what the
// connection offers, the output and tier flags, and the model's context window; used on the
// thread that holds the agent state and the connection.
#pragma once

#include "agent/agent_state.h"
#include "agent/connection_result.h"
#include "ai/stream/wire_dialect.h"
#include "accounts/catalog/catalog.h"
#include "state/settings/settings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

inline constexpr std::string_view CODE_CONNECTION_CHANGED = "connection_changed";
inline constexpr std::string_view CODE_CAPABILITIES = "capabilities";
inline constexpr std::string_view TEXT_CONNECTION_CHANGED =
    "the connection changed before retry; send the request again on the new account";

struct ResolveFailure {
    std::string code;
    std::string text;
    bool operator==(const ResolveFailure&) const = default;
};

template <class T>
using ResolveResult = std::expected<T, ResolveFailure>;

// Binds the conversation to the connection's capability record for the agent's model, or
// refuses when the connection now answers another record than the bound one.
ResolveResult<void> agent_bind_capabilities(AgentState& agent, ProviderConnection& connection, ai::WireDialect dialect);

// What the request asks of the resolution.
struct RequestControlFlags {
    bool allow_extended_effort = false; // the effort sent is not among the model's listed levels
    bool lift_output_cap = false;       // the requested output goes past the catalog's cap
    std::optional<uint64_t> output;     // the requested output figure
    bool operator==(const RequestControlFlags&) const = default;
};

// The input of an exchange's resolution, taken from the agent.
struct ResolutionInput {
    uint32_t output_limit = 0;     // the configured limit, lowered to a learned cap
    bool anthropic = false;        // the exchange speaks AnthropicMessages
    std::optional<uint64_t> context_window; // none while the window is not known
    // The input the provider reported for the last exchange; none while it reported none.
    std::optional<uint64_t> input_tokens;
    std::optional<std::string> effort_word; // none without an effort text
    RequestControlFlags flags;
    // A "-fast" model asked for at "max" or "xhigh" effort in a dialect that sends the word, and
    // not marked as refusing it: the word goes out unchanged.
    bool fast_variant = false;
    // No output limit is configured and the provider stated the model's cap (the limit is learned),
    // in a dialect that states it in every request (not Gemini Interactions): the learned cap
    // governs, the record's and the catalog's are lifted.
    bool dynamic_limit = false;
    bool operator==(const ResolutionInput&) const = default;
};

// Fills the resolution's input for one exchange in the given dialect.
ResolutionInput resolution_input_fill(const AgentState& agent, ai::WireDialect dialect);

// Maps the requested effort word onto the bound record's native words and resolves the
// controls; none without a bound record, else the resolution or the store's refusal text.
Result<std::optional<accounts::ResolvedCapabilities>> agent_resolution_run(const ExchangeObservations& observations,
                                                                 const std::optional<std::string>& effort_word,
                                                                 const RequestControlFlags& flags);
// The same for an exchange's whole input: its effort word and flags, the last input size (for the
// shared-context rule), the fast-variant wish (an extended word sent unchanged) and the dynamic
// limit (the catalog's output cap lifted).
Result<std::optional<accounts::ResolvedCapabilities>> agent_resolution_run(const ExchangeObservations& observations,
                                                                 const ResolutionInput& input);

// The context gate and the services' window from the model's limits, once per model (a model or
// account change asks again).
void agent_context_gate_load(AgentState& agent);

// Everything above for one exchange, in order, leaving the results in the agent state.
ResolveResult<void> agent_resolve_model(AgentState& agent, ProviderConnection& connection, ai::WireDialect dialect);

// The context values an exchange's resolved record gives: the window the resolution was handed
// for the model (its context-window hint, when that applies), the record's own window, and the
// largest prompt accepted on its scope. None when the record knows no window at all, so that the
// window look-up of the model stands.
std::optional<ObservedContext> observed_context_of(const accounts::ResolvedCapabilities& resolved);

// Sets the context gate and the services' window from an exchange's context values: a learned
// window when there is one, else the record's window, known only when it is not 0, the record
// marks it as applying and no prompt taken so far was larger.
void context_gate_from_observed(AgentState& agent, const ObservedContext& seen);

// The explicit values a caller of model_context_window_resolve may give.
struct ContextExplicit {
    std::optional<uint64_t> window;    // 0 counts as not given
    std::optional<uint64_t> threshold; // an absolute token count
};

// One row of the built-in alias table for the account's provider and the model.
struct ModelAliasRow {
    std::string provider;
    std::string target;
    uint64_t window = 0;
};
using ModelAliasLookup = std::function<std::optional<ModelAliasRow>(std::string_view provider, std::string_view model)>;

// The settings that bear on the context window.
struct ContextSettings {
    std::vector<state::KeyedValue<uint64_t>> windows; // [windows]
    std::optional<uint8_t> percent;
    std::optional<uint64_t> token_cap;
};

inline constexpr uint64_t THRESHOLD_ABSOLUTE = uint64_t{1} << 63;

// The context window of a model and its folding threshold (packed: a percent in bits 0-7 with
// a token cap in bits 8-62, or with bit 63 an absolute token count).
ContextWindowResult model_context_window_resolve(const ContextExplicit& given, const ContextSettings& settings,
                                                 const std::vector<accounts::CatalogAccount>& catalog, std::string_view account,
                                                 std::string_view reference, uint64_t catalog_window,
                                                 const ModelAliasLookup& aliases = {});

} // namespace quarnel::agent
