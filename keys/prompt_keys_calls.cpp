// keys/prompt_keys_calls.cpp: the call points of the prompt's dispatch. A body that declines
// names the module it waits for; wiring one is replacing its body with the call.
#include "keys/commands/next_recap_commands.h"
#include "app/frame_state.h"
#include "app/stream_state.h"
#include "keys/prompt_keys_calls.h"

#include <algorithm>
#include <cstdint>
#include <chrono>

#include "ai/effort.h"
#include "app/app_hooks.h"
#include "app/git_jobs.h"
#include "app/worktree_move.h"
#include "app/command_menu_state.h"
#include "app/command_table.h"
#include "app/follow_ups_card.h"
#include "app/shell_bang.h"
#include "app/signin_offer.h"
#include "screen/followup_choices.h"
#include "screen/sheet_window.h"
#include "transcript/sheet_content.h"
#include "state/lang/lang.h"
#include "text/pasted_chars.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "keys/commands/stash_command.h"
#include "keys/commands/swarm_command.h"
#include "keys/commands/agents_command.h"
#include "tools/jobs/job_table.h"
#include "tools/jobs/job_threads.h"
#include "keys/background_window_keys.h"
#include "keys/jobs_window_actions.h"
#include "keys/memory_window_keys.h"
#include "keys/commands/role_command.h"
#include "keys/swarm_board_keys.h"
#include "keys/index_offer.h"
#include "keys/todo_window_keys.h"
#include "keys/linear_board_keys.h"
#include "app/skills_window.h"
#include "keys/books_window_keys.h"
#include "keys/skills_window_keys.h"
#include "keys/accounts_window_keys.h"
#include "keys/git_window_keys.h"
#include "keys/commands/goal_slot.h"
#include "keys/command_menu.h"
#include "keys/inquiry_keys.h"
#include "keys/inquiry_outcomes.h"
#include "keys/pasted_paths.h"
#include "keys/function_keys.h"
#include "keys/commands/deep_command.h"
#include "keys/commands/look_commands.h"
#include "keys/commands/session_commands.h"
#include "keys/commands/turn_commands.h"
#include "keys/commands/view_commands.h"
#include "keys/line_editor_ops.h"
#include "keys/slash_dispatch.h"
#include "keys/keys_table.h"
#include "keys/palette_rows.h"
#include "keys/paste_route.h"
#include "keys/permission_keys.h"
#include "keys/commands/permission_commands.h"
#include "keys/prompt_buttons.h"
#include "keys/prompt_keys.h"
#include "keys/running_keys.h"
#include "keys/setup_wizard.h"
#include "keys/window_press.h"
#include "keys/followup_keys.h"
#include "keys/focus_rows.h"
#include "keys/model_levels.h"
#include "keys/commands/rsi_command.h"
#include "keys/side_question_keys.h"
#include "keys/side_targets.h"
#include "keys/window_keys.h"
#include "app/background_windows_state.h"
#include "app/books_window_state.h"
#include "app/followups_state.h"
#include "app/git_window_state.h"
#include "app/linear_board_state.h"
#include "app/fact_form.h"
#include "app/memory_views.h"
#include "app/memory_window_state.h"
#include "app/confirm_state.h"
#include "app/palette_state.h"
#include "app/side_panel_state.h"
#include "app/side_question_state.h"
#include "app/skills_window_state.h"
#include "app/swarm_board_state.h"
#include "app/todo_window_state.h"
#include "app/worktree_move_state.h"

