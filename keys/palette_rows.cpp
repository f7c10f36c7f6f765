// keys/palette_rows.cpp: the palette's rows and the choice of one.
#include "keys/palette_rows.h"

#include <chrono>

#include "app/command_table.h"
#include "keys/command_menu.h"
#include "keys/grey_tail.h"
#include "keys/line_editor.h"
#include "keys/prompt_keys.h"
#include "keys/prompt_keys_calls.h"
#include "keys/window_keys.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/packed_rows.h"
#include "text/terminal_safe.h"
#include "app/command_menu_state.h"
#include "app/palette_state.h"

namespace quarnel::keys {

namespace {

using console::KeyCode;
using console::KeyEvent;
using console::MOD_ALT;
using console::MOD_CTRL;
using console::MOD_NONE;
using console::MOD_SHIFT;

// One key of the prompt as the palette and the help show it. The shortcut is display text, while
// press is the event sent when the row is chosen; nothing ties the two together, so a change to
// one needs the same change to the other.
struct KeyRow {
    std::string_view label;
    std::string_view description;
    std::string_view shortcut;
    KeyEvent press;
};

// Takes the letter in lower case, although the shortcut text shows a capital: "Ctrl+O" is
// ctrl(U'o').
constexpr KeyEvent ctrl(char32_t c) { return {KeyCode::character(c), MOD_CTRL}; }

// Names the text fields of a row in a fixed order. The packing and the view below both take this
// one visitor, so they agree on the fields; press is no text and is not visited.
constexpr auto each_key_rows_text = [](auto& row, auto&& text) {
    text(row.label);
    text(row.description);
    text(row.shortcut);
};
constexpr auto KEY_ROWS_PACKED = text::pack_rows(
    [] {
        // The order here is the order of the palette's key rows and of the help's list, as both
        // walk KEY_ROWS from start to end.
        return std::to_array<KeyRow>({
            {"keys", "every key as a table", "F1", {KeyCode::function(1), MOD_NONE}},
            {"transcript", "the thoughts and the outputs whole, with a search", "Ctrl+O", ctrl(U'o')},
            {"effort", "the model's effort level, output limit and speed", "Ctrl+T", ctrl(U't')},
            {"speed", "the next speed tier: off, fast, ultrafast", "Ctrl+F", ctrl(U'f')},
            {"flip permissions",
             "the mode: ask \xE2\x86\x94 auto",
             "Shift+Tab",
             {KeyCode::plain(console::KeyTag::Tab), MOD_SHIFT}},
            {"yolo", "allow all: yolo on, and off to the mode before", "Ctrl+Y", ctrl(U'y')},
            {"next model",
             "the next model of the rotation; without one \xE2\x80\x94 the model before",
             "F2",
             {KeyCode::function(2), MOD_NONE}},
            {"previous model", "the previous model of the rotation", "Shift+F2", {KeyCode::function(2), MOD_SHIFT}},
            {"sidebar density", "the sidebar compact or full", "Shift+F4", {KeyCode::function(4), MOD_SHIFT}},
            {"paste image", "attach the image on the clipboard", "Alt+V", {KeyCode::character(U'v'), MOD_ALT}},
            {"editor", "write the message in $VISUAL or $EDITOR", "Ctrl+G", ctrl(U'g')},
            {"search requests", "find an earlier request by its words", "Ctrl+R", ctrl(U'r')},
            {"write model edits", "the /model window's edits into settings.toml", "Ctrl+S", ctrl(U's')},
        });
    },
    each_key_rows_text);
constexpr text::RowsView<text::packed_rows<KEY_ROWS_PACKED, decltype(each_key_rows_text)>> KEY_ROWS{};

} // namespace

// Expects the exact name without its slash and only supplies the text for the key column. Binding
// a key happens elsewhere, so an entry here does not make the key work.
std::string_view command_shortcut(std::string_view name)
{
    if (name == "quit")
        return "Ctrl+D";
    if (name == "model")
        return "F3";
    if (name == "sidebar")
        return "F4";
    if (name == "git")
        return "F7";
    if (name == "stash")
        return "Alt+S";
    if (name == "find")
        return "Alt+/";
    return {};
}

// Hands out shortcut and description untranslated, unlike command_palette_fill, which translates
// the description itself. The label is left out.
std::vector<PromptKeyHelp> prompt_key_helps()
{
    std::vector<PromptKeyHelp> keys;
    for (const KeyRow& row : KEY_ROWS)
        keys.push_back({row.shortcut, row.description});
    return keys;
}

std::vector<PaletteCommand> palette_commands(app::AppState& state)
{
    // The slash menu's list: the built-ins, then the person's templates, extensions and skills.
    app::CommandMenu& menu = *state.command_menu;
    // Must come before the entries are counted and read, or a menu not yet filled would give an
    // empty list.
    command_menu_entries_ensure(menu);
    std::vector<PaletteCommand> commands;
    commands.reserve(menu.entries.size());
    for (const app::MenuEntry& entry : menu.entries)
        commands.push_back({entry.name, entry.help});
    return commands;
}

// Needs command names without a slash, as palette_commands gives them. Everything the palette held
// is replaced, including its filter and selection, so opening it again starts from the top.
void command_palette_fill(app::PaletteState& palette, std::span<const PaletteCommand> commands)
{
    palette.items.clear();
    for (const PaletteCommand& command : commands) {
        app::PaletteItem item;
        item.name = "/";
        // Appends to the slash already in place. Names and helps can come from templates and
        // extensions, so they are sanitized before they reach the screen.
        text::push_sanitized_text(command.name, item.name);
        text::push_sanitized_text(command.help, item.description);
        // Looks up the plain name, not item.name, whose slash would match no entry. A command
        // without a key gets an empty string.
        item.key = std::string(command_shortcut(command.name));
        // These two are put into the prompt for the person to go on typing; the other commands run
        // at once.
        item.action = command.name == "ask" || command.name == "council" ? app::PALETTE_TYPE_COMMAND
                                                                         : app::PALETTE_RUN_COMMAND;
        palette.items.push_back(std::move(item));
    }
    for (const KeyRow& row : KEY_ROWS) {
        app::PaletteItem item;
        item.name = std::string(row.label);
        // Only the description is translated; the label and the shortcut stay as the table has
        // them.
        item.description = std::string(state::translate_ui_text(row.description));
        item.key = std::string(row.shortcut);
        item.action = app::PALETTE_PRESS_KEY;
        item.press = row.press;
        palette.items.push_back(std::move(item));
    }
    palette.title = std::string(state::translate_ui_text("commands and keys"));
    palette.filter.clear();
    palette.opened_by_slash = false;
    palette.selected = 0;
    palette.first = 0;
    // Runs last, when the rows, the empty filter and the reset selection are all in place.
    palette_refilter(palette);
}

// Every branch ends in a taken outcome or a redraw, so the key that chose the row is not passed on
// as unhandled.
KeyOutcome palette_apply_choice(app::AppState& state, const app::PaletteItem& chosen)
{
    switch (chosen.action) {
    case app::PALETTE_RUN_COMMAND: {
        // Words typed after the command's own name in the filter go with it as its arguments.
        const std::string& filter = state.palette->filter;
        const size_t lead = filter.find_first_not_of(" \t");
        std::string line = chosen.name;
        // Only a filter that begins with a slash is read as a command line. Plain search words
        // such as "mod" just found the row, and the command then runs without arguments.
        if (lead != std::string::npos && filter[lead] == '/') {
            // Without white space after the name the search gives npos, and the minimum turns that
            // into the filter's length, so the arguments come out empty.
            const size_t end = std::min(filter.find_first_of(" \t\n", lead), filter.size());
            const std::string_view word = std::string_view(filter).substr(lead, end - lead);
            // The typed word must be the whole name, in any ASCII case. With "/MODEL abc" the word
            // ends at 6 and the line becomes "/model abc"; with "/mod abc" the words are not
            // passed on.
            if (word.size() > 1 && text::ascii_equal_nocase(word, chosen.name))
                line += filter.substr(end);
        }
        // A command that declined (not built yet) has nothing to give back: the palette's line
        // never was the prompt's, and the Enter that chose it must not reach the prompt.
        KeyOutcome out = submit_line_call(state, line);
        return outcome_taken(out) ? out : outcome(OUTCOME_REDRAW);
    }
    case app::PALETTE_TYPE_COMMAND:
        // The name already carries its slash, so "/ask" becomes "/ask " with the space ready for
        // the argument.
        line_editor_set_text(state, chosen.name + " ");
        return outcome(OUTCOME_REDRAW);
    // Key rows land here. The stored event goes through the prompt's own dispatch with the present
    // time, as if the key had been pressed now.
    default: {
        KeyOutcome out = prompt_key_dispatch(state, chosen.press, std::chrono::steady_clock::now());
        return outcome_taken(out) ? out : outcome(OUTCOME_REDRAW);
    }
    }
}

} // namespace quarnel::keys
