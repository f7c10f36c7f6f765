// keys/outcome_effect.cpp: outcomes into effects, the find and copy carried out here, the
// executor's result notices and the pane status text.
#include "keys/outcome_effect.h"

#include <algorithm>

#include "agent/side_inbox.h"
#include "app/app_effect.h"
#include "app/input_box.h"
#include "app/limits/turn_ended.h"
#include "app/notices.h"
#include "app/running_keys_state.h"
#include "console/fullscreen_find.h"
#include "keys/accounts_actions.h"
#include "keys/commands/copy_command.h"
#include "keys/commands/goal_slot.h"
#include "keys/accounts_window_keys.h"
#include "keys/composites_editor.h"
#include "keys/commands/more_commands.h"
#include "keys/commands/next_recap_commands.h"
#include "keys/commands/peers_command.h"
#include "keys/commands/role_command.h"
#include "keys/commands/todo_command.h"
#include "keys/commands/view_commands.h"
#include "keys/prompt_keys_calls.h"
#include "keys/relay_settings.h"
#include "keys/running_keys.h"
#include "keys/sheet_keys.h"
#include "platform/env.h"
#include "screen/live_rows.h"
#include "screen/sheet_window.h"
#include "state/env_source.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "state/settings/fresh_file.h"
#include "app/errand_state.h"
#include "app/setup_wizard_state.h"
#include "text/packed_rows.h"

