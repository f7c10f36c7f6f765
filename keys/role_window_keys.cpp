// keys/role_window_keys.cpp: the keys of the role editor, the review window and the roles window.

#include "keys/role_window_keys.h"

#include <algorithm>

#include "app/app_hooks.h"
#include "app/notices.h"
#include "keys/line_editor.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::keys {
namespace {

using console::KeyEvent;
using console::KeyTag;

// Routes key presses to the role editor, the role review and the session role sheet, in that
// order. A handler that does not own the key returns the not-handled value and the next one is
// asked; any other outcome ends the search. The editor splits its keys again by mode: list,
// preview or text editing. All of them work on the shared app state and reach the larger
// operations through callbacks in RoleWindowOps, which may be empty and are tested before each
// call.
constexpr uint8_t ROLE_NOTHING = 0;
constexpr uint8_t ROLE_REDRAW = 1;
// Passes the key to the next handler, unlike ROLE_NOTHING, which uses the key up without any
// effect.
constexpr uint8_t ROLE_NOT_HANDLED = 71;
constexpr size_t ROLE_WHEEL_ROWS = 3;

app::KeyOutcome role_outcome(uint8_t kind)
{
    app::KeyOutcome out;
    out.variant = kind;
    return out;
}

// Reports an operation that has no callback, then redraws. The key counts as handled, so it does
// not fall through to another window.
app::KeyOutcome role_missing(app::AppState& state, std::string_view what)
{
    app::hook_missing(state, what);
    return role_outcome(ROLE_REDRAW);
}

// For callbacks that may be absent without a notice, such as the window refreshes.
void role_call(const std::function<void(app::AppState&)>& fn, app::AppState& state)
{
    if (fn)
        fn(state);
}

// The invisible format characters a role text may not hold.
bool role_invisible_format(char32_t cp)
{
    return cp == 0x061C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E)
           || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF;
}

// Covers 0 to 31 and 127 to 159. Newline is among them, so role_text_for_apply has to let it
// through by a test of its own.
bool role_control(char32_t cp) { return cp < 32 || (cp >= 127 && cp <= 159); }

bool role_printable(char32_t cp) { return !role_control(cp) && !role_invisible_format(cp); }

bool role_plain_key(const KeyEvent& key, KeyTag tag) { return key.code.tag() == tag && key.mods == console::MOD_NONE; }

// Modifiers must match exactly: with the default, a character that arrives with any modifier set
// is not a match.
bool role_char_key(const KeyEvent& key, char32_t c, uint8_t mods = console::MOD_NONE)
{
    return key.code.tag() == KeyTag::Char && key.code.ch() == c && key.mods == mods;
}

// Looks at the key alone and ignores modifiers, so a caller that cares about them must test them
// first.
bool role_scroll_key(const KeyEvent& key)
{
    switch (key.code.tag()) {
    case KeyTag::Up:
    case KeyTag::Down:
    case KeyTag::Home:
    case KeyTag::End:
    case KeyTag::PageUp:
    case KeyTag::PageDown:
    case KeyTag::Wheel:
    case KeyTag::ScrollUp:
    case KeyTag::ScrollDown: return true;
    default: return false;
    }
}

void role_overlay_scroll(app::AppState& state, const KeyEvent& key, const RoleWindowOps& ops)
{
    if (ops.sheet_scroll_key)
        ops.sheet_scroll_key(state, key);
}

// Counts newlines plus one: "a\nb" is two lines, and a newline at the end adds one more. An empty
// text has none.
size_t role_overlay_lines(const app::AppState& state)
{
    if (state.sheet.text.empty())
        return 0;
    return size_t(std::count(state.sheet.text.begin(), state.sheet.text.end(), '\n')) + 1;
}

bool role_templates_overlay_open(const app::AppState& state)
{
    return state.sheet.open && (state.sheet.kind == app::SHEET_ROLE_TEMPLATES || state.sheet.kind == app::SHEET_RECENT_ROLES);
}

// Clears the open flag alone; the sheet's kind and text stay, so tests of the kind must also test
// open.
void role_overlay_close(app::AppState& state)
{
    state.sheet.open = false;
}

