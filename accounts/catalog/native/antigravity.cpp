// The Antigravity model catalog in its map and list forms, read for one requested model.
#include "accounts/catalog/native/antigravity.h"

#include <utility>
#include <vector>

#include "ai/capability/rules.h"
#include "text/ascii.h"
#include "text/packed_rows.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::accounts {

using ai::capability::ControlState;
using ai::capability::TokenLimit;

namespace {

constexpr std::string_view ANTIGRAVITY_NO_MODELS = "Antigravity catalog has no models";
// Both catalog forms share this error, and it covers an empty catalog as well as one with more
// than ANTIGRAVITY_MODELS_MAX models.
constexpr std::string_view MODEL_COUNT = "invalid Antigravity model count";
constexpr std::string_view MODEL_ID = "invalid Antigravity model id";
constexpr std::string_view CONTEXT_LIMIT = "invalid Antigravity context limit";
constexpr std::string_view OUTPUT_LIMIT = "invalid Antigravity output limit";

// Words are compared whole, so their order here does not matter and "xhigh" is not taken for
// "high". "minimal" is not in the list, so an id ending in "-minimal" counts as a plain id without
// a suffix.
constexpr auto EFFORT_SUFFIXES = text::pack_texts([] {
    return std::to_array<std::string_view>({"low", "max", "high", "xhigh", "medium"});
});

// One limit over the effort variants: none yet, agreed on a count, or mixed.
struct LimitAgreement {
    enum class State : uint8_t { None, Agreed, Mixed };
    State state = State::None;
    uint64_t count = 0;

