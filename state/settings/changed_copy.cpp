// state/settings/changed_copy.cpp: the session's changes laid over a record read afresh.
#include "state/settings/changed_copy.h"

#include <algorithm>
#include <optional>

namespace quarnel::state {

namespace {

template <class V>
std::optional<V> entry_of(const std::vector<KeyedValue<V>>& entries, const std::string& key)
{
    for (const KeyedValue<V>& entry : entries)
        if (entry.key == key)
            return entry.value;
    return std::nullopt;
}

template <class V>
void entry_put(std::vector<KeyedValue<V>>& entries, const std::string& key, const std::optional<V>& value)
{
    auto found = std::find_if(entries.begin(), entries.end(), [&](const KeyedValue<V>& e) { return e.key == key; });
    if (!value) {
        if (found != entries.end())
            entries.erase(found);
        return;
    }
    if (found != entries.end())
        found->value = *value;
    else
        entries.push_back({key, *value});
}

// The entries of one section that the session added, changed or removed.
template <class V>
void section_apply(std::vector<KeyedValue<V>> Settings::*section, Settings& record, const Settings& current,
                   const Settings& saved)
{
    std::vector<std::string> keys;
    for (const auto* side : {&current, &saved})
        for (const KeyedValue<V>& entry : side->*section)
            if (std::find(keys.begin(), keys.end(), entry.key) == keys.end())
                keys.push_back(entry.key);
    for (const std::string& key : keys) {
        const std::optional<V> now = entry_of(current.*section, key);
        if (now != entry_of(saved.*section, key))
            entry_put(record.*section, key, now);
    }
}

} // namespace

void settings_apply_model_entries(Settings& record, const Settings& current, const Settings& saved)
{
    for (const SettingsKeyRow& row : SETTINGS_KEYS) {
        Settings probe = saved;
        row.copy(probe, current);
        if (!(probe == saved))
            row.copy(record, current);
    }
    if (current.goal_default_check != saved.goal_default_check)
        record.goal_default_check = current.goal_default_check;
    if (current.antigravity_credits != saved.antigravity_credits)
        record.antigravity_credits = current.antigravity_credits;
    if (current.ship_deploy != saved.ship_deploy)
        record.ship_deploy = current.ship_deploy;
    section_apply(&Settings::model_efforts, record, current, saved);
    section_apply(&Settings::model_effort_words, record, current, saved);
    section_apply(&Settings::model_windows, record, current, saved);
    section_apply(&Settings::model_output_limits, record, current, saved);
    section_apply(&Settings::model_tiers, record, current, saved);
    section_apply(&Settings::model_levels, record, current, saved);
    section_apply(&Settings::account_names, record, current, saved);
    section_apply(&Settings::model_verbosity, record, current, saved);
    section_apply(&Settings::model_overlays, record, current, saved);
    section_apply(&Settings::bash_env, record, current, saved);
    section_apply(&Settings::quota_auto_reset_accounts, record, current, saved);
}

} // namespace quarnel::state