// An editing key on a text with a cursor, through the line editor's keys; whether the text changed.
bool role_text_editor_key(std::string& text, size_t& cursor, const KeyEvent& key)
{
    // The text is moved into a temporary editor and back, so the caller's string is empty in
    // between. The cursor is limited to the text's size first. Moving the cursor without changing
    // the text returns false.
    LineEditor editor;
    editor.text = std::move(text);
    editor.cursor = std::min(cursor, editor.text.size());
    const std::string before = editor.text;
    line_editor_handle_key(editor, key);
    text = std::move(editor.text);
    cursor = editor.cursor;
    return text != before;
}

// Destroys the editor, so a reference to it must not be used after this call. The list's rows,
// filter and selection are kept.
void role_list_drop(app::AppState& state)
{
    app::RoleTemplatesList& list = state.role_windows.templates;
    list.shown = false;
    list.filter_typing = false;
    state.role_windows.editor.reset();
}

// Brings the selection back inside the rows and scrolls just far enough to show it. With a page of
// 5, first_shown 3 and selected 12, the row is past 3 + 5, so first_shown becomes 12 - 5 + 1 = 8.
void role_list_clamp(app::RoleTemplatesList& list)
{
    if (list.rows.empty()) {
        list.selected = 0;
        list.first_shown = 0;
        return;
    }
    list.selected = std::min(list.selected, list.rows.size() - 1);
    // A page size of zero counts as one row; otherwise the scrolling sum below would put
    // first_shown past the selection.
    const size_t page = std::max<size_t>(list.page_rows, 1);
    if (list.selected < list.first_shown)
        list.first_shown = list.selected;
    else if (list.selected >= list.first_shown + page)
        list.first_shown = list.selected - page + 1;
}

// The clamp must follow the callback, since a new filter can leave fewer rows than the old
// selection needs.
void role_list_refilter(app::AppState& state, const RoleWindowOps& ops)
{
    role_call(ops.roles_list_refilter, state);
    role_list_clamp(state.role_windows.templates);
}

void role_list_move(app::RoleTemplatesList& list, const KeyEvent& key)
{
    if (list.rows.empty())
        return;
    // The empty list has returned above, so this cannot wrap.
    const size_t last = list.rows.size() - 1;
    const size_t page = std::max<size_t>(list.page_rows, 1);
    size_t& at = list.selected;
    switch (key.code.tag()) {
    case KeyTag::Up: at = at > 0 ? at - 1 : 0; break;
    case KeyTag::Down: at = std::min(at + 1, last); break;
    case KeyTag::Home: at = 0; break;
    case KeyTag::End: at = last; break;
    // Positions are unsigned, so each upward step compares before it subtracts: from row 3 with a
    // page of 5 it stops at 0.
    case KeyTag::PageUp: at = at > page ? at - page : 0; break;
    case KeyTag::PageDown: at = std::min(at + page, last); break;
    case KeyTag::ScrollUp: at = at > ROLE_WHEEL_ROWS ? at - ROLE_WHEEL_ROWS : 0; break;
    case KeyTag::ScrollDown: at = std::min(at + ROLE_WHEEL_ROWS, last); break;
    case KeyTag::Wheel:
        at = key.code.up() ? (at > ROLE_WHEEL_ROWS ? at - ROLE_WHEEL_ROWS : 0) : std::min(at + ROLE_WHEEL_ROWS, last);
        break;
    default: break;
    }
    role_list_clamp(list);
}

// The row of numbered entry `number` (1-10): the rows that are not headings, counted in order.
std::optional<size_t> role_list_numbered_row(const app::RoleTemplatesList& list, size_t number)
{
    size_t seen = 0;
    for (size_t i = 0; i < list.rows.size(); ++i) {
        if (list.rows[i].kind == app::ROLE_ROW_HEADING)
            continue;
        // Headings take no number: in heading, template, heading, preview, number 2 is the row at
        // index 3.
        if (++seen == number)
            return i;
    }
    return std::nullopt;
}

app::KeyOutcome role_preview_open(app::AppState& state, const RoleWindowOps& ops, size_t entry)
{
    if (!ops.role_template_preview_open)
        return role_missing(state, "the role templates");
    return ops.role_template_preview_open(state, entry);
}

