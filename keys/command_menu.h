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

#include "app/app_effect.h"
#include "app/app_state.h"
#include "console/input_event.h"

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

// Whether an entry matches the typed command word, and its tier (0 best to 3).
std::optional<uint8_t> command_match_tier(size_t index, const app::MenuEntry& entry, std::string_view word);

// A line that begins with "/": its command word and, when one white-space character follows the
// word, the rest after it. None for an empty line, one not starting with "/", or several lines.
struct SlashLine {
    std::string_view word;
    std::optional<std::string_view> rest;
    bool operator==(const SlashLine&) const = default;
};
std::optional<SlashLine> slash_line_parse(std::string_view text);

// The menu's keys while it is open: Up, Down, PageUp, PageDown move; Tab completes; Enter
// runs or completes; Esc closes; Ctrl+X on a session arms its delete confirmation, whose keys
// come first while it is armed. Any other key answers NotHandled (71) and goes on down the
// chain; so does Enter once the row is in the input and the line should run.
app::KeyOutcome command_menu_keys(app::AppState& state, const console::KeyEvent& key);

} // namespace quarnel::keys
