// state/settings/model_setting_ops.h: the small readings and changes of the per-model and
// per-account settings around the three-way merge (state/settings/changed_copy.h), and the read
// of settings.toml that tells a missing file from a failure; pure functions on the caller's
// records (the file read is the one exception), any thread.
#pragma once

#include "state/settings/settings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quarnel::state {

// The text of settings.toml in the directory; none when the file does not exist, an error when
// it exists but cannot be read or is not UTF-8.
Result<std::optional<std::string>> settings_read_if_present(const std::filesystem::path& config_dir);

// Every [efforts] entry of the reference's model name removed from both effort lists.
void settings_remove_model_effort(Settings& settings, std::string_view reference);
// With a text: the effort set (the setter checks it); without: the model's efforts removed.
void settings_apply_model_effort(Settings& settings, std::string_view reference, std::optional<std::string_view> effort);
void settings_clear_model_efforts(Settings& settings);
// The level for a model: its fixed [efforts] level, else the level its name's suffix names,
// else the record's `effort`.
std::optional<ai::EffortLevel> settings_model_effort_level(const Settings& settings, std::string_view reference);
// The number of the first entry of the reference's model name.
std::optional<uint64_t> settings_model_number_lookup(const std::vector<KeyedValue<uint64_t>>& entries,
                                                     std::string_view reference);
// The value of the first pair with exactly this key.
std::optional<std::string> text_pairs_lookup(const std::vector<KeyedValue<std::string>>& pairs, std::string_view key);

enum class PeersBridgeMode : uint8_t { On, Off, Other };
struct PeersBridgeValue {
    PeersBridgeMode mode = PeersBridgeMode::On;
    std::string text; // Other: the trimmed text
    bool operator==(const PeersBridgeValue&) const = default;
};
// `peers_bridge` read: unset, empty, "on", "auto", "true" On; "off", "false" Off; else Other.
PeersBridgeValue setting_parse_auto_bool(const Settings& settings);
// Whether the automatic quota reset applies to the account: `quota_auto_reset` on (unset counts
// as off), and the account not listed off in [quota_auto_reset_accounts].
bool quota_auto_reset_applies(const Settings& settings, std::string_view account);

} // namespace quarnel::state
