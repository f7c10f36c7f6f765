// state/settings/model_setting_ops.cpp: the per-model and per-account readings and changes.
#include "state/settings/model_setting_ops.h"

#include "state/fs/text_file.h"
#include "state/models/model_ref.h"
#include "state/settings/load.h"
#include "state/settings/sections.h"
#include "state/settings/text_primitives.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::state {

namespace {

// The first match wins when a key is listed twice. The pointer leads into the vector and holds
// only until that vector changes; null means no entry.
template <class V>
const V* ops_entry_of(const std::vector<KeyedValue<V>>& entries, std::string_view model)
{
    for (const KeyedValue<V>& entry : entries)
        if (entry.key == model)
            return &entry.value;
    return nullptr;
}

} // namespace

Result<std::optional<std::string>> settings_read_if_present(const std::filesystem::path& config_dir)
{
    const std::filesystem::path path = config_dir / "settings.toml";
    Result<std::string> text = read_text_file(path.string(), SETTINGS_FILE_MAX_BYTES);
    if (!text) {
        // Only a missing file counts as none. Other failures stay errors, so a caller cannot
        // mistake an unreadable file for one without settings.
        if (text.error().kind() == ErrorKind::NotFound)
            return std::optional<std::string>();
        return std::unexpected(text.error());
    }
    if (!text::utf8_is_valid(*text))
        return std::unexpected(Error::invalid(path.string() + ": not UTF-8 text"));
    return std::optional<std::string>(std::move(*text));
}

void settings_remove_model_effort(Settings& settings, std::string_view reference)
{
    // Entries are keyed by the bare model name, so an effort suffix on the reference is split off
    // before comparing.
    const std::string_view model = model_ref_split(reference).name;
    std::erase_if(settings.model_efforts, [&](const auto& entry) { return entry.key == model; });
    // Both lists must be cleaned together, or the effort would live on in the other; duplicates go
    // as well.
    std::erase_if(settings.model_effort_words, [&](const auto& entry) { return entry.key == model; });
}

void settings_apply_model_effort(Settings& settings, std::string_view reference, std::optional<std::string_view> effort)
{
    // Without an effort the key is checked here, and a bad reference changes nothing.
    if (effort)
        settings_set_model_effort(settings, reference, *effort);
    else if (settings_model_key_ok(reference))
        settings_remove_model_effort(settings, reference);
}

void settings_clear_model_efforts(Settings& settings)
{
    settings.model_efforts.clear();
    settings.model_effort_words.clear();
}

std::optional<ai::EffortLevel> settings_model_effort_level(const Settings& settings, std::string_view reference)
{
    const ModelRefSplit split = model_ref_split(reference);
    // Starts from the suffix and lets a fixed entry override it: with a suffix of high and a fixed
    // low the answer is low. Only model_efforts is asked, not model_effort_words.
    std::optional<ai::EffortLevel> level = split.effort;
    if (const ai::EffortLevel* fixed = ops_entry_of(settings.model_efforts, split.name))
        level = *fixed;
    // The general effort is the last resort, and the result is none when that is unset too.
    return level ? level : settings.effort;
}

std::optional<uint64_t> settings_model_number_lookup(const std::vector<KeyedValue<uint64_t>>& entries,
                                                     std::string_view reference)
{
    const uint64_t* number = ops_entry_of(entries, model_ref_split(reference).name);
    // Copies the number out, so the result does not depend on the vector any longer.
    return number ? std::optional(*number) : std::nullopt;
}

std::optional<std::string> text_pairs_lookup(const std::vector<KeyedValue<std::string>>& pairs, std::string_view key)
{
    const std::string* value = ops_entry_of(pairs, key);
    return value ? std::optional(*value) : std::nullopt;
}

PeersBridgeValue setting_parse_auto_bool(const Settings& settings)
{
    // Unset becomes empty text, which shares the On branch. " off " is trimmed to Off, while "OFF"
    // matches no word and comes back as Other.
    const std::string_view text =
        text::trim_unicode_white_space(settings.peers_bridge ? std::string_view(*settings.peers_bridge) : "");
    if (text.empty() || text == "on" || text == "auto" || text == "true")
        return {PeersBridgeMode::On, {}};
    if (text == "off" || text == "false")
        return {PeersBridgeMode::Off, {}};
    return {PeersBridgeMode::Other, std::string(text)};
}

bool quota_auto_reset_applies(const Settings& settings, std::string_view account)
{
    // Unset is off: a banked reset is spent on its own only once the person turned that on.
    if (settings.quota_auto_reset != SettingToggle::On)
        return false;
    const bool* listed = ops_entry_of(settings.quota_auto_reset_accounts, account);
    // The list can only take accounts out: an unlisted account and one listed true both apply, one
    // listed false does not. It cannot turn the reset on while the general switch is off.
    return !listed || *listed;
}

} // namespace quarnel::state
