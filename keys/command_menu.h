// keys/command_menu.h: the completion menu under the prompt: recomputed from the input text and
// cursor after every edit (commands and their argument words, @ paths, peers, role presets,
// sessions), the sources of its command entries, and the keys that move in it, accept a row or
// close it. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/ui_action.h"
#include "app/fwd.h"
#include "console/input_event.h"
#include "app/command_menu_state.h"

namespace quarnel::keys {

// Recomputes the menu's kind, rows and selection from state.input.text and state.input.cursor
// (a byte offset on a character boundary). Call after every edit of the input, after text is
// set into it, after a paste, and after any of the menu's lists is replaced.
void command_menu_update(app::AppState& state);

// Selects row i and scrolls so that it shows within the visible rows.
void menu_select(app::CommandMenu& menu, size_t i);
// Records the text an update saw; a different text reopens a dismissed menu.
void menu_store_text(app::CommandMenu& menu, std::string_view text);

// First fill, once: the 70 built-ins with their helps in the UI language, then the sources that
// arrived before it.
void command_menu_entries_ensure(app::CommandMenu& menu);
// Replaces the prompt templates and extension commands (and drops the skills, which the caller
// adds again). Before the first fill the lists wait in the menu's pending lists.
void command_menu_set_templates_and_extensions(app::CommandMenu& menu, std::span<const std::string> templates,
                                               std::span<const std::string> extensions);
// Adds skills as "skill:NAME" entries; names that are not plain tokens or not terminal-safe are
// left out. Before the first fill they wait in the pending list.
void command_menu_add_skills(app::CommandMenu& menu, std::span<const app::SkillSource> skills);
// The app state's prompt templates, extension commands and skills into the menu (its pending
// lists while it was never filled), then the menu follows the input again.
void command_menu_sources_refresh(app::AppState& state);

// A line that begins with "/": its command word and, when one white-space character follows the
// word, the rest after it. None for an empty line, one not starting with "/", or several lines.
struct SlashLine {
    std::string_view word;
    std::optional<std::string_view> rest;
    bool operator==(const SlashLine&) const = default;
};
std::optional<SlashLine> slash_line_parse(std::string_view text);

// The menu's keys while it is open: Up, Down, PageUp, PageDown move (wrapping at the ends for
// Up and Down); Tab, and Right at the end of the line, complete; Enter (and Ctrl+Enter) in the
// lists that complete a whole line (commands, argument words, sessions) accept: an argument word
// not typed yet goes into the line, else the line is completed and submitted. Esc closes. In the
// sessions list Ctrl+E puts "/rename" on the line, Ctrl+F pins (SessionAction 1) and Ctrl+X arms
// the delete confirmation, whose answer (SessionAction 2) takes the next key. Any other key
// answers NotHandled (71) and goes on to the line editor.
app::KeyOutcome command_menu_keys(app::AppState& state, const console::KeyEvent& key);

// Puts the selected row into the line (the whole line, the word or the last part of the path
// under the cursor, by the menu's kind) as one undo step, then rebuilds the menu.
void command_menu_complete(app::AppState& state);
// The selected argument word of an argument list; none for a placeholder (NAME, [n]) or an empty
// word, and in every other kind of list.
std::optional<std::string> argument_menu_value(const app::CommandMenu& menu);
// The line the menu was built from already holds the selected argument word after its command.
bool argument_already_typed(const app::CommandMenu& menu);
// The first row is selected and the line the menu was built from ends in white space.
bool menu_query_ends_in_space(const app::CommandMenu& menu);

// The position in `rows` of the row drawn `offset` screen rows below the menu's first row (a
// session group's header counts with its first session); none below the last.
std::optional<size_t> menu_row_at(const app::CommandMenu& menu, size_t offset);
// A left click on frame row `row`: selects another row, or acts as Tab (Enter in the lists that
// complete a line) on the selected one. NotHandled while the menu is closed, while a window,
// sheet or question is open, and outside its rows.
app::KeyOutcome menu_click_row(app::AppState& state, uint16_t row);

} // namespace quarnel::keys
