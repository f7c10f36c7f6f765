// keys/command_menu_keys.cpp: the completion menu's keys: moving, accepting a row into the input,
// closing, and the delete confirmation of a /resume row.
#include <algorithm>
#include <chrono>

#include "app/command_table.h"
#include "app/input_box.h"
#include "app/notices.h"
#include "keys/command_menu.h"
#include "keys/menu_filters.h"
#include "keys/path_completion.h"
#include "state/lang/lang.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;

app::KeyOutcome menu_redraw() { return app::UiAction::nothing(); }
app::KeyOutcome menu_not_handled() { return app::UiAction::of(app::UiActionKind::NoAction); }

// Replaces bytes [from, to) of the input with `text` and puts the cursor after it.
void menu_input_splice(app::AppState& state, size_t from, size_t to, std::string_view text)
{
    std::string next = state.input.text.substr(0, from);
    next += text;
    const size_t cursor = next.size();
    next += std::string_view(state.input.text).substr(to);
    app::input_replace_text(state, std::move(next), true);
    state.input.cursor = cursor;
}

// A file name as it goes back into an "@" word: white space and backslashes escaped.
std::string menu_path_escape(std::string_view name)
{
    std::string out;
    for (char c : name) {
        if (c == ' ' || c == '\t' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// What accepting the selected row does with the line afterwards.
enum class Accept : uint8_t { Stay, Run };

// Puts the selected row into the input. Tab never runs; Enter runs the rows that complete a line.
Accept accept_row(app::AppState& state, bool enter)
{
    app::CommandMenu& menu = state.command_menu;
    const uint32_t index = menu.rows[menu.selected_row];
    const size_t cursor = std::min(state.input.cursor, state.input.text.size());
    switch (menu.kind) {
    case app::MenuKind::Command: {
        const std::string& name = menu.entries[index].name;
        app::input_replace_text(state, enter ? "/" + name : "/" + name + " ", true);
        return enter ? Accept::Run : Accept::Stay;
    }
    case app::MenuKind::Argument: {
        const app::ArgHintRow& row = menu.arg_rows[index];
        const std::string_view word = app::arg_hint_of_row(row).word;
        if (app::arg_hint_is_placeholder(word))
            return enter ? Accept::Run : Accept::Stay;
        // The word being typed is the text after the last white space.
        const std::optional<SlashLine> line = slash_line_parse(state.input.text);
        size_t from = state.input.text.size();
        while (from > 0 && state.input.text[from - 1] != ' ' && state.input.text[from - 1] != '\t')
            --from;
        if (!line)
            return Accept::Stay;
        const bool has_children =
            row.first != app::ARG_ROW_SECOND_LEVEL &&
            app::arg_hint_first_children(app::arg_hint_command_range(row.command).begin + row.first).begin <
                app::arg_hint_first_children(app::arg_hint_command_range(row.command).begin + row.first).end;
        menu_input_splice(state, from, state.input.text.size(), std::string(word) + (has_children || !enter ? " " : ""));
        return enter && !has_children ? Accept::Run : Accept::Stay;
    }
    case app::MenuKind::Path: {
        const std::optional<AtToken> token = at_token_at_cursor(state.input.text, cursor);
        if (!token)
            return Accept::Stay;
        const size_t slash = token->word.rfind('/');
        const size_t name_from = token->offset + 1 + (slash == std::string_view::npos ? 0 : slash + 1);
        const std::string& name = menu.listing[index].name;
        const bool directory = name.ends_with('/');
        menu_input_splice(state, name_from, cursor, menu_path_escape(name) + (directory ? "" : " "));
        return Accept::Stay;
    }
    case app::MenuKind::PeerMention: {
        const std::optional<PeerToken> token = peer_token_parse(state.input.text, cursor);
        if (token && index < menu.peer_rows.size())
            menu_input_splice(state, token->offset, cursor, "$" + menu.peer_rows[index].name + " ");
        return Accept::Stay;
    }
    case app::MenuKind::SendTarget: {
        const std::optional<PeerToken> token = peer_token_parse(state.input.text, cursor);
        if (token && index < menu.peer_rows.size())
            menu_input_splice(state, token->offset, cursor, menu.peer_rows[index].name + " ");
        return Accept::Stay;
    }
    case app::MenuKind::RolePreset: {
        const std::optional<RolePresetToken> token = role_preset_token_parse(state.input.text, cursor);
        if (token && index < menu.role_rows.size())
            menu_input_splice(state, token->offset, cursor, menu.role_rows[index].name);
        return enter ? Accept::Run : Accept::Stay;
    }
    case app::MenuKind::Session: {
        if (index < menu.session_records.size())
            app::input_replace_text(state, "/resume " + menu.session_records[index].id, true);
        return enter ? Accept::Run : Accept::Stay;
    }
    }
    return Accept::Stay;
}

// The delete confirmation's answer to a key: 1 yes, 2 switch the highlighted button, 0 no.
uint8_t confirmation_answer(const app::ConfirmRecord& confirm, const console::KeyEvent& key)
{
    const bool plain = (key.mods & (console::MOD_CTRL | console::MOD_ALT)) == 0;
    if (confirm.key && key == *confirm.key)
        return 1;
    if (plain && key.code.tag() == KeyTag::Char && (key.code.ch() == 'y' || key.code.ch() == 'Y'))
        return 1;
    if (key.code.tag() == KeyTag::Enter)
        return confirm.selected == 1 ? 1 : 0;
    if (key.code.tag() == KeyTag::Tab || key.code.tag() == KeyTag::Left || key.code.tag() == KeyTag::Right)
        return 2;
    return 0;
}

app::KeyOutcome session_delete_keys(app::AppState& state, const console::KeyEvent& key)
{
    app::CommandMenu& menu = state.command_menu;
    app::SessionDeleteConfirm& armed = *menu.session_delete;
    switch (confirmation_answer(armed.confirm, key)) {
    case 1:
        // FIXME: the session catalogue's delete is not built; say so rather than pretend.
        menu.session_delete.reset();
        app::flash_for(state, std::string(state::translate_ui_text("deleting a session is not available yet")),
                       std::chrono::steady_clock::now());
        return menu_redraw();
    case 2:
        armed.confirm.selected = armed.confirm.selected == 1 ? 0 : 1;
        return menu_redraw();
    default:
        menu.session_delete.reset();
        return menu_redraw();
    }
}

} // namespace

app::KeyOutcome command_menu_keys(app::AppState& state, const console::KeyEvent& key)
{
    app::CommandMenu& menu = state.command_menu;
    if (!app::command_menu_open(menu))
        return menu_not_handled();
    if (menu.session_delete)
        return session_delete_keys(state, key);

    const uint8_t mods = key.mods;
    const size_t count = menu.rows.size();
    const size_t page = std::max<size_t>(menu.visible_rows, 1);
    switch (key.code.tag()) {
    case KeyTag::Up:
        if (mods != console::MOD_NONE)
            return menu_not_handled();
        menu_select(menu, menu.selected_row == 0 ? count - 1 : menu.selected_row - 1);
        return menu_redraw();
    case KeyTag::Down:
        if (mods != console::MOD_NONE)
            return menu_not_handled();
        menu_select(menu, menu.selected_row + 1 >= count ? 0 : menu.selected_row + 1);
        return menu_redraw();
    case KeyTag::PageUp:
        if (mods != console::MOD_NONE)
            return menu_not_handled();
        menu_select(menu, menu.selected_row > page ? menu.selected_row - page : 0);
        return menu_redraw();
    case KeyTag::PageDown:
        if (mods != console::MOD_NONE)
            return menu_not_handled();
        menu_select(menu, std::min(menu.selected_row + page, count - 1));
        return menu_redraw();
    case KeyTag::Esc:
        if (mods != console::MOD_NONE)
            return menu_not_handled();
        menu.dismissed = true;
        return menu_redraw();
    case KeyTag::Tab:
        if (mods != console::MOD_NONE)
            return menu_not_handled();
        accept_row(state, false);
        command_menu_update(state);
        return menu_redraw();
    case KeyTag::Enter: {
        if (mods != console::MOD_NONE)
            return menu_not_handled();
        const Accept accept = accept_row(state, true);
        if (accept == Accept::Run) {
            // The line is ready: the editor's Enter submits it.
            menu.dismissed = true;
            return menu_not_handled();
        }
        command_menu_update(state);
        return menu_redraw();
    }
    case KeyTag::Char:
        if (mods == console::MOD_CTRL && (key.code.ch() == 'x' || key.code.ch() == 'X') &&
            menu.kind == app::MenuKind::Session && menu.rows[menu.selected_row] < menu.session_records.size()) {
            app::SessionDeleteConfirm armed;
            armed.session_id = menu.session_records[menu.rows[menu.selected_row]].id;
            armed.confirm.label = "delete";
            armed.confirm.key = key;
            armed.confirm.selected = 0;
            menu.session_delete = std::move(armed);
            return menu_redraw();
        }
        return menu_not_handled();
    default:
        return menu_not_handled();
    }
}

} // namespace quarnel::keys
