// keys/window_keys.cpp: the question, next-step, overlay, confirmation and window-list keys.

#include "keys/window_keys.h"
#include "keys/sheet_keys.h"

#include <algorithm>
#include <chrono>

#include "keys/commands/role_command.h"
#include "keys/key_outcomes.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "transcript/sheet_content.h"
#include "app/confirm_state.h"
#include "app/models/settings_window.h"
#include "app/palette_state.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;

constexpr uint64_t WINDOW_WHEEL_ROWS = 3;
constexpr std::chrono::seconds WINDOW_FLASH_SHOWN{4};

// The footer's short notice for four seconds.
void window_flash(app::AppState& state, std::string_view english)
{
    state.flash_text = std::string(state::translate_ui_text(english));
    state.flash_deadline = std::chrono::steady_clock::now() + WINDOW_FLASH_SHOWN;
}

// A service that is not there: the key is taken and the person told so.
app::KeyOutcome window_not_available(app::AppState& state, std::string_view what)
{
    std::string text(what);
    text += ": not available yet";
    window_flash(state, text);
    return outcome(OUTCOME_REDRAW);
}

app::KeyOutcome window_call(app::AppState& state, const StateAction& action, std::string_view what)
{
    return action ? action(state) : window_not_available(state, what);
}

bool window_is_char(const console::KeyEvent& key, char32_t lower, uint8_t mods)
{
    if (key.code.tag() != KeyTag::Char || key.mods != mods)
        return false;
    char32_t c = key.code.ch();
    if (c >= 'A' && c <= 'Z')
        c = c - 'A' + 'a';
    return c == lower;
}

bool window_is_plain(const console::KeyEvent& key, KeyTag tag) { return key.code.tag() == tag && key.mods == 0; }

bool window_is_ctrl_c(const console::KeyEvent& key) { return window_is_char(key, 'c', console::MOD_CTRL); }

app::InquiryMode window_focus_mode(const app::AppState& state)
{
    return state.inquiry ? state.inquiry->mode : app::InquiryMode::None;
}

app::KeyOutcome window_palette_keys(app::AppState& state, const console::KeyEvent& key, const WindowKeyServices& services)
{
    const std::optional<size_t> item = palette_take(*state.palette, key);
    if (!item)
        return outcome(OUTCOME_REDRAW);
    if (!services.palette_run)
        return window_not_available(state, "the command palette's actions");
    const app::PaletteItem chosen = state.palette->items[*item];
    return services.palette_run(state, chosen);
}

app::KeyOutcome window_new_drop_keys(app::AppState& state, const console::KeyEvent& key, const WindowKeyServices& services)
{
    app::ConfirmWindowsState& windows = *state.confirm_windows;
    const ConfirmMatch match = key_event_matches(windows.new_drop->confirm, key);
    if (match == ConfirmMatch::Ignore)
        return outcome(OUTCOME_REDRAW);
    const std::string worktree = std::move(windows.new_drop->worktree);
    windows.new_drop.reset();
    if (match == ConfirmMatch::Yes) {
        if (!services.worktree_remove_post)
            return window_not_available(state, "removing this worktree");
        const std::string status(state::translate_ui_text("removing this worktree\u2026"));
        windows.worktree_operation = status;
        services.worktree_remove_post(state, worktree);
        window_flash(state, "removing this worktree\u2026");
    } else if (services.worktree_flow_cancelled) {
        services.worktree_flow_cancelled(state);
    }
    return outcome(OUTCOME_REDRAW);
}

app::KeyOutcome window_summary_keys(app::AppState& state, const console::KeyEvent& key, const WindowKeyServices& services)
{
    app::ConfirmWindowsState& windows = *state.confirm_windows;
    const bool restart = windows.summary->kind == app::SUMMARY_RESTART;
    auto run = [&](const std::function<void(app::AppState&)>& step) {
        if (step)
            step(state);
        return static_cast<bool>(step);
    };
    if (window_is_char(key, 's', 0) && key.code.ch() == 's' && windows.summary->offers_stop) {
        windows.summary.reset();
        if (restart) {
            if (!services.jobs_wind_down || !services.subagents_stop || !services.restart_request)
                return window_not_available(state, "restarting");
            run(services.jobs_wind_down);
            run(services.subagents_stop);
            run(services.restart_request);
            return outcome(OUTCOME_REDRAW);
        }
        if (!services.jobs_stop || !services.subagents_stop || !services.conversation_reset)
            return window_not_available(state, "starting afresh");
        run(services.jobs_stop);
        run(services.subagents_stop);
        run(services.conversation_reset);
        return outcome(OUTCOME_START_AFRESH);
    }
    const ConfirmMatch match = key_event_matches(windows.summary->confirm, key);
    if (match == ConfirmMatch::Ignore)
        return outcome(OUTCOME_REDRAW);
    windows.summary.reset();
    if (match == ConfirmMatch::No)
        return outcome(OUTCOME_REDRAW);
    if (restart)
        return run(services.restart_request) ? outcome(OUTCOME_REDRAW) : window_not_available(state, "restarting");
    return run(services.conversation_reset) ? outcome(OUTCOME_START_AFRESH)
                                            : window_not_available(state, "starting afresh");
}