namespace quarnel::keys {

namespace {

KeyOutcome declined() { return outcome(OUTCOME_NOT_HANDLED); }

const InquiryServices& inquiry_services()
{
    static const InquiryServices services = [] {
        InquiryServices made;
        made.submit_line = submit_line_call;
        made.deep_research_start = deep_research_start;
        made.rsi_plan_apply = rsi_plan_apply;
        made.index_exclusions_apply = index_exclusions_apply;
        made.command_palette_fill = [](app::AppState& state) {
            command_palette_fill(*state.palette, palette_commands(state));
        };
        return made;
    }();
    return services;
}

// The question window's key, carried out.
KeyOutcome inquiry_key_apply(app::AppState& state, const console::KeyEvent& key)
{
    if (!state.inquiry)
        return declined();
    return inquiry_apply_outcome(state, inquiry_handle_key(*state.inquiry, key), inquiry_services());
}

// A click inside the question window; NotHandled elsewhere.
KeyOutcome inquiry_click_call(app::AppState& state, uint16_t row, uint16_t column)
{
    const int64_t top = state.frame->window_top;
    if (!state.inquiry || top < 0 || row < top)
        return declined();
    return inquiry_apply_outcome(state, inquiry_click(*state.inquiry, size_t(row - top), column), inquiry_services());
}

// The services the windows reach beyond their own state; one not installed yet answers "… not
// available yet" where it is asked for.
const WindowKeyServices& window_services()
{
    static const WindowKeyServices services = [] {
        WindowKeyServices s;
        s.keys_table_open = [](app::AppState& state) {
            keys_sheet_open(state);
            return outcome(OUTCOME_REDRAW);
        };
        s.transcript_sheet_toggle = [](app::AppState& state) {
            if (state.sheet_view.open && state.sheet_view.kind == app::SHEET_VIEW_KIND_TRANSCRIPT)
                state.sheet_view.open = false;
            else
                transcript_sheet_open_call(state);
            return outcome(OUTCOME_REDRAW);
        };
        s.next_request_pending = next_step_pending;
        s.next_window_close = next_step_close;
        s.next_window_type = next_step_letter;
        s.next_window_send = next_step_enter;
        // Tab takes the step into the input, as e does.
        s.next_window_take = [](app::AppState& state) { return next_step_letter(state, U'e'); };
        s.sidebar_mode_cycle = sidebar_round;
        s.quit_guard_check = quit_guard_check;
        s.interrupt_request = interrupt_request;
        s.palette_run = palette_apply_choice;
        s.picker_run = submit_line_call;
        s.conversation_reset = conversation_reset;
        // "s" on the `/new` and `/restart` cards stops the work first: the job table's jobs (all
        // wound down before a restart, each one's process stopped before a fresh conversation)
        // and the running subagents, as `/agents stop` does.
        s.jobs_wind_down = [](app::AppState& state) {
            if (state.jobs_window->table)
                tools::jobs_wind_down(state.jobs_window->table);
        };
        s.jobs_stop = [](app::AppState& state) {
            const std::shared_ptr<tools::JobTable>& table = state.jobs_window->table;
            if (!table)
                return;
            std::vector<uint32_t> running;
            {
                const std::lock_guard hold(table->lock);
                for (const tools::JobRecord& job : table->records)
                    if (!job.ended_at)
                        running.push_back(job.id);
            }
            for (const uint32_t id : running)
                tools::job_terminate_in_background(table, id);
        };
        s.subagents_stop = [](app::AppState& state) {
            if (std::ranges::any_of(state.frame->subagents, [](const app::SubagentEntry& entry) { return entry.state == 0; }))
                (void)agents_stop(state, std::nullopt);
        };
        // A restart confirmed over running jobs asks for it as `/restart` does when none run.
        s.restart_request = [](app::AppState& state) { state.restart_request = app::RestartRequest{}; };
        s.inquiry_key = inquiry_key_apply;
        // A drop the person confirmed over changes already in main: the git thread checks again.
        s.worktree_remove_post = [](app::AppState& state, const std::string& commit) {
            state.worktree_move->kind = app::WorktreeMoveKind::Drop;
            state.worktree_move->card = app::worktree_move_card(app::WorktreeMoveKind::Drop);
            app::git_post_job(*state.git_jobs, tools::git::JobMoveSession{tools::git::MoveMode::DropConfirmed, commit});
        };
        // A level is set for the session as `/effort LEVEL` sets it.
        s.effort_apply.level = [](app::AppState& state, ai::EffortLevel level) {
            return slash_effort_words(state, ai::effort_word(level));
        };
        s.effort_apply.output_limit = [](app::AppState& state, uint64_t tokens) {
            return session_output_limit_set(state, uint32_t(std::min<uint64_t>(tokens, UINT32_MAX)));
        };
        s.effort_apply.speed = [](app::AppState& state, std::string_view tier) { return session_speed_tier_set(state, tier); };
        s.effort_apply.save_as_model_own = effort_save_as_model_own;
        // The refused-key card: Later (and Esc) leaves the hint line; Sign in now starts it.
        s.refused_park = [](app::AppState& state, const app::RefusedKeyWindow& card) {
            app::signin_hint_show(state, card.account, card.account);
        };
        s.refused_sign_in = [](app::AppState& state, const std::string& account) {
            return app::signin_start_for_account(state, account, std::chrono::steady_clock::now());
        };
        s.job_output_keys = job_output_sheet_keys;
        s.subagents_overlay_keys = agents_sheet_keys;
        // The listed windows that are built, in the order the frame draws them: the one shown gets
        // the keys.
        s.windows.push_back({"todo", [](const app::AppState& state) { return state.todo_window->open; },
                             todo_window_key});
        s.windows.push_back({"jobs", [](const app::AppState& state) { return state.jobs_window->open; },
                             jobs_window_keys});
        s.windows.push_back({"linear", [](const app::AppState& state) { return state.linear_board->open; },
                             linear_board_handle_key});
        s.windows.push_back({"books", [](const app::AppState& state) { return state.books_window->open; },
                             books_window_key});
        s.windows.push_back({"skills", [](const app::AppState& state) { return state.skills_window->open; },
                             skills_window_key});
        s.windows.push_back(
            {"git", [](const app::AppState& state) { return state.git_window->mode != app::GitWindowMode::Closed; },
             git_window_keys});
        s.windows.push_back({"memory", [](const app::AppState& state) { return state.memory_window->open; },
                             memory_window_key});
        s.windows.push_back({"schedules", [](const app::AppState& state) { return state.schedule_window->open; },
                             schedule_window_keys});
        s.windows.push_back({"swarm", [](const app::AppState& state) { return state.swarm_board->open; },
                             swarm_board_key});
        return s;
    }();
    return services;
}

} // namespace

bool skills_card_shown(const app::AppState& state) { return state.skills_window->open && state.skills_window->card; }
KeyOutcome skills_window_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return skills_window_key(state, key);
}
KeyOutcome question_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return inquiry_focus_keys(state, key, window_services());
}
KeyOutcome permission_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    static const PermissionKeyHooks hooks = [] {
        PermissionKeyHooks h;
        h.interrupt_request = interrupt_request;
        h.slash_permissions = [](app::AppState& state) { return slash_permissions(state, "permissions", ""); };
        h.sheet_scroll_key = [](app::AppState& state, const console::KeyEvent& key) {
            return sheet_scroll_key(state.sheet_view, key) ? outcome(OUTCOME_REDRAW) : outcome(OUTCOME_NOT_HANDLED);
        };
        // The emptied line closes the `/` menu that the typed command had opened.
        h.input_clear = [](app::AppState& state) {
            if (!state.input.text.empty())
                editor_ops::clear_line(state.input);
            command_menu_update(state);
        };
        h.slash_command = submit_line_call;
        h.window_over_card = [](const app::AppState& state) {
            for (const ListedWindow& window : window_services().windows)
                if (window.open && window.open(state))
                    return true;
            return false;
        };
        return h;
    }();
    return permission_question_keys(state, key, hooks);
}
KeyOutcome next_step_window_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return next_step_window_keys(state, key, window_services());
}
KeyOutcome side_question_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return side_question_keys(state, key, side_question_services());
}
KeyOutcome overlay_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return overlay_keys(state, key, window_services());
}
KeyOutcome window_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return confirmation_and_window_keys(state, key, state.pending_permission.has_value(), window_services());
}
KeyOutcome accounts_window_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return accounts_window_keys(state, key);
}
KeyOutcome setup_wizard_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return setup_wizard_keys(state, key);
}
KeyOutcome picker_press_call(app::AppState& state, uint8_t index) { return mode_command_press(state, index); }
KeyOutcome pending_account_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return pending_account_keys(state, key);
}
KeyOutcome composer_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return composer_keys(state, key);
}
KeyOutcome side_panel_focus_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return side_panel_focus_keys(state, key);
}
KeyOutcome subagent_row_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return subagent_row_keys(state, key);
}
bool command_menu_shown(const app::AppState& state) { return app::command_menu_open(*state.command_menu); }
KeyOutcome command_menu_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return command_menu_keys(state, key);
}
KeyOutcome follow_ups_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    // A suggestion taken as the goal is its text word for word: its options are not read.
    static const FollowUpSend send{submit_line_call, [](app::AppState& s, const std::string& text) {
                                       return goal_command_set_verbatim(s, text, false);
                                   }};
    return follow_ups_keys(state, key, send);
}
KeyOutcome prompt_function_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return prompt_function_keys(state, key);
}

