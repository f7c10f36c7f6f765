/*
 * Turns a model reference and a theme config into the state the UI starts with. The reference is
 * cut at its last @, its effort levels are looked up, and one of them is chosen as the starting
 * effort, while the display names are built alongside. The builder then copies the results into a
 * new state together with two themes, one from the config and one without colour. The special
 * members of the state and its context are also defined here, after the includes of the individual
 * state headers.
 */
#include "app/app_state_build.h"

#include "agent/agent_state.h"
#include "accounts/usage/active_account.h"
#include "app/app_ctx.h"
#include "app/ship_run_state.h"
#include "console/width.h"
#include "state/lang/lang.h"
#include "app/advice_requests.h"
#include "app/background_windows_state.h"
#include "app/books_window_state.h"
#include "app/command_menu_state.h"
#include "app/commands_picker_state.h"
#include "app/confirm_state.h"
#include "app/errand_state.h"
#include "app/followups_state.h"
#include "app/frame_state.h"
#include "app/git_jobs.h"
#include "app/git_window_state.h"
#include "app/goal_view_state.h"
#include "app/linear_board_state.h"
#include "app/linear_run_state.h"
#include "app/models/models_state.h"
#include "app/memory_window_state.h"
#include "app/pair_record.h"
#include "app/palette_state.h"
#include "app/recall_state.h"
#include "app/role_windows_state.h"
#include "app/running_keys_state.h"
#include "app/schedule_runner.h"
#include "app/session_stats.h"
#include "app/side_panel_state.h"
#include "app/side_question_state.h"
#include "app/skills_window_state.h"
#include "app/slash_state.h"
#include "app/stream_state.h"
#include "app/subagent_state.h"
#include "app/swarm_board_state.h"
#include "app/todo_window_state.h"
#include "app/worktree_move_state.h"

namespace quarnel::app {

namespace {

using ai::EffortLevel;

// Matches the bare account or one followed by a slash and more; a longer word that merely begins
// the same way does not match.
bool is_antigravity(std::string_view account)
{
    return account == "antigravity" || account.starts_with("antigravity/");
}

// Never returns an empty list: a missing or empty set falls through to off, low, medium and high.
ai::EffortList ladder_list(const agent::EffortLadder& ladder, std::string_view model)
{
    ai::EffortList list;
    // Only the part after the last slash is compared, so a provider path in front of the model
    // does not hide the prefix.
    const size_t slash = model.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? model : model.substr(slash + 1);
    if (last.starts_with("ultramarine-1")) {
        for (EffortLevel level : {EffortLevel::Low, EffortLevel::High, EffortLevel::Max})
            list.push(level);
        return list;
    }
    if (const std::optional<ai::EffortList> known = ai::effort_set_to_list(ladder.set); known && !known->empty())
        return *known;
    for (EffortLevel level : {EffortLevel::Off, EffortLevel::Low, EffortLevel::Medium, EffortLevel::High})
        list.push(level);
    return list;
}

} // namespace

// Needs the ladder in ascending order, since the first entry serves as the lowest and the loop
// keeps the last match. With low, high and max, a medium suffix gives low.
EffortLevel model_start_effort(std::optional<EffortLevel> suffix, const ai::EffortList& ladder)
{
    if (ladder.empty())
        return EffortLevel::Off;
    if (!suffix)
        return ladder.contains(EffortLevel::Off) ? EffortLevel::Off : ladder[0];
    if (ladder.contains(*suffix))
        return *suffix;
    // High is known to be absent here, so this goes up one level before the search below would go
    // down.
    if (*suffix == EffortLevel::High && ladder.contains(EffortLevel::Xhigh))
        return EffortLevel::Xhigh;
    std::optional<EffortLevel> below;
    for (EffortLevel level : ladder.levels())
        if (level < *suffix)
            below = level;
    return below.value_or(ladder[0]);
}

ModelStart model_start_resolve(std::string_view model_reference, const std::optional<std::string>& account_label)
{
    ModelStart start;
    ModelTitle& title = start.title;
    const size_t at = model_reference.rfind('@');
    // Without an @ the position is npos, and substr then yields the whole reference.
    const std::string_view model = model_reference.substr(0, at);
    const std::string_view account = at == std::string_view::npos ? std::string_view() : model_reference.substr(at + 1);
    std::optional<EffortLevel> suffix;
    std::string_view ladder_model = model_reference;
    if (at != std::string_view::npos && is_antigravity(account)) {
        const ai::ModelEffortSplit split = ai::model_split_effort_suffix(model);
        suffix = split.level;
        title.name = std::string(split.base);
        title.account = std::string(account);
        title.label = title.name + "@" + title.account;
        start.ladder = agent::resolve_model_effort_ladder(account, split.base, std::nullopt);
        ladder_model = split.base;
    } else {
        // For other accounts the whole reference, including any @account, stays in the name, and
        // no suffix is split off.
        title.name = std::string(model_reference);
        title.label = title.name;
        start.ladder = agent::resolve_model_effort_ladder("", model_reference, std::nullopt);
    }
    // This list only serves to pick the effort; the start keeps the ladder as it was resolved.
    const ai::EffortList ladder = ladder_list(start.ladder, ladder_model);
    start.effort = model_start_effort(suffix, ladder);

    // An empty name gets a placeholder label, while the title stays empty and the account prefix
    // below is skipped.
    if (title.name.empty())
        title.label = std::string(state::translate_ui_text("no model — /accounts"));
    title.title = title.name;
    if (account_label && !title.name.empty()) {
        title.title = "❖ " + *account_label + " · " + title.name;
        // With account label work, name foo and label foo@antigravity, the title becomes "❖ work ·
        // foo" and the label "❖ work · foo@antigravity".
        title.label = "❖ " + *account_label + " · " + title.label;
    }
    // Measured last, because the steps above still change the label.
    title.label_width = console::styled_text_width(title.label);
    return start;
}

AppState::AppState() = default;
AppState::AppState(AppState&&) = default;
AppState& AppState::operator=(AppState&&) = default;
AppState::~AppState() = default;

AppCtx::AppCtx() : state(std::make_unique<AppState>()) {}
AppCtx::~AppCtx() = default;

std::unique_ptr<AppState> app_state_build(std::string_view model_reference, const render::ThemeConfig& config)
{
    auto state = std::make_unique<AppState>();
    state->theme = render::theme_build(config);
    state->theme_config = config;
    state->theme_cache = {};
    state->theme_plain = render::theme_build({.no_colour = true});
    // Taking the label empties its cell, so a later build sees none unless it is set again.
    ModelStart start = model_start_resolve(model_reference, accounts::active_account_label_take());
    state->model_title = std::move(start.title);
    state->models->effort_ladder = start.ladder;
    state->effort_level = start.effort;
    state->attention_text = "turn finished";
    return state;
}

} // namespace quarnel::app