app::KeyOutcome window_refused_keys(app::AppState& state, const console::KeyEvent& key, const WindowKeyServices& services)
{
    app::RefusedKeyWindow& window = *state.confirm_windows->refused;
    const KeyTag tag = key.code.tag();
    if ((tag == KeyTag::Tab || tag == KeyTag::Right) && key.mods == 0) {
        window.selected = uint8_t((window.selected + 1) % 3);
        return outcome(OUTCOME_REDRAW);
    }
    if ((tag == KeyTag::Tab && key.mods == console::MOD_SHIFT) || window_is_plain(key, KeyTag::Left)) {
        window.selected = uint8_t((window.selected + 2) % 3);
        return outcome(OUTCOME_REDRAW);
    }
    if (window_is_plain(key, KeyTag::Enter))
        return refused_choice_enter(state, window.selected, services);
    if (tag == KeyTag::Esc || window_is_ctrl_c(key)) {
        const app::RefusedKeyWindow parked = std::move(window);
        state.confirm_windows->refused.reset();
        if (!services.refused_park)
            return window_not_available(state, "signing in later");
        services.refused_park(state, parked);
        return outcome(OUTCOME_REDRAW);
    }
    return outcome(OUTCOME_REDRAW);
}

} // namespace

app::KeyOutcome inquiry_focus_keys(app::AppState& state, const console::KeyEvent& key,
                                   const WindowKeyServices& services)
{
    const app::InquiryMode mode = window_focus_mode(state);
    if (mode == app::InquiryMode::None)
        return outcome(OUTCOME_NOT_HANDLED);
    // A sheet over the question (the whole question, the keys table) scrolls, and its own
    // closing keys give the question back; Ctrl+C goes on to the question.
    if (state.sheet_view.open && !window_is_ctrl_c(key)) {
        if (sheet_close_key(key))
            state.sheet_view.open = false;
        else
            sheet_scroll_key(state.sheet_view, key);
        return outcome(OUTCOME_REDRAW);
    }
    if (state.palette->open)
        return window_palette_keys(state, key, services);
    const bool goal_or_plan = mode == app::InquiryMode::GoalOffer || mode == app::InquiryMode::RsiPlan;
    if (window_is_plain(key, KeyTag::PageDown) || (goal_or_plan && window_is_char(key, 'o', console::MOD_CTRL))) {
        if (const std::optional<std::string> text = inquiry_whole_text(*state.inquiry)) {
            const std::string_view title = mode == app::InquiryMode::GoalOffer ? "goal"
                                           : mode == app::InquiryMode::RsiPlan ? "RSI plan"
                                                                           : "question";
            sheet_open(state.sheet_view, app::SHEET_VIEW_KIND_WHOLE_QUESTION, state::translate_ui_text(title), *text);
            return outcome(OUTCOME_REDRAW);
        }
    } else if (key.code.tag() == KeyTag::F && key.code.n() == 1 && key.mods == 0) {
        return window_call(state, services.keys_table_open, "the keys table");
    } else if (key.code.tag() == KeyTag::F && key.code.n() == 4 && (key.mods & ~console::MOD_SHIFT) == 0) {
        return services.sidebar_mode_cycle ? services.sidebar_mode_cycle(state, key.mods == console::MOD_SHIFT)
                                           : window_not_available(state, "the side panel");
    } else if (window_is_char(key, 'o', console::MOD_CTRL)) {
        return window_call(state, services.transcript_sheet_toggle, "the transcript viewer");
    } else if (window_is_char(key, 'd', console::MOD_CTRL)) {
        return window_call(state, services.quit_guard_check, "quitting");
    }
    if (!services.inquiry_key)
        return window_not_available(state, "answering questions here");
    return services.inquiry_key(state, key);
}

