#include "state/settings/sections.h"

#include "state/models/model_parts.h"
#include "state/models/model_ref.h"
#include "state/settings/check/chars.h"
#include "state/settings/text_primitives.h"
#include "state/settings/value_forms.h"
#include "state/settings/value_readers.h"
#include "text/number.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::state {

namespace {

struct EntrySplit {
    std::string_view key;   // quotes removed
    std::string_view value; // as written after '=', untrimmed
};

std::optional<EntrySplit> split_entry(std::string_view line)
{
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return EntrySplit{setting_value_normalize(line.substr(0, eq)), line.substr(eq + 1)};
}

bool is_tier_word(std::string_view word)
{
    if (word.empty() || word.size() > 64)
        return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

bool is_custom_effort_word(std::string_view word)
{
    return !word.empty() && word.size() <= 64 && word.find_first_of("\",=[\\]") == std::string_view::npos
        && !has_space_or_control(word);
}

// The model part a per-model entry is stored under.
std::string_view model_part(std::string_view reference)
{
    return model_ref_split(reference).model;
}

template <class V>
void remove_key(std::vector<KeyedValue<V>>& list, std::string_view key)
{
    std::erase_if(list, [&](const KeyedValue<V>& entry) { return entry.key == key; });
}

// Replaces the first entry of the key in place, else appends.
template <class V>
void put_in_place(std::vector<KeyedValue<V>>& list, std::string_view key, V value)
{
    for (auto& entry : list)
        if (entry.key == key) {
            entry.value = std::move(value);
            return;
        }
    list.push_back({std::string(key), std::move(value)});
}

std::optional<ai::EffortSet> read_levels(std::string_view value)
{
    ai::EffortSet set = 0;
    const size_t dots = value.find("..");
    if (dots != std::string_view::npos) {
        const auto low = ai::effort_parse_word(text::trim_unicode_white_space(value.substr(0, dots)));
        const auto high = ai::effort_parse_word(text::trim_unicode_white_space(value.substr(dots + 2)));
        if (!low || !high)
            return std::nullopt;
        for (auto level = static_cast<uint8_t>(*low); level <= static_cast<uint8_t>(*high); ++level)
            set |= static_cast<ai::EffortSet>(1u << level);
    } else {
        size_t start = 0;
        while (start <= value.size()) {
            size_t comma = value.find(',', start);
            if (comma == std::string_view::npos)
                comma = value.size();
            const auto level = ai::effort_parse_word(text::trim_unicode_white_space(value.substr(start, comma - start)));
            if (!level)
                return std::nullopt;
            set |= static_cast<ai::EffortSet>(1u << static_cast<uint8_t>(*level));
            start = comma + 1;
        }
    }
    if (set == 0)
        return std::nullopt;
    return static_cast<ai::EffortSet>(set | ai::EFFORT_SET_KNOWN);
}

bool is_env_name(std::string_view name)
{
    if (name.empty())
        return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(name[0]))
        return false;
    return std::all_of(name.begin() + 1, name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

void apply_verbosity_entry(Settings& settings, std::string_view line)
{
    const auto entry = split_entry(line);
    if (!entry)
        return;
    const std::string_view model = model_part(entry->key);
    const Verbosity level = setting_parse_verbosity(setting_value_normalize(entry->value));
    if (!settings_model_key_ok(model) || level == Verbosity::Unset)
        return;
    put_in_place(settings.model_verbosity, model, level);
}

void apply_overlay_entry(Settings& settings, std::string_view line)
{
    const auto entry = split_entry(line);
    if (!entry)
        return;
    const std::string_view model = model_part(entry->key);
    const SettingToggle toggle = setting_parse_toggle(setting_value_normalize(entry->value));
    if (!settings_model_key_ok(model) || toggle == SettingToggle::Unset)
        return;
    put_in_place(settings.model_overlays, model, toggle == SettingToggle::On);
}

void apply_quota_entry(Settings& settings, std::string_view line)
{
    const auto entry = split_entry(line);
    if (!entry || !settings_account_key_ok(entry->key))
        return;
    const std::string_view value = setting_value_normalize(entry->value);
    settings.quota_auto_reset_accounts.push_back({std::string(entry->key), value == "on" || value == "true"});
}

void apply_ship_entry(Settings& settings, std::string_view line)
{
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || text::trim_unicode_white_space(line.substr(0, eq)) != "deploy")
        return;
    auto command = settings_read_string_value(line.substr(eq + 1));
    if (!command || settings_string_is_off(*command))
        settings.ship_deploy.reset();
    else
        settings.ship_deploy = std::move(*command);
}

} // namespace

std::optional<std::pair<std::string, uint64_t>> settings_read_model_number(std::string_view line)
{
    const auto entry = split_entry(line);
    if (!entry)
        return std::nullopt;
    std::string digits;
    for (char c : setting_value_normalize(entry->value))
        if (c != '_')
            digits.push_back(c);
    const auto number = text::parse_u64(digits, text::LeadingPlus::allowed);
    if (!number)
        return std::nullopt;
    return std::pair{std::string(entry->key), *number};
}

std::optional<std::pair<std::string, std::string>> settings_read_model_tier(std::string_view line)
{
    const auto entry = split_entry(line);
    if (!entry)
        return std::nullopt;
    const std::string_view word = setting_value_normalize(entry->value);
    if (!is_tier_word(word))
        return std::nullopt;
    return std::pair{std::string(entry->key), std::string(word)};
}

std::optional<std::pair<std::string, std::string>> settings_read_quoted_entry(std::string_view line)
{
    const auto entry = split_entry(line);
    if (!entry)
        return std::nullopt;
    const std::string_view value = text::trim_unicode_white_space(entry->value);
    if (value.size() < 2 || !value.starts_with('"') || !value.ends_with('"'))
        return std::nullopt;
    return std::pair{std::string(entry->key), std::string(value.substr(1, value.size() - 2))};
}

std::optional<std::pair<std::string, ai::EffortSet>> settings_read_levels_entry(std::string_view line)
{
    const auto entry = split_entry(line);
    if (!entry)
        return std::nullopt;
    const auto levels = read_levels(setting_value_normalize(entry->value));
    if (!levels)
        return std::nullopt;
    return std::pair{std::string(entry->key), *levels};
}

std::optional<std::pair<std::string, std::string>> settings_read_env_entry(std::string_view line)
{
    const auto entry = split_entry(line);
    if (!entry || !is_env_name(entry->key))
        return std::nullopt;
    const std::string_view value = text::trim_unicode_white_space(entry->value);
    if (value.empty() || (value[0] != '\'' && value[0] != '"'))
        return std::nullopt;
    auto item = settings_read_quoted_item(value, 0, value[0]);
    if (!item || !text::trim_unicode_white_space(value.substr(item->second)).empty())
        return std::nullopt;
    return std::pair{std::string(entry->key), std::move(item->first)};
}

bool settings_read_effort_entry(Settings& settings, std::string_view line)
{
    const auto entry = split_entry(line);
    if (!entry)
        return false;
    return settings_set_model_effort(settings, entry->key, setting_value_normalize(entry->value));
}

bool settings_set_model_effort(Settings& settings, std::string_view model, std::string_view effort)
{
    if (!settings_model_key_ok(model))
        return false;
    const std::string_view word = text::trim_unicode_white_space(effort);
    if (const auto level = ai::effort_parse_word(word)) {
        put_in_place(settings.model_efforts, model, *level);
    } else {
        if (!is_custom_effort_word(word))
            return false;
        remove_key(settings.model_efforts, model);
    }
    put_in_place(settings.model_effort_words, model, std::string(word));
    return true;
}

void settings_set_model_window(Settings& settings, std::string_view reference, std::optional<uint64_t> tokens)
{
    const std::string_view model = model_part(reference);
    if (!tokens || *tokens == 0) {
        remove_key(settings.model_windows, model);
        return;
    }
    if (settings_model_key_ok(model))
        put_in_place(settings.model_windows, model, *tokens);
}

void settings_set_model_output_limit(Settings& settings, std::string_view reference,
                                     std::optional<uint64_t> tokens)
{
    const std::string_view model = model_part(reference);
    if (tokens && *tokens > 0 && !settings_model_key_ok(model))
        return;
    remove_key(settings.model_output_limits, model);
    if (tokens && *tokens > 0)
        settings.model_output_limits.push_back({std::string(model), *tokens});
}

void settings_set_model_service_tier(Settings& settings, std::string_view reference,
                                     std::optional<std::string_view> tier)
{
    const std::string_view model = model_part(reference);
    if (!tier) {
        remove_key(settings.model_tiers, model);
        return;
    }
    const std::string_view word = tier->empty() ? std::string_view("standard") : *tier;
    if (!is_tier_word(word) || !settings_model_key_ok(model))
        return;
    put_in_place(settings.model_tiers, model, std::string(word));
}

void settings_remove_account_name(std::vector<KeyedValue<std::string>>& account_names, std::string_view account)
{
    remove_key(account_names, account);
}

void settings_set_account_name(Settings& settings, std::string_view account, std::optional<std::string_view> name)
{
    if (!settings_account_key_ok(account))
        return;
    const std::string_view trimmed = name ? text::trim_unicode_white_space(*name) : std::string_view();
    if (trimmed.empty()) {
        settings_remove_account_name(settings.account_names, account);
        return;
    }
    if (!settings_account_name_ok(trimmed))
        return;
    settings_remove_account_name(settings.account_names, account);
    settings.account_names.push_back({std::string(account), std::string(trimmed)});
}

void settings_set_model_levels(Settings& settings, std::string_view reference, std::optional<ai::EffortSet> levels)
{
    const std::string_view model = model_part(reference);
    if (levels && !settings_model_key_ok(model))
        return;
    remove_key(settings.model_levels, model);
    if (levels)
        settings.model_levels.push_back({std::string(model), *levels});
}

void settings_set_bash_env(Settings& settings, std::string_view name, std::optional<std::string_view> value)
{
    if (!value) {
        remove_key(settings.bash_env, name);
        return;
    }
    put_in_place(settings.bash_env, name, std::string(*value));
}

std::optional<std::pair<std::string, uint64_t>> settings_read_output_limit(std::string_view line)
{
    auto entry = settings_read_model_number(line);
    if (!entry || entry->second < 1 || entry->second > UINT32_MAX)
        return std::nullopt;
    return entry;
}

bool settings_model_entry_reads(SettingsSection section, std::string_view line)
{
    switch (section) {
    case SettingsSection::Windows:
        return settings_read_model_number(line).has_value();
    case SettingsSection::Output:
        return settings_read_output_limit(line).has_value();
    case SettingsSection::Tiers:
        return settings_read_model_tier(line).has_value();
    case SettingsSection::Names:
        return settings_read_quoted_entry(line).has_value();
    default:
        return false;
    }
}

bool settings_model_entry_admitted(SettingsSection section, std::string_view line)
{
    const auto entry = split_entry(line);
    if (!entry)
        return false;
    switch (section) {
    case SettingsSection::Windows:
    case SettingsSection::Output:
    case SettingsSection::Tiers:
        return settings_model_key_ok(model_part(entry->key));
    case SettingsSection::Names: {
        if (!settings_account_key_ok(entry->key))
            return false;
        const auto quoted = settings_read_quoted_entry(line);
        const std::string_view name = quoted ? text::trim_unicode_white_space(quoted->second) : std::string_view();
        return name.empty() || settings_account_name_ok(name);
    }
    default:
        return false;
    }
}

void settings_apply_section_entry(Settings& settings, SettingsSection section, std::string_view line)
{
    switch (section) {
    case SettingsSection::Efforts:
        settings_read_effort_entry(settings, line);
        return;
    case SettingsSection::Windows:
        if (auto entry = settings_read_model_number(line))
            settings_set_model_window(settings, entry->first, entry->second);
        return;
    case SettingsSection::Output:
        if (auto entry = settings_read_output_limit(line))
            settings_set_model_output_limit(settings, entry->first, entry->second);
        return;
    case SettingsSection::Tiers:
        if (auto entry = settings_read_model_tier(line))
            settings_set_model_service_tier(settings, entry->first, entry->second);
        return;
    case SettingsSection::Names:
        if (auto entry = settings_read_quoted_entry(line))
            settings_set_account_name(settings, entry->first, entry->second);
        return;
    case SettingsSection::Levels:
        if (auto entry = settings_read_levels_entry(line))
            settings_set_model_levels(settings, entry->first, entry->second);
        return;
    case SettingsSection::BashEnv:
        if (auto entry = settings_read_env_entry(line))
            settings_set_bash_env(settings, entry->first, entry->second);
        return;
    case SettingsSection::Verbosity: apply_verbosity_entry(settings, line); return;
    case SettingsSection::Overlays: apply_overlay_entry(settings, line); return;
    case SettingsSection::QuotaAutoResetAccounts: apply_quota_entry(settings, line); return;
    case SettingsSection::Ship: apply_ship_entry(settings, line); return;
    case SettingsSection::TopLevel:
    case SettingsSection::RotationArray:
    case SettingsSection::FallbackArray:
    case SettingsSection::CouncilArray:
    case SettingsSection::Unknown: return;
    }
}

} // namespace quarnel::state