// The transcript sheet follows the output log and the live turn; the frame keeps it filled.
void transcript_sheet_open_call(app::AppState& state)
{
    transcript::transcript_sheet_open(state, {state.stream->thinking_text, state.live_answer},
                                      std::chrono::steady_clock::now());
}

// A line from the prompt: a `!` command runs in the person's shell, a slash command goes to the
// dispatcher, anything else starts a turn with the session worker.
KeyOutcome submit_line_call(app::AppState& state, const std::string& line)
{
    const std::string_view words = text::trim_unicode_white_space(line);
    // A "!" with nothing after it gets the hint rather than going to the model as a message.
    if (!words.empty() && words.front() == '!')
        return app::shell_bang_run(state, std::string(text::trim_unicode_white_space(words.substr(1))), line,
                                   std::chrono::steady_clock::now());
    // "@name TEXT" to a swarm member or group is a post on the board.
    if (std::optional<KeyOutcome> post = swarm_person_line(state, line))
        return *post;
    // A command that starts a turn waits behind the running one, in its order.
    if ((state.turn_running != 0 || !state.queued_messages.empty()) && slash_starts_turn(line)) {
        std::vector<std::string> attachments = std::move(state.attachments);
        state.attachments.clear();
        state.queued_messages.push_back({line, std::move(attachments), std::nullopt});
        return outcome(OUTCOME_REDRAW);
    }
    if (std::optional<KeyOutcome> command = slash_dispatch(state, line))
        return *command;
    // While a turn runs the words wait for its end (Ctrl+Enter or Enter on the empty line sends
    // them into it sooner); the pending attachments go with them.
    return attachments_submit(state, line);
}
void follow_ups_display_sync_call(app::AppState& state) { screen::follow_ups_display_sync(state); }
void follow_up_work_cancel_call(app::AppState& state)
{
    // The person's own words take over: the lists asked for them on their own are not wanted.
    app::followups_auto_drop(state);
    if (state.follow_ups->refreshing)
        followups_refresh_cancel(state);
}
void stash_resolve_pending_call(app::AppState& state) { stash_resolve_pending_files(state); }