app::KeyOutcome next_step_window_keys(app::AppState& state, const console::KeyEvent& key,
                                      const WindowKeyServices& services)
{
    if (!state.sheet_view.open || state.sheet_view.kind != app::SHEET_VIEW_KIND_NEXT_STEP)
        return outcome(OUTCOME_NOT_HANDLED);
    if (window_is_ctrl_c(key) || window_is_plain(key, KeyTag::Esc)) {
        const app::KeyOutcome closed = window_call(state, services.next_window_close, "the next-step window");
        if (outcome_taken(closed))
            return closed;
        return outcome(OUTCOME_REDRAW);
    }
    const bool pending = services.next_request_pending && services.next_request_pending(state);
    if (!pending) {
        const KeyTag tag = key.code.tag();
        if (tag == KeyTag::Char && key.mods == 0)
            return services.next_window_type ? services.next_window_type(state, key.code.ch())
                                             : window_not_available(state, "the next step");
        if (window_is_plain(key, KeyTag::Enter))
            return window_call(state, services.next_window_send, "sending the next step");
        if (window_is_plain(key, KeyTag::Tab))
            return window_call(state, services.next_window_take, "taking the next step");
        if (tag == KeyTag::Up || tag == KeyTag::Down || tag == KeyTag::Home || tag == KeyTag::End
            || tag == KeyTag::PageUp || tag == KeyTag::PageDown) {
            sheet_scroll_key(state.sheet_view, key);
            return outcome(OUTCOME_REDRAW);
        }
    }
    return outcome(OUTCOME_REDRAW);
}

app::KeyOutcome overlay_keys(app::AppState& state, const console::KeyEvent& key, const WindowKeyServices& services)
{
    app::SheetState& sheet = state.sheet_view;
    if (!sheet.open)
        return outcome(OUTCOME_NOT_HANDLED);
    const WindowKeyHandler* own = nullptr;
    switch (sheet.kind) {
    case app::SHEET_VIEW_KIND_JOB_OUTPUT: own = &services.job_output_keys; break;
    case app::SHEET_VIEW_KIND_REPOSITORY_FILE: own = &services.repository_file_keys; break;
    case app::SHEET_VIEW_KIND_LINEAR_ISSUE: own = &services.linear_issue_keys; break;
    case app::SHEET_VIEW_KIND_SUBAGENTS: own = &services.subagents_overlay_keys; break;
    default: break;
    }
    if (own && *own) {
        const app::KeyOutcome outcome = (*own)(state, key);
        if (outcome_taken(outcome))
            return outcome;
    }
    if (const app::KeyOutcome role = roles_window_key(state, key); outcome_taken(role))
        return role;
    return sheet_key(state, key);
}

app::KeyOutcome confirmation_and_window_keys(app::AppState& state, const console::KeyEvent& key,
                                             bool permission_pending, const WindowKeyServices& services)
{
    app::ConfirmWindowsState& windows = *state.confirm_windows;
    if (windows.new_drop)
        return window_new_drop_keys(state, key, services);
    if (windows.worktree_operation) {
        if (window_is_ctrl_c(key))
            return window_call(state, services.interrupt_request, "interrupting");
        return outcome(OUTCOME_REDRAW);
    }
    if (windows.summary)
        return window_summary_keys(state, key, services);
    if (windows.refused && !permission_pending && window_focus_mode(state) == app::InquiryMode::None) {
        const app::KeyOutcome outcome = window_refused_keys(state, key, services);
        if (outcome_taken(outcome))
            return outcome;
    }
    if (state.palette->open)
        return window_palette_keys(state, key, services);
    if (!state.rewind_picker.rows.empty())
        return picker_window_keys(state, key, services.picker_run);
    // The effort window is drawn ahead of the listed windows: it takes the keys first.
    if (windows.effort.open)
        return effort_window_key(state, key, services.effort_apply);
    for (const ListedWindow& window : services.windows) {
        if (!window.open || !window.open(state))
            continue;
        if (window.keys)
            return window.keys(state, key);
        return window_not_available(state, window.name);
    }
    return outcome(OUTCOME_NOT_HANDLED);
}