// The order of the tests matters. While the filter is being typed, plain characters go into it, so
// digits and the slash lose their meaning as commands. Keys the filter does not use, such as the
// arrows and Enter, go on to the list below. Esc then works in two steps: the first clears a
// filter that has text, the next closes the list.
app::KeyOutcome role_list_keys(app::AppState& state, const KeyEvent& key, const RoleWindowOps& ops)
{
    app::RoleTemplatesList& list = state.role_windows.templates;
    const bool ctrl_f = role_char_key(key, U'f', console::MOD_CTRL);
    if (!list.filter_typing && (ctrl_f || role_char_key(key, U'/'))) {
        list.filter_typing = true;
        role_list_refilter(state, ops);
        return role_outcome(ROLE_REDRAW);
    }
    if (list.filter_typing) {
        if (key.code.tag() == KeyTag::Char && key.mods == console::MOD_NONE) {
            const char32_t c = key.code.ch();
            // Counts characters, not bytes, by leaving out UTF-8 continuation bytes: "é1" is three
            // bytes with one continuation, so two characters.
            const size_t chars = list.filter.size() - std::count_if(list.filter.begin(), list.filter.end(), [](char b) {
                                     return (static_cast<unsigned char>(b) & 0xC0) == 0x80;
                                 });
            // A character that is refused or over the limit is still used up and does not act as a
            // command.
            if (role_printable(c) && chars < ROLE_FILTER_MAX) {
                text::utf8_push(list.filter, c);
                role_list_refilter(state, ops);
            }
            return role_outcome(ROLE_REDRAW);
        }
        if (role_plain_key(key, KeyTag::Backspace)) {
            // Cuts at the start of the last character so that a multi-byte one goes whole. The
            // empty test keeps size() - 1 from wrapping.
            if (!list.filter.empty())
                list.filter.resize(text::utf8_floor_boundary(list.filter, list.filter.size() - 1));
            role_list_refilter(state, ops);
            return role_outcome(ROLE_REDRAW);
        }
        if (role_plain_key(key, KeyTag::Esc) && !list.filter.empty()) {
            list.filter.clear();
            role_list_refilter(state, ops);
            return role_outcome(ROLE_REDRAW);
        }
    }
    if (!list.filter_typing && key.code.tag() == KeyTag::Char && key.mods == console::MOD_NONE && key.code.ch() >= U'0'
        && key.code.ch() <= U'9') {
        // The zero key stands for the tenth entry, since numbering starts at 1.
        const size_t number = key.code.ch() == U'0' ? 10 : size_t(key.code.ch() - U'0');
        if (std::optional<size_t> row = role_list_numbered_row(list, number)) {
            list.selected = *row;
            role_list_clamp(list);
            return role_preview_open(state, ops, list.rows[*row].entry);
        }
        // A digit beyond the last numbered entry is used up without effect.
        return role_outcome(ROLE_REDRAW);
    }
    if (role_scroll_key(key)) {
        role_list_move(list, key);
        return role_outcome(ROLE_REDRAW);
    }
    if (role_plain_key(key, KeyTag::Enter)) {
        // Also covers the empty list, where selected is 0 and so is the size.
        if (list.selected >= list.rows.size())
            return role_outcome(ROLE_REDRAW);
        const app::RoleListRow& row = list.rows[list.selected];
        // Enter opens a template for editing at once, while a digit opens the preview for either
        // kind of row. On a heading Enter does nothing.
        if (row.kind == app::ROLE_ROW_TEMPLATE) {
            if (!ops.role_template_edit_open)
                return role_missing(state, "the role templates");
            return ops.role_template_edit_open(state, row.entry);
        }
        if (row.kind == app::ROLE_ROW_PREVIEW)
            return role_preview_open(state, ops, row.entry);
        return role_outcome(ROLE_REDRAW);
    }
    if (role_plain_key(key, KeyTag::Esc) && list.filter.empty()) {
        role_list_drop(state);
        return role_outcome(ROLE_REDRAW);
    }
    return role_outcome(ROLE_REDRAW);
}

// Checks the edited text and returns to the preview if it passes. A refusal shows a notice and
// leaves the text, cursor and mode alone, so typing can go on. The editor must exist;
// role_editor_keys tests that before it calls down here.
app::KeyOutcome role_apply_edited(app::AppState& state, const RoleWindowOps& ops)
{
    app::RoleEditor& editor = *state.role_windows.editor;
    RoleTextChecked checked = role_text_for_apply(editor.text);
    if (!checked.text) {
        app::app_push_error_notice(state, checked.refusal);
    } else {
        // Takes the checked form, whose line ends may differ from what was typed, so the cursor is
        // set again. The copy has to come before the move into previewed two lines down.
        editor.text = *checked.text;
        editor.cursor = editor.text.size();
        editor.previewed = std::move(*checked.text);
        editor.mode = app::ROLE_EDITOR_PREVIEW;
    }
    role_call(ops.roles_window_refresh, state);
    return role_outcome(ROLE_REDRAW);
}