namespace quarnel::keys {

namespace {

// The settings writer's positions (tui/effects/settings_writer.h keeps the table).
constexpr uint8_t EFFECT_REMEMBER_SPEED_TIER = 22;
constexpr uint8_t EFFECT_SAVE_SETTINGS = 39;
constexpr uint8_t EFFECT_SAVE_SIDEBAR = 41;
constexpr uint8_t EFFECT_SAVE_INDEX_MODE = 42;
constexpr uint8_t EFFECT_SET_CHECKER = 50;
constexpr uint8_t EFFECT_SYNC_ROLES_FROM_POOLS = 63;
// The compactor's change, which the worker-side routing hands to the session worker.
using app::EFFECT_COMPACTOR_CHANGED;

// What a request that has no effect yet is called in its notice.
struct UnbuiltOutcome {
    uint8_t first;
    uint8_t last;
    std::string_view what;
};
constexpr auto each_unbuilt_outcomes_text = [](auto& row, auto&& text) { text(row.what); };
constexpr auto UNBUILT_OUTCOMES_PACKED = text::pack_rows(
    [] {
        return std::to_array<UnbuiltOutcome>({
            // No key of the settings window makes these two; a caller that does hears so.
            {OUTCOME_ACCOUNT_REQUEST, OUTCOME_ACCOUNT_REQUEST, "carrying out the accounts window's account requests"},
            {OUTCOME_PLAIN_REQUEST, OUTCOME_PLAIN_REQUEST, "the plain request of the accounts window"},
        });
    },
    each_unbuilt_outcomes_text);
constexpr text::RowsView<text::packed_rows<UNBUILT_OUTCOMES_PACKED, decltype(each_unbuilt_outcomes_text)>>
    UNBUILT_OUTCOMES{};

std::string_view unbuilt_outcome_name(uint8_t kind)
{
    for (const UnbuiltOutcome& row : UNBUILT_OUTCOMES)
        if (kind >= row.first && kind <= row.last)
            return row.what;
    return "this request";
}

// A request with no effect of its own yet says so rather than vanish.
app::AppEffect not_available(app::AppState& state, uint8_t kind)
{
    const std::string_view what = state::translate_ui_text(unbuilt_outcome_name(kind));
    app::app_push_error_notice(state, state::translate_filled("{} is not available yet", {what}));
    return app::EffectNone{};
}

std::string first_text(KeyOutcome& out, size_t index)
{
    return index < out.texts.size() ? std::move(out.texts[index]) : std::string();
}

// An account question asked on an errand; the executor starts it.
app::AppEffect account_ask(std::vector<std::string> accounts, int64_t question)
{
    return app::AppEffect(std::in_place_index<app::EFFECT_ACCOUNT_ASK>,
                          app::EffectSlot<app::EFFECT_ACCOUNT_ASK>{std::move(accounts), {question}, {}});
}

void push_dim(app::AppState& state, std::string_view text, uint8_t status_kind)
{
    app::app_push_notice(state, state::translate_ui_text(text), app::NoticeStyle{}, status_kind);
}


} // namespace

void transcript_find_open(app::AppState& state, std::string_view query)
{
    transcript_sheet_open_call(state);
    app::SheetState& sheet = state.sheet_view;
    sheet.follow_end = true;
    if (!query.empty()) {
        sheet.find_text = std::string(query);
        sheet.find_typing = false;
        sheet.go_to_find = true;
    } else {
        sheet.find_text.clear();
        sheet.find_typing = true;
    }
    screen::sheet_footer_text(sheet);
}

app::AppEffect outcome_into_effect(app::AppState& state, OutcomeView view, KeyOutcome out)
{
    switch (out.variant) {
    case OUTCOME_FIND_IN_TRANSCRIPT: {
        const std::string query = first_text(out, 0);
        if (view.fullscreen)
            console::find_open(*view.fullscreen, query);
        else
            transcript_find_open(state, query);
        return app::EffectNone{};
    }
    case OUTCOME_COPY: {
        const std::string text = first_text(out, 0);
        const std::string notice = first_text(out, 1);
        const std::optional<std::string> path = platform::env_var("PATH");
        if (std::optional<app::ClipboardCandidate> program = copy_program_choose(
                platform::env_var("WAYLAND_DISPLAY"), platform::env_var("DISPLAY"), path.value_or(""))) {
            if (view.fullscreen) {
                view.fullscreen->status_text = notice;
                view.fullscreen->copy_message_shown = true;
            } else
                push_dim(state, notice, 0);
            std::vector<std::string> texts{text, std::move(program->program)};
            texts.insert(texts.end(), program->args.begin(), program->args.end());
            return app::AppEffect(std::in_place_index<9>, app::EffectSlot<9>{std::move(texts), {}, {}});
        }
        if (view.fullscreen) {
            console::osc52_base64(text, view.fullscreen->pending_output);
            // The full-screen view shows its message as given, in the program's own words.
            view.fullscreen->status_text = notice;
            view.fullscreen->copy_message_shown = true;
            return app::EffectNone{};
        }
        if (view.output)
            console::osc52_base64(text, *view.output);
        push_dim(state, notice, 0);
        return app::EffectNone{};
    }
    case OUTCOME_TODO_CHANGED:
        // The list is shared: the session sees the change itself; the UI drew it already.
        return app::EffectNone{};
    case OUTCOME_GOAL_SNAPSHOT:
    case OUTCOME_GOAL_CLEARED:
        // The UI holds the goal and its view already; the session worker takes the held goal
        // (none once cleared) and journals it when it changed.
        return app::AppEffect(std::in_place_index<size_t(app::AppEffectKind::GoalView)>,
                              app::EffectSlot<uint8_t(app::AppEffectKind::GoalView)>{});
    case OUTCOME_NOTHING:
    case OUTCOME_REDRAW:
    case OUTCOME_NOT_HANDLED:
    case OUTCOME_SLASH_STARTED:
        return app::EffectNone{};
    case OUTCOME_QUIT:
        return app::EffectQuit{};
    case OUTCOME_ASK_BALANCE: {
        std::string account = first_text(out, 0);
        if (account.empty())
            return app::EffectNone{};
        // The set-up guide's check of a sign-in lists the account's models; everywhere else the
        // account's balance is asked.
        const bool guide_check = state.setup_wizard && state.setup_wizard->page == app::SetupPage::Checking &&
                                 state.setup_wizard->check_text == account;
        return account_ask({std::move(account)},
                                guide_check ? app::ACCOUNT_ASK_SIGN_IN_CHECK : app::ACCOUNT_ASK_BALANCE);
    }
    case OUTCOME_REFRESH_MODEL_CATALOG:
        if (out.texts.empty())
            return app::EffectNone{};
        return app::EffectRefreshModelCatalog{std::move(out.texts[0])};
    case OUTCOME_ASK_CATALOG: {
        std::string account = first_text(out, 0);
        if (account.empty())
            return app::EffectNone{};
        return account_ask({std::move(account)}, app::ACCOUNT_ASK_CATALOG);
    }
    case OUTCOME_ASK_ALL_ACCOUNTS:
        // No account: nothing to ask, and the window's count stands at 0 of 0.
        if (out.texts.empty())
            return app::EffectNone{};
        return account_ask(std::move(out.texts), app::ACCOUNT_ASK_EVERY_BALANCE);
    case OUTCOME_RUN_PENDING_REQUEST:
        accounts_window_request_run(state);
        composites_window_load(state, state::config_dir_from_env(state::ProcessEnv{}));
        return app::EffectNone{};
    case OUTCOME_SESSION_ACTION:
        // The worker's marks job pins or deletes the listed session and sends the list again.
        return app::AppEffect(std::in_place_index<app::EFFECT_RENAME_SESSION>,
                              app::EffectSlot<app::EFFECT_RENAME_SESSION>{std::move(out.texts), std::move(out.numbers), {}});
    case OUTCOME_START_AFRESH:
        return app::AppEffect(std::in_place_index<app::EFFECT_NEW_CONVERSATION>, app::EffectSlot<app::EFFECT_NEW_CONVERSATION>{});
    case OUTCOME_RESUME_SESSION:
        return app::AppEffect(std::in_place_index<app::EFFECT_RESUME_SESSION>,
                              app::EffectSlot<app::EFFECT_RESUME_SESSION>{std::move(out.texts), {}, {}});
    case OUTCOME_NEXT_STEP:
        return app::AppEffect(std::in_place_index<app::EFFECT_NEXT_STEP>,
                              app::EffectSlot<app::EFFECT_NEXT_STEP>{{}, std::move(out.numbers), {}});
    case OUTCOME_RECAP:
        return app::AppEffect(std::in_place_index<app::EFFECT_START_RECAP>,
                              app::EffectSlot<app::EFFECT_START_RECAP>{std::move(out.texts), std::move(out.numbers), {}});
    case OUTCOME_USAGE_ACCOUNT: {
        std::string account = first_text(out, 0);
        if (account.empty())
            return app::EffectNone{};
        return account_ask({std::move(account), first_text(out, 1)}, app::ACCOUNT_ASK_USAGE);
    }
    case OUTCOME_USE_LIMIT_RESET:
        return app::AppEffect(std::in_place_index<app::EFFECT_USE_LIMIT_RESET>,
                              app::EffectSlot<app::EFFECT_USE_LIMIT_RESET>{std::move(out.texts), {}, {}});
    case OUTCOME_COMPACT_HISTORY:
        return app::AppEffect(std::in_place_index<app::EFFECT_COMPACT_HISTORY>,
                              app::EffectSlot<app::EFFECT_COMPACT_HISTORY>{std::move(out.texts), {}, {}});
    case OUTCOME_CONTEXT_GAUGE:
        return app::AppEffect(std::in_place_index<app::EFFECT_CONTEXT_GAUGE>, app::EffectSlot<app::EFFECT_CONTEXT_GAUGE>{});
    case OUTCOME_INJECT_CONTEXT:
        return app::AppEffect(std::in_place_index<app::EFFECT_INJECT_CONTEXT>,
                              app::EffectSlot<app::EFFECT_INJECT_CONTEXT>{std::move(out.texts), std::move(out.numbers), {}});
    case OUTCOME_RENAME_SESSION:
        return app::AppEffect(std::in_place_index<app::EFFECT_RENAME_SESSION>,
                              app::EffectSlot<app::EFFECT_RENAME_SESSION>{std::move(out.texts), {}, {}});
    case OUTCOME_EFFORT_CHOSEN:
        return app::AppEffect(std::in_place_index<app::EFFECT_EFFORT_CHANGED>,
                              app::EffectSlot<app::EFFECT_EFFORT_CHANGED>{{}, std::move(out.numbers), {}});
    case OUTCOME_THEME_CHANGED:
        return app::AppEffect(std::in_place_index<app::EFFECT_SAVE_THEME>,
                              app::EffectSlot<app::EFFECT_SAVE_THEME>{std::move(out.texts), {}, {}});
    case OUTCOME_EXTERNAL_EDITOR:
        return app::AppEffect(std::in_place_index<5>, app::EffectSlot<5>{std::move(out.texts), {}, {}});
    case OUTCOME_ATTACH_CLIPBOARD:
        return app::AppEffect(std::in_place_index<6>, app::EffectSlot<6>{});
    case OUTCOME_GENERATE_IMAGE:
        return app::AppEffect(std::in_place_index<OUTCOME_GENERATE_IMAGE>,
                              app::EffectSlot<OUTCOME_GENERATE_IMAGE>{std::move(out.texts), {}, {}});
    case OUTCOME_STOP_TURN:
        return app::EffectStopTurn{};
    case OUTCOME_STEER_NOW:
        // The key put the words into the running turn's list already. A running bash goes on as
        // a job (the command itself yields to words that wait, and the turn's flag, when it
        // shares one, asks it at once); the rest of the step ends where it is all the same: the
        // answer streaming stops being read (what came stands), the other running calls end,
        // calls not yet started are not run, and the turn's next step carries the words.
        if (std::any_of(state.live.tool_rows.begin(), state.live.tool_rows.end(), screen::tool_row_is_shell_command))
            (void)running_shell_to_background(state);
        if (state.running_keys->steer_inbox)
            (void)agent::steer_cut_request(*state.running_keys->steer_inbox);
        return app::EffectNone{};
    case OUTCOME_SIGN_IN:
        // A sign-in queue of this one account: the UI thread hands it the plain console.
        return std::get<app::AppEffect>(app::ui_action_to_window_effect(std::move(out)));
    case OUTCOME_OUTSIDE_AGENT_SIGN_IN: {
        // An outside agent's account signs in through the sign-in queue on the plain console:
        // Claude Code with its own `claude auth login`, an agy-cli slot with `agy acp --login` in
        // the slot's home, a Cursor account by taking cursor-agent's sign-in (the login's import).
        std::string account = first_text(out, 0);
        const std::string alias = first_text(out, 1);
        if (!alias.empty() && account.find('/') == std::string::npos)
            account += "/" + alias;
        if (account.empty())
            return app::EffectNone{};
        KeyOutcome queue;
        queue.variant = OUTCOME_SIGN_IN;
        queue.texts = {std::move(account)};
        return std::get<app::AppEffect>(app::ui_action_to_window_effect(std::move(queue)));
    }
    case OUTCOME_REPLACE_ACCOUNT:
        // The account's credential replaced by a fresh sign-in of it, on the plain console.
        return std::get<app::AppEffect>(app::ui_action_to_window_effect(std::move(out)));
    case OUTCOME_ACCOUNT_FORM:
    case OUTCOME_ACCOUNT_RECORD:
    case OUTCOME_ACCOUNT_FLAG:
        // The account form's key account and AccessKey pair, and where an account's history
        // lives: the host writes them on an errand.
        return std::get<app::AppEffect>(app::ui_action_to_window_effect(std::move(out)));
    case OUTCOME_FORGET_ACCOUNT:
        // The account's sign-out: the UI loop runs the host's one logout of it.
        return std::get<app::AppEffect>(app::ui_action_to_window_effect(std::move(out)));
    case OUTCOME_IMPORT_INSTALLATION:
        // The host reads the other side and writes what this one lacks, on an errand.
        return app::AppEffect(std::in_place_index<app::EFFECT_IMPORT_INSTALLATION>,
                              app::EffectSlot<app::EFFECT_IMPORT_INSTALLATION>{});
    case OUTCOME_DROP_MODEL:
        // The model's record leaves its account's list: the UI loop runs the host's removal.
        return app::AppEffect(std::in_place_index<app::EFFECT_DROP_MODEL>,
                              app::EffectSlot<app::EFFECT_DROP_MODEL>{std::move(out.texts), {}, {}});
    case OUTCOME_POOLS_CHANGED:
        // The host writes pools.toml on an errand; the roles it now gives leave settings.toml.
        return app::AppEffect(std::in_place_index<EFFECT_SYNC_ROLES_FROM_POOLS>,
                              app::EffectSlot<EFFECT_SYNC_ROLES_FROM_POOLS>{std::move(out.texts), {}, {}});
    case OUTCOME_SAVE_SETTINGS:
        return app::AppEffect(std::in_place_index<EFFECT_SAVE_SETTINGS>, app::EffectSlot<EFFECT_SAVE_SETTINGS>{});
    case OUTCOME_SAVE_WITH_LEVELS:
        // The levels became the model's own in the session's settings: the files are written
        // as on Ctrl+S.
        return app::AppEffect(std::in_place_index<EFFECT_SAVE_SETTINGS>, app::EffectSlot<EFFECT_SAVE_SETTINGS>{});
    case OUTCOME_CHECKER_SET:
        return app::AppEffect(std::in_place_index<EFFECT_SET_CHECKER>,
                              app::EffectSlot<EFFECT_SET_CHECKER>{std::move(out.texts), std::move(out.numbers), {}});
    case OUTCOME_COMPACTOR_CHANGED:
        return app::AppEffect(std::in_place_index<EFFECT_COMPACTOR_CHANGED>,
                              app::EffectSlot<EFFECT_COMPACTOR_CHANGED>{std::move(out.texts), {}, {}});
    case OUTCOME_SESSION_SPEED_TIER_SET:
        return app::AppEffect(std::in_place_index<EFFECT_REMEMBER_SPEED_TIER>,
                              app::EffectSlot<EFFECT_REMEMBER_SPEED_TIER>{std::move(out.texts), {}, {}});
    case OUTCOME_SESSION_OUTPUT_LIMIT_SET: {
        // The session's changes with only the output limit in them: the worker takes the limit.
        app::EffectSettingsFollowUp changes;
        changes.form = app::SettingsFollowUpForm::Reloaded;
        changes.report.output_limit_changed = !out.numbers.empty();
        changes.report.output_limit = out.numbers.empty() ? 0 : uint32_t(out.numbers[0]);
        return changes;
    }
    case OUTCOME_LEAN_SETTING: {
        // The worker takes the proof-check mode the session now holds and the tool's offer.
        app::EffectSettingsFollowUp changes;
        changes.form = app::SettingsFollowUpForm::Reloaded;
        changes.report.lean_offer = out.numbers.empty() ? 2 : uint8_t(out.numbers[0]);
        return changes;
    }
    case OUTCOME_RELAY_RESTART: {
        if (!out.numbers.empty() && out.numbers[0] != RELAY_COMMAND_RESTART)
            return not_available(state, out.variant);
        // The relay is rebuilt from the settings and auth.json as they now are, as a saved
        // change of its settings would: a new key reconnects, a cleared one disconnects.
        app::EffectSettingsFollowUp changes;
        changes.form = app::SettingsFollowUpForm::Reloaded;
        changes.report.relay_changed = true;
        return changes;
    }
    case OUTCOME_PEERS:
        return app::AppEffect(std::in_place_index<EFFECT_PEERS_ACTION>,
                              app::EffectSlot<EFFECT_PEERS_ACTION>{std::move(out.texts), {}, {}});
    case OUTCOME_PEERS_SET:
        return app::EffectPeerAction{{}, std::move(out.numbers)};
    case OUTCOME_ROLE_STAGE:
        return app::AppEffect(std::in_place_index<EFFECT_ROLE_STAGE>,
                              app::EffectSlot<EFFECT_ROLE_STAGE>{std::move(out.texts), std::move(out.numbers), {}});
    case OUTCOME_SIDEBAR_SET:
        return app::AppEffect(std::in_place_index<EFFECT_SAVE_SIDEBAR>,
                              app::EffectSlot<EFFECT_SAVE_SIDEBAR>{{}, std::move(out.numbers), {}});
    case OUTCOME_INDEX_MODE_SET:
        return app::AppEffect(std::in_place_index<EFFECT_SAVE_INDEX_MODE>,
                              app::EffectSlot<EFFECT_SAVE_INDEX_MODE>{{}, std::move(out.numbers), {}});
    case OUTCOME_SWITCH_MODEL: {
        app::EffectSwitchModel effect;
        effect.model = first_text(out, 0);
        for (state::ModelEffortPair& pair : state::settings_list_model_efforts(state.settings))
            if (const std::optional<ai::EffortLevel> level = ai::effort_parse_word(pair.second))
                effect.model_efforts.emplace_back(std::move(pair.first), *level);
        return effect;
    }
    default: {
        const uint8_t kind = out.variant;
        app::MappedAction mapped = app::ui_action_to_effect(std::move(out));
        if (app::AppEffect* effect = std::get_if<app::AppEffect>(&mapped))
            return std::move(*effect);
        return not_available(state, kind);
    }
    }
}

void continue_offer_notice(app::AppState& state, std::string_view account, std::string_view notice)
{
    const bool current = account == state.current_account;
    const bool limited = state.errands->limit_reached && current;
    if (current)
        state.errands->limit_reached = false;
    if (!limited || !state.input.text.empty()) {
        push_dim(state, notice, 0);
        return;
    }
    app::input_replace_text(state, "continue", false);
    app::app_push_notice(state,
                         app::notice_text("{} \xE2\x80\x94 \xC2\xAB" "continue\xC2\xBB is on the line: Enter sends it",
                                          {notice}),
                         app::NoticeStyle{}, 0);
}

} // namespace quarnel::keys
