#include "state/settings/key_block.h"

#include "state/settings/list_values.h"
#include "state/settings/text_primitives.h"
#include "state/settings/value_readers.h"

#include <initializer_list>
#include <optional>

namespace quarnel::state {

namespace {

using Words = std::initializer_list<std::string_view>;

// The word of a stored choice; a value past the listed words is the unset state.
template <class E>
void write_word(std::string& out, std::string_view key, E value, Words words)
{
    size_t index = static_cast<size_t>(value);
    if (index < words.size())
        toml_write_quoted(out, key, words.begin()[index]);
}

void write_toggle(std::string& out, std::string_view key, SettingToggle value)
{
    write_word(out, key, value, {"off", "on"});
}

template <class N>
void write_number(std::string& out, std::string_view key, const std::optional<N>& value)
{
    if (value)
        toml_write_number(out, key, *value);
}

void write_effort(std::string& out, std::string_view key, std::optional<ai::EffortLevel> level)
{
    if (level)
        toml_write_quoted(out, key, ai::effort_word(*level));
}

void write_reference(std::string& out, std::string_view key, const std::optional<std::string>& reference)
{
    if (reference && settings_model_ref_ok(*reference))
        toml_write_quoted(out, key, *reference);
}

void write_stored(std::string& out, std::string_view key, const std::optional<std::string>& text)
{
    if (text)
        toml_write_quoted(out, key, *text);
}

void write_string(std::string& out, std::string_view key, const std::optional<std::string>& text)
{
    if (text)
        toml_write_string(out, key, *text);
}

bool all_chars(std::string_view text, bool (*ok)(char))
{
    for (char c : text)
        if (!ok(c))
            return false;
    return true;
}

bool is_theme_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_tier_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// `search` and `image`: Off and an empty list are "off"; a list only when every item is one
// its reader takes back; Auto is never written.
void write_list_choice(std::string& out, std::string_view key, const ListChoice& choice,
                       std::optional<std::string> (*normalize)(std::string_view))
{
    switch (choice.kind) {
    case ListChoiceKind::Auto:
        return;
    case ListChoiceKind::Off:
        toml_write_quoted(out, key, "off");
        return;
    case ListChoiceKind::List:
        if (choice.items.empty()) {
            toml_write_quoted(out, key, "off");
            return;
        }
        for (const std::string& item : choice.items)
            if (!normalize(item))
                return;
        toml_write_ref_list(out, key, choice.items);
        return;
    }
}

void write_dollars(std::string& out, std::string_view key, std::optional<uint32_t> cents)
{
    if (!cents)
        return;
    std::string line;
    toml_write_number(line, key, *cents / 100);
    if (*cents % 100 != 0) {
        line.pop_back();
        line += '.';
        line += static_cast<char>('0' + *cents % 100 / 10);
        line += static_cast<char>('0' + *cents % 10);
        line += '\n';
    }
    out += line;
}

#define ROW(name, body) {name, [](std::string& out, std::string_view key, const Settings& s) { body; }}

} // namespace

constinit const std::array<SettingsWrittenKey, SETTINGS_WRITTEN_KEY_COUNT> SETTINGS_WRITTEN_KEYS = {{
    ROW("effort", write_effort(out, key, s.effort)),
    ROW("permission", if (s.permission) toml_write_quoted(out, key, permit_mode_word(*s.permission))),
    ROW("theme", if (s.theme && !s.theme->empty() && all_chars(*s.theme, is_theme_char))
            toml_write_quoted(out, key, *s.theme)),
    ROW("sidebar", write_word(out, key, s.sidebar, {"off", "compact", "wide"})),
    ROW("language", if (s.language) write_word(out, key, *s.language, {"en", "ru"})),
    ROW("service_tier", if (s.service_tier && all_chars(*s.service_tier, is_tier_char))
            toml_write_quoted(out, key, *s.service_tier)),
    ROW("steps", write_number(out, key, s.steps)),
    ROW("default", write_reference(out, key, s.default_model)),
    ROW("rotation", toml_write_ref_list(out, key, s.rotation)),
    ROW("fallback",
        switch (s.fallback.kind) {
            case FallbackKind::Unset: break;
            case FallbackKind::Off: toml_write_quoted(out, key, "off"); break;
            case FallbackKind::Ring: toml_write_quoted(out, key, "ring"); break;
            case FallbackKind::List: toml_write_ref_list(out, key, s.fallback.models); break;
        }),
    ROW("council", toml_write_ref_list(out, key, s.council)),
    ROW("search", write_list_choice(out, key, s.search, settings_normalize_search_item)),
    ROW("image", write_list_choice(out, key, s.image, settings_normalize_image_item)),
    ROW("image_model", write_stored(out, key, s.image_model)),
    ROW("fetch_fallback", if (s.fetch_fallback != FetchFallback::Onion && static_cast<uint8_t>(s.fetch_fallback) <= 4)
            toml_write_quoted(out, key, settings_fetch_fallback_word(s.fetch_fallback))),
    ROW("advisor", write_reference(out, key, s.advisor)),
    ROW("advisor_effort", write_effort(out, key, s.advisor_effort)),
    ROW("advisor_fallback", write_reference(out, key, s.advisor_fallback)),
    ROW("checker", write_reference(out, key, s.checker)),
    ROW("checker_effort", write_effort(out, key, s.checker_effort)),
    ROW("compactor", write_reference(out, key, s.compactor)),
    ROW("judge", write_reference(out, key, s.judge)),
    ROW("judge_effort", write_effort(out, key, s.judge_effort)),
    ROW("suggestions", write_reference(out, key, s.suggestions)),
    ROW("suggestions_effort", write_effort(out, key, s.suggestions_effort)),
    ROW("compact_at", write_number(out, key, s.compact_at)),
    ROW("context_max", write_number(out, key, s.context_max)),
    ROW("clear_tools", write_number(out, key, s.clear_tools)),
    ROW("compact_keep", write_number(out, key, s.compact_keep)),
    ROW("fold_view", write_word(out, key, s.fold_view, {"panel", "row"})),
    // Stored as read, so it may hold quotes or backslashes: written so that it reads back.
    ROW("prompt_button", write_string(out, key, s.prompt_button)),
    ROW("deep_depth", write_stored(out, key, s.deep_depth)),
    ROW("questions", write_toggle(out, key, s.questions)),
    ROW("peers", write_toggle(out, key, s.peers)),
    ROW("peer_turns", write_number(out, key, s.peer_turns)),
    ROW("peers_relay_route", write_word(out, key, s.peers_relay_route, {"off", "drovik", "custom"})),
    ROW("peers_relay_url", write_string(out, key, s.peers_relay_url)),
    ROW("peers_relay_machine", write_string(out, key, s.peers_relay_machine)),
    ROW("peers_relay_pin", write_stored(out, key, s.peers_relay_pin)),
    ROW("peers_relay_ca", write_string(out, key, s.peers_relay_ca)),
    ROW("todo_continue", write_toggle(out, key, s.todo_continue)),
    ROW("auto_continue", write_toggle(out, key, s.auto_continue)),
    ROW("hints", write_toggle(out, key, s.hints)),
    ROW("follow_ups", write_toggle(out, key, s.follow_ups)),
    ROW("prompt_buttons", write_toggle(out, key, s.prompt_buttons)),
    ROW("bell", write_toggle(out, key, s.bell)),
    ROW("git", write_toggle(out, key, s.git)),
    ROW("adaptive_effort", write_toggle(out, key, s.adaptive_effort)),
    ROW("execution_overlay", write_toggle(out, key, s.execution_overlay)),
    ROW("github", write_word(out, key, s.github, {"on", "off", "manual"})),
    ROW("commit_scope", write_word(out, key, s.commit_scope, {"session", "all", "staged"})),
    ROW("index", write_word(out, key, s.index, {"auto", "on", "off"})),
    ROW("ultra_task_effort", write_effort(out, key, s.ultra_task_effort)),
    ROW("autonomy", write_word(out, key, s.autonomy, {"off", "observe", "auto"})),
    ROW("verify_edits", write_word(out, key, s.verify_edits, {"nudge", "off"})),
    ROW("verbosity", write_word(out, key, s.verbosity, {"low", "medium", "high"})),
    ROW("lean_verify", write_word(out, key, s.lean_verify, {"warn", "retry", "off"})),
    ROW("notes", write_word(out, key, s.notes, {"auto", "milestones", "off"})),
    ROW("updates", write_word(out, key, s.updates, {"local", "site", "auto", "off"})),
    ROW("restart_on_update", write_word(out, key, s.restart_on_update, {"ask", "idle", "seamless", "off"})),
    ROW("bash_timeout", write_number(out, key, s.bash_timeout)),
    ROW("tool_output_bytes", write_number(out, key, s.tool_output_bytes)),
    ROW("inject_tokens", write_number(out, key, s.inject_tokens)),
    ROW("task_lanes", write_number(out, key, s.task_lanes)),
    ROW("task_minutes", write_number(out, key, s.task_minutes)),
    ROW("usage_refresh", write_number(out, key, s.usage_refresh)),
    ROW("recap_every", write_number(out, key, s.recap_every)),
    ROW("index_files", write_number(out, key, s.index_files)),
    ROW("index_max_mib", write_number(out, key, s.index_max_mib)),
    ROW("checks_poll", write_number(out, key, s.checks_poll)),
    ROW("jobs_keep", toml_write_duration(out, key, s.jobs_keep)),
    ROW("subagent_idle", toml_write_duration(out, key, s.subagent_idle)),
    ROW("goal_check_timeout", toml_write_duration(out, key, s.goal_check_timeout)),
    ROW("goal_default_check", write_string(out, key, s.goal_default_check)),
    ROW("goal_final_check", write_string(out, key, s.goal_final_check)),
    ROW("goal_audit", write_toggle(out, key, s.goal_audit)),
    ROW("goal_turns", write_number(out, key, s.goal_turns)),
    ROW("goal_minutes", write_number(out, key, s.goal_minutes)),
    ROW("goal_dollars", write_dollars(out, key, s.goal_dollars)),
    // The one key written as a bare boolean.
    ROW("goal_bell", if (s.goal_bell == SettingToggle::On) out.append(key).append(" = true\n");
        else if (s.goal_bell == SettingToggle::Off) out.append(key).append(" = false\n")),
    ROW("memory_dream", write_word(out, key, s.memory_dream, {"off", "daily"})),
    ROW("memory_dream_idle", write_number(out, key, s.memory_dream_idle)),
    // Stored as read, so it may hold quotes or backslashes: written so that it reads back.
    ROW("memory_dream_model", write_string(out, key, s.memory_dream_model)),
    ROW("memory_dream_cleanup", if (s.memory_dream_cleanup) {
            if (*s.memory_dream_cleanup == 0)
                toml_write_quoted(out, key, "off");
            else
                toml_write_number(out, key, *s.memory_dream_cleanup);
        }),
}};

#undef ROW

void settings_render_keys(std::string& out, const Settings& settings)
{
    for (const SettingsWrittenKey& row : SETTINGS_WRITTEN_KEYS)
        row.write(out, row.key, settings);
}

} // namespace quarnel::state