app::KeyOutcome role_editing_keys(app::AppState& state, const KeyEvent& key, const RoleWindowOps& ops)
{
    app::RoleEditor& editor = *state.role_windows.editor;
    const bool enter = key.code.tag() == KeyTag::Enter;
    // Must come before the plain Enter case, which accepts Enter with any other modifiers and
    // inserts a newline.
    if ((enter && (key.mods & console::MOD_CTRL)) || role_char_key(key, U's', console::MOD_CTRL))
        return role_apply_edited(state, ops);
    if (enter) {
        // std::string::insert throws when the position is past the end, so the cursor is limited
        // first.
        editor.cursor = std::min(editor.cursor, editor.text.size());
        editor.text.insert(editor.cursor, "\n");
        ++editor.cursor;
        role_call(ops.roles_window_refresh, state);
        return role_outcome(ROLE_REDRAW);
    }
    if (role_plain_key(key, KeyTag::Esc)) {
        // Drops the edits made since the last accepted text, which previewed holds.
        editor.text = editor.previewed;
        editor.cursor = editor.text.size();
        editor.mode = app::ROLE_EDITOR_PREVIEW;
        role_call(ops.roles_window_refresh, state);
        return role_outcome(ROLE_REDRAW);
    }
    // The result is ignored and the window refreshed regardless, because the cursor may have moved
    // without a change to the text.
    role_text_editor_key(editor.text, editor.cursor, key);
    role_call(ops.roles_window_refresh, state);
    return role_outcome(ROLE_REDRAW);
}

app::KeyOutcome role_preview_keys(app::AppState& state, const KeyEvent& key, const RoleWindowOps& ops)
{
    app::RoleEditor& editor = *state.role_windows.editor;
    if (role_char_key(key, U'a')) {
        // Counts the lines of the sheet, not of the role text: below five the key does nothing.
        if (role_overlay_lines(state) < 5)
            return role_outcome(ROLE_NOTHING);
        if (!ops.role_apply)
            return role_missing(state, "assigning a role");
        // Copied before the reset, since editor refers to the object that the reset destroys.
        std::string text = editor.text;
        role_overlay_close(state);
        state.role_windows.editor.reset();
        return ops.role_apply(state, std::move(text));
    }
    if (role_char_key(key, U'e')) {
        // role_editor_keys sends every mode other than the list and the preview to
        // role_editing_keys.
        editor.mode = 0;
        editor.cursor = editor.text.size();
        return role_outcome(ROLE_REDRAW);
    }
    if (role_plain_key(key, KeyTag::Esc)) {
        if (!ops.role_preview_back)
            return role_missing(state, "leaving the role preview");
        ops.role_preview_back(state);
        return role_outcome(ROLE_REDRAW);
    }
    if (role_scroll_key(key)) {
        role_overlay_scroll(state, key, ops);
        return role_outcome(ROLE_REDRAW);
    }
    return role_outcome(ROLE_NOTHING);
}

// A draft comes before the role text; the result is empty when neither is set.
std::optional<std::string> role_shown(const app::AppState& state)
{
    if (state.role_state.draft_text)
        return state.role_state.draft_text;
    return state.role_state.role_text;
}

} // namespace

// Returns either the text in the form to apply or a refusal, not both. Line ends are unified
// first, so a carriage return is never the cause of a refusal.
RoleTextChecked role_text_for_apply(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A pair of carriage return and newline, or a lone carriage return, becomes one newline:
        // "a\r\nb\rc" gives "a\nb\nc".
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            continue;
        }
        out.push_back(text[i]);
    }
    // Blank first: a text of tabs and spaces is an empty role, not one with control characters.
    if (text::trim_unicode_white_space(out).empty())
        return {std::nullopt, ROLE_EMPTY_REFUSED};
    // Tested before the loop, so that the decoding below runs on valid UTF-8. Invalid bytes get
    // the same refusal as control characters.
    if (!text::utf8_is_valid(out))
        return {std::nullopt, ROLE_CONTROLS_REFUSED};
    for (size_t at = 0; at < out.size();) {
        const text::Utf8Step step = text::utf8_decode_at(out, at);
        // Newline is the one control character allowed. A tab, code 9, inside other text is
        // refused.
        if (step.code_point != '\n' && !role_printable(step.code_point))
            return {std::nullopt, ROLE_CONTROLS_REFUSED};
        at += step.length;
    }
    return {std::move(out), {}};
}

