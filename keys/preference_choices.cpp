// keys/preference_choices.cpp: a preference pick written and its consequences carried out.

#include "keys/preference_choices.h"

#include <algorithm>
#include <array>
#include <limits>

#include "app/at_rest.h"
#include "app/models/model_choice.h"
#include "app/models/model_label.h"
#include "app/models/request_settings.h"
#include "keys/accounts_actions.h"
#include "keys/command_menu.h"
#include "keys/keys_table.h"
#include "state/lang/lang.h"
#include "state/settings/model_setting_ops.h"
#include "app/models/models_state.h"
#include "app/command_menu_state.h"
#include "app/frame_state.h"
#include "app/goal_view.h"
#include "app/settings/settings_follow.h"
#include "app/subagent_state.h"
#include "session/task/crew.h"

namespace quarnel::keys {

namespace {

using state::Settings;
using state::SettingToggle;

constexpr std::string_view WEB_SETTINGS_CHANGED = "web settings changed \u2014 save, then restart this session";

// The rows of plain optional numbers.
struct Number32Row {
    uint8_t code;
    std::optional<uint32_t> Settings::*field;
};
constexpr Number32Row NUMBER32_ROWS[] = {
    {0, &Settings::steps},
    {5, &Settings::peer_turns},
    {9, &Settings::bash_timeout},
    {11, &Settings::task_lanes},
    {12, &Settings::task_minutes},
    {14, &Settings::goal_turns},
    {15, &Settings::goal_minutes},
    {16, &Settings::goal_dollars},
    {21, &Settings::checks_poll},
    {25, &Settings::jobs_keep},
    {37, &Settings::memory_dream_idle},
    {38, &Settings::memory_dream_cleanup},
};
struct Number64Row {
    uint8_t code;
    std::optional<uint64_t> Settings::*field;
};
constexpr Number64Row NUMBER64_ROWS[] = {
    {7, &Settings::context_max},
    {8, &Settings::clear_tools},
    {10, &Settings::tool_output_bytes},
    {39, &Settings::inject_tokens},
};
struct SwitchRow {
    uint8_t code;
    SettingToggle Settings::*field;
};
constexpr SwitchRow SWITCH_ROWS[] = {
    {3, &Settings::questions},
    {4, &Settings::peers},
    {13, &Settings::bell},
    {17, &Settings::goal_bell},
    {19, &Settings::git},
    {23, &Settings::todo_continue},
    {28, &Settings::hints},
    {29, &Settings::prompt_buttons},
    {42, &Settings::adaptive_effort},
};
struct KeepRow {
    uint8_t code;
    std::optional<std::string> Settings::*field;
};
constexpr KeepRow KEEP_ROWS[] = {
    {44, &Settings::peers_relay_url},
    {45, &Settings::peers_relay_machine},
    {46, &Settings::peers_relay_pin},
    {47, &Settings::peers_relay_ca},
};

// The stored value of the word at `index` of a row's word list, or `unset`.
template <class E, size_t N>
E word_value(uint8_t set, uint64_t index, const std::array<E, N>& stored, E unset)
{
    return set == 1 && index < N ? stored[index] : unset;
}

ai::EffortLevel level_of(uint64_t value) { return ai::EffortLevel(std::min<uint64_t>(value, 5)); }

// A list row (`search`, `image`): 0 auto, 1 off, 2 the stored list stays.
void list_choice_apply(state::ListChoice& choice, uint8_t set, uint64_t value)
{
    if (set == 1 && value == 2)
        return;
    choice.items.clear();
    choice.kind = set == 1 && value == 1 ? state::ListChoiceKind::Off : state::ListChoiceKind::Auto;
}

bool word_row_apply(Settings& s, uint8_t code, uint8_t set, uint64_t value)
{
    switch (code) {
    case 1:
        s.effort = set == 1 ? std::optional(level_of(value)) : std::nullopt;
        return true;
    case 2:
        s.ultra_task_effort =
            set == 1 && value > 0 ? std::optional(level_of(value - 1)) : std::nullopt;
        return true;
    case 6:
        s.compact_at = set == 1 ? std::optional(uint8_t(std::min<uint64_t>(value, 100))) : std::nullopt;
        return true;
    case 18: {
        // The window's words: unset, shown, hidden, wide.
        constexpr std::array<state::SidebarMode, 4> stored = {state::SidebarMode::Auto, state::SidebarMode::Compact,
                                                               state::SidebarMode::Off, state::SidebarMode::Wide};
        s.sidebar = word_value(set, value, stored, state::SidebarMode::Auto);
        return true;
    }
    case 20:
        s.github = pref_github_value(set, value);
        return true;
    case 22:
        s.commit_scope = pref_commit_scope_value(set, value);
        return true;
    case 24:
        if (set != 1) {
            s.fallback = {};
        } else if (value < 2) {
            s.fallback.models.clear();
            s.fallback.kind = value == 0 ? state::FallbackKind::Off : state::FallbackKind::Ring;
        }
        return true;
    case 26:
        s.updates = pref_updates_value(set, value);
        return true;
    case 27:
        s.restart_on_update = pref_restart_on_update_value(set, value);
        return true;
    case 30: {
        constexpr std::array<state::UiLanguage, 2> stored = {state::UiLanguage::English, state::UiLanguage::Russian};
        s.language = set == 1 && value < stored.size() ? std::optional(stored[value]) : std::nullopt;
        return true;
    }
    case 31:
        list_choice_apply(s.search, set, value);
        return true;
    case 32:
        list_choice_apply(s.image, set, value);
        return true;
    case 33:
        if (set != 1 || value == 0)
            s.image_model.reset();
        else if (!s.image_model)
            s.image_model = std::string(DEFAULT_IMAGE_MODEL);
        return true;
    case 34: {
        constexpr std::array<state::FetchFallback, 5> stored = {
            state::FetchFallback::Onion, state::FetchFallback::Firecrawl, state::FetchFallback::ContextDev,
            state::FetchFallback::Rucaptcha, state::FetchFallback::Off};
        s.fetch_fallback = word_value(set, value, stored, state::FetchFallback::Onion);
        return true;
    }
    case 35:
        s.autonomy = pref_autonomy_value(set, value);
        return true;
    case 36:
        // The row asks whether dreaming is off: 0 keeps it on.
        s.memory_dream = set != 1 ? state::MemoryDream::Unset
                                  : value == 0 ? state::MemoryDream::Daily : state::MemoryDream::Off;
        return true;
    case 40: {
        constexpr std::array<state::NotesMode, 3> stored = {state::NotesMode::Auto, state::NotesMode::Milestones,
                                                             state::NotesMode::Off};
        s.notes = word_value(set, value, stored, state::NotesMode::Unset);
        return true;
    }
    case 41: {
        constexpr std::array<state::VerifyEdits, 2> stored = {state::VerifyEdits::Nudge, state::VerifyEdits::Off};
        s.verify_edits = word_value(set, value, stored, state::VerifyEdits::Unset);
        return true;
    }
    case 43: {
        constexpr std::array<state::RelayRoute, 3> stored = {state::RelayRoute::Drovik, state::RelayRoute::Custom,
                                                              state::RelayRoute::Off};
        s.peers_relay_route = word_value(set, value, stored, state::RelayRoute::Unset);
        return true;
    }
    default:
        return false;
    }
}

bool update_waits(const app::UpdateBanner& banner)
{
    return banner.installed_version && banner.installed_version != banner.restart_done_version;
}

} // namespace

state::GithubMode pref_github_value(uint8_t set, uint64_t index)
{
    // The row's words: "on", "manual", "off".
    constexpr std::array<state::GithubMode, 3> stored = {state::GithubMode::On, state::GithubMode::Manual,
                                                          state::GithubMode::Off};
    return word_value(set, index, stored, state::GithubMode::Unset);
}

state::CommitScope pref_commit_scope_value(uint8_t set, uint64_t index)
{
    constexpr std::array<state::CommitScope, 3> stored = {state::CommitScope::Session, state::CommitScope::All,
                                                           state::CommitScope::Staged};
    return word_value(set, index, stored, state::CommitScope::Unset);
}

state::UpdateSource pref_updates_value(uint8_t set, uint64_t index)
{
    constexpr std::array<state::UpdateSource, 4> stored = {state::UpdateSource::Local, state::UpdateSource::Site,
                                                            state::UpdateSource::Auto, state::UpdateSource::Off};
    return word_value(set, index, stored, state::UpdateSource::Unset);
}

state::RestartMode pref_restart_on_update_value(uint8_t set, uint64_t index)
{
    constexpr std::array<state::RestartMode, 4> stored = {state::RestartMode::Ask, state::RestartMode::Idle,
                                                           state::RestartMode::Seamless, state::RestartMode::Off};
    return word_value(set, index, stored, state::RestartMode::Unset);
}

state::Autonomy pref_autonomy_value(uint8_t set, uint64_t index)
{
    constexpr std::array<state::Autonomy, 3> stored = {state::Autonomy::Off, state::Autonomy::Observe,
                                                        state::Autonomy::Auto};
    return word_value(set, index, stored, state::Autonomy::Unset);
}

void prefs_apply_choice(Settings& s, uint8_t code, uint8_t set, uint64_t value)
{
    if (code > PREF_LAST_CODE)
        return;
    for (const Number32Row& row : NUMBER32_ROWS)
        if (row.code == code) {
            s.*row.field = set == 1 ? std::optional(uint32_t(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max())))
                                    : std::nullopt;
            return;
        }
    for (const Number64Row& row : NUMBER64_ROWS)
        if (row.code == code) {
            s.*row.field = set == 1 ? std::optional(value) : std::nullopt;
            return;
        }
    for (const SwitchRow& row : SWITCH_ROWS)
        if (row.code == code) {
            s.*row.field = set != 1 ? SettingToggle::Unset : value == 0 ? SettingToggle::Off : SettingToggle::On;
            return;
        }
    for (const KeepRow& row : KEEP_ROWS)
        if (row.code == code) {
            if (set != 1 || value == 0)
                (s.*row.field).reset();
            return;
        }
    word_row_apply(s, code, set, value);
}

