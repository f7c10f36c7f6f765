// keys/command_menu_keys.cpp: the completion menu's keys and clicks: moving, completing the line
// from the selected row, accepting and submitting, closing, and the sessions list's rename, pin
// and delete (with its confirmation).
#include <algorithm>

#include "app/command_table.h"
#include "app/frame_state.h"
#include "app/input_box.h"
#include "keys/command_menu.h"
#include "keys/key_outcomes.h"
#include "keys/menu_filters.h"
#include "keys/path_completion.h"
#include "keys/prompt_keys.h"
#include "keys/window_keys.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/command_menu_state.h"
#include "app/palette_state.h"
#include "app/recall_state.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;

// Turns keys and clicks into moves in the open completion menu, edits of the input line, or a
// submitted line. A key enters through command_menu_keys, which lets the sessions list and its
// pending delete decide first, then handles accepting, completing, closing and moving; a click
// finds its row and comes back in as Enter or Tab. The selected position goes through menu.rows to
// an index into the list of the menu's kind, and that index is checked again before use. After a
// completion or a submission the menu has to be rebuilt with command_menu_update, since its rows
// and token offsets belong to the old text.
KeyOutcome menu_handled() { return outcome(OUTCOME_REDRAW); }
KeyOutcome menu_not_handled() { return outcome(OUTCOME_NOT_HANDLED); }

// A position at or past the end counts as not white, so callers may pass the end of a word without
// checking it first.
bool menu_white_at(std::string_view text, size_t pos)
{
    return pos < text.size() && text::is_unicode_white_space(text::utf8_decode_at(text, pos).code_point);
}

// The end of the word under the cursor: the first white space at or after it; with `escapes`, a
// white-space character right after a backslash stays inside the word.
size_t menu_word_end(std::string_view text, size_t cursor, bool escapes)
{
    bool after_backslash = cursor > 0 && cursor <= text.size() && text[cursor - 1] == '\\';
    size_t pos = std::min(cursor, text.size());
    while (pos < text.size()) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (text::is_unicode_white_space(step.code_point) && !(escapes && after_backslash))
            break;
        // A backslash that is itself escaped does not escape what follows, so with `escapes` two
        // backslashes and a space end the word at the space.
        after_backslash = step.code_point == '\\' && !after_backslash;
        pos += step.length;
    }
    return pos;
}

// Replaces bytes [from, to) of the input with `text` as one undo step and puts the cursor after it.
void menu_input_splice(app::AppState& state, size_t from, size_t to, std::string_view text)
{
    // The new line is built in a string of its own before the input is touched, and the cursor is
    // measured before the tail is added, which leaves it right behind the inserted text.
    std::string next = state.input.text.substr(0, from);
    next += text;
    const size_t cursor = next.size();
    next += std::string_view(state.input.text).substr(to);
    app::input_replace_text(state, next, true);
    state.input.cursor = cursor;
}

// A file name as it goes back into an "@" word: white space is escaped, and so is a backslash,
// which the word's reader would otherwise take for an escape and drop.
std::string menu_path_escape(std::string_view name)
{
    std::string out;
    for (size_t pos = 0; pos < name.size();) {
        const text::Utf8Step step = text::utf8_decode_at(name, pos);
        if (text::is_unicode_white_space(step.code_point) || step.code_point == '\\')
            out += '\\';
        out += name.substr(pos, step.length);
        pos += step.length;
    }
    return out;
}

// Where an argument value goes in a slash line: after the command word, or for a second-level
// row after the first argument word too. None when the text is not a slash line.
std::optional<size_t> argument_value_start(std::string_view text, const app::ArgHintRow& row)
{
    // The byte length of the leading white space, found as the difference in size after trimming;
    // a text of nothing but white space gives lead equal to the size and is refused.
    const size_t lead = text.size() - text::trim_unicode_white_space_start(text).size();
    if (lead >= text.size() || text[lead] != '/')
        return std::nullopt;
    size_t end = menu_word_end(text, lead, false);
    // For "/cmd one tw" a first-level row gives 4, the end of "/cmd", while a second-level row
    // steps over the space and "one" and gives 8. The offset stands before the white space, so the
    // caller adds its own.
    if (row.first == app::ARG_ROW_SECOND_LEVEL) {
        while (menu_white_at(text, end))
            end += text::utf8_decode_at(text, end).length;
        end = menu_word_end(text, end, false);
    }
    return end;
}

