/*
 * Reads settings.toml and builds a Settings record from it line by line. The walk calls the lambda
 * for each line, and the section the lambda answers tells the walk where it stands next, which is
 * how an array section ends. A file that is missing, unreadable or not UTF-8 becomes empty text
 * and so a record with nothing set; settings_read_if_present is the reader that keeps these cases
 * apart.
 */
#include "state/settings/load.h"

#include "state/fs/text_file.h"
#include "state/fs/dirs.h"
#include "state/settings/apply_entry.h"
#include "state/settings/check/syntax.h"
#include "state/settings/list_values.h"
#include "state/settings/section_walk.h"
#include "state/settings/sections.h"
#include "state/settings/shell_setting.h"
#include "text/utf8.h"

namespace quarnel::state {

std::string settings_read_file(const std::filesystem::path& config_dir)
{
    auto text = read_text_file((config_dir / "settings.toml").string(), SETTINGS_FILE_MAX_BYTES);
    if (!text || !text::utf8_is_valid(*text))
        return {};
    return std::move(*text);
}

Settings settings_parse(std::string_view text)
{
    Settings settings;
    settings_walk_sections(text, [&](const SettingsWalkLine& line) -> SettingsSection {
        const SettingsSection state = line.section;
        const std::string_view content = line.content;
        // A header holds no entry, so its section is only handed back.
        if (line.kind == SettingsLineKind::Header)
            return state;
        // An array gathered from several lines arrives as one content and is applied like a
        // single-line entry, without looking at the section.
        if (line.kind == SettingsLineKind::Joined)
            return settings_apply_entry(settings, content);
        switch (state) {
        case SettingsSection::TopLevel:
            return settings_apply_entry(settings, content);
        case SettingsSection::RotationArray:
            // A false answer ends the array and sends the following lines back to top level; true
            // falls through to the return of the unchanged state, which keeps the array open.
            if (!settings_read_model_list_items(settings.rotation, content))
                return SettingsSection::TopLevel;
            break;
        case SettingsSection::FallbackArray:
            // Only the first line of the array replaces another kind of fallback by an empty list.
            // Resetting on each line would lose the models already read.
            if (settings.fallback.kind != FallbackKind::List)
                settings.fallback = ModelFallback{FallbackKind::List, {}};
            if (!settings_read_model_list_items(settings.fallback.models, content))
                return SettingsSection::TopLevel;
            break;
        case SettingsSection::CouncilArray:
            if (!settings_read_model_list_items(settings.council, content))
                return SettingsSection::TopLevel;
            break;
        case SettingsSection::Efforts:
        case SettingsSection::Windows:
        case SettingsSection::Output:
        case SettingsSection::Tiers:
        case SettingsSection::Names:
        case SettingsSection::Levels:
        case SettingsSection::QuotaAutoResetAccounts:
        case SettingsSection::Ship:
        case SettingsSection::Verbosity:
        case SettingsSection::Overlays:
        case SettingsSection::BashEnv:
            if (!content.empty())
                settings_apply_section_entry(settings, state, content);
            break;
        // Lines of an unknown section are dropped, and the section stays as it is.
        case SettingsSection::Unknown:
            break;
        }
        return state;
    });
    return settings;
}

Settings settings_load(const std::optional<std::filesystem::path>& config_dir)
{
    Settings settings;
    if (config_dir) {
        const std::string text = settings_read_file(*config_dir);
        if (!text.empty())
            settings = settings_parse(text);
    }
    // Runs on every path, so a missing directory or an empty file publishes the unset value too.
    shell_setting_publish(settings.shell);
    return settings;
}

Settings settings_load_from_env(const EnvSource& env)
{
    return settings_load(config_dir_from_env(env));
}

} // namespace quarnel::state