bool sheet_scroll_key(app::SheetState& sheet, const console::KeyEvent& key)
{
    const uint64_t page = std::max<uint64_t>(sheet.body_rows, 1);
    auto up = [&sheet](uint64_t rows) { sheet.first_row = sheet.first_row > rows ? sheet.first_row - rows : 0; };
    auto down = [&sheet](uint64_t rows) {
        const uint64_t last = sheet.total_rows > sheet.body_rows ? sheet.total_rows - sheet.body_rows : 0;
        sheet.first_row = std::min(sheet.first_row + rows, last);
    };
    switch (key.code.tag()) {
    case KeyTag::Up: up(1); return true;
    case KeyTag::Down: down(1); return true;
    case KeyTag::PageUp: up(page); return true;
    case KeyTag::PageDown: down(page); return true;
    case KeyTag::Home: sheet.first_row = 0; return true;
    case KeyTag::End: sheet.follow_end = true; return true;
    case KeyTag::ScrollUp: up(WINDOW_WHEEL_ROWS); return true;
    case KeyTag::ScrollDown: down(WINDOW_WHEEL_ROWS); return true;
    case KeyTag::Wheel:
        if (key.code.up())
            up(WINDOW_WHEEL_ROWS);
        else
            down(WINDOW_WHEEL_ROWS);
        return true;
    default: return false;
    }
}

void sheet_open(app::SheetState& sheet, uint8_t kind, std::string_view title, std::string_view text)
{
    transcript::sheet_open(sheet, static_cast<app::SheetKind>(kind), title, text);
}

std::optional<std::string> inquiry_whole_text(const app::Inquiry& inquiry)
{
    if (inquiry.mode == app::InquiryMode::GoalOffer || inquiry.mode == app::InquiryMode::RsiPlan) {
        if (inquiry.questions.empty())
            return std::nullopt;
        return inquiry.questions.front().text;
    }
    if (inquiry.mode != app::InquiryMode::Question)
        return std::nullopt;
    const uint64_t current = inquiry.current;
    if (current >= inquiry.questions.size())
        return std::nullopt;
    const app::InquiryQuestion& card = inquiry.questions[current];
    std::string text;
    if (!card.header.empty()) {
        text += card.header;
        text += "\n\n";
    }
    text += card.text;
    for (size_t i = 0; i < card.options.size(); ++i) {
        text += "\n\n";
        if (i < 5) {
            text += char('1' + i);
            text += ". ";
        } else {
            text += "- ";
        }
        text += card.options[i].label;
        if (!card.options[i].description.empty()) {
            text += '\n';
            text += card.options[i].description;
        }
    }
    return text;
}

ConfirmMatch key_event_matches(app::ConfirmRecord& confirm, const console::KeyEvent& key)
{
    if (confirm.key && *confirm.key == key)
        return ConfirmMatch::Yes;
    const KeyTag tag = key.code.tag();
    if (tag == KeyTag::Char && (key.mods & ~console::MOD_SHIFT) == 0)
        return key.code.ch() == 'y' || key.code.ch() == 'Y' ? ConfirmMatch::Yes : ConfirmMatch::No;
    if (tag == KeyTag::Enter && key.mods == 0)
        return confirm.selected == 1 ? ConfirmMatch::Yes : ConfirmMatch::No;
    if (tag == KeyTag::Tab || tag == KeyTag::Left || tag == KeyTag::Right) {
        confirm.selected = confirm.selected == 1 ? 0 : 1;
        return ConfirmMatch::Ignore;
    }
    return ConfirmMatch::No;
}

void palette_refilter(app::PaletteState& palette)
{
    std::vector<std::string_view> words;
    for (size_t pos = 0; pos < palette.filter.size();) {
        const size_t start = palette.filter.find_first_not_of(" \t\n", pos);
        if (start == std::string::npos)
            break;
        const size_t end = std::min(palette.filter.find_first_of(" \t\n", start), palette.filter.size());
        words.push_back(std::string_view(palette.filter).substr(start, end - start));
        pos = end;
    }
    auto holds = [](std::string_view text, std::string_view word) {
        return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
                   return text::ascii_lower(a) == text::ascii_lower(b);
               }) != text.end();
    };
    palette.filtered.clear();
    std::vector<bool> taken(palette.items.size(), false);
    // First the commands named exactly by the first word, then every row that holds each word.
    for (size_t i = 0; i < palette.items.size() && !words.empty(); ++i) {
        const app::PaletteItem& item = palette.items[i];
        if (item.action == app::PALETTE_RUN_COMMAND && text::ascii_equal_nocase(item.name, words.front())) {
            palette.filtered.push_back(i);
            taken[i] = true;
        }
    }
    for (size_t i = 0; i < palette.items.size(); ++i) {
        const app::PaletteItem& item = palette.items[i];
        const bool all = std::all_of(words.begin(), words.end(), [&](std::string_view word) {
            return holds(item.name, word) || holds(item.description, word) || holds(item.key, word);
        });
        if (!taken[i] && all)
            palette.filtered.push_back(i);
    }
    palette.selected = 0;
    palette.first = 0;
}

