// keys/palette_rows.h: the rows of the command palette ("commands and keys", Ctrl+P): every
// slash command with its help, then thirteen keys of the prompt; and what choosing a row does.
// UI thread only.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "keys/key_outcomes.h"
#include "app/palette_state.h"

namespace quarnel::keys {

// A slash command as the palette lists it: its name without "/" and its one-line help.
struct PaletteCommand {
    std::string name;
    std::string help;
};

// The session's commands, in the order the slash menu keeps them: the built-ins, then the
// templates, extensions and skills (the menu's list is filled first when it is not yet).
std::vector<PaletteCommand> palette_commands(app::AppState& state);

// Empties the palette's rows and fills them: one row per command, then the key rows; sets the
// title "commands and keys".
void command_palette_fill(app::PaletteState& palette, std::span<const PaletteCommand> commands);

// The keys the palette's key rows and the help list: the key as the person presses it and what it
// does, in English, in the palette's order.
struct PromptKeyHelp {
    std::string_view key;
    std::string_view description;
};
std::vector<PromptKeyHelp> prompt_key_helps();

// The key that runs a command by itself ("Ctrl+D" for `quit`), empty for a command without one.
std::string_view command_shortcut(std::string_view name);

// Carries out the chosen row: a command runs (typed arguments go with it), a command that takes
// its argument next is put into the prompt, a key row is pressed at the prompt.
KeyOutcome palette_apply_choice(app::AppState& state, const app::PaletteItem& chosen);

} // namespace quarnel::keys
