// state/settings/check/entry_check.cpp: the value check of one top-level settings line.
#include "state/settings/check/entry_check.h"

#include "state/settings/apply_entry.h"
#include "state/settings/check/chars.h"
#include "state/settings/fresh_file.h"
#include "state/settings/list_readers.h"
#include "state/settings/list_values.h"
#include "state/settings/sections.h"
#include "state/settings/value_forms.h"
#include "state/settings/value_readers.h"
#include "text/white_space.h"

namespace quarnel::state {
namespace {

// The readers' own "not taken" answers.
constexpr uint8_t SIDEBAR_NOT_TAKEN = 4;
constexpr uint8_t FETCH_FALLBACK_NOT_TAKEN = 5;

// Quotes the normalized value, shortened to the excerpt length, while `key` keeps the table's
// spelling for the closing words of the formatted warning.
SettingsWarning value_warning(std::string_view key, std::string_view normalized, uint64_t line)
{
    return SettingsWarning{SettingsWarningKind::Value, std::string(key),
        "«" + std::string(settings_entry_excerpt(normalized)) + "» is not a value of " + std::string(key), line};
}

} // namespace

// Finds out whether a value was taken without touching the caller's settings: four keys ask their
// own reader, the others are tried on a scratch record.
std::optional<SettingsWarning> settings_parse_entry(std::string_view line, uint64_t line_number)
{
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    const SettingsKeyRow* row = settings_key_find(text::trim_unicode_white_space(line.substr(0, eq)));
    if (!row)
        return std::nullopt;
    std::string_view raw = line.substr(eq + 1);
    std::string_view normalized = setting_value_normalize(raw);

    bool refused = false;
    // These readers say themselves whether they take the value, so the answer does not depend on
    // whether the value equals the default.
    if (row->key == "image")
        refused = !settings_read_image_value(raw);
    else if (row->key == "search")
        refused = !settings_read_search_value(raw);
    else if (row->key == "bash_path")
        refused = !settings_read_bash_path(raw);
    else if (row->key == "fetch_fallback")
        refused = settings_read_fetch_fallback(normalized) == FETCH_FALLBACK_NOT_TAKEN;
    else {
        // The trial below cannot tell a refused value from one that leaves the record at its
        // defaults. Values that may rightly do so have to be let through first, and arrays are not
        // judged here at all.
        bool exempt = normalized.empty() || normalized == "auto" || normalized == "default"
            || text::trim_unicode_white_space(raw).starts_with('[');
        if (row->key == "goal_final_check")
            exempt = exempt || settings_read_string_value(raw) == "off";
        // Any sidebar answer other than 4 means the reader knew the word, even where that word is
        // the default and would change nothing in the trial.
        if (row->key == "sidebar")
            exempt = exempt || settings_read_sidebar(normalized) != SIDEBAR_NOT_TAKEN;
        if (exempt)
            return std::nullopt;
        Settings scratch;
        // The returned section can be dropped, because values opening with `[` have already left
        // through the exemption.
        settings_apply_entry(scratch, line);
        // A scratch record still equal to a default one means the line had no effect, which counts
        // as a refusal. A new key with an accepted value that equals its default needs an
        // exemption above, or it is reported wrongly.
        refused = settings_equal(scratch, Settings{});
    }
    if (!refused)
        return std::nullopt;
    return value_warning(row->key, normalized, line_number);
}

} // namespace quarnel::state
