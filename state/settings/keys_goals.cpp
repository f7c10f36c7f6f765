// The keys that bound goals and scheduled runs, steer the memory, and govern usage limits
// and account switching.
#include "state/settings/check/chars.h"
#include "state/settings/key_apply.h"
#include "state/settings/value_readers.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

// A text value, trimmed; empty gives none.
std::optional<std::string> trimmed_string_value(std::string_view raw)
{
    auto text = settings_read_string_value(raw);
    if (!text)
        return std::nullopt;
    const std::string_view trimmed = text::trim_unicode_white_space(*text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::optional<uint32_t> count_at_least(std::string_view raw, uint32_t low, uint32_t high = UINT32_MAX)
{
    return settings_within<uint32_t>(setting_parse_count(setting_value_normalize(raw)), low, high);
}

} // namespace

SettingsSection settings_apply_goal_check_timeout(Settings& s, std::string_view raw)
{
    s.goal_check_timeout = settings_within<uint32_t>(setting_parse_duration(setting_value_normalize(raw)), 1, UINT32_MAX);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_goal_final_check(Settings& s, std::string_view raw)
{
    s.goal_final_check = trimmed_string_value(raw);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_goal_default_check(Settings& s, std::string_view raw)
{
    s.goal_default_check = trimmed_string_value(raw);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_goal_audit(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.goal_audit, raw);
}

SettingsSection settings_apply_goal_turns(Settings& s, std::string_view raw)
{
    s.goal_turns = setting_parse_scaled_amount(setting_value_normalize(raw), 1);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_goal_minutes(Settings& s, std::string_view raw)
{
    s.goal_minutes = setting_parse_scaled_amount(setting_value_normalize(raw), 1);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_goal_dollars(Settings& s, std::string_view raw)
{
    s.goal_dollars = setting_parse_scaled_amount(setting_value_normalize(raw), 100);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_goal_bell(Settings& s, std::string_view raw)
{
    static constexpr std::pair<std::string_view, SettingToggle> WORDS[] = {{"true", SettingToggle::On},
                                                                           {"false", SettingToggle::Off}};
    s.goal_bell = settings_word(raw, WORDS, SettingToggle::Unset);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_ultra_mode(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.ultra_mode, raw);
}

SettingsSection settings_apply_schedules(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.schedules, raw);
}

SettingsSection settings_apply_schedule_notify(Settings& s, std::string_view raw)
{
    static constexpr std::pair<std::string_view, ScheduleNotify> WORDS[] = {{"on", ScheduleNotify::On},
                                                                            {"true", ScheduleNotify::On},
                                                                            {"bell", ScheduleNotify::Bell},
                                                                            {"off", ScheduleNotify::Off},
                                                                            {"false", ScheduleNotify::Off}};
    s.schedule_notify = settings_word(raw, WORDS, ScheduleNotify::Unset);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_schedule_run_steps(Settings& s, std::string_view raw)
{
    s.schedule_run_steps = count_at_least(raw, 1);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_schedule_run_minutes(Settings& s, std::string_view raw)
{
    s.schedule_run_minutes = count_at_least(raw, 1);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_schedule_run_dollars(Settings& s, std::string_view raw)
{
    s.schedule_run_dollars = setting_parse_dollars(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_schedule_day_dollars(Settings& s, std::string_view raw)
{
    s.schedule_day_dollars = setting_parse_dollars(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_schedule_days(Settings& s, std::string_view raw)
{
    s.schedule_days = count_at_least(raw, 1, 366);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_schedule_turns(Settings& s, std::string_view raw)
{
    const std::string_view value = setting_value_normalize(raw);
    s.schedule_turns = value == "off" ? std::optional<uint32_t>(0) : setting_parse_count(value);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_schedule_min_interval(Settings& s, std::string_view raw)
{
    s.schedule_min_interval = count_at_least(raw, 60);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_memory(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.memory, raw);
}

SettingsSection settings_apply_memory_recall(Settings& s, std::string_view raw)
{
    s.memory_recall = settings_within<uint32_t>(setting_parse_whole_or_off(setting_value_normalize(raw)), 0, 50);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_memory_bytes(Settings& s, std::string_view raw)
{
    s.memory_bytes = count_at_least(raw, 0, 65536);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_memory_global(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.memory_global, raw);
}

SettingsSection settings_apply_memory_dream(Settings& s, std::string_view raw)
{
    static constexpr std::pair<std::string_view, MemoryDream> WORDS[] = {
        {"off", MemoryDream::Off}, {"false", MemoryDream::Off}, {"daily", MemoryDream::Daily}};
    s.memory_dream = settings_word(raw, WORDS, MemoryDream::Unset);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_memory_dream_idle(Settings& s, std::string_view raw)
{
    s.memory_dream_idle = settings_within<uint32_t>(setting_parse_whole(setting_value_normalize(raw)), 1, 1440);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_memory_dream_model(Settings& s, std::string_view raw)
{
    // Read as a string so that quotes and backslashes the writer escaped come back as written.
    s.memory_dream_model = settings_read_string_value(raw);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_memory_dream_cleanup(Settings& s, std::string_view raw)
{
    const std::string_view value = setting_value_normalize(raw);
    if (value == "off" || value == "false")
        s.memory_dream_cleanup = 0;
    else if (value == "on" || value == "true")
        s.memory_dream_cleanup = 14;
    else
        s.memory_dream_cleanup = settings_within<uint32_t>(setting_parse_whole(value), 1, 365);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_recap_every(Settings& s, std::string_view raw)
{
    s.recap_every = setting_parse_whole_or_off(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_usage_refresh(Settings& s, std::string_view raw)
{
    s.usage_refresh = setting_parse_whole_or_off(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_quota_auto_reset(Settings& s, std::string_view raw)
{
    // Anything but on or true turns the reset off; this key is never left unset.
    const std::string_view value = setting_value_normalize(raw);
    s.quota_auto_reset = value == "on" || value == "true" ? SettingToggle::On : SettingToggle::Off;
    return SETTINGS_TOP;
}

SettingsSection settings_apply_limits_switch(Settings& s, std::string_view raw)
{
    s.limits_switch = setting_parse_limits_switch(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_limits_switch_at(Settings& s, std::string_view raw)
{
    s.limits_switch_at = settings_within<uint8_t>(setting_parse_percent(setting_value_normalize(raw)), 1, 100);
    return SETTINGS_TOP;
}

} // namespace quarnel::state
