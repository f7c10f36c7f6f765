// The keys that choose models, their roles and effort, the permission mode and the context.
#include "state/lang/short_forms.h"
#include "state/settings/apply_entry.h"
#include "state/settings/key_apply.h"
#include "state/settings/deep_depth.h"
#include "state/settings/verify_mode.h"
#include "text/packed_texts.h"

namespace quarnel::state {

namespace {

SettingsSection apply_effort_word(std::optional<ai::EffortLevel>& field, std::string_view raw)
{
    field = ai::effort_parse_word(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection apply_model_ref(std::optional<std::string>& field, std::string_view raw)
{
    field = setting_model_ref_text(raw);
    return SETTINGS_TOP;
}

} // namespace

SettingsSection settings_apply_effort(Settings& s, std::string_view raw)
{
    return apply_effort_word(s.effort, raw);
}

SettingsSection settings_apply_service_tier(Settings& s, std::string_view raw)
{
    s.service_tier = settings_normalized_text(raw);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_permission(Settings& s, std::string_view raw)
{
    s.permission = permit_mode_parse(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_steps(Settings& s, std::string_view raw)
{
    s.steps = setting_parse_whole(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_default_model(Settings& s, std::string_view raw)
{
    return apply_model_ref(s.default_model, raw);
}

SettingsSection settings_apply_rotation(Settings& s, std::string_view raw)
{
    return settings_read_rotation(s, raw);
}

SettingsSection settings_apply_council(Settings& s, std::string_view raw)
{
    return settings_read_council(s, raw);
}

SettingsSection settings_apply_fallback(Settings& s, std::string_view raw)
{
    return settings_read_fallback(s, raw);
}

SettingsSection settings_apply_advisor(Settings& s, std::string_view raw)
{
    return apply_model_ref(s.advisor, raw);
}

SettingsSection settings_apply_advisor_fallback(Settings& s, std::string_view raw)
{
    return apply_model_ref(s.advisor_fallback, raw);
}

SettingsSection settings_apply_checker(Settings& s, std::string_view raw)
{
    return apply_model_ref(s.checker, raw);
}

SettingsSection settings_apply_suggestions(Settings& s, std::string_view raw)
{
    return apply_model_ref(s.suggestions, raw);
}

SettingsSection settings_apply_compactor(Settings& s, std::string_view raw)
{
    return apply_model_ref(s.compactor, raw);
}

SettingsSection settings_apply_judge(Settings& s, std::string_view raw)
{
    return apply_model_ref(s.judge, raw);
}

SettingsSection settings_apply_advisor_effort(Settings& s, std::string_view raw)
{
    return apply_effort_word(s.advisor_effort, raw);
}

SettingsSection settings_apply_checker_effort(Settings& s, std::string_view raw)
{
    return apply_effort_word(s.checker_effort, raw);
}

SettingsSection settings_apply_suggestions_effort(Settings& s, std::string_view raw)
{
    return apply_effort_word(s.suggestions_effort, raw);
}

SettingsSection settings_apply_judge_effort(Settings& s, std::string_view raw)
{
    return apply_effort_word(s.judge_effort, raw);
}

SettingsSection settings_apply_ultra_task_effort(Settings& s, std::string_view raw)
{
    return apply_effort_word(s.ultra_task_effort, raw);
}

SettingsSection settings_apply_adaptive_effort(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.adaptive_effort, raw);
}

SettingsSection settings_apply_verbosity(Settings& s, std::string_view raw)
{
    s.verbosity = setting_parse_verbosity(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_deep_depth(Settings& s, std::string_view raw)
{
    // max reaches as deep as a research run goes, so it is kept as thorough.
    static constexpr auto STORED = text::pack_texts([] {
        return std::to_array<std::string_view>({"quick", "standard", "thorough", "thorough"});
    });
    const uint8_t depth = deep_depth_parse(setting_ascii_lower(setting_value_normalize(raw)));
    if (depth < 4)
        s.deep_depth = std::string(STORED[depth]);
    else
        s.deep_depth.reset();
    return SETTINGS_TOP;
}

SettingsSection settings_apply_compact_at(Settings& s, std::string_view raw)
{
    s.compact_at = setting_parse_percent(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_context_max(Settings& s, std::string_view raw)
{
    const std::string_view value = setting_value_normalize(raw);
    std::optional<uint64_t> tokens = value == "off" ? std::optional<uint64_t>(0) : setting_parse_token_count(value);
    if (tokens && *tokens != 0 && *tokens < 50000)
        tokens.reset();
    s.context_max = tokens;
    return SETTINGS_TOP;
}

SettingsSection settings_apply_clear_tools(Settings& s, std::string_view raw)
{
    s.clear_tools = setting_parse_count_or_off(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_compact_keep(Settings& s, std::string_view raw)
{
    std::string_view value = setting_value_normalize(raw);
    while (value.ends_with('%'))
        value.remove_suffix(1);
    s.compact_keep = settings_within<uint8_t>(setting_parse_percent(value), 0, 50);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_fold_view(Settings& s, std::string_view raw)
{
    static constexpr std::pair<std::string_view, FoldView> WORDS[] = {{"panel", FoldView::Panel},
                                                                      {"row", FoldView::Row}};
    s.fold_view = settings_word(raw, WORDS, FoldView::Unset);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_autonomy(Settings& s, std::string_view raw)
{
    s.autonomy = setting_parse_autonomy(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_verify_edits(Settings& s, std::string_view raw)
{
    switch (parse_switch_word(setting_value_normalize(raw))) {
    case SwitchWord::On: s.verify_edits = VerifyEdits::Nudge; break;
    case SwitchWord::Off: s.verify_edits = VerifyEdits::Off; break;
    case SwitchWord::Other: s.verify_edits = VerifyEdits::Unset; break;
    }
    return SETTINGS_TOP;
}

SettingsSection settings_apply_lean_verify(Settings& s, std::string_view raw)
{
    s.lean_verify = lean_verify_mode_parse(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_notes(Settings& s, std::string_view raw)
{
    s.notes = setting_parse_notes(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

} // namespace quarnel::state
