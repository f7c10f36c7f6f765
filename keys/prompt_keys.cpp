// keys/prompt_keys.cpp: the order of the modal states and the prompt's own keys.
#include "keys/prompt_keys.h"

#include "app/at_rest.h"
#include "app/job_view_sync.h"
#include "app/input_box.h"
#include "app/notices.h"
#include "keys/focus_keys.h"
#include "keys/grey_tail.h"
#include "keys/line_editor.h"
#include "keys/prompt_keys_calls.h"
#include "keys/running_keys.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"
#include "text/white_space.h"
#include "app/background_windows_state.h"
#include "app/running_keys_state.h"
#include "agent/journal/records/schedule_record.h"
#include "agent/planning/schedule_set.h"
#include "tools/fronts/schedule_tools.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::keys {

namespace {

using console::KeyTag;
using console::MOD_NONE;

// Passes one key down a fixed chain of handlers until one takes it: modal windows and questions
// first, then the focus modes of the input area, then the prompt's own keys. A key nobody takes
// comes back as NotHandled. Beside the chain, quit_guard_check decides whether a quit goes
// through, keeping in input_keys which warnings were already given, and editor_submit_line sends
// the input line or puts it back. Every step runs only if the ones before it declined, so moving a
// handler changes who gets a key.
bool is_taken(const KeyOutcome& out) { return outcome_taken(out); }

// Steps 1 to 13: the windows, overlays and questions, which close the picker when they take a
// key. NotHandled when none did.
KeyOutcome modal_states(app::AppState& state, const console::KeyEvent& key)
{
    // Set when the skills card is up but declined the key. The questions and overlays are then
    // skipped, and the key goes on to the accounts window and the setup wizard.
    KeyOutcome out = outcome(OUTCOME_NOT_HANDLED);
    bool to_models_window = false;
    if (skills_card_shown(state)) {
        out = skills_window_keys_call(state, key);
        to_models_window = !is_taken(out);
    }
    if (!is_taken(out) && !to_models_window) {
        const bool question = state.input_keys.focus_mode != app::INPUT_FOCUS_PROMPT;
        if (question)
            out = question_keys_call(state, key);
        // The permission question waits while the accounts window is open, so that window can get
        // the keys. A question holding the focus also goes before it.
        const bool permission = state.pending_permission.has_value() && !state.accounts_window.open;
        if (!is_taken(out) && !question && permission)
            out = permission_keys_call(state, key);
        if (!is_taken(out))
            out = next_step_window_keys_call(state, key);
        // Unlike the check above, this one ignores the accounts window: a pending permission keeps
        // keys from the side question in either case.
        if (!is_taken(out) && !state.pending_permission)
            out = side_question_keys_call(state, key);
        if (!is_taken(out))
            out = overlay_keys_call(state, key);
        if (!is_taken(out))
            out = window_keys_call(state, key);
    }
    if (!is_taken(out) && state.accounts_window.open) {
        // An open accounts window is the last stop. A key it does not want becomes Nothing instead
        // of NotHandled, so it does not reach the prompt underneath.
        out = accounts_window_keys_call(state, key);
        if (!is_taken(out))
            out = outcome(OUTCOME_NOTHING);
    }
    if (!is_taken(out))
        out = setup_wizard_keys_call(state, key);
    return out;
}

// Steps 14 to 20: the input area's focus modes, the prompt-wide keys and the command menu.
KeyOutcome focus_modes(app::AppState& state, const console::KeyEvent& key)
{
    KeyOutcome out = picker_keys(state, key);
    if (!is_taken(out))
        out = pending_account_keys_call(state, key);
    if (!is_taken(out))
        out = composer_keys_call(state, key);
    if (!is_taken(out))
        out = side_panel_focus_keys_call(state, key);
    if (!is_taken(out))
        out = subagent_row_keys_call(state, key);
    if (!is_taken(out))
        out = recall_or_prompt_wide_keys(state, key);
    // The menu comes last and only while it is shown, so it gets just the keys that the focus
    // modes and the prompt-wide keys left over.
    if (!is_taken(out) && command_menu_shown(state))
        out = command_menu_keys_call(state, key);
    return out;
}

// Step 21: the prompt's own handlers, in their fixed order; the first that claims the key ends
// the chain. A key that reaches one of the later handlers disarms the Ctrl+C quit.
KeyOutcome prompt_handlers(app::AppState& state, const console::KeyEvent& key, Instant now)
{
    KeyOutcome out = boost_cancel_key(state, key);
    if (!is_taken(out))
        out = follow_ups_keys_call(state, key);
    if (!is_taken(out))
        out = restart_offer_key(state, key);
    // A key taken by one of these three returns without touching ctrl_c_armed; the disarming
    // starts with the handlers below.
    if (is_taken(out))
        return out;
    // Only Esc without modifiers. Its answer is final, even NotHandled, so none of the later
    // handlers sees the key. The quit stays armed only when the answer is Nothing.
    if (key.code.tag() == KeyTag::Esc && key.mods == MOD_NONE) {
        out = prompt_escape_key(state, now);
        if (!outcome_is(out, OUTCOME_NOTHING))
            state.input_keys.ctrl_c_armed = false;
        return out;
    }
    out = grey_tail_keys(state, key, now);
    if (!is_taken(out))
        out = prompt_steer_key(state, key);
    if (!is_taken(out))
        out = prompt_function_keys_call(state, key);
    if (is_taken(out)) {
        state.input_keys.ctrl_c_armed = false;
        return out;
    }
    // The Enter cases are asked in turn: the empty line, attachments without text, and continuing
    // the line.
    out = prompt_empty_enter_key(state, key);
    if (!is_taken(out))
        out = prompt_attachments_only_key(state, key);
    if (!is_taken(out))
        out = prompt_enter_continue_key(state, key);
    // Taking one of these keys can change the line, so the command menu is matched to it again,
    // which the group above does not do.
    if (is_taken(out)) {
        state.input_keys.ctrl_c_armed = false;
        command_menu_update(state);
    }
    return out;
}


} // namespace

