// keys/permission_keys.cpp: answering the pending permission question from the keyboard.
#include "keys/permission_keys.h"

#include "keys/line_editor_ops.h"

#include <algorithm>
#include <utility>

#include "app/app_hooks.h"
#include "app/questions.h"
#include "keys/inquiry_outcomes.h"
#include "keys/slash_dispatch.h"
#include "text/white_space.h"
#include "app/models/models_state.h"

namespace quarnel::keys {

namespace {

using console::KeyCode;
using console::KeyTag;

constexpr uint8_t PICKER_CLOSED = 10;

// The card goes, its answer to the asker; then whatever the card held back comes up.
void answer(app::AppState& state, agent::PermissionAnswer reply)
{
    app::permission_answer(state, std::move(reply));
    tui_show_next_pending(state);
}

void input_clear_plain(app::AppState& state)
{
    if (!state.input.text.empty())
        editor_ops::clear_line(state.input);
}

// Sends the answer of the button at `index` (when there is one); a yolo answer first keeps the
// mode it replaces, so that switching yolo off again goes back to it.
void answer_button(app::AppState& state, size_t index)
{
    const app::PermissionCard& card = state.pending_permission->card;
    if (index >= card.buttons.size())
        return;
    const uint8_t kind = card.buttons[index].kind;
    if (kind == app::PERMISSION_YOLO)
        permission_mode_save(state);
    answer(state, app::permission_button_answer(kind));
}

std::optional<size_t> button_of_kind(const app::PermissionCard& card, uint8_t kind)
{
    for (size_t i = 0; i < card.buttons.size(); ++i)
        if (card.buttons[i].kind == kind)
            return i;
    return std::nullopt;
}

uint64_t details_page(const app::AppState& state, const app::PermissionCard& card)
{
    const uint64_t width = state.content_width > 4 ? state.content_width - 2u : 1u;
    const uint64_t rest = app::permission_card_height(card, width, state.term_rows);
    return std::max<uint64_t>(state.term_rows > rest + 7 ? state.term_rows - rest - 7 : 0, 1);
}

} // namespace

void permission_mode_save(app::AppState& state)
{
    const std::shared_ptr<state::PermissionModeCell>& cell = state.models->permission_mode;
    if (!cell)
        return;
    const uint8_t byte = cell->load();
    const bool explicit_mode = (byte & state::PERMISSION_MODE_EXPLICIT) != 0;
    if ((byte & state::PERMISSION_MODE_PROJECT_ASK) != 0 && !explicit_mode) {
        state.permission_ui.saved = {uint8_t(state::PermissionMode::Ask), 0};
        return;
    }
    uint8_t mode = byte & state::PERMISSION_MODE_BITS;
    if (mode == uint8_t(state::PermissionMode::Yolo))
        return;
    // A byte without a mode never stands for more than asking.
    if (mode == state::PERMISSION_MODE_UNSET)
        mode = uint8_t(state::PermissionMode::Ask);
    state.permission_ui.saved = {mode, uint8_t(explicit_mode ? 1 : 0)};
}

bool permission_card_extra_keys(app::AppState& state, const console::KeyEvent& key)
{
    if (!state.pending_permission)
        return false;
    app::PermissionCard& card = state.pending_permission->card;
    if (key.is_ctrl(U'o')) {
        if (card.rows.empty() && card.full_rows.empty())
            return false;
        card.expanded = !card.expanded;
        card.scroll = 0;
        return true;
    }
    if (!card.expanded || !(key.is_plain(KeyTag::PageUp) || key.is_plain(KeyTag::PageDown)))
        return false;
    const uint64_t total = card.full_rows.empty() ? card.rows.size() : card.full_rows.size();
    const uint64_t page = details_page(state, card);
    const uint64_t last = total > page ? total - page : 0;
    const uint64_t scroll = std::min(card.scroll, last);
    if (key.code.tag() == KeyTag::PageUp)
        card.scroll = scroll > page ? scroll - page : 0;
    else
        card.scroll = std::min(scroll + page, last);
    return true;
}

app::KeyOutcome permission_question_keys(app::AppState& state, const console::KeyEvent& key,
                                         const PermissionKeyHooks& hooks)
{
    if (!state.pending_permission)
        return outcome(OUTCOME_NOT_HANDLED);
    if (key.is_ctrl(U'c')) {
        answer(state, agent::PermissionAnswer::deny());
        return hooks.interrupt_request ? hooks.interrupt_request(state) : outcome(OUTCOME_REDRAW);
    }
    if (state.accounts_window.open)
        return outcome(OUTCOME_NOT_HANDLED);
    if (state.sheet_view.open)
        return hooks.sheet_scroll_key ? hooks.sheet_scroll_key(state, key) : outcome(OUTCOME_NOT_HANDLED);
    if (hooks.window_over_card && hooks.window_over_card(state))
        return outcome(OUTCOME_NOT_HANDLED);

    app::PermissionCard& card = state.pending_permission->card;
    const bool input_empty = state.input.text.empty();
    const auto answered = [&state] {
        state.prompt_area.picker_selection = PICKER_CLOSED;
        return outcome(OUTCOME_REDRAW);
    };
    if (key.is_ctrl(U'y')) {
        // Only a question that offers yolo can be answered with it.
        if (const std::optional<size_t> yolo = button_of_kind(card, app::PERMISSION_YOLO)) {
            answer_button(state, *yolo);
            return answered();
        }
        return outcome(OUTCOME_REDRAW);
    }
    if (key.code.tag() == KeyTag::Char && key.mods == console::MOD_NONE && input_empty) {
        const char32_t c = key.code.ch();
        if (c >= U'1' && c <= U'5') {
            answer_button(state, size_t(c - U'1'));
            return answered();
        }
        if (c == U'y') {
            answer_button(state, 0);
            return answered();
        }
    }
    if (key.is_plain(KeyTag::Enter)) {
        const std::string typed(text::trim_unicode_white_space(replace_all_pairs(state.input.text, state.input.pastes)));
        const auto clear = [&] {
            if (hooks.input_clear)
                hooks.input_clear(state);
            else
                input_clear_plain(state);
        };
        if (typed == "/permissions") {
            clear();
            if (hooks.slash_permissions)
                return hooks.slash_permissions(state);
            app::hook_missing(state, "the permissions overview");
            return outcome(OUTCOME_REDRAW);
        }
        // A command is never a reason for the deny: it runs, and the card keeps waiting.
        if (slash_command_word(typed) && hooks.slash_command) {
            clear();
            return hooks.slash_command(state, typed);
        }
        if (!typed.empty()) {
            clear();
            answer(state, agent::PermissionAnswer::deny(typed));
            return outcome(OUTCOME_REDRAW);
        }
        answer_button(state, card.selected);
        return outcome(OUTCOME_REDRAW);
    }
    if (key.code.tag() == KeyTag::Esc) {
        answer(state, agent::PermissionAnswer::deny());
        return answered();
    }
    const uint64_t count = card.buttons.size();
    if (count > 0 && key.is_plain(KeyTag::Up)) {
        card.selected = (card.selected + count - 1) % count;
        return outcome(OUTCOME_REDRAW);
    }
    if (count > 0 && key.is_plain(KeyTag::Down)) {
        card.selected = (card.selected + 1) % count;
        return outcome(OUTCOME_REDRAW);
    }
    if (permission_card_extra_keys(state, key))
        return outcome(OUTCOME_REDRAW);
    return outcome(OUTCOME_NOT_HANDLED);
}

} // namespace quarnel::keys