// A press on the side panel shown as the "session" sheet: the item under it, found by the
// items' wrapped rows from the sheet's first row, runs its panel action and the sheet closes.
KeyOutcome session_sheet_click(app::AppState& state, uint16_t row)
{
    app::SheetState& sheet = state.sheet_view;
    const int64_t top = state.frame->window_top;
    if (top < 0 || row < top + 1 || uint64_t(row - top - 1) >= sheet.body_rows)
        return outcome(OUTCOME_NOTHING);
    uint64_t y = uint64_t(row - top - 1) + sheet.first_row;
    std::optional<size_t> item;
    for (size_t i = 0; i < sheet.row_counts.size(); ++i) {
        if (sheet.row_counts[i] > y) {
            item = i;
            break;
        }
        y -= sheet.row_counts[i];
    }
    if (!item)
        return outcome(OUTCOME_NOTHING);
    for (const app::SidePanelTarget& target : state.side_panel->sheet_targets)
        if (target.line == *item) {
            sheet.open = false;
            sheet.kind = app::SHEET_VIEW_KIND_NONE;
            return side_target_activate(state, target.kind, target.value);
        }
    return outcome(OUTCOME_NOTHING);
}

KeyOutcome click_main_call(app::AppState& state, uint16_t row, uint16_t column)
{
    if (state.sheet_view.open && state.sheet_view.kind == uint8_t(app::SheetKind::Session))
        return session_sheet_click(state, row);
    // A press on the open window's lines, counted from its first line as last drawn.
    if (const int64_t top = state.frame->window_top; top >= 0 && row >= top)
        if (KeyOutcome pressed = modal_mouse_press(state, uint64_t(row - top), column); outcome_taken(pressed))
            return pressed;
    KeyOutcome out = inquiry_click_call(state, row, column);
    if (!outcome_taken(out) && state.accounts_window.open)
        out = accounts_window_click(state, row, column);
    if (!outcome_taken(out))
        out = setup_wizard_click(state, row);
    if (!outcome_taken(out))
        out = stash_row_click(state, row);
    if (!outcome_taken(out))
        out = status_chip_click(state, row, column);
    if (!outcome_taken(out))
        out = menu_click_row(state, row);
    if (!outcome_taken(out))
        out = prompt_click(state, row, column);
    return out;
}
// The first panel target on that content line; none gives Nothing.
KeyOutcome click_side_panel_call(app::AppState& state, uint16_t line)
{
    for (const app::SidePanelTarget& target : state.side_panel->targets)
        if (target.line == line) {
            const KeyOutcome out = side_target_activate(state, target.kind, target.value);
            return outcome_taken(out) ? out : outcome(OUTCOME_NOTHING);
        }
    return outcome(OUTCOME_NOTHING);
}