KeyOutcome prompt_key_dispatch(app::AppState& state, const console::KeyEvent& key, Instant now)
{
    KeyOutcome out = modal_states(state, key);
    if (is_taken(out)) {
        // Any key a modal state takes closes the picker. The focus modes below do not, because the
        // picker's own keys are handled among them and must be able to keep it open.
        state.prompt_area.picker_selection = app::PICKER_CLOSED;
        return out;
    }
    out = focus_modes(state, key);
    if (is_taken(out))
        return out;
    return prompt_handlers(state, key, now);
}

size_t armed_schedules(const app::AppState& state)
{
    if (!state.scheduler)
        return 0;
    agent::ScheduleSet& set = state.scheduler->list;
    // The lock is held for the whole count, so the list cannot change under it. The number is a
    // snapshot and may be out of date once the lock is released.
    const std::lock_guard hold(set.lock);
    return size_t(std::ranges::count(set.schedules, agent::ScheduleStatus::Armed, &agent::ScheduleEntry::status));
}

namespace {

std::vector<uint32_t> running_background_jobs(app::AppState& state)
{
    // The rows are brought in line with the job table before they are read. Status 0 is the
    // running one.
    app::job_view_sync(*state.jobs_window);
    std::vector<uint32_t> running;
    for (const app::JobRow& row : state.jobs_window->jobs)
        if (row.status == 0)
            running.push_back(row.number);
    return running;
}

size_t subagents_let_go_running(const app::AppState& state)
{
    // Subagents count only after the shared flag is set; a missing flag reads as not set. Those
    // that are no longer live are left out.
    const std::shared_ptr<std::atomic<bool>>& let_go = state.running_keys->subagents_let_go;
    if (!let_go || !let_go->load())
        return 0;
    return size_t(std::ranges::count_if(state.live.subagents, [](const app::SubagentBrief& agent) { return agent.live(); }));
}

// "1 background job" or "N background jobs". A Russian count takes the form of its word that
// the number asks for (1 and 21 one form, 2 to 4 another, 5 and 12 a third), which no single
// twin of the English text can give.
std::string count_of(size_t n, std::string_view one, std::string_view many, std::string_view word,
                     std::string_view words)
{
    // The translated branch uses only `word` and `words`, the English one only `one` and `many`.
    // In English a count of 3 with "{} background jobs" gives "3 background jobs", while a count
    // of 1 takes `one` as it stands.
    if (state::lang_translates_now())
        return std::to_string(n) + " " + std::string(state::choose_plural_form(true, n, word, words));
    return n == 1 ? std::string(one) : state::fill_placeholders(many, {std::to_string(n)});
}

std::string quit_jobs_notice(size_t jobs, size_t subagents)
{
    // At least one of the two counts must be above zero; the caller quits without a notice when
    // both are zero.
    if (subagents == 0)
        return jobs == 1 ? std::string(state::translate_ui_text(
                               "1 background job is running: quit again to stop it (/jobs shows it)"))
                         : state::translate_filled(
                               "{} background jobs are running: quit again to stop them (/jobs shows them)",
                               {std::to_string(jobs)});
    if (jobs == 0)
        return subagents == 1 ? std::string(state::translate_ui_text(
                                    "1 subagent let go is running: quit again to stop it (/agents shows it)"))
                              : state::translate_filled(
                                    "{} subagents let go are running: quit again to stop them (/agents shows them)",
                                    {std::to_string(subagents)});
    // With 2 jobs and 1 subagent the English text begins "2 background jobs and 1 subagent let go
    // are running".
    return state::translate_filled("{} and {} let go are running: quit again to stop them (/jobs and /agents show them)",
                                   {count_of(jobs, "1 background job", "{} background jobs", "job", "jobs"),
                                    count_of(subagents, "1 subagent", "{} subagents", "subagent", "subagents")});
}

} // namespace

