/*
 * Turns the outcome of reading a settings text into one of three results: no file, failed, or
 * loaded with warnings. A readable text first goes through a syntax scan, and only a text that
 * passes is parsed into the record. The same text is then walked a second time purely to collect
 * warnings, with trial reads into throwaway records, so the walk never changes the parsed
 * settings. The record's shell value is published last, on the loaded path only. Separately, a
 * finished record's speed tier can be compared with the model catalog, which yields at most one
 * warning.
 */
#include "agent/settings/load_checked.h"
#include "state/settings/check/entry_check.h"

#include "agent/service_tier.h"
#include "state/lang/lang.h"
#include "state/settings/apply_entry.h"
#include "state/settings/check/chars.h"
#include "state/settings/fresh_file.h"
#include "state/settings/list_readers.h"
#include "state/settings/list_values.h"
#include "state/settings/load.h"
#include "state/settings/section_walk.h"
#include "state/settings/sections.h"
#include "state/settings/value_forms.h"
#include "state/settings/value_readers.h"
#include "state/settings/shell_setting.h"
#include "agent/agent_account.h"
#include "agent/agent_state.h"
#include "state/models/model_ref.h"

namespace quarnel::agent {

namespace {

// Scans left to right and resumes behind each match in the source, so text that was just inserted
// is not searched again. `from` must not be empty: an empty needle matches at `start` without
// moving it, and the loop would not end.
std::string load_replace_all(std::string_view text, std::string_view from, std::string_view to)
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

// A refused section entry: the entry's key trimmed and unquoted, and its message.
state::SettingsWarning entry_warning(state::SettingsSection section, std::string_view content, uint64_t line)
{
    std::string entry(state::settings_entry_excerpt(content));
    std::string message;
    // Fatal is only the starting value; each section that settings_load_checked sends here sets
    // its own kind. A section added to that list needs a case below as well, or its warning would
    // go out as Fatal with an empty message.
    state::SettingsWarningKind kind = state::SettingsWarningKind::Fatal;
    auto pattern = [&](std::string_view what) { message = "«" + entry + "» is not " + std::string(what); };
    // The template is translated while it still holds {entry}, and the entry is filled in
    // afterwards, because the lookup goes by the fixed English text.
    auto translated = [&](std::string_view english) {
        message = load_replace_all(state::translate_message(state::lang_translates_now(), english), "{entry}", entry);
    };
    switch (section) {
    case state::SettingsSection::Efforts:
        kind = state::SettingsWarningKind::Effort, pattern("a thinking level");
        break;
    case state::SettingsSection::Windows:
        kind = state::SettingsWarningKind::Window, pattern("a window in tokens");
        break;
    case state::SettingsSection::Output:
        kind = state::SettingsWarningKind::OutputLimit, pattern("an output limit in tokens");
        break;
    case state::SettingsSection::Tiers:
        kind = state::SettingsWarningKind::SpeedTier;
        translated("«{entry}» is not a speed tier (standard, priority, ultrafast)");
        break;
    case state::SettingsSection::Names:
        kind = state::SettingsWarningKind::AccountName, pattern("an account's name");
        break;
    case state::SettingsSection::Levels:
        kind = state::SettingsWarningKind::EffortLevels, pattern("a ladder of levels (\"low..max\" or \"off,low,high\")");
        break;
    case state::SettingsSection::BashEnv:
        kind = state::SettingsWarningKind::EnvVar;
        translated("«{entry}» is not an environment variable (KEY = \"VALUE\")");
        break;
    default:
        break;
    }
    // Cuts at the first `=`, so for `m1 = high` the key is taken from `m1 `. The caller passes
    // only lines that contain `=`; without one, the whole line would become the key.
    std::string_view key = content.substr(0, content.find('='));
    return state::SettingsWarning{kind, std::string(state::setting_value_normalize(key)), std::move(message), line};
}

// Splits at the first `=` only, so `A=b=c` gives `b=c`. When there is no `=`, npos + 1 wraps to 0
// and the whole content is used.
std::string_view value_after_equals(std::string_view content)
{
    return state::setting_value_normalize(content.substr(content.find('=') + 1));
}

// Whether a section entry line is taken by its section's reader.
bool section_entry_taken(state::SettingsSection section, std::string_view content)
{
    switch (section) {
    case state::SettingsSection::Efforts: {
        // Stored into an empty record, so a refused model name shows as well as a bad level.
        state::Settings scratch;
        state::settings_read_effort_entry(scratch, content);
        return !state::settings_list_model_efforts(scratch).empty();
    }
    case state::SettingsSection::Output:
        // The word `auto` counts as taken without asking the model entry reader, which decides
        // about every other value.
        return value_after_equals(content) == "auto" || state::settings_model_entry_reads(section, content);
    case state::SettingsSection::Windows:
    case state::SettingsSection::Tiers:
    case state::SettingsSection::Names:
        return state::settings_model_entry_reads(section, content);
    case state::SettingsSection::Levels:
        return state::settings_read_levels_entry(content).has_value();
    case state::SettingsSection::BashEnv:
        return state::settings_read_env_entry(content).has_value();
    default:
        // Sections without an entry reader above count as taken, so they raise no warning.
        return true;
    }
}

} // namespace

// Both failure paths return before the parse and before the shell value is published, so a refused
// text leaves `settings` at its defaults and has no effect outside the result.
SettingsLoadResult settings_load_checked(const SettingsFileRead& read)
{
    SettingsLoadResult result;
    // The outer optional is empty when there is no file, and the result's default kind already
    // says NoFile.
    if (!read)
        return result;
    if (!*read) {
        result.kind = SettingsLoadResult::Kind::Failed;
        result.failure = state::SettingsWarning{state::SettingsWarningKind::Fatal, std::nullopt, read->error().message(), 0};
        return result;
    }
    const std::string& text = **read;
    if (auto fatal = state::settings_scan_lines(text)) {
        result.kind = SettingsLoadResult::Kind::Failed;
        result.failure = std::move(*fatal);
        return result;
    }
    result.kind = SettingsLoadResult::Kind::Loaded;
    result.settings = state::settings_parse(text);

    // The callback hands a section back to the walk for each line. That is the section it was
    // given, except after a top-level entry or inside an array, where the settings helpers
    // determine it.
    state::settings_walk_sections(text, [&](const state::SettingsWalkLine& line) -> state::SettingsSection {
        const state::SettingsSection state = line.section;
        const std::string_view content = line.content;
        const uint64_t number = line.number;
        // A joined line is checked as an entry whatever section it stands in, and it leaves the
        // section as it was.
        if (line.kind == state::SettingsLineKind::Joined) {
            if (auto warning = state::settings_parse_entry(content, number))
                result.warnings.push_back(std::move(*warning));
            return state;
        }
        if (line.kind == state::SettingsLineKind::Header)
            return state;
        // In the cases below only a line with `=` can produce a warning; other lines pass through
        // without one.
        bool entry = content.find('=') != std::string_view::npos;
        switch (state) {
        case state::SettingsSection::TopLevel:
            if (entry) {
                if (auto warning = state::settings_parse_entry(content, number))
                    result.warnings.push_back(std::move(*warning));
                // The entry is applied only to learn which section comes back from it. The scratch
                // record is dropped, since result.settings already holds the parsed values.
                state::Settings scratch;
                return state::settings_apply_entry(scratch, content);
            }
            break;
        // Lines inside an array are not judged as entries; they only determine whether the walk
        // stays in the array section.
        case state::SettingsSection::RotationArray:
        case state::SettingsSection::FallbackArray:
        case state::SettingsSection::CouncilArray:
            return state::settings_pass_array_line(state, content);
        case state::SettingsSection::Efforts:
        case state::SettingsSection::Windows:
        case state::SettingsSection::Output:
        case state::SettingsSection::Tiers:
        case state::SettingsSection::Names:
        case state::SettingsSection::Levels:
        case state::SettingsSection::BashEnv:
            if (entry && !section_entry_taken(state, content))
                result.warnings.push_back(entry_warning(state, content, number));
            break;
        // Entries in these sections get no warning from this walk, and the section carries on
        // unchanged.
        case state::SettingsSection::QuotaAutoResetAccounts:
        case state::SettingsSection::Ship:
        case state::SettingsSection::Verbosity:
        case state::SettingsSection::Overlays:
        case state::SettingsSection::Unknown:
            break;
        }
        return state;
    });
    state::shell_setting_publish(result.settings.shell);
    return result;
}

std::optional<state::SettingsWarning> speed_tier_catalog_check(const state::Settings& settings, std::string_view account,
                                                        std::string_view model_ref, const std::vector<accounts::CatalogAccount>& catalog)
{
    std::string_view model = state::model_ref_split(model_ref).name;
    // Keys are compared with the bare model name, while the full reference goes to the tier lookup
    // and the catalog. A model with its own entry is left out because the warning names
    // `service_tier`, which would then be the wrong key to point at.
    for (const auto& entry : settings.model_tiers)
        if (entry.key == model)
            return std::nullopt;
    // The model has no entry of its own, so the tier in force is the service_tier key.
    const std::string tier = settings_service_tier_for_model(settings, model_ref).value_or("");
    if (tier.empty())
        return std::nullopt;
    // There are two levels to test: an empty outer result means the catalog gave no verdict, and a
    // filled inner one means the tier was resolved. Only a verdict with nothing inside goes on to
    // the warning.
    auto resolved = service_tier_resolve(catalog, account, model_ref, tier);
    if (!resolved || *resolved)
        return std::nullopt;
    std::string_view pattern = state::lang_translates_now()
        ? "каталог не называет скорость `{tier}` для {model}: она не отправляется"
        : "the catalog names no speed tier `{tier}` for {model}: it is not sent";
    std::string message = load_replace_all(load_replace_all(pattern, "{tier}", tier), "{model}", model_ref);
    return state::SettingsWarning{state::SettingsWarningKind::Value, std::string("service_tier"), std::move(message), 0};
}

} // namespace quarnel::agent
