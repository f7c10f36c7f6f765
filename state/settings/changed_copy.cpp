// state/settings/changed_copy.cpp: the session's changes laid over a record read afresh.
#include "state/settings/changed_copy.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <optional>

namespace quarnel::state {

namespace {

// Returns a copy of the first entry with this key. Absence is a value of its own here, so
// section_apply can compare "not there" with "there" directly.
template <class V>
std::optional<V> entry_of(const std::vector<KeyedValue<V>>& entries, const std::string& key)
{
    for (const KeyedValue<V>& entry : entries)
        if (entry.key == key)
            return entry.value;
    return std::nullopt;
}

// An empty `value` means removal, which does nothing if the key is already gone. An existing entry
// keeps its place in the list, and a new one goes to the end.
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
    // The union of the keys of both sides, without repeats. Walking `current` alone would miss the
    // entries that the session removed, since those remain just in `saved`.
    std::vector<std::string> keys;
    for (const auto* side : {&current, &saved})
        for (const KeyedValue<V>& entry : side->*section)
            if (std::find(keys.begin(), keys.end(), entry.key) == keys.end())
                keys.push_back(entry.key);
    for (const std::string& key : keys) {
        const std::optional<V> now = entry_of(current.*section, key);
        // With a=1 in `saved` and no a in `current`, the two differ and a is erased from the
        // record. With a=1 in both, a record holding a=2 from the file keeps 2.
        if (now != entry_of(saved.*section, key))
            entry_put(record.*section, key, now);
    }
}

// The plain keys whose values are the file's alone: a session's copy of them never goes over.
constexpr auto FILE_ONLY_KEYS = text::pack_texts([] {
    return std::to_array<std::string_view>({
        "peers_bridge", "peers_remote", "image", "image_model", "shell", "env_passthrough", "bash_path",
        "claude_code_program", "claude_code_version_note", "claude_code_update", "limits_switch", "limits_switch_at",
        "quota_auto_reset", "memory", "memory_recall", "memory_bytes", "memory_global", "schedules", "schedule_notify",
        "schedule_run_steps", "schedule_run_minutes", "schedule_run_dollars", "schedule_day_dollars", "schedule_days",
        "schedule_turns", "schedule_min_interval", "linear", "linear_team",
});
});
// Adding a settings key changes the total of 109 and stops the build here, until someone decides
// whether the key belongs in the list above and adjusts the counts.
static_assert(std::size(FILE_ONLY_KEYS) == 28 && SETTINGS_KEY_COUNT - std::size(FILE_ONLY_KEYS) == 81);

bool file_only(std::string_view key)
{
    return std::find(std::begin(FILE_ONLY_KEYS), std::end(FILE_ONLY_KEYS), key) != std::end(FILE_ONLY_KEYS);
}

} // namespace

// Plain keys are merged row by row through the key table, the keyed sections entry by entry. Where
// session and file both changed the same key, the session's value wins.
void settings_merge_changes(Settings& record, const Settings& current, const Settings& saved)
{
    for (const SettingsKeyRow& row : SETTINGS_KEYS) {
        if (file_only(row.key))
            continue;
        // The probe starts equal to `saved` and takes one key from `current`, so any difference
        // afterwards comes from that key. This finds a change through the row's own copy function,
        // with no comparison written per key.
        Settings probe = saved;
        row.copy(probe, current);
        if (!(probe == saved))
            row.copy(record, current);
    }
    // A section missing from these calls is not carried over, so a new one that sessions may edit
    // needs its own line here.
    section_apply(&Settings::model_efforts, record, current, saved);
    section_apply(&Settings::model_effort_words, record, current, saved);
    section_apply(&Settings::model_windows, record, current, saved);
    section_apply(&Settings::model_output_limits, record, current, saved);
    section_apply(&Settings::model_tiers, record, current, saved);
    section_apply(&Settings::account_names, record, current, saved);
}

} // namespace quarnel::state
