// accounts/catalog/native/vocabulary.h: the one key vocabulary of native catalogs: what a model
// row (or an object nested in it) declares about token limits, efforts and their default,
// thinking modes, budget ranges, the off value and verbosity, and the merge rule of each
// fact. Pure functions over one facts record, any thread.
//
// A key not listed here is ignored; two places that say different things about one fact make
// the reading fail with a fixed text, never a silent choice.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/capability/record.h"
#include "accounts/catalog/native/json_members.h"
#include "platform/error.h"

namespace quarnel::accounts {

using ai::capability::NativeFacts;

// Deepest nesting (below the row) at which a default effort is still read.
inline constexpr int NATIVE_DEFAULT_DEPTH_MAX = 5;

// Option words of one list and the word an element marked as the default.
struct NativeOptionList {
    CapabilityVocabulary words;
    std::optional<std::string> default_word;
};

// The synonym keys of the three token limits, each list tried in order.
struct LimitKeys {
    KeyList input;
    KeyList context;
    KeyList output;
};

// Everything a model row declares model-wide: limits, controls (also under `capabilities`),
// the default effort and verbosity. Notes go to `notes`.
Result<void> native_model_declarations_read(const JsonMemberList& members, NativeFacts& facts,
                                            std::vector<std::string>& notes);
// The token limits of one object under the given keys.
Result<void> native_limits_read(const JsonMemberList& members, const LimitKeys& keys, NativeFacts& facts);
// Efforts, thinking control and modes, budget ranges of one object.
Result<void> native_controls_read(const JsonMemberList& members, NativeFacts& facts);
// Efforts of one object; the object form ({word: {supported: true}}) only where allowed.
enum class EffortObjectForm : uint8_t { NotAllowed, Allowed };
Result<void> native_catalog_efforts(const JsonMemberList& members, NativeFacts& facts, EffortObjectForm form);
// The words of an option array and its default element.
Result<NativeOptionList> native_option_list_read(std::string_view raw_array);
Result<void> native_catalog_thinking_modes(const JsonMemberList& members, NativeFacts& facts);
Result<void> native_budget_range_read(const JsonMemberList& members, NativeFacts& facts);
// Applies the default effort of this level and the nested ones (depth 0 is the row).
Result<void> native_effort_default_apply(const JsonMemberList& members, NativeFacts& facts,
                                         std::vector<std::string>& notes, int depth);
// The same walk without touching facts: the one default word all levels agree on, or nothing.
Result<std::optional<std::string>> native_effort_default_find(const JsonMemberList& members, int depth);

// The merge rules, one per fact.
Result<void> token_limit_merge(ai::capability::TokenLimit& limit, uint64_t count);
Result<void> effort_options_merge(NativeFacts& facts, const ai::capability::Control<ai::capability::EffortOptions>& efforts);
Result<void> thinking_control_merge(NativeFacts& facts,
                                    const ai::capability::Control<std::vector<ai::capability::ThinkingMode>>& modes);
Result<void> off_value_merge(NativeFacts& facts, const ai::capability::OffValue& off);
// No word: nothing; an Unknown default takes it; another word: "conflicting native declarations".
Result<void> effort_default_merge(ai::capability::DefaultWord& target, const std::optional<std::string>& word);

// `supported` of a nested object: true when it is false; nothing (false) for true, null and
// absent; "invalid native catalog JSON" for anything else.
Result<bool> supported_is_false(const JsonMemberList& members);
// Each word of the list that turns effort off ("off", "none", "disabled") merged as the off value.
Result<void> off_words_merge(NativeFacts& facts, const CapabilityVocabulary& words);

// A known pending default goes into declared efforts by the default merge; otherwise nothing.
Result<void> pending_default_into_efforts(NativeFacts& facts, const ai::capability::DefaultWord& pending);

// True when the facts declare efforts (Fixed or Controllable).
bool efforts_declared(const NativeFacts& facts);

} // namespace quarnel::accounts
