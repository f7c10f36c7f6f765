/*
 * Loads settings from a file's text and gathers a warning for each checked line whose value is
 * refused. A failed read or a fatal finding of the line scan ends the load early; otherwise
 * settings_parse makes the settings, and a second walk over the same lines only collects warnings.
 * That walk carries the current section from line to line, and the section decides how a line is
 * checked. The checks run the settings readers themselves, partly on scratch records that are
 * thrown away. A separate check compares the speed tier in force with the model catalog.
 */
#include "core/settings/check/load_checked.h"

#include "core/agent/service_tier.h"
#include "core/lang/lang.h"
#include "core/settings/apply_entry.h"
#include "core/settings/check/chars.h"
#include "core/settings/fresh_file.h"
#include "core/settings/list_readers.h"
#include "core/settings/list_values.h"
#include "core/settings/load.h"
#include "core/settings/sections.h"
#include "core/settings/value_forms.h"
#include "core/settings/value_readers.h"
#include "core/shell/shell_setting.h"
#include "core/toolexec/agent_state.h"

namespace quarnel::core {

namespace {

// Must equal what settings_read_sidebar returns for a word it refuses; the next constant does the
// same for settings_read_fetch_fallback.
constexpr uint8_t SIDEBAR_NOT_TAKEN = 4;
constexpr uint8_t FETCH_FALLBACK_NOT_TAKEN = 5;

// Goes left to right and does not search the inserted text again. `from` must not be empty: an
// empty match would never move `start`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    size_t start = 0;
    for (size_t at; (at = text.find(from, start)) != std::string_view::npos; start = at + from.size()) {
        out.append(text.substr(start, at - start));
        out.append(to);
    }
    out.append(text.substr(start));
    return out;
}

SettingsWarning value_warning(std::string_view key, std::string_view normalized, uint64_t line)
{
    return SettingsWarning{SettingsWarningKind::Value, std::string(key),
        "«" + std::string(settings_entry_excerpt(normalized)) + "» is not a value of " + std::string(key), line};
}

// A refused section entry: the entry's key trimmed and unquoted, and its message.
SettingsWarning entry_warning(SettingsSection section, std::string_view content, uint64_t line)
{
    std::string entry(settings_entry_excerpt(content));
    std::string message;
    SettingsWarningKind kind = SettingsWarningKind::Fatal;
    auto pattern = [&](std::string_view what) { message = "«" + entry + "» is not " + std::string(what); };
    // The template is translated before the entry is put in, so the text looked up stays the same
    // whatever the user wrote.
    auto translated = [&](std::string_view english) {
        message = replace_all(translate_message(lang_translates_now(), english), "{entry}", entry);
    };
    switch (section) {
    case SettingsSection::Efforts:
        kind = SettingsWarningKind::Effort, pattern("a thinking level");
        break;
    case SettingsSection::Windows:
        kind = SettingsWarningKind::Window, pattern("a window in tokens");
        break;
    case SettingsSection::Output:
        kind = SettingsWarningKind::OutputLimit, pattern("an output limit in tokens");
        break;
    case SettingsSection::Tiers:
        kind = SettingsWarningKind::SpeedTier;
        translated("«{entry}» is not a speed tier (standard, priority, ultrafast)");
        break;
    case SettingsSection::Names:
        kind = SettingsWarningKind::AccountName, pattern("an account's name");
        break;
    case SettingsSection::Levels:
        kind = SettingsWarningKind::EffortLevels, pattern("a ladder of levels (\"low..max\" or \"off,low,high\")");
        break;
    case SettingsSection::BashEnv:
        kind = SettingsWarningKind::EnvVar;
        translated("«{entry}» is not an environment variable (KEY = \"VALUE\")");
        break;
    // Leaves the kind Fatal and the message empty; the one caller passes only the seven sections
    // named above.
    default:
        break;
    }
    std::string_view key = content.substr(0, content.find('='));
    return SettingsWarning{kind, std::string(setting_value_normalize(key)), std::move(message), line};
}

std::string_view value_after_equals(std::string_view content)
{
    // Without a '=', npos + 1 wraps to 0 and the whole content counts as the value.
    return setting_value_normalize(content.substr(content.find('=') + 1));
}

// Whether a section entry line is taken by its section's reader.
bool section_entry_taken(SettingsSection section, std::string_view content)
{
    switch (section) {
    case SettingsSection::Efforts: {
        // Stored into an empty record, so a refused model name shows as well as a bad level.
        Settings scratch;
        settings_read_effort_entry(scratch, content);
        return !settings_list_model_efforts(scratch).empty();
    }
    case SettingsSection::Output:
        return value_after_equals(content) == "auto" || settings_model_entry_reads(section, content);
    case SettingsSection::Windows:
    case SettingsSection::Tiers:
    case SettingsSection::Names:
        return settings_model_entry_reads(section, content);
    case SettingsSection::Levels:
        return settings_read_levels_entry(content).has_value();
    case SettingsSection::BashEnv:
        return settings_read_env_entry(content).has_value();
    default:
        return true;
    }
}

} // namespace

