// keys/sheet_keys.cpp: the sheet's key map and its find bar.
#include "keys/sheet_keys.h"

#include "app/git_window.h"
#include "keys/window_keys.h"
#include "screen/sheet_window.h"
#include "text/utf8.h"
#include "app/git_window_state.h"
#include "app/linear_board_state.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;
using console::MOD_CTRL;
using console::MOD_NONE;
using console::MOD_SHIFT;

bool typed_char(const console::KeyEvent& key)
{
    return key.code.tag() == KeyTag::Char && (key.mods == MOD_NONE || key.mods == MOD_SHIFT);
}

bool is_white_space(char32_t ch)
{
    return ch == U' ' || ch == U'\t' || ch == U'\n' || ch == U'\r' || ch == U'\v' || ch == U'\f' || ch == 0x85 ||
           ch == 0xA0 || ch == 0x1680 || (ch >= 0x2000 && ch <= 0x200A) || ch == 0x2028 || ch == 0x2029 ||
           ch == 0x202F || ch == 0x205F || ch == 0x3000;
}

void pop_last_char(std::string& text)
{
    if (!text.empty())
        text.resize(text::utf8_floor_boundary(text, text.size() - 1));
}

KeyOutcome find_bar_key(app::SheetState& sheet, const console::KeyEvent& key)
{
    if (typed_char(key)) {
        text::utf8_push(sheet.find_text, key.code.ch());
    } else if (key.code.tag() == KeyTag::Backspace) {
        pop_last_char(sheet.find_text);
    } else if (key.code.tag() == KeyTag::Enter) {
        sheet.find_typing = false;
        if (!sheet.find_text.empty())
            screen::sheet_find_next(sheet, true);
    } else if (key.code.tag() == KeyTag::Esc) {
        sheet.find_typing = false;
        sheet.find_text.clear();
    }
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome viewing_key(app::SheetState& sheet, const console::KeyEvent& key)
{
    const KeyTag tag = key.code.tag();
    if (key.mods == MOD_NONE && sheet_scroll_key(sheet, key))
        return outcome(OUTCOME_REDRAW);
    if (tag == KeyTag::ScrollUp || tag == KeyTag::ScrollDown || tag == KeyTag::Wheel) {
        sheet_scroll_key(sheet, key);
        return outcome(OUTCOME_REDRAW);
    }
    const bool ctrl_f = tag == KeyTag::Char && key.mods == MOD_CTRL && key.code.ch() == U'f';
    if (ctrl_f || (tag == KeyTag::Char && key.mods == MOD_NONE && key.code.ch() == U'/')) {
        sheet.find_typing = true;
        sheet.find_text.clear();
        return outcome(OUTCOME_REDRAW);
    }
    if (tag == KeyTag::Char && key.mods == MOD_NONE && !sheet.find_text.empty() &&
        (key.code.ch() == U'n' || key.code.ch() == U'N')) {
        screen::sheet_find_next(sheet, key.code.ch() == U'n');
        return outcome(OUTCOME_REDRAW);
    }
    if (sheet_close_key(key)) {
        sheet.open = false;
        return outcome(OUTCOME_REDRAW);
    }
    if (typed_char(key)) {
        if (!is_white_space(key.code.ch()))
            sheet_find_start(sheet, key.code.ch());
        return outcome(OUTCOME_REDRAW);
    }
    // F4 opened the side panel's sheet where the panel has no room; F4 again only closes it.
    if (tag == KeyTag::F && key.code.n() == 4 && key.mods == MOD_NONE &&
        sheet.kind == static_cast<uint8_t>(app::SheetKind::Session)) {
        sheet.open = false;
        return outcome(OUTCOME_REDRAW);
    }
    // Not the sheet's key: it closes, and the key is the prompt's (Ctrl+T still opens its window).
    sheet.open = false;
    return outcome(OUTCOME_NOT_HANDLED);
}

} // namespace

bool sheet_close_key(const console::KeyEvent& key)
{
    const KeyTag tag = key.code.tag();
    const bool plain_q = tag == KeyTag::Char && key.mods == MOD_NONE && key.code.ch() == U'q';
    return plain_q || tag == KeyTag::Enter || tag == KeyTag::Esc || (tag == KeyTag::F && key.code.n() == 1 && key.mods == MOD_NONE);
}

void sheet_find_start(app::SheetState& sheet, char32_t ch)
{
    sheet.find_typing = true;
    sheet.find_text.clear();
    text::utf8_push(sheet.find_text, ch);
    screen::sheet_footer_text(sheet);
}

KeyOutcome sheet_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SheetState& sheet = state.sheet_view;
    if (!sheet.open)
        return outcome(OUTCOME_NOT_HANDLED);
    const bool issue_details = sheet.kind == app::SHEET_VIEW_KIND_LINEAR_ISSUE;
    KeyOutcome out = sheet.find_typing ? find_bar_key(sheet, key) : viewing_key(sheet, key);
    screen::sheet_footer_text(sheet);
    // An issue's details left from the Linear board go back to it.
    if (issue_details && !sheet.open && state.linear_board->detail) {
        state.linear_board->detail = false;
        state.linear_board->open = true;
    }
    // A sheet the repository window opened gives the screen back to it when its own keys close
    // it; a key that closes it on its way to the prompt leaves the window closed.
    if (!sheet.open)
        app::git_window_sheet_closed(*state.git_window, outcome_taken(out));
    return out;
}

} // namespace quarnel::keys