// Answers null outside argument lists and for a selection or index out of range. The pointer leads
// into menu.arg_rows and must not be kept across an update of the menu.
const app::ArgHintRow* selected_arg_row(const app::CommandMenu& menu)
{
    if (menu.kind != app::MenuKind::Argument || menu.selected_row >= menu.rows.size())
        return nullptr;
    const uint32_t index = menu.rows[menu.selected_row];
    return index < menu.arg_rows.size() ? &menu.arg_rows[index] : nullptr;
}

// The result indexes the list that belongs to the menu's kind (entries, session_records, peer_rows
// and so on), not the visible rows; its range in that list is still the caller's to check.
std::optional<uint32_t> menu_selected_index(const app::CommandMenu& menu)
{
    if (menu.selected_row >= menu.rows.size())
        return std::nullopt;
    return menu.rows[menu.selected_row];
}

// Kinds whose rows complete the whole line: Enter accepts them.
bool menu_completes_line(app::MenuKind kind)
{
    return kind == app::MenuKind::Command || kind == app::MenuKind::Argument || kind == app::MenuKind::Session;
}

// Changes only the input, and leaves it alone when the selection, the token under the cursor or
// the index no longer fits. The menu still describes the old text afterwards, so callers update
// it.
void menu_complete_kind(app::AppState& state)
{
    app::CommandMenu& menu = *state.command_menu;
    const std::optional<uint32_t> index = menu_selected_index(menu);
    if (!index)
        return;
    // A reference to the live input, not a copy: offsets and the inserted text are worked out
    // before the replacing call, and each case returns right after it.
    const std::string& text = state.input.text;
    const size_t cursor = std::min(state.input.cursor, text.size());
    switch (menu.kind) {
    case app::MenuKind::Command:
        if (*index < menu.entries.size())
            app::input_replace_text(state, "/" + menu.entries[*index].name, true);
        return;
    case app::MenuKind::Session:
        if (*index < menu.session_records.size())
            app::input_replace_text(state, "/resume " + menu.session_records[*index].id, true);
        return;
    case app::MenuKind::Argument: {
        const std::optional<std::string> value = argument_menu_value(menu);
        const app::ArgHintRow* row = selected_arg_row(menu);
        if (!value || !row)
            return;
        // What was typed after the start is dropped: "/cmd ab" with the value "abc" has start 4
        // and becomes "/cmd abc " with a space ready for the next word.
        const std::optional<size_t> start = argument_value_start(text, *row);
        if (start)
            app::input_replace_text(state, text.substr(0, *start) + " " + *value + " ", true);
        return;
    }
    case app::MenuKind::PeerMention:
    case app::MenuKind::SendTarget: {
        const std::optional<PeerToken> token = peer_token_parse(text, cursor);
        if (!token || *index >= menu.peer_rows.size())
            return;
        const size_t end = menu_word_end(text, cursor, false);
        // The token's offset includes a leading "$" when one was typed, so it is put back in front
        // of the name instead of being overwritten.
        const bool marked = text.compare(token->offset, 1, "$") == 0;
        std::string insert = (marked ? "$" : "") + menu.peer_rows[*index].name;
        // The word ends at white space or at the end of the line, so a space is added only in the
        // second case and an existing separator is not doubled.
        if (!menu_white_at(text, end))
            insert += ' ';
        menu_input_splice(state, token->offset, end, insert);
        return;
    }
    case app::MenuKind::Path: {
        const std::optional<AtToken> token = at_token_at_cursor(text, cursor);
        if (!token || *index >= menu.listing.size())
            return;
        const size_t slash = token->word.rfind('/');
        // Only the last part of the path is replaced. For the word "src/ma" in a token at offset 0
        // the slash is at 3, so the replacement starts at 0 + 1 + 4 = 5 and "@src/" stays as
        // typed.
        const size_t name_from = token->offset + 1 + (slash == std::string_view::npos ? 0 : slash + 1);
        const size_t end = menu_word_end(text, cursor, true);
        const std::string& name = menu.listing[*index].name;
        std::string insert = menu_path_escape(name);
        // A name ending in "/" gets no space, which keeps the cursor inside the "@" word so that
        // the next part of the path can be completed.
        if (!name.ends_with('/') && !(end < text.size() && text[end] == ' '))
            insert += ' ';
        menu_input_splice(state, name_from, end, insert);
        return;
    }
    case app::MenuKind::RolePreset: {
        const std::optional<RolePresetToken> token = role_preset_token_parse(text, cursor);
        if (token && *index < menu.role_rows.size())
            menu_input_splice(state, token->offset, menu_word_end(text, cursor, false), menu.role_rows[*index].name);
        return;
    }
    }
}

