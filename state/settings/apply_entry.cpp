/*
 * Puts one `key = value` line of settings.toml into a Settings record. settings_apply_entry splits
 * the line and passes the untrimmed value to the table row of its key, or to one of the few
 * appliers matched by name after the table. The model-list readers empty their list, then share
 * read_model_array and settings_read_model_list_items. The section they return tells the caller
 * whether the lines that follow still belong to the array.
 */
#include "state/settings/apply_entry.h"

#include "state/settings/check/chars.h"
#include "state/settings/key_apply.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

// Reads the array that the raw value opens, if it opens one; `open_state` when it goes on.
SettingsSection read_model_array(std::vector<std::string>& list, std::string_view raw, SettingsSection open_state)
{
    const std::string_view value = text::trim_unicode_white_space(raw);
    // A value that opens no array adds nothing, so the list stays as empty as the caller has just
    // made it.
    if (!value.starts_with('['))
        return SETTINGS_TOP;
    return settings_read_model_list_items(list, value.substr(1)) ? open_state : SETTINGS_TOP;
}

} // namespace

bool settings_read_model_list_items(std::vector<std::string>& list, std::string_view text)
{
    // Without a `]`, `close` is npos and substr takes the whole text, so a continuation line goes
    // through the same code as a closing one.
    const size_t close = text.find(']');
    const std::string_view items = text.substr(0, close);
    size_t start = 0;
    // For `a, b]` the items are `a, b`, 4 long: the comma at 1 gives `a`, then start 2 gives ` b`,
    // and start 5 ends the loop. `<=` still admits the empty piece after a trailing comma, where
    // substr at the very end is valid.
    while (start <= items.size()) {
        size_t comma = items.find(',', start);
        if (comma == std::string_view::npos)
            comma = items.size();
        // A piece that yields no reference is skipped without stopping the rest of the list.
        if (auto reference = setting_model_ref_text(items.substr(start, comma - start)))
            list.push_back(std::move(*reference));
        start = comma + 1;
    }
    return close == std::string_view::npos;
}

SettingsSection settings_read_rotation(Settings& settings, std::string_view raw)
{
    settings.rotation.clear();
    return read_model_array(settings.rotation, raw, SettingsSection::RotationArray);
}

SettingsSection settings_read_council(Settings& settings, std::string_view raw)
{
    settings.council.clear();
    return read_model_array(settings.council, raw, SettingsSection::CouncilArray);
}

SettingsSection settings_read_fallback(Settings& settings, std::string_view raw)
{
    const std::string_view value = setting_value_normalize(raw);
    settings.fallback.models.clear();
    if (value == "off" || value == "false")
        settings.fallback.kind = FallbackKind::Off;
    else if (value == "ring")
        settings.fallback.kind = FallbackKind::Ring;
    else
        settings.fallback.kind = FallbackKind::Unset;
    if (!text::trim_unicode_white_space(raw).starts_with('['))
        return SETTINGS_TOP;
    // Replaces the Unset chosen above, and holds even if the array turns out to contain no usable
    // reference.
    settings.fallback.kind = FallbackKind::List;
    return read_model_array(settings.fallback.models, raw, SettingsSection::FallbackArray);
}

SettingsSection settings_apply_entry(Settings& settings, std::string_view line)
{
    // The first `=` splits the line, so a value may contain further ones.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return SETTINGS_TOP;
    std::string_view key = text::trim_unicode_white_space(line.substr(0, eq));
    const std::string_view raw = line.substr(eq + 1);
    // Both spellings end at the same table row, because the key is swapped before the lookup.
    if (key == "zider_overlay")
        key = "execution_overlay";
    if (const SettingsKeyRow* row = settings_key_find(key))
        return row->apply(settings, raw);
    if (key == "goal_default_check")
        return settings_apply_goal_default_check(settings, raw);
    if (key == "antigravity_credits")
        return settings_apply_antigravity_credits(settings, raw);
    if (key == "ultra_mode")
        return settings_apply_ultra_mode(settings, raw);
    // workflow_autorun is taken and ignored, like every unknown key.
    return SETTINGS_TOP;
}

} // namespace quarnel::state