// Discards the review together with its job and draft text. The sheet is closed only if it is
// showing the review, so another sheet opened since then stays.
void role_review_close(app::AppState& state)
{
    state.role_windows.review.reset();
    state.role_state.draft_job.reset();
    state.role_state.draft_text.reset();
    if (state.sheet.open && state.sheet.kind == app::SHEET_REVIEW_ROLE)
        role_overlay_close(state);
}

app::KeyOutcome role_editor_keys(app::AppState& state, const KeyEvent& key, const RoleWindowOps& ops)
{
    if (!state.role_windows.editor)
        return role_outcome(ROLE_NOT_HANDLED);
    const uint8_t mode = state.role_windows.editor->mode;
    const bool listing = mode == app::ROLE_EDITOR_LIST;
    // The editor outlives its window when the sheet is closed or replaced, or the list is hidden,
    // by other code. The leftover is dropped here and the key passed on, so it cannot swallow
    // input meant for another window.
    if ((!listing && !role_templates_overlay_open(state)) || (listing && !state.role_windows.templates.shown)) {
        role_list_drop(state);
        return role_outcome(ROLE_NOT_HANDLED);
    }
    if (listing)
        return role_list_keys(state, key, ops);
    if (mode == app::ROLE_EDITOR_PREVIEW)
        return role_preview_keys(state, key, ops);
    return role_editing_keys(state, key, ops);
}

// Has two states: reading, where letters are commands, and typing a clarification, where they are
// text. Once the review is known to be showing, every key is used up here, even one that has no
// effect.
app::KeyOutcome role_review_keys(app::AppState& state, const KeyEvent& key, const RoleWindowOps& ops, app::Instant now)
{
    if (!state.sheet.open || state.sheet.kind != app::SHEET_REVIEW_ROLE || !state.role_windows.review)
        return role_outcome(ROLE_NOT_HANDLED);
    app::RoleReview& review = *state.role_windows.review;
    if (review.mode != app::ROLE_REVIEW_READING) {
        if (role_plain_key(key, KeyTag::Esc)) {
            review.mode = app::ROLE_REVIEW_READING;
            role_call(ops.role_review_window, state);
            return role_outcome(ROLE_REDRAW);
        }
        if (role_plain_key(key, KeyTag::Enter)) {
            // A blank clarification starts no retry and leaves the typing state as it is.
            if (text::trim_unicode_white_space(review.clarification).empty())
                return role_outcome(ROLE_NOTHING);
            // The job must receive the clarification before the retry callback runs, because the
            // callback is handed nothing but the state.
            if (state.role_state.draft_job)
                state.role_state.draft_job->clarification = review.clarification;
            review.mode = app::ROLE_REVIEW_READING;
            if (!ops.role_draft_retry)
                return role_missing(state, "role drafting");
            return ops.role_draft_retry(state);
        }
        if (role_text_editor_key(review.clarification, review.cursor, key)) {
            role_call(ops.role_review_window, state);
            return role_outcome(ROLE_REDRAW);
        }
        return role_outcome(ROLE_NOTHING);
    }
    // Scrolling with a modifier held is turned away here as well, since role_scroll_key does not
    // look at modifiers.
    if (key.mods != console::MOD_NONE)
        return role_outcome(ROLE_NOTHING);
    if (role_scroll_key(key)) {
        role_overlay_scroll(state, key, ops);
        return role_outcome(ROLE_REDRAW);
    }
    std::optional<app::RoleDraftJob>& draft = state.role_state.draft_job;
    // A proposal can come from the job or, without one there, from the draft text; either enables
    // the a and c keys.
    const bool has_proposal = (draft && draft->proposal) || state.role_state.draft_text;
    if (role_char_key(key, U'a')) {
        if (review.busy || !has_proposal)
            return role_outcome(ROLE_NOTHING);
        // Tested before the proposal is moved out, so a missing callback leaves it in place.
        if (!ops.role_apply)
            return role_missing(state, "assigning a role");
        // The job's proposal wins over the draft text and is moved, while the draft text is
        // copied. A moved-from optional still counts as holding a value, so the reset below is
        // needed for has_proposal to turn false.
        std::string proposal = draft && draft->proposal ? std::move(*draft->proposal) : *state.role_state.draft_text;
        if (draft)
            draft->proposal.reset();
        return ops.role_apply(state, std::move(proposal));
    }
    if (role_char_key(key, U'c')) {
        if (review.busy || !has_proposal)
            return role_outcome(ROLE_NOTHING);
        // Each clarification starts empty; the text of an earlier one is not offered again.
        review.clarification.clear();
        review.cursor = 0;
        review.mode = 0;
        role_call(ops.role_review_window, state);
        return role_outcome(ROLE_REDRAW);
    }
    if (role_char_key(key, U'o')) {
        if (!ops.role_apply)
            return role_missing(state, "assigning a role");
        // Uses the job's from_text while a job exists, otherwise the role text, which may be none.
        return ops.role_apply(state, draft ? std::optional<std::string>(draft->from_text) : state.role_state.role_text);
    }
    if (role_char_key(key, U'r')) {
        // A retry from here needs a job that has recorded an error.
        if (!draft || !draft->error)
            return role_outcome(ROLE_NOTHING);
        if (!ops.role_draft_retry)
            return role_missing(state, "role drafting");
        return ops.role_draft_retry(state);
    }
    if (role_plain_key(key, KeyTag::Esc)) {
        role_review_close(state);
        app::flash_for(state, app::ui_text(ROLE_DRAFT_DISCARDED), now);
        return role_outcome(ROLE_REDRAW);
    }
    return role_outcome(ROLE_NOTHING);
}