    // Mixed is final: once two variants differ, or one gives no count, later values cannot bring
    // back an agreement. Folding 1000 and 1000 gives Agreed with 1000; folding an absent count
    // after that gives Mixed.
    void fold(std::optional<uint64_t> value)
    {
        if (state == State::Mixed)
            return;
        if (!value) {
            state = State::Mixed;
        } else if (state == State::None) {
            state = State::Agreed;
            count = *value;
        } else if (count != *value) {
            state = State::Mixed;
        }
    }
};

// What one read gathers besides the facts it writes.
struct Gathered {
    std::optional<std::string> default_candidate; // D
    CapabilityVocabulary variants;                 // V
    // These two gather the limits of the effort variants only. The requested model's own limits go
    // straight into the facts and do not pass through here.
    LimitAgreement context;
    LimitAgreement output;
    // Set only when the catalog has an entry whose id equals the requested one. Finding nothing
    // but its variants leaves this false, and the readers then fall back on the agreed limits.
    bool found = false;
};

// An absent count and a zero count are kept apart: an empty optional is passed on, while zero
// fails with the text the caller chose for that limit.
Result<std::optional<uint64_t>> count_read(const JsonMemberList& members, std::string_view key, std::string_view zero_error)
{
    std::string_view keys[] = {key};
    std::optional<uint64_t> count = QUARNEL_TRY(native_token_count_read(members, keys));
    if (count == std::optional<uint64_t>(0))
        return native_fail(zero_error);
    return count;
}

Result<std::optional<bool>> flag_read(const JsonMemberList& members, std::string_view key)
{
    std::string_view keys[] = {key};
    return native_flag_read(members, keys);
}

// Without a count the limit is left untouched rather than cleared, so whatever the facts already
// held stays.
void declare_limit(TokenLimit& limit, std::optional<uint64_t> count)
{
    if (!count)
        return;
    limit.state = TokenLimit::State::Known;
    limit.value = *count;
}

// None and Mixed both leave the limit undeclared. Variants with 1000 and 2000 therefore declare
// nothing, instead of a figure that would be wrong for one of them.
void declare_agreed(TokenLimit& limit, const LimitAgreement& agreement)
{
    if (agreement.state == LimitAgreement::State::Agreed)
        declare_limit(limit, agreement.count);
}

// For an id that already carries its effort, such as "m-high": the only name offered is also the
// known default. Clearing first drops names and default left from an earlier setting.
void fixed_efforts(NativeFacts& facts, std::string_view word)
{
    facts.efforts = {};
    facts.efforts.state = ControlState::Fixed;
    facts.efforts.payload.names = {std::string(word)};
    facts.efforts.payload.default_effort.state = DefaultWord::State::Known;
    facts.efforts.payload.default_effort.value = std::string(word);
}

// The default is stored as given, without a check that it is one of the words. Callers pass it
// through effort_default_if_declared first, or pass none.
void settable_efforts(NativeFacts& facts, const CapabilityVocabulary& words, const std::optional<std::string>& default_word)
{
    facts.efforts = {};
    facts.efforts.state = ControlState::Controllable;
    facts.efforts.payload.names = words;
    if (default_word) {
        facts.efforts.payload.default_effort.state = DefaultWord::State::Known;
        facts.efforts.payload.default_effort.value = *default_word;
    }
}

void thinking_reset(NativeFacts& facts)
{
    facts.thinking_modes = {};
    facts.efforts = {};
    facts.budget_control = {};
    facts.off_value = {};
}

// Keeps a default level that could not be tied to a declared list of options. It goes beside the
// facts, not into them, so facts.efforts does not name a default outside its own names.
void pending_set(NativeCatalogResult& result, const std::string& word)
{
    result.pending_effort_default.state = DefaultWord::State::Known;
    result.pending_effort_default.value = word;
}

// The first present key as a string, no error: refers-to never fails.
std::optional<std::string> loose_string(const JsonMemberList& members, KeyList keys)
{
    for (std::string_view key : keys) {
        auto value = json_member_present(members, key);
        if (!value)
            continue;
        auto text = json_string_decode(*value);
        // The first present key decides. If its value is not a decodable string the answer is
        // empty, and later keys are not tried.
        if (!text)
            return std::nullopt;
        return std::move(*text);
    }
    return std::nullopt;
}

bool names_requested_or_variant(std::string_view id, std::string_view requested)
{
    if (id == requested)
        return true;
    // The length test asks for at least one character after the dash, and it also keeps the index
    // at requested.size() in range. For "m", the id "m-high" goes on to the word check, while "m-"
    // and "mx-high" stop here.
    if (id.size() <= requested.size() + 1 || !id.starts_with(requested) || id[requested.size()] != '-')
        return false;
    std::string_view suffix = id.substr(requested.size() + 1);
    for (std::string_view word : EFFORT_SUFFIXES)
        if (suffix == word)
            return true;
    return false;
}

// Groups name the default suffix of the requested model.
Result<void> groups_default_read(const JsonMemberList& top, std::string_view requested, Gathered& gathered)
{
    auto groups = json_member_present(top, "groupedModels");
    // The second spelling is looked up only when the first is absent; the two are not merged.
    if (!groups)
        groups = json_member_present(top, "grouped_models");
    if (!groups)
        return {};
    if (raw_is_array(*groups)) {
        for (std::string_view element : QUARNEL_TRY(json_array_items(*groups))) {
            JsonMemberList group = QUARNEL_TRY(json_object_members(element));
            // Groups about other models are passed over. A group that does match but gives no
            // usable suffix does not end the search either, so the first matching group with a
            // known word wins.
            if (!antigravity_model_refers_to(group, requested))
                continue;
            if (auto word = QUARNEL_TRY(antigravity_default_suffix_read(group))) {
                gathered.default_candidate = std::move(word);
                return {};
            }
        }
    } else if (raw_is_object(*groups)) {
        for (const JsonMember& member : QUARNEL_TRY(json_object_members(*groups))) {
            JsonMemberList group = QUARNEL_TRY(json_object_members(member.value));
            // In the object form the member's key may itself be the requested id, which is enough
            // for a match even if the group's contents do not mention it.
            if (member.key != requested && !antigravity_model_refers_to(group, requested))
                continue;
            if (auto word = QUARNEL_TRY(antigravity_default_suffix_read(group))) {
                gathered.default_candidate = std::move(word);
                return {};
            }
        }
    }
    // Reached when no group gave a word, and also when the groups are neither an array nor an
    // object. Both leave the candidate empty and are not errors.
    return {};
}

// The requested model's own entry of the map.
Result<void> map_own_values(const JsonMemberList& entry, NativeCatalogResult& result, Gathered& gathered)
{
    declare_limit(result.facts.context_window, QUARNEL_TRY(count_read(entry, "maxTokens", CONTEXT_LIMIT)));
    declare_limit(result.facts.output_limit, QUARNEL_TRY(count_read(entry, "maxOutputTokens", OUTPUT_LIMIT)));
    // Only an explicit false clears the thinking facts; an absent flag changes nothing. This has
    // to run after fixed_efforts in map_form_read, because the reset must also remove an effort
    // taken from the id's suffix.
    if (QUARNEL_TRY(flag_read(entry, "supportsThinking")) == std::optional<bool>(false))
        thinking_reset(result.facts);
    gathered.found = true;
    return {};
}

// Returns whether the requested model, or an effort variant of it, was there. Facts are written
// while the entries are walked, so result can already hold some when a later entry fails the read.
Result<bool> map_form_read(const JsonMemberList& top, std::string_view models_raw, std::string_view requested,
                           NativeCatalogResult& result)
{
    JsonMemberList models = QUARNEL_TRY(json_object_members(models_raw));
    // Counts the raw entries, disabled ones included, before any is looked at.
    if (models.empty() || models.size() > ANTIGRAVITY_MODELS_MAX)
        return native_fail(MODEL_COUNT);
    Gathered gathered;
    // Runs before the loop so that a group's default is in place first: variants fill the
    // candidate only if it is still empty, while the model's own entry replaces it. The order of
    // precedence is own entry, then group, then first variant with a word.
    QUARNEL_TRY(groups_default_read(top, requested, gathered));

    for (const JsonMember& model : models) {
        // One bad id fails the whole catalog, even if it belongs to another model or to a disabled
        // entry, since this comes before both of those tests.
        if (!ai::capability::is_safe_id(model.key) || model.key.front() == '-')
            return native_fail(MODEL_ID);
        JsonMemberList entry = QUARNEL_TRY(json_object_members(model.value));
        if (QUARNEL_TRY(flag_read(entry, "disabled")) == std::optional<bool>(true))
            continue;
        if (auto suffix = antigravity_effort_suffix(model.key)) {
            // With "m" requested, the entry "m-high" adds the variant "high". With "m-high"
            // requested, the same entry is the model itself and takes the branch below. Both
            // cannot hold for one key, because the base is shorter than the key.
            if (suffix->base == requested) {
                QUARNEL_TRY(capability_vocabulary_add(gathered.variants, suffix->word));
                gathered.context.fold(QUARNEL_TRY(count_read(entry, "maxTokens", CONTEXT_LIMIT)));
                gathered.output.fold(QUARNEL_TRY(count_read(entry, "maxOutputTokens", OUTPUT_LIMIT)));
                if (!gathered.default_candidate)
                    gathered.default_candidate = QUARNEL_TRY(antigravity_default_suffix_read(entry));
            } else if (model.key == requested) {
                fixed_efforts(result.facts, suffix->word);
                QUARNEL_TRY(map_own_values(entry, result, gathered));
            }
            // An id with an effort suffix is finished here, whether it matched or not, so the code
            // below sees only plain ids.
            continue;
        }
        if (model.key != requested)
            continue;
        // Replaces the candidate only when the entry gives a known word; otherwise a default from
        // a group or an earlier variant stays.
        if (auto word = QUARNEL_TRY(antigravity_default_suffix_read(entry)))
            gathered.default_candidate = std::move(word);
        QUARNEL_TRY(map_own_values(entry, result, gathered));
    }

    // Without variants the answer rests on the model's own entry alone. False means nothing
    // matched, and no facts were written.
    if (gathered.variants.empty())
        return gathered.found;
    // A requested id with its own suffix keeps its fixed effort, even if the catalog also lists
    // longer ids built on it, such as "m-high-low" beside "m-high".
    if (gathered.found && result.facts.efforts.state == ControlState::Fixed)
        return true;
    // Done after the loop, so listed variants make the efforts settable even if the own entry had
    // cleared them with supportsThinking false. A candidate outside the variants is dropped: "max"
    // with only "low" and "high" listed gives no default.
    settable_efforts(result.facts, gathered.variants,
                     effort_default_if_declared(gathered.default_candidate, gathered.variants));
    // Variant limits stand in only when the model has no entry of its own. An own entry that omits
    // a limit leaves it undeclared, even if the variants agree on one.
    if (!gathered.found) {
        declare_agreed(result.facts.context_window, gathered.context);
        declare_agreed(result.facts.output_limit, gathered.output);
    }
    return true;
}

// The experience names allowed by the surface configuration; empty allows all.
Result<std::vector<std::string>> allowed_experiences(const JsonMemberList& top)
{
    std::vector<std::string> names;
    auto surface = json_member_present(top, "agySurfaceConfig");
    if (!surface)
        return names;
    JsonMemberList surface_members = QUARNEL_TRY(json_object_members(*surface));
    auto experiences = json_member_present(surface_members, "agentExperiences");
    if (!experiences)
        return names;
    JsonMemberList experience_members = QUARNEL_TRY(json_object_members(*experiences));
    auto list = json_member_present(experience_members, "experienceNames");
    if (!list)
        return names;
    for (std::string_view item : QUARNEL_TRY(json_array_items(*list))) {
        std::string name = QUARNEL_TRY(json_string_decode(item));
        // Empty names are left out, so a list holding nothing else ends up as an empty result.
        if (!name.empty())
            names.push_back(std::move(name));
    }
    return names;
}

// One listed model: an id that has passed antigravity_model_id_read, with the members it was read
// from, kept so that limits and levels can be read later.
struct Collected {
    std::string id;
    JsonMemberList model;
};

// Joins the models of the experiences with the plain model list, one entry per id. The first one
// met is kept, and experiences are read first, so their model object wins over one with the same
// id in availableModels.
Result<std::vector<Collected>> list_collect(const JsonMemberList& top)
{
    std::vector<std::string> allowed = QUARNEL_TRY(allowed_experiences(top));
    std::vector<Collected> collected;
    std::vector<std::string> disabled;
    auto already = [&](std::string_view id) {
        for (const Collected& one : collected)
            if (one.id == id)
                return true;
        return false;
    };
    if (auto experiences = json_member_present(top, "availableExperiences")) {
        for (std::string_view item : QUARNEL_TRY(json_array_items(*experiences))) {
            JsonMemberList experience = QUARNEL_TRY(json_object_members(item));
            std::string_view name_key[] = {"name"};
            std::optional<std::string> name = QUARNEL_TRY(native_string_read(experience, name_key));
            bool off = false;
            if (auto surface = json_member_present(experience, "surfaceConfig")) {
                JsonMemberList config = QUARNEL_TRY(json_object_members(*surface));
                off = QUARNEL_TRY(flag_read(config, "disabled")) == std::optional<bool>(true);
            }
            auto model_raw = json_member_present(experience, "model");
            if (!model_raw)
                continue;
            JsonMemberList model = QUARNEL_TRY(json_object_members(*model_raw));
            // The id is read before the disabled and allowed checks, so a missing or bad id fails
            // the read even for an experience that would be skipped.
            std::string id = QUARNEL_TRY(antigravity_model_id_read(model));
            // The id is noted only to hold it back from availableModels. Another enabled
            // experience with the same model can still add it, before or after this one.
            if (off) {
                disabled.push_back(std::move(id));
                continue;
            }
            // With an allow list, an experience without a name is skipped too. Its id is not noted
            // as disabled, so availableModels may still supply that model.
            if (!allowed.empty() && (!name || !text_list_contains(allowed, *name)))
                continue;
            if (!already(id))
                collected.push_back({std::move(id), std::move(model)});
        }
    }
    if (auto models = json_member_present(top, "availableModels")) {
        for (std::string_view item : QUARNEL_TRY(json_array_items(*models))) {
            JsonMemberList model = QUARNEL_TRY(json_object_members(item));
            std::string id = QUARNEL_TRY(antigravity_model_id_read(model));
            if (already(id) || text_list_contains(disabled, id))
                continue;
            collected.push_back({std::move(id), std::move(model)});
        }
    }
    // Unlike the map form, the count is taken after duplicates and disabled models have been
    // dropped, so a document whose models are all disabled fails here.
    if (collected.empty() || collected.size() > ANTIGRAVITY_MODELS_MAX)
        return native_fail(MODEL_COUNT);
    return collected;
}

// "THINKING" or "THINKING_LEVEL" among the features, or no features said.
Result<bool> thinking_stands(const JsonMemberList& model)
{
    auto features = json_member_present(model, "supportedFeatures");
    if (!features)
        return true;
    std::vector<std::string_view> items = QUARNEL_TRY(json_array_items(*features));
    // An empty feature list is read like an absent one. Only a list that has entries, none of them
    // a thinking feature, gives false.
    if (items.empty())
        return true;
    for (std::string_view item : items) {
        std::string feature = QUARNEL_TRY(json_string_decode(item));
        if (feature == "THINKING_LEVEL" || feature == "THINKING")
            return true;
    }
    return false;
}

// Walks generationConfig, thinkingConfig and thinkingLevel. A missing step gives an empty result,
// and so does a level that antigravity_thinking_level_word does not know; neither is an error.
Result<std::optional<std::string>> default_level_read(const JsonMemberList& model)
{
    auto generation = json_member_present(model, "generationConfig");
    if (!generation)
        return std::optional<std::string>();
    JsonMemberList generation_members = QUARNEL_TRY(json_object_members(*generation));
    auto thinking = json_member_present(generation_members, "thinkingConfig");
    if (!thinking)
        return std::optional<std::string>();
    JsonMemberList thinking_members = QUARNEL_TRY(json_object_members(*thinking));
    std::string_view level_key[] = {"thinkingLevel"};
    std::optional<std::string> level = QUARNEL_TRY(native_string_read(thinking_members, level_key));
    if (!level)
        return std::optional<std::string>();
    return antigravity_thinking_level_word(*level);
}

Result<void> list_requested_read(const Collected& model, std::optional<std::string_view> own_suffix,
                                 NativeCatalogResult& result)
{
    AntigravityLimits limits = QUARNEL_TRY(antigravity_list_limits_read(model.model));
    declare_limit(result.facts.context_window, limits.context);
    declare_limit(result.facts.output_limit, limits.output);

    CapabilityVocabulary levels;
    if (auto supported = json_member_present(model.model, "supportedThinkingLevels")) {
        for (std::string_view item : QUARNEL_TRY(json_array_items(*supported))) {
            std::string name = QUARNEL_TRY(json_string_decode(item));
            // Unknown level names are skipped, so a list made up only of them leaves levels empty
            // and is treated below as if no levels were given.
            if (auto word = antigravity_thinking_level_word(name))
                QUARNEL_TRY(capability_vocabulary_add(levels, *word));
        }
    }
    std::optional<std::string> default_level = QUARNEL_TRY(default_level_read(model.model));

    // Sources are tried from strongest to weakest: declared levels, the id's own suffix, the
    // feature list, then a bare default level. Only one branch sets the efforts, so a model with
    // declared levels is settable even if its id ends in "-high".
    if (!levels.empty()) {
        std::optional<std::string> declared = effort_default_if_declared(default_level, levels);
        settable_efforts(result.facts, levels, declared);
        // A default outside the declared levels is kept as pending instead of being lost. Levels
        // LOW and HIGH with default MEDIUM give the options low and high, no default in the facts,
        // and medium pending.
        if (default_level && !declared)
            pending_set(result, *default_level);
    } else if (own_suffix) {
        fixed_efforts(result.facts, *own_suffix);
    } else if (!QUARNEL_TRY(thinking_stands(model.model))) {
        thinking_reset(result.facts);
    } else if (default_level) {
        // Here a default is known but no options are, so the efforts stay as they were and the
        // word is only noted as pending.
        pending_set(result, *default_level);
    }
    return {};
}

Result<bool> list_form_read(const JsonMemberList& top, std::string_view requested, NativeCatalogResult& result)
{
    std::vector<Collected> collected = QUARNEL_TRY(list_collect(top));
    Gathered gathered;
    for (const Collected& model : collected) {
        auto suffix = antigravity_effort_suffix(model.id);
        // Variants are gathered even if the model's own entry has been seen, so a variant with bad
        // limits fails the read in either case.
        if (suffix && suffix->base == requested) {
            QUARNEL_TRY(capability_vocabulary_add(gathered.variants, suffix->word));
            AntigravityLimits limits = QUARNEL_TRY(antigravity_list_limits_read(model.model));
            gathered.context.fold(limits.context);
            gathered.output.fold(limits.output);
        } else if (model.id == requested) {
            std::optional<std::string_view> own;
            if (suffix)
                own = suffix->word;
            QUARNEL_TRY(list_requested_read(model, own, result));
            gathered.found = true;
        }
    }
    // The own entry settles everything here and the variants are ignored, whereas map_form_read
    // still turns them into settable efforts.
    if (gathered.found)
        return true;
    if (gathered.variants.empty())
        return false;
    // No default is passed, because this form reads none from the variants.
    settable_efforts(result.facts, gathered.variants, std::nullopt);
    declare_agreed(result.facts.context_window, gathered.context);
    declare_agreed(result.facts.output_limit, gathered.output);
    return true;
}

} // namespace