// Each refusal returns at once, so the warnings come one per quit. With an armed schedule and a
// running job, the first quit warns of the schedule, the second names the job, and the third quits
// if the same job still runs.
KeyOutcome quit_guard_check(app::AppState& state)
{
    app::InputKeysState& keys = state.input_keys;
    // Unwritten settings are asked about first; the schedules and jobs are not looked at until
    // this check passes.
    if (!app::quit_guard_passes(state)) {
        keys.quit_refused = true;
        app::app_push_notice_translated(
            state, "the settings edits are not written: /settings → save (or Ctrl+S) writes them, quit again — drop them");
        return outcome(OUTCOME_REDRAW);
    }
    // Given once: the flag is not cleared here, so arming more schedules later does not bring the
    // warning back, unlike the one for jobs.
    if (const size_t armed = armed_schedules(state); armed > 0 && !keys.quit_schedules_warned) {
        keys.quit_schedules_warned = true;
        const std::string n = std::to_string(armed);
        // The Russian sentence takes no plural ending: it is chosen here, not from the tables.
        const std::string reply =
            state::lang_translates_now()
                ? "\xE2\x86\xBB " + n +
                      " \xD0\xB2\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\xD1\x91\xD0\xBD\xD0\xBD\xD1\x8B\xD1\x85 \xD1\x80"
                      "\xD0\xB0\xD1\x81\xD0\xBF\xD0\xB8\xD1\x81\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x8F: \xD0\xBF\xD0\xBE"
                      "\xD1\x81\xD0\xBB\xD0\xB5 \xD0\xB7\xD0\xB0\xD0\xB2\xD0\xB5\xD1\x80\xD1\x88\xD0\xB5\xD0\xBD"
                      "\xD0\xB8\xD1\x8F \xD1\x81\xD0\xB5\xD1\x81\xD1\x81\xD0\xB8\xD0\xB8 \xD0\xBE\xD0\xBD\xD0\xB8"
                      " \xD0\xBD\xD0\xB5 \xD0\xB7\xD0\xB0\xD0\xBF\xD1\x83\xD1\x81\xD1\x82\xD1\x8F\xD1\x82\xD1\x81"
                      "\xD1\x8F; \xD0\xB2\xD1\x8B\xD0\xB9\xD0\xB4\xD0\xB8\xD1\x82\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91"
                      " \xD1\x80\xD0\xB0\xD0\xB7 \xD0\xB4\xD0\xBB\xD1\x8F \xD0\xB2\xD1\x8B\xD1\x85\xD0\xBE\xD0\xB4"
                      "\xD0\xB0 (--resume \xD0\xB2\xD0\xB5\xD1\x80\xD0\xBD\xD1\x91\xD1\x82 \xD0\xB8\xD1\x85, \xD0"
                      "\xBF\xD0\xBE\xD0\xB2\xD1\x82\xD0\xBE\xD1\x80\xD1\x8F\xD1\x8E\xD1\x89\xD0\xB8\xD0\xB5\xD1"
                      "\x81\xD1\x8F \xD0\xB1\xD1\x83\xD0\xB4\xD1\x83\xD1\x82 \xD0\xBF\xD1\x80\xD0\xB8\xD0\xBE\xD1"
                      "\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD1\x8B)"
                : "\xE2\x86\xBB " + n + " armed schedule" + (armed == 1 ? "" : "s") +
                      " will not run once the session ends: quit again to quit (--resume brings them back, the "
                      "recurring ones paused)";
        return slash_reply(state, reply);
    }
    std::vector<uint32_t> jobs = running_background_jobs(state);
    const size_t subagents = subagents_let_go_running(state);
    // With no running job and no subagent let go there is nothing more to warn about.
    if (jobs.empty() && subagents == 0)
        return outcome(OUTCOME_QUIT);
    // The warning holds for the jobs it named; once they change it is given again.
    std::pair<std::vector<uint32_t>, size_t> named{jobs, subagents};
    // Jobs are compared by number and subagents only by count. If jobs 3 and 5 were named and 3
    // and 7 run now, the pair differs and the warning is given again, though there are still two.
    if (keys.quit_warned_jobs && *keys.quit_warned_jobs == named)
        return outcome(OUTCOME_QUIT);
    // `named` holds its own copy of the job list, so moving it away leaves `jobs` intact for the
    // notice below.
    keys.quit_warned_jobs = std::move(named);
    app::app_push_notice_plain(state, quit_jobs_notice(jobs.size(), subagents));
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome editor_submit_line(app::AppState& state)
{
    // The history is not part of what comes back; it is left out of the copy.
    std::vector<std::string> history = std::move(state.input.history);
    // Copied before the submission is taken, because taking it changes the input. The copy keeps
    // the text, cursor and undo state for the case that the line is not sent.
    app::LineEditor before = state.input;
    // The history must be back in place before the next call, so that the submitted line is
    // recorded in it.
    state.input.history = std::move(history);
    EditResult result = line_editor_take_submission(state.input);
    // Without a submission there is nothing to hand on, and the saved copy is dropped.
    if (result.kind != EditResultKind::Submit)
        return outcome(OUTCOME_NOTHING);
    KeyOutcome out = submit_line_call(state, result.text);
    if (is_taken(out)) {
        // The boost's brief (edited or not) is sent: its work turn runs.
        if (state.running_keys->boost == app::BOOST_WAITING)
            state.running_keys->boost = app::BOOST_WORKING;
        return out;
    }
    // Not sent: the line comes back as it was; the history keeps it for Up.
    before.history = std::move(state.input.history);
    // The history was moved into the copy first, since this assignment overwrites the whole input
    // and would otherwise lose the entry just recorded.
    state.input = std::move(before);
    // Redraw, not NotHandled: the submission was dealt with here, and the caller should not pass
    // the key on.
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