// The skills window's card takes no text; the set-up wizard and the worktree process window are
// busy.
bool paste_swallowed(const app::AppState& state)
{
    return skills_card_shown(state) || (state.setup_wizard && !state.accounts_window.open) ||
           state.confirm_windows->worktree_operation;
}
KeyOutcome accounts_window_paste_call(app::AppState& state, std::string_view text)
{
    accounts_window_paste(state, text);
    return outcome(OUTCOME_REDRAW);
}
// The palette's filter takes one line; a /role line takes the whole paste once it passes the
// role text check.
KeyOutcome palette_paste_call(app::AppState& state, std::string_view text)
{
    app::PaletteState& palette = *state.palette;
    if (!palette.open)
        return declined();
    const std::string combined = palette.filter + std::string(text);
    const std::string_view words = text::trim_unicode_white_space_start(combined);
    const bool role = words.starts_with("/role") &&
                      (words.size() == 5 || text::is_unicode_white_space(text::utf8_decode_at(words, 5).code_point));
    if (role) {
        if (KeyOutcome refused = role_text_check(state, text); outcome_taken(refused))
            return refused;
        palette.filter += text;
    } else {
        text::push_sanitized_text(paste_first_line(text), palette.filter);
    }
    palette_refilter(palette);
    return outcome(OUTCOME_REDRAW);
}
// A question's free answer takes the paste's lines, trimmed and made safe, joined by spaces; the
// start-up question and a ticked offer take none.
KeyOutcome inquiry_paste_call(app::AppState& state, std::string_view text)
{
    if (!state.inquiry)
        return outcome(OUTCOME_REDRAW);
    app::Inquiry& inquiry = *state.inquiry;
    if (inquiry.mode == app::InquiryMode::Startup || inquiry.mode == app::InquiryMode::ChoiceOffer ||
        inquiry.current >= inquiry.questions.size())
        return outcome(OUTCOME_REDRAW);
    app::InquiryQuestion& question = inquiry.questions[inquiry.current];
    if (!question.has_free_row())
        return outcome(OUTCOME_REDRAW);
    inquiry.scroll = 0;
    const uint8_t free_row = uint8_t(question.options.size());
    if (question.cursor != free_row) {
        question.cursor = free_row;
        question.caret = question.free_text.size();
    }
    question.caret = std::min(question.caret, question.free_text.size());
    // Trimming takes the CR before a line feed too.
    std::string pasted;
    for (size_t pos = 0; pos <= text.size();) {
        const size_t lf = std::min(text.find('\n', pos), text.size());
        std::string safe;
        text::push_sanitized_text(text::trim_unicode_white_space(text.substr(pos, lf - pos)), safe);
        if (!safe.empty()) {
            if (!pasted.empty())
                pasted += ' ';
            pasted += safe;
        }
        pos = lf + 1;
    }
    question.free_text.insert(question.caret, pasted);
    question.caret += pasted.size();
    return outcome(OUTCOME_REDRAW);
}
namespace {

// Hands the text's characters one by one to `insert` until it takes no more (its field is full).
template <class Insert>
void insert_each_char(std::string_view text, Insert&& insert)
{
    for (size_t i = 0; i < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, i);
        i += std::max<size_t>(step.length, 1);
        if (!insert(step.code_point))
            return;
    }
}

// The todo window's field being typed takes the paste's first line, made safe, as typed
// characters; the list itself takes none.
void todo_window_paste(app::TodoWindow& window, std::string_view text)
{
    if (window.mode == app::TodoWindowMode::Browse)
        return;
    std::string line;
    text::push_sanitized_text(paste_first_line(text), line);
    insert_each_char(line, [&](char32_t c) { return todo_edit_insert_char(window.edit, window.cursor, c); });
}