// Leading white space is trimmed first because slash_line_parse accepts only a text that begins
// with "/".
bool line_is_role_command(std::string_view text)
{
    const std::optional<SlashLine> line = slash_line_parse(text::trim_unicode_white_space_start(text));
    return line && line->word == "role";
}

// Enter in the kinds that complete a line, and Ctrl+Enter.
KeyOutcome menu_accept(app::AppState& state)
{
    app::CommandMenu& menu = *state.command_menu;
    // Enter puts the argument word into the line first and submits on a later press, when the word
    // is found already typed. A line ending in white space with the first row still selected is
    // submitted as it is, since no row was chosen; a "/role" line skips this step altogether.
    if (!line_is_role_command(state.input.text) && argument_menu_value(menu) && !argument_already_typed(menu) &&
        !menu_query_ends_in_space(menu)) {
        command_menu_complete(state);
        return menu_handled();
    }
    // In an argument list the line is submitted as typed, without the selected word; a command or
    // session row replaces the whole line first.
    if (menu.kind != app::MenuKind::Argument)
        menu_complete_kind(state);
    KeyOutcome out = editor_submit_line(state);
    command_menu_update(state);
    // The line and the menu may have changed even when the submission reports nothing, so a redraw
    // is asked for in that case.
    return outcome_is(out, OUTCOME_NOTHING) ? menu_handled() : out;
}

KeyOutcome menu_session_action(uint8_t action, std::string reference)
{
    KeyOutcome out = outcome(OUTCOME_SESSION_ACTION);
    out.numbers.push_back(action);
    out.texts.push_back(std::move(reference));
    return out;
}

// Step 2 of the keys: the sessions list's confirmation and its Ctrl keys. None: the general keys
// decide.
std::optional<KeyOutcome> menu_session_keys(app::AppState& state, const console::KeyEvent& key)
{
    app::CommandMenu& menu = *state.command_menu;
    const std::optional<uint32_t> index = menu_selected_index(menu);
    const app::SessionMenuRecord* record =
        index && *index < menu.session_records.size() ? &menu.session_records[*index] : nullptr;
    // While a delete waits for its answer this block takes each key, so Esc or Enter answers the
    // question and does not close or accept the menu.
    if (menu.session_delete) {
        app::SessionDeleteConfirm pending = std::move(*menu.session_delete);
        // Disarmed before the key is judged: only an ignored key puts the confirmation back, and
        // any other answer ends it.
        menu.session_delete.reset();
        switch (key_event_matches(pending.confirm, key)) {
        case ConfirmMatch::Ignore: menu.session_delete = std::move(pending); return menu_handled();
        case ConfirmMatch::Yes:
            // The id stored when the delete was armed must still be the selected session's. If the
            // list changed in between, a yes closes the question and deletes nothing.
            if (record && record->id == pending.session_id)
                return menu_session_action(SESSION_ACTION_DELETE, std::move(pending.session_id));
            return menu_handled();
        case ConfirmMatch::No: return menu_handled();
        }
        return menu_handled();
    }
    // The modifiers must be exactly Ctrl. Ctrl+Enter passes this test but is not a character, so
    // it goes on to the general keys and accepts the row.
    if (key.mods != console::MOD_CTRL || !record)
        return std::nullopt;
    if (key.code.tag() != KeyTag::Char)
        return std::nullopt;
    switch (key.code.ch()) {
    case 'e':
        app::input_replace_text(state, "/rename " + record->id + " " + record->name, true);
        // The update can replace the list that `record` points into, so the record is read only
        // before it.
        command_menu_update(state);
        return menu_handled();
    case 'f': return menu_session_action(SESSION_ACTION_PIN, record->id);
    case 'x': {
        app::SessionDeleteConfirm armed;
        // The session is remembered by id and not by row, because rows can move before the answer
        // comes.
        armed.session_id = record->id;
        armed.confirm.label = "delete";
        armed.confirm.key = key;
        armed.confirm.selected = 0;
        menu.session_delete = std::move(armed);
        return menu_handled();
    }
    default: return menu_not_handled();
    }
}