// An empty result means there is nothing to warn about, not that the line was understood: a line
// without '=' or with an unknown key gives it too.
std::optional<SettingsWarning> settings_parse_entry(std::string_view line, uint64_t line_number)
{
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    const SettingsKeyRow* row = settings_key_find(trim_unicode_white_space(line.substr(0, eq)));
    if (!row)
        return std::nullopt;
    std::string_view raw = line.substr(eq + 1);
    std::string_view normalized = setting_value_normalize(raw);

    bool refused = false;
    // These four keys have readers whose answer shows a refusal directly. The remaining keys are
    // judged by whether the entry changes a default record.
    if (row->key == "image")
        refused = !settings_read_image_value(raw);
    else if (row->key == "search")
        refused = !settings_read_search_value(raw);
    else if (row->key == "bash_path")
        refused = !settings_read_bash_path(raw);
    else if (row->key == "fetch_fallback")
        refused = settings_read_fetch_fallback(normalized) == FETCH_FALLBACK_NOT_TAKEN;
    else {
        // Values that may rightly leave the record at its defaults must be let through here,
        // because the comparison below would take them for refused. A key that gains such a value
        // needs an exemption as well, as goal_final_check has for "off".
        bool exempt = normalized.empty() || normalized == "auto" || normalized == "default"
            || trim_unicode_white_space(raw).starts_with('[');
        if (row->key == "goal_final_check")
            exempt = exempt || settings_read_string_value(raw) == "off";
        if (row->key == "sidebar")
            exempt = exempt || settings_read_sidebar(normalized) != SIDEBAR_NOT_TAKEN;
        if (exempt)
            return std::nullopt;
        // Applies the line to a default record; if the record still equals the defaults, no reader
        // took the value.
        Settings scratch;
        settings_apply_entry(scratch, line);
        refused = settings_equal(scratch, Settings{});
    }
    if (!refused)
        return std::nullopt;
    return value_warning(row->key, normalized, line_number);
}

