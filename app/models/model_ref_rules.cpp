/*
 * Compares model references by their parts, so that two spellings of one model count as the same,
 * and builds display texts around the result. model_ref_equals sets two written references against
 * each other and serves the settings roles; model_ref_matches sets one against a separate model
 * and account and, with a check for composite labels, serves the rotation position. No state is
 * kept here: history_cache_note remembers its last warning in a variable of the caller.
 */
#include "app/models/model_ref_rules.h"

#include "state/lang/lang.h"
#include "state/models/model_ref.h"
#include "text/white_space.h"

namespace quarnel::app {

namespace {

// The last placeholder touches the next word, so a non-empty text for it must bring its own
// trailing space; an empty one gives "/compact will shorten the input".
constexpr std::string_view CACHE_NOTE =
    "the history is ≈ {} thousand input tokens: {} will run with no cache — /compact {}will shorten the input";
constexpr std::string_view CACHE_NOTE_SUBJECT = "the first turn on a new model";

bool role_names(const std::optional<std::string>& role, std::string_view reference)
{
    return role && model_ref_equals(*role, reference);
}

bool any_names(const std::vector<std::string>& list, std::string_view reference)
{
    for (const std::string& entry : list)
        if (model_ref_equals(entry, reference))
            return true;
    return false;
}

// A rotation entry that stands for the selected composite by its label.
bool entry_is_label(std::string_view entry, std::string_view label)
{
    const std::string_view trimmed = text::trim_unicode_white_space(entry);
    if (trimmed.starts_with(state::COMPOSITE_MARK))
        return text::trim_unicode_white_space(trimmed.substr(state::COMPOSITE_MARK.size())) == label;
    // Without the mark, an entry with an "@" is read as a model reference, never as a label.
    return entry.find('@') == std::string_view::npos && trimmed == label;
}

} // namespace

bool account_is_antigravity(std::string_view account)
{
    return account == "antigravity" || account.starts_with("antigravity/");
}

ModelRefTexts model_ref_split(std::string_view reference)
{
    const state::ModelRefSplit split = state::model_ref_split(reference);
    return {split.model, split.account_written.value_or(std::string_view())};
}

bool model_ref_matches(std::string_view reference, std::string_view model, std::string_view account)
{
    // A reference without "@" splits to an empty account, which would otherwise equal an empty
    // account here.
    if (account.empty())
        return false;
    const ModelRefTexts ref = model_ref_split(reference);
    // The split reference has already lost its effort suffix on such an account, so the model must
    // lose it too before the two are compared.
    if (account_is_antigravity(account))
        model = state::model_split_effort_suffix(model).base;
    return ref.account == account && ref.model == model;
}

bool model_ref_equals(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    const ModelRefTexts left = model_ref_split(a);
    const ModelRefTexts right = model_ref_split(b);
    return left.model == right.model && left.account == right.account;
}

uint16_t settings_model_roles(const state::Settings& settings, std::string_view reference)
{
    // Roles add up: a reference that is both the default and in the rotation gives 0x001 | 0x002 =
    // 0x003.
    uint16_t roles = 0;
    if (role_names(settings.default_model, reference))
        roles |= ROLE_DEFAULT;
    if (any_names(settings.rotation, reference))
        roles |= ROLE_ROTATION;
    if (role_names(settings.advisor, reference))
        roles |= ROLE_ADVISOR;
    if (role_names(settings.checker, reference))
        roles |= ROLE_CHECKER;
    if (role_names(settings.suggestions, reference))
        roles |= ROLE_SUGGESTIONS;
    if (role_names(settings.compactor, reference))
        roles |= ROLE_COMPACTOR;
    if (any_names(settings.council, reference))
        roles |= ROLE_COUNCIL;
    if (role_names(settings.judge, reference))
        roles |= ROLE_JUDGE;
    return roles;
}

std::optional<size_t> rotation_find_current(const std::vector<std::string>& rotation,
                                            const std::optional<std::string>& selected_label,
                                            std::string_view current_model, std::string_view current_account)
{
    for (size_t i = 0; i < rotation.size(); ++i) {
        // The first entry that fits either test wins, so a duplicate further down is never
        // reported.
        if (selected_label && entry_is_label(rotation[i], *selected_label))
            return i;
        if (model_ref_matches(rotation[i], current_model, current_account))
            return i;
    }
    return std::nullopt;
}

std::string model_switch_label(const std::vector<std::string>& rotation,
                               const std::optional<std::string>& selected_label, std::string_view current_model,
                               std::string_view current_account)
{
    std::string label = "model " + std::string(current_model) + " @ " + std::string(current_account);
    if (auto index = rotation_find_current(rotation, selected_label, current_model, current_account))
        label += " · rotation " + std::to_string(*index + 1) + "/" + std::to_string(rotation.size());
    return label;
}

std::string history_cache_text(uint64_t history_tokens, std::string_view subject, std::string_view before)
{
    // 20,499 tokens give 20 and 20,500 give 21.
    const std::string thousands = std::to_string((history_tokens + 500) / 1000);
    return state::fill_placeholders(CACHE_NOTE, {thousands, subject, before});
}

void history_cache_note(uint64_t history_tokens, uint64_t& warned_tokens, std::string& notice)
{
    // Only the exact size last warned about is silent: a history that grew or shrank is announced
    // again while it stays at or above the threshold.
    if (history_tokens == warned_tokens || history_tokens < HISTORY_CACHE_NOTE_TOKENS)
        return;
    const std::string note = history_cache_text(history_tokens, CACHE_NOTE_SUBJECT, {});
    warned_tokens = history_tokens;
    if (!notice.empty())
        notice += '\n';
    notice += note;
}

} // namespace quarnel::app
