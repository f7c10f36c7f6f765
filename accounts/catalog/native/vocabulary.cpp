// The key vocabulary of native catalog rows and the merge rule of each fact.
#include "accounts/catalog/native/vocabulary.h"

#include "ai/capability/rules.h"
#include "accounts/capability/declaration_merge.h"
#include "accounts/catalog/native/result.h"
#include "text/packed_texts.h"

namespace quarnel::accounts {

using ai::capability::Control;
using ai::capability::ControlRange;
using ai::capability::ControlState;
using ai::capability::EffortOptions;
using ai::capability::OffValue;
using ai::capability::ThinkingMode;
using ai::capability::TokenLimit;

namespace {

// Turns the members of a catalog row into one shared NativeFacts. Readers try several spellings of
// a key and hand what they find to merge functions: for limits, thinking modes, budget, off value
// and defaults, the first statement is stored, an equal one passes and a different one fails.
// Verbosity is simply overwritten. A full row is read in a fixed order: limits, controls of the
// row, controls of its `capabilities` object, then defaults, because a default word can only be
// attached once effort options are declared.
constexpr std::string_view INPUT_LIMIT_KEYS[] = {"max_input_tokens", "maxInputTokens", "inputTokenLimit",
                                                 "input_token_limit", "input_limit", "inputLimit",
                                                 "max_prompt_tokens"};
constexpr std::string_view CONTEXT_WINDOW_KEYS[] = {"context_length", "context_window", "contextWindow",
                                                    "context_limit", "contextLimit", "contextTokenLimit",
                                                    "max_context_tokens", "max_context_length"};
constexpr std::string_view OUTPUT_LIMIT_KEYS[] = {"max_output_tokens", "maxOutputTokens", "outputTokenLimit",
                                                  "output_token_limit", "output_limit", "outputLimit",
                                                  "max_completion_tokens", "max_tokens", "max_output_length"};
constexpr LimitKeys ROW_LIMIT_KEYS = {INPUT_LIMIT_KEYS, CONTEXT_WINDOW_KEYS, OUTPUT_LIMIT_KEYS};
constexpr std::string_view EFFORT_SUPPORT_KEYS[] = {"supports_reasoning_effort", "supportsReasoningEffort",
                                                    "supportsEffort"};
constexpr auto EFFORT_LIST_KEYS = text::pack_texts([] {
    return std::to_array<std::string_view>({"supported_reasoning_levels", "reasoning_efforts", "supported_efforts",
                                            "supported_levels", "reasoning_effort", "supportedReasoningLevels",
                                            "supportedReasoningEfforts", "reasoningEfforts", "reasoningEffortLevels",
                                            "supportedEffortLevels", "thinkingLevels", "supportedThinkingLevels"});
});
constexpr std::string_view EFFORT_DEFAULT_KEYS[] = {
    "default_reasoning_level", "default_reasoning_effort", "default_level", "default_effort",
    "defaultReasoningEffort", "defaultReasoningLevel", "defaultEffortLevel", "defaultEffort",
    "defaultThinkingLevel"};
constexpr std::string_view OPTION_WORD_KEYS[] = {"effort", "value", "name"};
constexpr std::string_view OPTION_DEFAULT_KEYS[] = {"default", "isDefault"};
constexpr std::string_view SETTABLE_KEYS[] = {"settable", "writable"};
constexpr std::string_view SUPPORTED_KEYS[] = {"supported"};
constexpr auto THINKING_MODE_KEYS = text::pack_texts([] {
    return std::to_array<std::string_view>(
        {"modes", "types", "supported_modes", "supportedThinkingModes", "thinkingModes"});
});
constexpr std::string_view THINKING_SUPPORT_KEYS[] = {"supports_thinking", "supportsThinking"};
constexpr std::string_view BUDGET_MIN_KEYS[] = {"min_budget_tokens", "minThinkingBudget", "min_thinking_tokens"};
constexpr std::string_view BUDGET_MAX_KEYS[] = {"max_budget_tokens", "maxThinkingBudget", "max_thinking_tokens"};
constexpr auto BUDGET_OBJECT_KEYS = text::pack_texts([] {
    return std::to_array<std::string_view>(
        {"budget_tokens", "thinking_budget", "thinkingBudget", "thinkingBudgetRange"});
});
constexpr std::string_view RANGE_MIN_KEYS[] = {"min", "minimum", "min_tokens"};
// `max_tokens` is also an output limit key; it means the upper bound only inside a budget object,
// where these lists are used.
constexpr std::string_view RANGE_MAX_KEYS[] = {"max", "maximum", "max_tokens"};
constexpr std::string_view VERBOSITY_SUPPORT_KEYS[] = {"support_verbosity", "supports_verbosity"};
constexpr std::string_view VERBOSITY_DEFAULT_KEYS[] = {"default_verbosity"};
// Nested objects whose defaults count, in the order they are read.
constexpr auto DEFAULT_NESTED_KEYS = text::pack_texts([] {
    return std::to_array<std::string_view>({"capabilities", "reasoning", "thinking", "effort"});
});

bool is_off_word(std::string_view word) { return word == "off" || word == "none" || word == "disabled"; }

// `supported` of an object form member: only true contributes.
Result<bool> supported_is_true(const JsonMemberList& members)
{
    return QUARNEL_TRY(native_flag_read(members, SUPPORTED_KEYS)) == std::optional<bool>(true);
}

// Only an explicit false makes a control Fixed; a missing flag counts as settable.
Result<ControlState> settable_state(const JsonMemberList& members)
{
    std::optional<bool> settable = QUARNEL_TRY(native_flag_read(members, SETTABLE_KEYS));
    return settable == std::optional<bool>(false) ? ControlState::Fixed : ControlState::Controllable;
}

// The keys of members whose values are objects with `supported` true.
Result<CapabilityVocabulary> object_form_words(const JsonMemberList& members)
{
    CapabilityVocabulary words;
    for (const JsonMember& member : members) {
        if (!raw_is_object(member.value))
            continue;
        JsonMemberList inner = QUARNEL_TRY(json_object_members(member.value));
        if (QUARNEL_TRY(supported_is_true(inner)))
            QUARNEL_TRY(capability_vocabulary_add(words, member.key));
    }
    return words;
}

// Goes through the merge like any other statement, so it fails when modes are already known and
// passes when thinking was already unsupported.
Result<void> unsupported_thinking(NativeFacts& facts)
{
    Control<std::vector<ThinkingMode>> unsupported;
    unsupported.state = ControlState::Unsupported;
    return thinking_control_merge(facts, unsupported);
}

// One budget range declared with both bounds.
Result<void> budget_range_merge(ControlRange& budget, ControlState state, uint64_t minimum, uint64_t maximum)
{
    // Equal bounds are a valid range of one value.
    if (maximum < minimum)
        return native_fail("inverted budget range");
    ControlRange range;
    range.state = state;
    range.payload = {minimum, maximum};
    if (budget.state == ControlState::Unknown) {
        budget = range;
        return {};
    }
    // After 1024 to 32000 is stored, the same range passes and 1024 to 64000 fails.
    if (budget == range)
        return {};
    return native_fail(NATIVE_CONFLICTING_CONTROLS);
}

// A declared range cannot be withdrawn. In the other states the control is rebuilt from scratch,
// so no bounds stay behind next to Unsupported.
Result<void> budget_unsupported(ControlRange& budget)
{
    if (budget.state == ControlState::Fixed || budget.state == ControlState::Controllable)
        return native_fail(NATIVE_CONFLICTING_CONTROLS);
    budget = ControlRange{};
    budget.state = ControlState::Unsupported;
    return {};
}

Result<void> verbosity_read(const JsonMemberList& members, NativeFacts& facts)
{
    std::optional<bool> support = QUARNEL_TRY(native_flag_read(members, VERBOSITY_SUPPORT_KEYS));
    // Without a support flag a default verbosity is not even looked at, and what was read earlier
    // stays.
    if (!support)
        return {};
    Control<DefaultWord> verbosity;
    if (*support) {
        verbosity.state = ControlState::Controllable;
        std::optional<std::string> text = QUARNEL_TRY(native_string_read(members, VERBOSITY_DEFAULT_KEYS));
        if (text) {
            // A text that is not accepted as a capability word leaves the default unset instead of
            // failing the row.
            if (auto word = capability_word_or_none(*text)) {
                verbosity.payload.state = DefaultWord::State::Known;
                verbosity.payload.value = std::move(*word);
            }
        }
    } else {
        verbosity.state = ControlState::Unsupported;
    }
    // The last declaration read wins.
    facts.verbosity = std::move(verbosity);
    return {};
}

} // namespace

// A missing flag gives false here, so callers do not take silence for a refusal.
Result<bool> supported_is_false(const JsonMemberList& members)
{
    return QUARNEL_TRY(native_flag_read(members, SUPPORTED_KEYS)) == std::optional<bool>(false);
}

// Records how effort is switched off; the word also stays in the option list. A list with both
// "off" and "none" fails, because the second word disagrees with the first one merged.
Result<void> off_words_merge(NativeFacts& facts, const CapabilityVocabulary& words)
{
    for (const std::string& word : words) {
        if (!is_off_word(word))
            continue;
        OffValue off;
        off.state = OffValue::State::Word;
        off.word = word;
        QUARNEL_TRY(off_value_merge(facts, off));
    }
    return {};
}

// The three limits are independent, and an absent one leaves its fact untouched. The key set is a
// parameter because objects other than the row may spell their limits differently.
Result<void> native_limits_read(const JsonMemberList& members, const LimitKeys& keys, NativeFacts& facts)
{
    if (auto count = QUARNEL_TRY(native_token_count_read(members, keys.input)))
        QUARNEL_TRY(token_limit_merge(facts.input_limit, *count));
    if (auto count = QUARNEL_TRY(native_token_count_read(members, keys.context)))
        QUARNEL_TRY(token_limit_merge(facts.context_window, *count));
    if (auto count = QUARNEL_TRY(native_token_count_read(members, keys.output)))
        QUARNEL_TRY(token_limit_merge(facts.output_limit, *count));
    return {};
}

// Unknown and Unsupported both count as not declared: in neither case is there an option list that
// a default could belong to.
bool efforts_declared(const NativeFacts& facts)
{
    return facts.efforts.state == ControlState::Fixed || facts.efforts.state == ControlState::Controllable;
}

Result<void> token_limit_merge(TokenLimit& limit, uint64_t count)
{
    // Zero is refused before the state is looked at, so it fails even for a limit that is already
    // known.
    if (count == 0)
        return native_fail("zero native token limit");
    if (limit.state == TokenLimit::State::Unknown) {
        limit.state = TokenLimit::State::Known;
        limit.value = count;
        return {};
    }
    // With 8192 stored, another 8192 passes and 4096 fails. A limit in any state other than
    // Unknown or Known also ends in the conflict.
    if (limit.state == TokenLimit::State::Known && limit.value == count)
        return {};
    return native_fail(NATIVE_CONFLICTING_DECLARATIONS);
}

// Compared as catalog declarations are: the same state and names, defaults that agree.
Result<void> effort_options_merge(NativeFacts& facts, const Control<EffortOptions>& efforts)
{
    return capability_declaration_conflict_check(facts.efforts, efforts);
}

Result<void> thinking_control_merge(NativeFacts& facts, const Control<std::vector<ThinkingMode>>& modes)
{
    // An Unknown argument states nothing, so it must not be held against modes that are already
    // known.
    if (modes.state == ControlState::Unknown)
        return {};
    if (facts.thinking_modes.state == ControlState::Unknown) {
        facts.thinking_modes = modes;
        return {};
    }
    if (facts.thinking_modes == modes)
        return {};
    return native_fail(NATIVE_CONFLICTING_CONTROLS);
}

Result<void> off_value_merge(NativeFacts& facts, const OffValue& off)
{
    if (facts.off_value.state == OffValue::State::Unknown) {
        facts.off_value = off;
        return {};
    }
    // The word counts only in the Word state. Different states conflict: an effort list with
    // "none" stores a Word, and a later thinking mode "disabled" brings DisabledMode and fails.
    if (facts.off_value.state == off.state &&
        (off.state != OffValue::State::Word || facts.off_value.word == off.word))
        return {};
    return native_fail(NATIVE_CONFLICTING_DECLARATIONS);
}

// Nothing given means no statement. A default is stored once, and later ones must be the same
// word.
Result<void> effort_default_merge(DefaultWord& target, const std::optional<std::string>& word)
{
    if (!word)
        return {};
    if (target.state == DefaultWord::State::Unknown) {
        target.state = DefaultWord::State::Known;
        target.value = *word;
        return {};
    }
    if (target.state == DefaultWord::State::Known && target.value == *word)
        return {};
    return native_fail(NATIVE_CONFLICTING_DECLARATIONS);
}

// Call it after the effort options have been read. A pending word without declared options is
// dropped in silence, whereas native_effort_default_apply leaves a note for that case.
Result<void> pending_default_into_efforts(NativeFacts& facts, const DefaultWord& pending)
{
    if (pending.state != DefaultWord::State::Known || !efforts_declared(facts))
        return {};
    return effort_default_merge(facts.efforts.payload.default_effort, pending.value);
}

Result<void> native_model_declarations_read(const JsonMemberList& members, NativeFacts& facts,
                                            std::vector<std::string>& notes)
{
    QUARNEL_TRY(native_limits_read(members, ROW_LIMIT_KEYS, facts));
    QUARNEL_TRY(native_controls_read(members, facts));
    // The nested object is read into the same facts, so efforts given both here and on the row
    // have to agree. A `capabilities` value of another type is ignored.
    if (auto capabilities = json_member_present(members, "capabilities"); capabilities && raw_is_object(*capabilities)) {
        JsonMemberList inner = QUARNEL_TRY(json_object_members(*capabilities));
        QUARNEL_TRY(native_controls_read(inner, facts));
    }
    // Must follow both control reads, or a default would find no options and end as a note. It
    // gets the row's own members because it descends into `capabilities` itself.
    QUARNEL_TRY(native_effort_default_apply(members, facts, notes, 0));
    // Verbosity is taken from the row's own members only, not from `capabilities`.
    return verbosity_read(members, facts);
}

Result<void> native_controls_read(const JsonMemberList& members, NativeFacts& facts)
{
    // The object form is kept off here because it takes any member with `supported` true as an
    // effort word: {"vision": {"supported": true}} would add "vision" to the options.
    QUARNEL_TRY(native_catalog_efforts(members, facts, EffortObjectForm::NotAllowed));
    for (std::string_view key : {std::string_view("reasoning"), std::string_view("thinking")}) {
        auto value = json_member_value(members, key);
        if (!value)
            continue;
        // Only the literal false speaks about thinking; true, numbers and strings add nothing.
        if (*value == "false") {
            QUARNEL_TRY(unsupported_thinking(facts));
        } else if (raw_is_object(*value)) {
            JsonMemberList inner = QUARNEL_TRY(json_object_members(*value));
            QUARNEL_TRY(native_catalog_efforts(inner, facts, EffortObjectForm::NotAllowed));
            QUARNEL_TRY(native_catalog_thinking_modes(inner, facts));
            // Tested after the modes were merged, so an object such as {"supported": false,
            // "modes": ["enabled"]} fails as a conflict instead of losing its modes.
            if (QUARNEL_TRY(supported_is_false(inner)))
                QUARNEL_TRY(unsupported_thinking(facts));
            QUARNEL_TRY(native_budget_range_read(inner, facts));
        }
    }
    if (auto effort = json_member_value(members, "effort"); effort && raw_is_object(*effort)) {
        JsonMemberList inner = QUARNEL_TRY(json_object_members(*effort));
        QUARNEL_TRY(native_catalog_efforts(inner, facts, EffortObjectForm::Allowed));
    }
    QUARNEL_TRY(native_catalog_thinking_modes(members, facts));
    return native_budget_range_read(members, facts);
}

// Collects the option words, the default and the support flag first, and only then decides between
// Unsupported, a set of options, or no statement. That way contradictions within one object are
// found before the efforts are merged.
Result<void> native_catalog_efforts(const JsonMemberList& members, NativeFacts& facts, EffortObjectForm form)
{
    bool unsupported = false;
    // In an object about effort the plain `supported` flag is enough; elsewhere it could refer to
    // something else, so only the effort-specific keys are read. A true flag without a list
    // declares nothing.
    if (form == EffortObjectForm::Allowed) {
        unsupported = QUARNEL_TRY(supported_is_false(members));
    } else {
        std::optional<bool> support = QUARNEL_TRY(native_flag_read(members, EFFORT_SUPPORT_KEYS));
        unsupported = support == std::optional<bool>(false);
    }

    CapabilityVocabulary words;
    std::optional<std::string> list_default;
    for (std::string_view key : EFFORT_LIST_KEYS) {
        auto value = json_member_value(members, key);
        // Values that are not arrays are skipped, so "reasoning_effort": "high" does not count as
        // a list.
        if (!value || !raw_is_array(*value))
            continue;
        NativeOptionList list = QUARNEL_TRY(native_option_list_read(*value));
        // An empty list makes no statement and cannot conflict with a filled one under another
        // key.
        if (list.words.empty())
            continue;
        if (words.empty())
            words = list.words;
        else if (words != list.words)
            return native_fail("conflicting native effort options");
        if (list.default_word) {
            if (list_default && *list_default != *list.default_word)
                return native_fail(NATIVE_CONFLICTING_DECLARATIONS);
            list_default = list.default_word;
        }
    }
    // A fallback: the object form is tried only when no key gave a filled list.
    if (form == EffortObjectForm::Allowed && words.empty())
        words = QUARNEL_TRY(object_form_words(members));

    std::optional<std::string> default_word = list_default;
    if (auto named = QUARNEL_TRY(native_word_agreed(members, EFFORT_DEFAULT_KEYS))) {
        // The default marked inside a list must match the one named beside it.
        // {"supported_efforts": [{"effort": "low", "default": true}], "default_effort": "high"}
        // fails here.
        if (list_default && *list_default != *named)
            return native_fail(NATIVE_CONFLICTING_DECLARATIONS);
        default_word = std::move(named);
    }

    // A default without option words is not used in either branch; in a full row read, the later
    // default pass meets a named one again and notes it.
    if (unsupported) {
        if (!words.empty())
            return native_fail("conflicting native effort support");
        Control<EffortOptions> none;
        none.state = ControlState::Unsupported;
        QUARNEL_TRY(effort_options_merge(facts, none));
    } else if (!words.empty()) {
        // Has to come before the names are moved out of `words` below, after which there would be
        // no off words to find.
        QUARNEL_TRY(off_words_merge(facts, words));
        Control<EffortOptions> efforts;
        efforts.state = QUARNEL_TRY(settable_state(members));
        efforts.payload.names = std::move(words);
        if (default_word) {
            efforts.payload.default_effort.state = DefaultWord::State::Known;
            efforts.payload.default_effort.value = std::move(*default_word);
        }
        QUARNEL_TRY(effort_options_merge(facts, efforts));
    }

    auto mandatory = json_member_present(members, "mandatory");
    // Mandatory reasoning is stored as an off value of Unsupported, so a list that offers "none"
    // next to it conflicts. The raw text must be exactly true or false; a quoted "true" fails.
    if (mandatory && *mandatory == "true") {
        OffValue off;
        off.state = OffValue::State::Unsupported;
        QUARNEL_TRY(off_value_merge(facts, off));
    } else if (mandatory && *mandatory != "false") {
        return native_fail(NATIVE_INVALID_JSON);
    }
    return {};
}

// Accepts words and objects mixed in one array: ["low", {"effort": "high", "default": true},
// {"name": "max", "supported": false}] gives low and high, with high as the default. Any other
// item, such as a number, fails the list.
Result<NativeOptionList> native_option_list_read(std::string_view raw_array)
{
    std::vector<std::string_view> items = QUARNEL_TRY(json_array_items(raw_array));
    NativeOptionList list;
    for (std::string_view item : items) {
        if (!item.empty() && item.front() == '"') {
            std::string word = QUARNEL_TRY(json_string_decode(item));
            QUARNEL_TRY(capability_vocabulary_add(list.words, word));
            continue;
        }
        if (!raw_is_object(item))
            return native_fail("invalid native effort option");
        JsonMemberList element = QUARNEL_TRY(json_object_members(item));
        // Tested first, so an unsupported option adds neither its word nor its default mark.
        if (QUARNEL_TRY(supported_is_false(element)))
            continue;
        std::optional<bool> is_default = QUARNEL_TRY(native_flag_read(element, OPTION_DEFAULT_KEYS));
        std::optional<std::string> word = QUARNEL_TRY(native_word_read(element, OPTION_WORD_KEYS));
        if (!word)
            continue;
        QUARNEL_TRY(capability_vocabulary_add(list.words, *word));
        if (is_default == std::optional<bool>(true)) {
            // A second default mark fails even when it carries the same word.
            if (list.default_word)
                return native_fail(NATIVE_CONFLICTING_DECLARATIONS);
            list.default_word = std::move(word);
        }
    }
    return list;
}

Result<void> native_catalog_thinking_modes(const JsonMemberList& members, NativeFacts& facts)
{
    std::optional<std::string_view> source;
    // The first key present decides and later spellings are not read, unlike the effort lists,
    // which are all compared. A wrong type under that key fails instead of moving on to the next.
    for (std::string_view key : THINKING_MODE_KEYS) {
        source = json_member_present(members, key);
        if (source)
            break;
    }
    CapabilityVocabulary words;
    if (source) {
        if (raw_is_array(*source))
            words = QUARNEL_TRY(native_option_list_read(*source)).words;
        else if (raw_is_object(*source))
            words = QUARNEL_TRY(object_form_words(QUARNEL_TRY(json_object_members(*source))));
        else
            return native_fail("invalid native thinking modes");
    }
    if (!words.empty()) {
        Control<std::vector<ThinkingMode>> modes;
        for (const std::string& word : words) {
            ThinkingMode mode;
            if (word == "enabled") {
                mode.kind = ThinkingMode::Kind::Enabled;
            } else if (word == "adaptive") {
                mode.kind = ThinkingMode::Kind::Adaptive;
            } else if (word == "disabled") {
                // This mode does double duty: it stays in the list and also records that thinking
                // is switched off through a mode, not through an effort word.
                mode.kind = ThinkingMode::Kind::Disabled;
                OffValue off;
                off.state = OffValue::State::DisabledMode;
                QUARNEL_TRY(off_value_merge(facts, off));
            } else {
                // Unknown words are kept with their text, so a catalog may name modes beyond the
                // three handled above.
                mode.kind = ThinkingMode::Kind::Native;
                mode.word = word;
            }
            modes.payload.push_back(std::move(mode));
        }
        modes.state = QUARNEL_TRY(settable_state(members));
        QUARNEL_TRY(thinking_control_merge(facts, modes));
    }
    std::optional<bool> support = QUARNEL_TRY(native_flag_read(members, THINKING_SUPPORT_KEYS));
    // Comes after the list was merged, so a false flag next to listed modes is a conflict. A true
    // flag alone adds nothing.
    if (support == std::optional<bool>(false))
        QUARNEL_TRY(unsupported_thinking(facts));
    return {};
}

// Reads two forms into the same control: a pair of flat bounds on the members themselves, and an
// object under one of the budget keys. If both are there they must agree.
Result<void> native_budget_range_read(const JsonMemberList& members, NativeFacts& facts)
{
    std::optional<uint64_t> minimum = QUARNEL_TRY(native_token_count_read(members, BUDGET_MIN_KEYS));
    std::optional<uint64_t> maximum = QUARNEL_TRY(native_token_count_read(members, BUDGET_MAX_KEYS));
    // A single bound is ignored, not an error: {"min_budget_tokens": 1024} leaves the budget as it
    // was.
    if (minimum && maximum) {
        if (*maximum < *minimum)
            return native_fail("inverted budget range");
        // Flat bounds are merged as Controllable, so they are refused once the budget is Fixed or
        // Unsupported.
        if (facts.budget_control.state != ControlState::Unknown &&
            facts.budget_control.state != ControlState::Controllable)
            return native_fail(NATIVE_CONFLICTING_CONTROLS);
        QUARNEL_TRY(budget_range_merge(facts.budget_control, ControlState::Controllable, *minimum, *maximum));
    }
    // Every key is tried. False, or an object with `supported` false, declares the budget
    // unsupported; numbers and other types are passed over.
    for (std::string_view key : BUDGET_OBJECT_KEYS) {
        auto value = json_member_value(members, key);
        if (!value)
            continue;
        if (*value == "false") {
            QUARNEL_TRY(budget_unsupported(facts.budget_control));
            continue;
        }
        if (!raw_is_object(*value))
            continue;
        JsonMemberList inner = QUARNEL_TRY(json_object_members(*value));
        if (QUARNEL_TRY(supported_is_false(inner))) {
            QUARNEL_TRY(budget_unsupported(facts.budget_control));
            continue;
        }
        std::optional<uint64_t> low = QUARNEL_TRY(native_token_count_read(inner, RANGE_MIN_KEYS));
        std::optional<uint64_t> high = QUARNEL_TRY(native_token_count_read(inner, RANGE_MAX_KEYS));
        if (!low || !high)
            continue;
        if (*high < *low)
            return native_fail("inverted budget range");
        // Here the object's own flag decides, so {"min": 1024, "max": 32000, "settable": false}
        // becomes a Fixed range.
        ControlState state = QUARNEL_TRY(settable_state(inner));
        QUARNEL_TRY(budget_range_merge(facts.budget_control, state, *low, *high));
    }
    return {};
}

// Merges the default word of this level, then walks the nested objects in their fixed order. The
// efforts in `facts` must be complete before the first call, since each word is checked against
// them as it is met.
Result<void> native_effort_default_apply(const JsonMemberList& members, NativeFacts& facts,
                                         std::vector<std::string>& notes, int depth)
{
    // The nested keys can contain one another, so the depth bounds the recursion. Levels below the
    // limit are ignored without a failure.
    if (depth >= NATIVE_DEFAULT_DEPTH_MAX)
        return {};
    std::optional<std::string> word = QUARNEL_TRY(native_word_agreed(members, EFFORT_DEFAULT_KEYS));
    if (word) {
        // A default with no options to belong to is not an error; the row is kept and the note is
        // added once, however many levels name a default.
        if (efforts_declared(facts))
            QUARNEL_TRY(effort_default_merge(facts.efforts.payload.default_effort, word));
        else
            native_note_add_once(notes, NOTE_DEFAULT_WITHOUT_OPTIONS);
    }
    for (std::string_view key : DEFAULT_NESTED_KEYS) {
        auto value = json_member_value(members, key);
        if (!value || !raw_is_object(*value))
            continue;
        JsonMemberList inner = QUARNEL_TRY(json_object_members(*value));
        QUARNEL_TRY(native_effort_default_apply(inner, facts, notes, depth + 1));
    }
    return {};
}

// The same walk as native_effort_default_apply, but it touches no facts and needs no declared
// options: it returns the word, or nothing when no level names one.
Result<std::optional<std::string>> native_effort_default_find(const JsonMemberList& members, int depth)
{
    if (depth >= NATIVE_DEFAULT_DEPTH_MAX)
        return std::optional<std::string>();
    std::optional<std::string> found = QUARNEL_TRY(native_word_agreed(members, EFFORT_DEFAULT_KEYS));
    for (std::string_view key : DEFAULT_NESTED_KEYS) {
        auto value = json_member_value(members, key);
        if (!value || !raw_is_object(*value))
            continue;
        JsonMemberList inner = QUARNEL_TRY(json_object_members(*value));
        std::optional<std::string> nested = QUARNEL_TRY(native_effort_default_find(inner, depth + 1));
        if (!nested)
            continue;
        // Levels are compared with each other: "medium" on top and "medium" in `reasoning` give
        // "medium", while "high" in `reasoning` fails.
        if (found && *found != *nested)
            return native_fail(NATIVE_CONFLICTING_DECLARATIONS);
        // At this point `found` was empty or the same word, so overwriting it loses nothing.
        found = std::move(nested);
    }
    return found;
}

} // namespace quarnel::accounts