void ui_language_apply(app::AppState& state)
{
    state::set_ui_language(state::lang_resolve(state.settings.language.value_or(state::UiLanguage::English)));
    // What was filled in the old language is filled again: the command menu's entries and helps
    // (on its next use), the goal's status words and the model label.
    app::CommandMenu& menu = *state.command_menu;
    menu.entries_filled = false;
    menu.entries.clear();
    menu.entry_folds.clear();
    // The templates, extension commands and skills wait for the refill with the built-ins.
    command_menu_sources_refresh(state);
    app::goal_status_refresh(state);
    app::app_model_label(state);
    if (state.sheet_view.open && state.sheet_view.kind == app::SHEET_VIEW_KIND_KEYS_TABLE)
        keys_sheet_open(state);
}

void idle_restart_timer_update(app::AppState& state, app::Instant now)
{
    const state::Settings& s = state.settings;
    app::UpdateBanner& banner = state.update_banner;
    const bool off = s.updates == state::UpdateSource::Off || s.updates == state::UpdateSource::Unset ||
                     s.restart_on_update == state::RestartMode::Ask || s.restart_on_update == state::RestartMode::Off;
    if (off || !update_waits(banner)) {
        banner.idle_restart_at.reset();
        return;
    }
    if (!banner.idle_restart_at)
        banner.idle_restart_at = now + app::IDLE_RESTART_DELAY;
}