// The view follows the selection: it stays within [top, top + visible).
void menu_follow(app::CommandMenu& menu)
{
    // At least one row is assumed, or the subtraction below would put the view past the selection.
    // With 5 visible rows, first_shown 0 and row 7 selected, the view moves to 7 - 5 + 1 = 3 and
    // shows rows 3 to 7.
    const size_t visible = std::max<size_t>(menu.visible_rows, 1);
    if (menu.selected_row < menu.first_shown)
        menu.first_shown = menu.selected_row;
    else if (menu.selected_row >= menu.first_shown + visible)
        menu.first_shown = menu.selected_row - visible + 1;
}

bool menu_overlay_open(const app::AppState& state)
{
    return state.sheet.open || state.sheet_view.open || state.accounts_window.open || state.palette->open ||
           state.inquiry || state.recall->open || state.setup_wizard || state.bottom_view != app::BOTTOM_VIEW_NONE ||
           state.pending_permission || state.input_keys.focus_mode != app::INPUT_FOCUS_PROMPT;
}

} // namespace

std::optional<std::string> argument_menu_value(const app::CommandMenu& menu)
{
    const app::ArgHintRow* row = selected_arg_row(menu);
    if (!row)
        return std::nullopt;
    const std::string_view word = app::arg_hint_of_row(*row).word;
    if (word.empty() || app::arg_hint_is_placeholder(word))
        return std::nullopt;
    return std::string(word);
}

bool argument_already_typed(const app::CommandMenu& menu)
{
    const std::optional<std::string> value = argument_menu_value(menu);
    const app::ArgHintRow* row = selected_arg_row(menu);
    if (!value || !row)
        return false;
    // The text of the last update is compared, not the live input, because the argument rows were
    // built from that text.
    const std::string_view query = menu.last_text;
    const std::optional<size_t> start = argument_value_start(query, *row);
    if (!start || *start >= query.size() || !menu_white_at(query, *start))
        return false;
    // The whole remainder has to equal the word: "/cmd abc " counts as typed for "abc", "/cmd abc
    // x" does not.
    return text::trim_unicode_white_space(query.substr(*start)) == *value;
}

bool menu_query_ends_in_space(const app::CommandMenu& menu)
{
    if (menu.selected_row != 0 || menu.last_text.empty())
        return false;
    const std::string_view query = menu.last_text;
    size_t last = query.size() - 1;
    // Steps back over UTF-8 continuation bytes to the start of the last character, so that a
    // multi-byte space is recognised: for U+3000, three bytes long, `last` goes from its third
    // byte to its first.
    while (last > 0 && (uint8_t(query[last]) & 0xC0) == 0x80)
        --last;
    return menu_white_at(query, last);
}

void command_menu_complete(app::AppState& state)
{
    // The row is inserted before the update, since the selection is valid only for the rows built
    // from the old text.
    menu_complete_kind(state);
    state.input.last_edit = app::EDIT_OTHER;
    command_menu_update(state);
}