std::optional<size_t> palette_take(app::PaletteState& palette, const console::KeyEvent& key)
{
    const KeyTag tag = key.code.tag();
    const size_t count = palette.filtered.size();
    const size_t page = std::max<uint64_t>(palette.visible, 1);
    const size_t last = count == 0 ? 0 : count - 1;
    if (window_is_char(key, 'p', console::MOD_CTRL) || window_is_ctrl_c(key)) {
        palette.open = false;
        return std::nullopt;
    }
    if (window_is_char(key, 'u', console::MOD_CTRL)) {
        palette.filter.clear();
        palette_refilter(palette);
        return std::nullopt;
    }
    if (tag == KeyTag::Char && (key.mods == console::MOD_NONE || key.mods == console::MOD_SHIFT)) {
        text::utf8_push(palette.filter, key.code.ch());
        palette_refilter(palette);
        return std::nullopt;
    }
    if (key.mods != console::MOD_NONE)
        return std::nullopt;
    switch (tag) {
    case KeyTag::Esc:
        // A filter is emptied first, back to the "/" it was opened with; Esc on what is left closes.
        if (palette.filter.empty() || (palette.opened_by_slash && palette.filter == "/")) {
            palette.open = false;
        } else {
            if (palette.opened_by_slash && palette.filter.starts_with('/'))
                palette.filter = "/";
            else
                palette.filter.clear();
            palette_refilter(palette);
        }
        return std::nullopt;
    case KeyTag::Up: palette.selected = palette.selected > 0 ? palette.selected - 1 : 0; return std::nullopt;
    case KeyTag::Down: palette.selected = std::min(palette.selected + 1, last); return std::nullopt;
    case KeyTag::Home: palette.selected = 0; return std::nullopt;
    case KeyTag::End: palette.selected = last; return std::nullopt;
    case KeyTag::PageUp: palette.selected = palette.selected > page ? palette.selected - page : 0; return std::nullopt;
    case KeyTag::PageDown: palette.selected = std::min(palette.selected + page, last); return std::nullopt;
    case KeyTag::ScrollUp: palette.selected = palette.selected > 3 ? palette.selected - 3 : 0; return std::nullopt;
    case KeyTag::ScrollDown: palette.selected = std::min<size_t>(palette.selected + 3, last); return std::nullopt;
    case KeyTag::Enter:
        palette.open = false;
        if (palette.selected >= count)
            return std::nullopt;
        return palette.filtered[palette.selected];
    case KeyTag::Backspace:
        if (!palette.filter.empty()) {
            palette.filter.erase(text::utf8_floor_boundary(palette.filter, palette.filter.size() - 1));
            palette_refilter(palette);
        }
        return std::nullopt;
    default: return std::nullopt;
    }
}

app::KeyOutcome refused_choice_enter(app::AppState& state, uint8_t button, const WindowKeyServices& services)
{
    if (!state.confirm_windows->refused)
        return outcome(OUTCOME_NOT_HANDLED);
    const app::RefusedKeyWindow window = std::move(*state.confirm_windows->refused);
    state.confirm_windows->refused.reset();
    auto park = [&] {
        if (services.refused_park)
            services.refused_park(state, window);
        return static_cast<bool>(services.refused_park);
    };
    switch (button) {
    case app::REFUSED_SIGN_IN: {
        if (!services.refused_sign_in)
            return window_not_available(state, "signing in");
        const app::KeyOutcome outcome = services.refused_sign_in(state, window.account);
        if (outcome.variant == OUTCOME_REDRAW && !services.subagents_at_work)
            park();
        return outcome;
    }
    case app::REFUSED_LATER:
        return park() ? outcome(OUTCOME_REDRAW) : window_not_available(state, "signing in later");
    default:
        if (!park())
            return window_not_available(state, "the accounts window");
        if (state.switches_in_flight != 0) {
            window_flash(state, "a change of model is under way: the accounts come after it");
            return outcome(OUTCOME_REDRAW);
        }
        // The window opens on the accounts, whatever section it showed last.
        state.accounts_return_section = app::SETTINGS_ACCOUNTS;
        return outcome(OUTCOME_RUN_PENDING_REQUEST);
    }
}

} // namespace quarnel::keys