void settings_written_apply(app::AppState& state, app::Instant now)
{
    state.models->follow.settings_saved = state::settings_clone(state.settings);
    app::app_refresh_request_settings(state);
    idle_restart_timer_update(state, now);
}

void subagent_limits_apply(app::AppState& state)
{
    if (const std::shared_ptr<session::Crew>& crew = state.subagents->crew_registry) {
        session::crew_limits_set(*crew, state.settings.task_lanes, state.settings.task_minutes);
        session::crew_subagent_effort_set(*crew, state.settings.ultra_task_effort);
    }
}

void side_panel_width_apply(app::AppState& state)
{
    // Only the full screen has a side panel.
    app::PanelLayout layout{state.term_cols, state.side_panel_on && state.frame->fullscreen, state.content_width,
                            state.side_panel_widths};
    const bool changed = app::panel_layout_for_sidebar(layout, state.settings.sidebar);
    state.side_panel_widths = layout.side_panel_widths;
    state.content_width = layout.content_width;
    state.prompt_area.wrap_width = std::max<uint64_t>(state.content_width, 8);
    if (!changed)
        return;
    // The lines still to come take the transcript's new width.
    state.transcript_scroll = 0;
    state.stream_wrap_width = std::max<uint64_t>(state.content_width, 8);
}

KeyOutcome accounts_preference_choice(app::AppState& state, uint8_t code, uint8_t set, uint64_t value,
                                      app::Instant now)
{
    prefs_apply_choice(state.settings, code, set, value);
    if (code == PREF_LANGUAGE) {
        ui_language_apply(state);
    } else {
        if (code == PREF_EFFORT) {
            // A new default level drops every level set per model in this session.
            state.models->model_efforts.clear();
            state::settings_clear_model_efforts(state.settings);
        }
        if (code == PREF_UPDATES || code == PREF_RESTART_ON_UPDATE)
            idle_restart_timer_update(state, now);
        if (code == PREF_SEARCH || code == PREF_FETCH_FALLBACK) {
            accounts_status_set(state, state::translate_ui_text(WEB_SETTINGS_CHANGED), false);
        }
        app::settings_edit_made(state);
        app::app_refresh_request_settings(state);
    }
    if (code == PREF_TASK_LANES || code == PREF_TASK_MINUTES || code == PREF_ULTRA_TASK_EFFORT)
        subagent_limits_apply(state);
    if (code == PREF_SIDEBAR)
        side_panel_width_apply(state);
    if (code == PREF_EFFORT)
        if (std::optional<std::pair<ai::EffortLevel, size_t>> level = app::app_effort_for_model(state)) {
            KeyOutcome out = outcome(OUTCOME_EFFORT_CHOSEN);
            out.numbers = {0, int64_t(level->first)};
            return out;
        }
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