KeyOutcome command_menu_keys(app::AppState& state, const console::KeyEvent& key)
{
    app::CommandMenu& menu = *state.command_menu;
    if (!app::command_menu_open(menu))
        return menu_not_handled();
    // Asked before the general keys, and for a pending delete in a menu of any kind, so that the
    // confirmation gets its answer first.
    if (menu.kind == app::MenuKind::Session || menu.session_delete)
        if (std::optional<KeyOutcome> out = menu_session_keys(state, key))
            return std::move(*out);

    const KeyTag tag = key.code.tag();
    if (tag == KeyTag::Enter && key.mods == console::MOD_CTRL)
        return menu_completes_line(menu.kind) ? menu_accept(state) : menu_not_handled();
    if (key.mods != console::MOD_NONE)
        return menu_not_handled();
    // While the input is browsing, Up and Down are left to the line editor; PageUp and PageDown
    // still move in the menu.
    if ((tag == KeyTag::Up || tag == KeyTag::Down) && state.input.browsing)
        return menu_not_handled();

    const size_t count = menu.rows.size();
    const size_t page = std::max<size_t>(menu.visible_rows, 1);
    switch (tag) {
    case KeyTag::Enter: return menu_completes_line(menu.kind) ? menu_accept(state) : menu_not_handled();
    case KeyTag::Tab: command_menu_complete(state); return menu_handled();
    case KeyTag::Esc: menu.dismissed = true; return menu_handled();
    case KeyTag::Right: {
        const bool status_below = state.frame->pair && state.frame->pair->state < 2;
        // With a frame pair in a state below 2, Right is passed on, except in the two peer lists,
        // where it still completes.
        if (menu.kind != app::MenuKind::PeerMention && menu.kind != app::MenuKind::SendTarget && status_below)
            return menu_not_handled();
        if (state.input.cursor < state.input.text.size())
            return menu_not_handled();
        command_menu_complete(state);
        return menu_handled();
    }
    case KeyTag::Up:
        // A selection beyond the rows is brought back to the last one. Of 5 rows, Up from 0 goes
        // to 4, and Down from 4 goes to 0.
        if (count > 0)
            menu.selected_row = menu.selected_row == 0 || menu.selected_row >= count ? count - 1 : menu.selected_row - 1;
        break;
    case KeyTag::Down:
        if (count > 0)
            menu.selected_row = menu.selected_row + 1 >= count ? 0 : menu.selected_row + 1;
        break;
    // Paging stops at the ends instead of wrapping; the comparison keeps the unsigned subtraction
    // from going below zero. With a page of 5, row 7 goes to 2 and row 3 to 0.
    case KeyTag::PageUp: menu.selected_row = menu.selected_row > page ? menu.selected_row - page : 0; break;
    case KeyTag::PageDown:
        if (count > 0)
            menu.selected_row = std::min(menu.selected_row + page, count - 1);
        break;
    default: return menu_not_handled();
    }
    menu_follow(menu);
    return menu_handled();
}

std::optional<size_t> menu_row_at(const app::CommandMenu& menu, size_t offset)
{
    const size_t items = menu.rows.size();
    // Clamped because the list may have become shorter than the scroll position.
    const size_t first = std::min(menu.first_shown, items);
    const size_t end = std::min(first + menu.visible_rows, items);
    if (menu.kind != app::MenuKind::Session) {
        if (first + offset < end)
            return first + offset;
        return std::nullopt;
    }
    // A group's header row counts with the first row of its group.
    size_t screen_row = 0;
    // Walks the shown sessions and adds up their screen rows. With two sessions in one group and a
    // third in another, offsets 0 and 1 give the first, 2 the second, and 3 and 4 the third.
    for (size_t position = first; position < end; ++position) {
        const uint32_t index = menu.rows[position];
        const uint8_t group = index < menu.session_records.size() ? menu.session_records[index].group : 0;
        const uint32_t before = position > first ? menu.rows[position - 1] : 0;
        const uint8_t previous = position > first && before < menu.session_records.size()
                                     ? menu.session_records[before].group
                                     : app::SESSION_GROUP_NONE;
        // The first shown session gets a header even when its group began above the view, so a
        // scrolled list still names the group.
        const bool header = group != app::SESSION_GROUP_NONE && (position == first || group != previous);
        const size_t span = header ? 2 : 1;
        if (offset < screen_row + span)
            return position;
        screen_row += span;
    }
    return std::nullopt;
}

KeyOutcome menu_click_row(app::AppState& state, uint16_t row)
{
    app::CommandMenu& menu = *state.command_menu;
    // A negative drawn_first_line matches no click, and rows above the menu are refused here so
    // that the subtraction below cannot be negative.
    if (!app::command_menu_open(menu) || menu_overlay_open(state) || menu.drawn_first_line < 0 ||
        row < menu.drawn_first_line)
        return menu_not_handled();
    const std::optional<size_t> position = menu_row_at(menu, size_t(row - menu.drawn_first_line));
    if (!position)
        return menu_not_handled();
    if (*position != menu.selected_row) {
        menu.selected_row = *position;
        // A pending delete belonged to the row selected before, so choosing another one drops it.
        menu.session_delete.reset();
        return menu_handled();
    }
    const KeyTag act = menu_completes_line(menu.kind) ? KeyTag::Enter : KeyTag::Tab;
    // The click goes through the key handler, so on a session with a pending delete it counts as
    // Enter answering that question.
    return command_menu_keys(state, {console::KeyCode::plain(act), console::MOD_NONE});
}

} // namespace quarnel::keys