// Splits at the last dash only: "a-b-high" gives the base "a-b" and the word "high". The
// comparison is case-sensitive, and an unknown ending gives no suffix at all, so "a-fast" remains
// a whole id.
std::optional<EffortSuffix> antigravity_effort_suffix(std::string_view id)
{
    size_t dash = id.rfind('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    std::string_view word = id.substr(dash + 1);
    for (std::string_view suffix : EFFORT_SUFFIXES)
        if (word == suffix)
            return EffortSuffix{id.substr(0, dash), word};
    return std::nullopt;
}

// Picks the form by the members present and hands over to its reader. "models" leads to the map
// form even when the list members are there too. True means facts were found for the requested id
// or its variants, false means a readable catalog without them, and an error means the document
// could not be used.
Result<bool> antigravity_catalog_read(std::string_view requested, std::string_view document,
                                      NativeCatalogResult& result)
{
    JsonMemberList top = QUARNEL_TRY(json_object_members(document));
    if (top.empty())
        return native_fail(ANTIGRAVITY_NO_MODELS);
    if (auto models = json_member_value(top, "models")) {
        // A null here is an error and not a cue to try the list form.
        if (*models == "null")
            return native_fail(NATIVE_INVALID_JSON);
        return map_form_read(top, *models, requested, result);
    }
    if (json_member_value(top, "availableModels") || json_member_value(top, "availableExperiences"))
        return list_form_read(top, requested, result);
    return native_fail(ANTIGRAVITY_NO_MODELS);
}

// Tells whether a group is about the requested model, by its own id first and then by the ids it
// lists. Malformed parts count as no match, so this cannot fail the read. The own id must be
// equal, but a listed one may be a variant: for "m", an "id" of "m-high" does not match, while
// "variants" holding "m-high" does.
bool antigravity_model_refers_to(const JsonMemberList& object, std::string_view requested)
{
    constexpr auto BASE_KEYS = text::pack_texts([] {
        return std::to_array<std::string_view>({"baseModelId", "base_model_id", "model", "id"});
    });
    for (std::string_view key : BASE_KEYS) {
        auto value = json_member_present(object, key);
        if (!value)
            continue;
        std::string_view one[] = {key};
        if (auto text = loose_string(object, one); text && *text == requested)
            return true;
        // Only the first of these keys that is present is compared; a different id there does not
        // lead on to the next key.
        break;
    }
    constexpr auto LIST_KEYS = text::pack_texts([] {
        return std::to_array<std::string_view>({"modelIds", "model_ids", "variants"});
    });
    constexpr std::string_view ELEMENT_KEYS[] = {"modelId", "model_id", "id"};
    for (std::string_view key : LIST_KEYS) {
        auto value = json_member_present(object, key);
        // A member that is not an array is passed over and the next key is tried, unlike the base
        // keys above.
        if (!value || !raw_is_array(*value))
            continue;
        auto items = json_array_items(*value);
        if (!items)
            continue;
        for (std::string_view item : *items) {
            std::optional<std::string> id;
            // An element may be a plain string or an object with an id member. Anything else
            // leaves id empty and is skipped.
            if (!item.empty() && item.front() == '"') {
                if (auto text = json_string_decode(item))
                    id = std::move(*text);
            } else if (raw_is_object(item)) {
                if (auto members = json_object_members(item))
                    id = loose_string(*members, ELEMENT_KEYS);
            }
            if (id && names_requested_or_variant(*id, requested))
                return true;
        }
    }
    return false;
}

// Brings a free-form suffix to one of the words in EFFORT_SUFFIXES, so that it can match a
// variant. " -Extra_High" is trimmed, loses its dash, is lowered to "extra_high" and becomes
// "xhigh". An unknown word gives an empty result, not an error.
Result<std::optional<std::string>> antigravity_default_suffix_read(const JsonMemberList& object)
{
    constexpr std::string_view KEYS[] = {"defaultThinkingSuffix", "default_thinking_suffix"};
    std::optional<std::string> text = QUARNEL_TRY(native_string_read(object, KEYS));
    if (!text)
        return std::optional<std::string>();
    std::string_view trimmed = text::trim_unicode_white_space(*text);
    while (!trimmed.empty() && trimmed.front() == '-')
        trimmed.remove_prefix(1);
    const std::string lowered = text::ascii_lower(trimmed);
    static constexpr auto each_words_text = [](auto& row, auto&& text) {
        text(row.first);
        text(row.second);
    };
    static constexpr auto WORDS_PACKED = text::pack_rows(
        [] {
            return std::to_array<std::pair<std::string_view, std::string_view>>({{"low", "low"},
                                                                                 {"medium", "medium"},
                                                                                 {"high", "high"},
                                                                                 {"xhigh", "xhigh"},
                                                                                 {"max", "max"},
                                                                                 {"minimal", "low"},
                                                                                 {"extra_high", "xhigh"}});
        },
        each_words_text);
    static constexpr text::RowsView<text::packed_rows<WORDS_PACKED, decltype(each_words_text)>> WORDS{};
    for (const auto& [name, word] : WORDS)
        if (lowered == name)
            return std::optional<std::string>(std::string(word));
    return std::optional<std::string>();
}

// An id is required here, and it must pass the same test as the keys of the map form.
Result<std::string> antigravity_model_id_read(const JsonMemberList& model)
{
    constexpr std::string_view KEYS[] = {"modelId", "name"};
    std::optional<std::string> id = QUARNEL_TRY(native_string_read(model, KEYS));
    if (!id)
        return native_fail("Antigravity model has no id");
    if (!ai::capability::is_safe_id(*id) || id->front() == '-')
        return native_fail(MODEL_ID);
    return std::move(*id);
}

Result<AntigravityLimits> antigravity_list_limits_read(const JsonMemberList& model)
{
    AntigravityLimits limits;
    limits.context = QUARNEL_TRY(count_read(model, "inputTokenLimit", CONTEXT_LIMIT));
    std::optional<uint64_t> direct = QUARNEL_TRY(count_read(model, "outputTokenLimit", OUTPUT_LIMIT));
    std::optional<uint64_t> generation;
    if (auto config = json_member_present(model, "generationConfig")) {
        JsonMemberList members = QUARNEL_TRY(json_object_members(*config));
        generation = QUARNEL_TRY(count_read(members, "maxOutputTokens", OUTPUT_LIMIT));
    }
    // The output limit can stand in two places. Either one alone is enough, but two different
    // values are refused: 8192 beside 4096 fails, while 8192 twice gives 8192.
    if (direct && generation && *direct != *generation)
        return native_fail("conflicting Antigravity output limits");
    limits.output = direct ? direct : generation;
    return limits;
}

// Case and outer white space do not matter: " high " becomes "HIGH" and then "high". Unlike the
// default suffix, "MINIMAL" keeps a word of its own here, since levels are not tied to the id
// suffixes.
std::optional<std::string> antigravity_thinking_level_word(std::string_view name)
{
    const std::string upper = text::ascii_upper(text::trim_unicode_white_space(name));
    static constexpr auto each_words_text = [](auto& row, auto&& text) {
        text(row.first);
        text(row.second);
    };
    static constexpr auto WORDS_PACKED = text::pack_rows(
        [] {
            return std::to_array<std::pair<std::string_view, std::string_view>>({{"LOW", "low"},
                                                                                 {"MEDIUM", "medium"},
                                                                                 {"HIGH", "high"},
                                                                                 {"XHIGH", "xhigh"},
                                                                                 {"EXTRA_HIGH", "xhigh"},
                                                                                 {"MINIMAL", "minimal"}});
        },
        each_words_text);
    static constexpr text::RowsView<text::packed_rows<WORDS_PACKED, decltype(each_words_text)>> WORDS{};
    for (const auto& [level, word] : WORDS)
        if (upper == level)
            return std::string(word);
    return std::nullopt;
}

// Lets a default through only if it is one of the options. An empty result can mean that no word
// was given or that it is not offered; list_requested_read tells these apart by looking at its own
// default again.
std::optional<std::string> effort_default_if_declared(const std::optional<std::string>& word,
                                                      const CapabilityVocabulary& options)
{
    if (word && text_list_contains(options, *word))
        return word;
    return std::nullopt;
}

} // namespace quarnel::accounts
