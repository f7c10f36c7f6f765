// state/settings/key_apply.h: the per-key readers behind SETTINGS_KEYS and the small helpers
// they share; internal to state/settings, pure functions, any thread.
#pragma once

#include "state/settings/settings.h"
#include "state/settings/value_forms.h"

#include <optional>
#include <string_view>
#include <utility>

namespace quarnel::state {

// Every row of SETTINGS_KEYS: the key as written in the file and the field it fills, in
// table order.
#define QUARNEL_SETTINGS_KEY_ROWS(X)                                                          \
    X("effort", effort) X("service_tier", service_tier) X("permission", permission)           \
    X("steps", steps) X("default", default_model) X("rotation", rotation)                     \
    X("council", council) X("advisor", advisor) X("advisor_fallback", advisor_fallback)       \
    X("checker", checker) X("suggestions", suggestions) X("compactor", compactor)             \
    X("judge", judge) X("advisor_effort", advisor_effort) X("checker_effort", checker_effort) \
    X("suggestions_effort", suggestions_effort) X("judge_effort", judge_effort)               \
    X("compact_at", compact_at) X("context_max", context_max) X("clear_tools", clear_tools)   \
    X("compact_keep", compact_keep) X("fold_view", fold_view) X("theme", theme)               \
    X("sidebar", sidebar) X("questions", questions) X("peers", peers)                         \
    X("peer_turns", peer_turns) X("peers_bridge", peers_bridge)                               \
    X("peers_remote", peers_remote) X("todo_continue", todo_continue)                         \
    X("auto_continue", auto_continue) X("hints", hints) X("language", language)               \
    X("follow_ups", follow_ups) X("prompt_buttons", prompt_buttons)                           \
    X("prompt_button", prompt_button) X("deep_depth", deep_depth) X("fallback", fallback)     \
    X("search", search) X("image", image) X("image_model", image_model)                       \
    X("fetch_fallback", fetch_fallback) X("bell", bell) X("bash_timeout", bash_timeout)       \
    X("shell", shell) X("env_passthrough", env_passthrough) X("bash_path", bash_path)         \
    X("claude_code_program", claude_code_program)                                             \
    X("claude_code_version_note", claude_code_version_note)                                   \
    X("claude_code_update", claude_code_update) X("restart_on_update", restart_on_update)     \
    X("updates", updates) X("limits_switch", limits_switch)                                   \
    X("limits_switch_at", limits_switch_at) X("tool_output_bytes", tool_output_bytes)         \
    X("inject_tokens", inject_tokens) X("task_lanes", task_lanes)                             \
    X("task_minutes", task_minutes) X("ultra_task_effort", ultra_task_effort)                 \
    X("autonomy", autonomy) X("verify_edits", verify_edits)                                   \
    X("adaptive_effort", adaptive_effort) X("verbosity", verbosity)                           \
    X("execution_overlay", execution_overlay) X("lean_verify", lean_verify) X("notes", notes) \
    X("jobs_keep", jobs_keep) X("subagent_idle", subagent_idle)                               \
    X("goal_check_timeout", goal_check_timeout) X("goal_final_check", goal_final_check)       \
    X("goal_audit", goal_audit) X("usage_refresh", usage_refresh)                             \
    X("quota_auto_reset", quota_auto_reset) X("recap_every", recap_every) X("index", index)   \
    X("index_files", index_files) X("index_max_mib", index_max_mib) X("git", git)             \
    X("github", github) X("checks_poll", checks_poll) X("commit_scope", commit_scope)         \
    X("goal_turns", goal_turns) X("goal_minutes", goal_minutes)                               \
    X("goal_dollars", goal_dollars) X("goal_bell", goal_bell) X("memory", memory)             \
    X("memory_recall", memory_recall) X("memory_bytes", memory_bytes)                         \
    X("memory_global", memory_global) X("memory_dream", memory_dream)                         \
    X("memory_dream_idle", memory_dream_idle) X("memory_dream_model", memory_dream_model)     \
    X("memory_dream_cleanup", memory_dream_cleanup) X("schedules", schedules)                 \
    X("schedule_notify", schedule_notify) X("schedule_run_steps", schedule_run_steps)         \
    X("schedule_run_minutes", schedule_run_minutes)                                           \
    X("schedule_run_dollars", schedule_run_dollars)                                           \
    X("schedule_day_dollars", schedule_day_dollars) X("schedule_days", schedule_days)         \
    X("schedule_turns", schedule_turns) X("schedule_min_interval", schedule_min_interval)     \
    X("linear", linear) X("linear_team", linear_team)                                         \
    X("peers_relay_route", peers_relay_route) X("peers_relay_url", peers_relay_url)           \
    X("peers_relay_machine", peers_relay_machine) X("peers_relay_pin", peers_relay_pin)       \
    X("peers_relay_ca", peers_relay_ca)

#define QUARNEL_SETTINGS_DECLARE_APPLY(key, field) \
    SettingsSection settings_apply_##field(Settings& settings, std::string_view raw);
QUARNEL_SETTINGS_KEY_ROWS(QUARNEL_SETTINGS_DECLARE_APPLY)
#undef QUARNEL_SETTINGS_DECLARE_APPLY

// The keys read from the file without a row.
SettingsSection settings_apply_goal_default_check(Settings& settings, std::string_view raw);
SettingsSection settings_apply_antigravity_credits(Settings& settings, std::string_view raw);
SettingsSection settings_apply_ultra_mode(Settings& settings, std::string_view raw);

// Shared steps of the readers.
inline constexpr SettingsSection SETTINGS_TOP = SettingsSection::TopLevel;

// The normalised value found among the words, else `otherwise`.
template <class E, size_t N>
E settings_word(std::string_view raw, const std::pair<std::string_view, E> (&words)[N], E otherwise)
{
    const std::string_view value = setting_value_normalize(raw);
    for (const auto& [word, result] : words)
        if (value == word)
            return result;
    return otherwise;
}

// A number kept only inside [low, high].
template <class T>
std::optional<T> settings_within(std::optional<T> value, T low, T high)
{
    if (value && (*value < low || *value > high))
        return std::nullopt;
    return value;
}

// An on/off key: on/true On, off/false Off, anything else Unset.
inline SettingsSection settings_apply_toggle(SettingToggle& field, std::string_view raw)
{
    field = setting_parse_toggle(setting_value_normalize(raw));
    return SETTINGS_TOP;
}

// A normalised text; empty gives none.
std::optional<std::string> settings_normalized_text(std::string_view raw);

} // namespace quarnel::state
