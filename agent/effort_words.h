// agent/effort_words.h: the effort levels a model accepts and the control words a request carries
// for them: the effort ladder from what the connection declared, what was observed and the
// documented ladders; the mid-conversation effort change of OpenAI-style requests; and whether a
// failure refused the fast speed. Pure functions over their arguments, any thread.
#pragma once

#include "agent/effort_ladder.h"
#include "ai/effort.h"
#include "ai/stream/wire_dialect.h"
#include "agent/turn_records.h"
#include "state/settings/settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quarnel::agent {

// What is known of a model's effort levels; all zero when nothing is.
struct EffortFacts {
    uint8_t tag = 0;               // 1: a native set is declared
    ai::EffortSet declared = 0;
    ai::EffortSet observed = 0;    // EFFORT_SET_KNOWN marks it present
    ai::EffortSet mask = 0;        // levels that are taken out
    uint64_t mask_value = 0;       // the value attached to the mask
};

// The account address and model name of a reference that may carry "@ACCOUNT"; an antigravity
// model loses its effort suffix.
std::pair<std::string, std::string> effort_ref_normalize(std::string_view account, std::string_view model_ref);

struct ResolvedEffort {
    EffortSource source = EffortSource::Observed;
    ai::EffortLevel level = ai::EffortLevel::Off; // the highest masked level (Masked only)
    uint64_t mask_value = 0;                      // Masked only
    uint16_t set = 0;                             // an EffortSet; bit 8 is a documented row's flag
    bool operator==(const ResolvedEffort&) const = default;
};
ResolvedEffort resolve_effort_from_facts(std::string_view account, std::string_view model_ref,
                                         const EffortFacts& facts);

// The `configuration_update` word of an OpenAI Responses request: the pending effort change
// (a level, or none) for codex and openai gpt-6 models, unless the provider refused the item.
std::optional<std::string> effort_update_word(ai::WireDialect dialect, std::string_view provider,
                                              std::string_view model, bool refused,
                                              std::optional<ai::EffortLevel> pending);

// What decides the text verbosity word of a request.
struct VerbosityInputs {
    ai::WireDialect dialect = ai::WireDialect::AnthropicMessages;
    std::string_view provider; // the account's provider word
    std::string_view model;    // may carry "@ACCOUNT"
    bool refused = false;      // a provider refused `text.verbosity` in this session
    bool plain_prompt = false; // the request carries the configuration's own system prompt
    // Without a capability record: none. With one: whether it lets the request choose the
    // verbosity (declared controllable, and no refusal observed).
    std::optional<bool> record_allows;
    state::Verbosity session = state::Verbosity::Unset;
    const std::vector<state::KeyedValue<state::Verbosity>>* per_model = nullptr;
};

// The `text.verbosity` word of an OpenAI Responses request to codex or openai that carries the
// prompt built for the session: the person's per-model or session choice, where the model takes
// one; the model's own default for gpt-6 astra and sol models when nothing was chosen.
std::optional<std::string> verbosity_word_for_request(const VerbosityInputs& in);

// After a failed exchange that asked for the fast speed: 0 a transient failure, 1 the speed control
// was refused, 2 something else. A provider's error is read by its type or its HTTP status; any
// other failure by its message alone (none: 2).
uint8_t speed_refusal_class(const TurnError& failure);
uint8_t speed_refusal_class(std::optional<std::string_view> message);

} // namespace quarnel::agent
