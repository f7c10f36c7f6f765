// The keys that shape the terminal interface, the web, image and shell tools, and the limits
// on tool output and subagents.
#include "state/lang/lang.h"
#include "state/settings/check/chars.h"
#include "state/settings/key_apply.h"
#include "state/settings/value_forms.h"
#include "state/settings/value_readers.h"
#include "text/white_space.h"

namespace quarnel::state {

SettingsSection settings_apply_theme(Settings& s, std::string_view raw)
{
    const std::string_view value = setting_value_normalize(raw);
    bool ok = !value.empty();
    for (char c : value)
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    if (ok)
        s.theme = std::string(value);
    else
        s.theme.reset();
    return SETTINGS_TOP;
}

SettingsSection settings_apply_sidebar(Settings& s, std::string_view raw)
{
    const uint8_t word = settings_read_sidebar(setting_value_normalize(raw));
    s.sidebar = word <= 3 ? static_cast<SidebarMode>(word) : SidebarMode::Auto;
    return SETTINGS_TOP;
}

SettingsSection settings_apply_questions(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.questions, raw);
}

SettingsSection settings_apply_todo_continue(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.todo_continue, raw);
}

SettingsSection settings_apply_auto_continue(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.auto_continue, raw);
}

SettingsSection settings_apply_hints(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.hints, raw);
}

SettingsSection settings_apply_follow_ups(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.follow_ups, raw);
}

SettingsSection settings_apply_prompt_buttons(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.prompt_buttons, raw);
}

SettingsSection settings_apply_bell(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.bell, raw);
}

SettingsSection settings_apply_execution_overlay(Settings& s, std::string_view raw)
{
    return settings_apply_toggle(s.execution_overlay, raw);
}

SettingsSection settings_apply_language(Settings& s, std::string_view raw)
{
    s.language = lang_parse_name(setting_ascii_lower(setting_value_normalize(raw)));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_prompt_button(Settings& s, std::string_view raw)
{
    // Read as a string so that quotes and backslashes the writer escaped come back as written.
    const std::optional<std::string> text = settings_read_string_value(raw);
    std::string_view value = text ? std::string_view(*text) : std::string_view();
    while (value.starts_with('/'))
        value.remove_prefix(1);
    if (value.empty())
        s.prompt_button.reset();
    else
        s.prompt_button = std::string(value);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_image_model(Settings& s, std::string_view raw)
{
    if (const std::optional<std::string_view> value = setting_image_model_read(raw))
        s.image_model = std::string(*value);
    else
        s.image_model.reset();
    return SETTINGS_TOP;
}

SettingsSection settings_apply_fetch_fallback(Settings& s, std::string_view raw)
{
    const uint8_t word = settings_read_fetch_fallback(setting_value_normalize(raw));
    s.fetch_fallback = word <= 4 ? static_cast<FetchFallback>(word) : FetchFallback::Onion;
    return SETTINGS_TOP;
}

SettingsSection settings_apply_bash_timeout(Settings& s, std::string_view raw)
{
    const std::string_view value = setting_value_normalize(raw);
    s.bash_timeout = value == "off" ? std::optional<uint32_t>(0) : setting_parse_count(value);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_shell(Settings& s, std::string_view raw)
{
    s.shell = settings_read_string_value(raw);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_env_passthrough(Settings& s, std::string_view raw)
{
    s.env_passthrough = setting_parse_name_list(raw);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_bash_path(Settings& s, std::string_view raw)
{
    s.bash_path.clear();
    auto items = settings_read_bash_path(raw);
    if (!items)
        return SETTINGS_TOP;
    for (const std::string& item : *items) {
        const std::string_view path = text::trim_unicode_white_space(item);
        bool seen = false;
        for (const std::string& kept : s.bash_path)
            seen = seen || kept == path;
        if (!seen)
            s.bash_path.emplace_back(path);
    }
    return SETTINGS_TOP;
}

SettingsSection settings_apply_tool_output_bytes(Settings& s, std::string_view raw)
{
    s.tool_output_bytes =
        settings_within<uint64_t>(setting_parse_byte_size(setting_value_normalize(raw)), 1024, 16777216);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_inject_tokens(Settings& s, std::string_view raw)
{
    s.inject_tokens =
        settings_within<uint64_t>(setting_parse_token_count(setting_value_normalize(raw)), 2000, 2000000);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_task_lanes(Settings& s, std::string_view raw)
{
    s.task_lanes = settings_within<uint32_t>(setting_parse_whole(setting_value_normalize(raw)), 1, UINT32_MAX);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_task_minutes(Settings& s, std::string_view raw)
{
    s.task_minutes = settings_within<uint32_t>(setting_parse_whole(setting_value_normalize(raw)), 1, UINT32_MAX);
    return SETTINGS_TOP;
}

SettingsSection settings_apply_jobs_keep(Settings& s, std::string_view raw)
{
    s.jobs_keep = setting_parse_duration(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

SettingsSection settings_apply_subagent_idle(Settings& s, std::string_view raw)
{
    s.subagent_idle = setting_parse_duration(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

} // namespace quarnel::state