// The memory window: the list's filter takes the printable characters up to its limit; the fact
// form's field under the focus takes the text made safe with every blank a space, unless a save
// runs.
void memory_window_paste(app::MemoryWindow& window, std::string_view text)
{
    if (!window.form) {
        insert_each_char(text::pasted_chars_keep(text, text::printable_char_allowed), [&](char32_t c) {
            if (text::utf8_char_count(window.filter) >= app::MEMORY_FILTER_MAX_CHARS)
                return false;
            memory_filter_push(window, c);
            return true;
        });
        app::memory_window_keep_in_view(window);
        return;
    }
    app::FactForm& form = *window.form;
    if (form.saving || form.focus == app::FactFormFocus::Scope)
        return;
    app::FormTextField& field = form.focus == app::FactFormFocus::Key    ? form.key
                                : form.focus == app::FactFormFocus::Text ? form.text
                                                                         : form.source;
    std::string spaced;
    for (size_t i = 0; i < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, i);
        const size_t length = std::max<size_t>(step.length, 1);
        if (step.valid && text::is_unicode_white_space(step.code_point))
            spaced += ' ';
        else
            spaced += text.substr(i, length);
        i += length;
    }
    std::string safe;
    text::push_sanitized_text(spaced, safe);
    insert_each_char(safe, [&](char32_t c) { return app::form_text_field_insert(field, c); });
}

} // namespace

// The next-step window takes no text; then the role editor and the review's clarification; then
// the window filters: the skills window's search box, the books window's shelf edit line (control
// characters skipped), the todo window's field and the memory window's filter or form.
KeyOutcome window_paste_call(app::AppState& state, std::string_view text)
{
    if (state.sheet_view.open && state.sheet_view.kind == app::SHEET_VIEW_KIND_NEXT_STEP)
        return outcome(OUTCOME_REDRAW);
    if (role_template_paste(state, text))
        return outcome(OUTCOME_REDRAW);
    if (state.skills_window->open) {
        app::skills_search_type_text(*state.skills_window, text);
        return outcome(OUTCOME_REDRAW);
    }
    if (state.todo_window->open) {
        todo_window_paste(*state.todo_window, text);
        return outcome(OUTCOME_REDRAW);
    }
    if (state.memory_window->open) {
        memory_window_paste(*state.memory_window, text);
        return outcome(OUTCOME_REDRAW);
    }
    app::BooksWindow& books = *state.books_window;
    if (!books.open)
        return declined();
    if (books.shelf_edit) {
        for (size_t i = 0; i < text.size();) {
            const text::Utf8Step step = text::utf8_decode_at(text, i);
            const std::string_view piece = text.substr(i, std::max<size_t>(step.length, 1));
            i += std::max<size_t>(step.length, 1);
            if (step.valid && step.code_point >= 32 && !(step.code_point >= 127 && step.code_point <= 159) &&
                books.shelf_edit->size() <= BOOKS_SHELF_MAX_BYTES)
                *books.shelf_edit += piece;
        }
        books_shelf_line_render(books);
    }
    return outcome(OUTCOME_REDRAW);
}
// Into the side question's one-line input: line breaks and tabs become spaces, other control
// characters go.
KeyOutcome side_question_paste_call(app::AppState& state, std::string_view text)
{
    app::SideQuestionState& side = *state.side_question;
    if (!side.open)
        return declined();
    std::string pasted;
    for (size_t i = 0; i < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, i);
        const std::string_view piece = text.substr(i, step.length);
        i += step.length;
        if (step.code_point == '\t' || step.code_point == '\n' || step.code_point == '\r')
            pasted += ' ';
        else if (step.valid && step.code_point >= 32 && !(step.code_point >= 127 && step.code_point <= 159))
            pasted += piece;
    }
    side.cursor = std::min(side.cursor, side.input.size());
    side.input.insert(side.cursor, pasted);
    side.cursor += pasted.size();
    if (!side.input.empty())
        side.hint.clear();
    return outcome(OUTCOME_REDRAW);
}
KeyOutcome attachment_chips_paste_call(app::AppState& state, std::string_view text)
{
    return attachment_chips_paste(declined(), state, text, PastedPathHooks{editor_paste, command_menu_update});
}

} // namespace quarnel::keys