SettingsLoadResult settings_load_checked(const SettingsFileRead& read)
{
    SettingsLoadResult result;
    // `read` has two layers: an empty outer one returns the default result, with no failure set,
    // and an inner error becomes Failed. Only past both does **read reach the text.
    if (!read)
        return result;
    if (!*read) {
        result.kind = SettingsLoadResult::Kind::Failed;
        result.failure = SettingsWarning{SettingsWarningKind::Fatal, std::nullopt, read->error().message(), 0};
        return result;
    }
    const std::string& text = **read;
    // A fatal finding stops the load before any settings are parsed, so no partial settings are
    // returned.
    if (auto fatal = settings_scan_lines(text)) {
        result.kind = SettingsLoadResult::Kind::Failed;
        result.failure = std::move(*fatal);
        return result;
    }
    result.kind = SettingsLoadResult::Kind::Loaded;
    result.settings = settings_parse(text);

    // The walk starts outside any section, as keys may stand before the first header.
    SettingsSection state = SettingsSection::TopLevel;
    SettingsLines lines(text);
    while (auto line = lines.next()) {
        // Taken before the join below, which is handed the line source and may read on, so a
        // warning names the line where the entry begins.
        uint64_t number = lines.number();
        if (auto joined = settings_join_array_lines(state, *line, lines)) {
            if (auto warning = settings_parse_entry(joined->content, number))
                result.warnings.push_back(std::move(*warning));
            continue;
        }
        // Reached only by lines that were not joined into an array entry.
        std::string_view content = settings_line_content(*line);
        if (content.starts_with('[')) {
            state = settings_section_from_header(content);
            continue;
        }
        bool entry = content.find('=') != std::string_view::npos;
        switch (state) {
        case SettingsSection::TopLevel:
            if (entry) {
                if (auto warning = settings_parse_entry(content, number))
                    result.warnings.push_back(std::move(*warning));
                // Run only for the section it returns, since an entry can change how the next
                // lines are to be read. The scratch record is dropped because result.settings
                // already holds the parsed values.
                Settings scratch;
                state = settings_apply_entry(scratch, content);
            }
            break;
        // Lines inside these arrays raise no warning; they are passed over until
        // settings_pass_array_line returns another section.
        case SettingsSection::RotationArray:
        case SettingsSection::FallbackArray:
        case SettingsSection::CouncilArray:
            state = settings_pass_array_line(state, content);
            break;
        case SettingsSection::Efforts:
        case SettingsSection::Windows:
        case SettingsSection::Output:
        case SettingsSection::Tiers:
        case SettingsSection::Names:
        case SettingsSection::Levels:
        case SettingsSection::BashEnv:
            // A line without '=' is passed over silently here.
            if (entry && !section_entry_taken(state, content))
                result.warnings.push_back(entry_warning(state, content, number));
            break;
        // Not checked. They are listed by name, with no default, so that a compiler's switch
        // warning can point out a section added later.
        case SettingsSection::QuotaAutoResetAccounts:
        case SettingsSection::Ship:
        case SettingsSection::Verbosity:
        case SettingsSection::Overlays:
        case SettingsSection::Unknown:
            break;
        }
    }
    // Reached only after a successful load; the early returns above publish nothing.
    shell_setting_publish(result.settings.shell);
    return result;
}

// Warns when the general speed tier is set, the model has no tier entry of its own, and the
// catalog answers that it has no such tier. The order matters: a model's own entry ends the check
// before the general tier is looked up.
std::optional<SettingsWarning> speed_tier_catalog_check(const Settings& settings, std::string_view account,
                                                        std::string_view model_ref, const std::vector<CatalogAccount>& catalog)
{
    // Cuts at the last '@', so "a@b@c" gives "a@b"; without one, rfind gives npos and the whole
    // reference stays.
    std::string_view model = model_ref.substr(0, model_ref.rfind('@'));
    for (const auto& entry : settings.model_tiers)
        if (entry.key == model)
            return std::nullopt;
    // The model has no entry of its own, so the tier in force is the service_tier key.
    const std::string tier = model_speed_tier_in_force(settings, model_ref);
    if (tier.empty())
        return std::nullopt;
    auto resolved = service_tier_resolve(catalog, account, model_ref, tier);
    // An unresolved lookup stays silent; only a definite answer that holds no tier leads to the
    // warning.
    if (!resolved || *resolved)
        return std::nullopt;
    std::string_view pattern = lang_translates_now()
        ? "каталог не называет скорость `{tier}` для {model}: она не отправляется"
        : "the catalog names no speed tier `{tier}` for {model}: it is not sent";
    std::string message = replace_all(replace_all(pattern, "{tier}", tier), "{model}", model_ref);
    return SettingsWarning{SettingsWarningKind::Value, std::string("service_tier"), std::move(message), 0};
}

} // namespace quarnel::core
