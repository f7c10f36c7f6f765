// agent/settings/load_checked.h: the checked load of a settings text, which refuses a
// text with a syntax error and says line by line which entries were not taken, and the
// speed-tier check against the model catalog; any thread.
#pragma once

#include "accounts/catalog/catalog.h"
#include "state/settings/check/syntax.h"
#include "state/settings/settings.h"
#include "platform/error.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct SettingsLoadResult {
    enum class Kind : uint8_t {
        NoFile, // there is no settings file
        Failed, // `failure` (kind Fatal) says why; the caller keeps the settings it has
        Loaded, // `settings` and the `warnings` in the order of their lines
    };
    Kind kind = Kind::NoFile;
    state::SettingsWarning failure;
    state::Settings settings;
    std::vector<state::SettingsWarning> warnings;
};

// The caller's reading of the file: none when it is absent, an error when it cannot be read.
using SettingsFileRead = std::optional<Result<std::string>>;

// Syntax check, then the record, then a second walk that warns about every entry not taken.
// Publishes the record's `shell` value as every load does.
SettingsLoadResult settings_load_checked(const SettingsFileRead& read);

// A Value warning for `service_tier` (line 0) when the speed tier in force for the model is
// one the catalog does not name for it; none when the model has its own [tiers] entry, the
// tier is standard or unset, or the catalog cannot be consulted.
std::optional<state::SettingsWarning> speed_tier_catalog_check(const state::Settings& settings, std::string_view account,
                                                        std::string_view model_ref, const std::vector<accounts::CatalogAccount>& catalog);

} // namespace quarnel::agent