// Takes plain characters on the session role sheet and leaves all other keys, Esc and scrolling
// among them, to the caller. A letter whose condition is not met is used up; a letter without a
// meaning here is passed back.
app::KeyOutcome roles_window_keys(app::AppState& state, const KeyEvent& key, const RoleWindowOps& ops)
{
    if (!state.sheet.open || state.sheet.kind != app::SHEET_SESSION_ROLE || key.mods != console::MOD_NONE
        || key.code.tag() != KeyTag::Char)
        return role_outcome(ROLE_NOT_HANDLED);
    const bool draft_waits = state.role_state.draft_text.has_value();
    // A copy, so the text handed to role_edit_open does not depend on the role state staying
    // unchanged during the call.
    const std::optional<std::string> shown = role_shown(state);
    switch (key.code.ch()) {
    case U'b':
        // Either a previous role or a waiting draft is enough for this key to act.
        if (!state.role_state.previous_role_text && !draft_waits)
            return role_outcome(ROLE_NOTHING);
        role_overlay_close(state);
        if (!ops.role_switch_back)
            return role_missing(state, "switching back to the previous role");
        return ops.role_switch_back(state);
    case U'c':
        if (!shown)
            return role_outcome(ROLE_NOTHING);
        if (!ops.role_apply)
            return role_missing(state, "assigning a role");
        // Passing no text asks for the role to be taken off, where the other callers pass one to
        // set.
        return ops.role_apply(state, std::nullopt);
    case U'e':
        if (!shown)
            return role_outcome(ROLE_NOTHING);
        if (!ops.role_edit_open)
            return role_missing(state, "the role editor");
        return ops.role_edit_open(state, *shown);
    case U'p':
        if (!ops.role_templates_open)
            return role_missing(state, "the role templates");
        return ops.role_templates_open(state);
    case U'r':
        if (!draft_waits)
            return role_outcome(ROLE_NOTHING);
        role_overlay_close(state);
        if (!ops.role_review_open)
            return role_missing(state, "the role review");
        return ops.role_review_open(state);
    default: return role_outcome(ROLE_NOT_HANDLED);
    }
}

app::KeyOutcome role_window_keys(app::AppState& state, const KeyEvent& key, const RoleWindowOps& ops, app::Instant now)
{
    app::KeyOutcome out = role_editor_keys(state, key, ops);
    if (out.variant != ROLE_NOT_HANDLED)
        return out;
    // Reached as well when role_editor_keys has just dropped a leftover editor, so the same key
    // press can still act on the review or the role sheet.
    out = role_review_keys(state, key, ops, now);
    if (out.variant != ROLE_NOT_HANDLED)
        return out;
    return roles_window_keys(state, key, ops);
}

} // namespace quarnel::keys
