// app/command_table.h: the program's built-in slash commands (names, aliases, help-sheet groups,
// one-line helps), the argument words that may follow them, and the layout of one help-sheet
// row. Constant tables read by the completion menu, its drawing and the /help sheet; any thread.
// They live below the screen and key libraries because both read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "agent/skills/catalog.h"
#include "agent/update/release_site.h"
#include "app/command_menu_state.h"

namespace quarnel::app {

// Groups of the help sheet, in the order it prints them.
enum class CommandGroup : uint8_t {
    Conversation = 0,
    Models = 1,
    Advice = 2,
    Permissions = 3,
    Context = 4,
    Git = 5,
    Agents = 6,
    Tasks = 7,
    Screen = 8,
    Session = 9,
};

inline constexpr size_t BUILTIN_COMMAND_COUNT = 70;
inline constexpr size_t ARG_HINT_COMMAND_COUNT = 57;
inline constexpr size_t ARG_HINT_FIRST_COUNT = 203;
inline constexpr size_t ARG_HINT_SECOND_COUNT = 92;

// The display name of the online skills catalogue (the catalogue client's) and the host of the
// built-in release site (self-update's), which two helps name.
inline constexpr std::string_view SKILLS_CATALOG_NAME = agent::SKILLS_CATALOG_NAME;
inline constexpr std::string_view RELEASE_SITE_HOST = agent::BUILT_IN_RELEASE_HOST;

// Command i, 0 to 69; an index out of range is a fatal internal error. The help is English, as
// stored; the /skills and /update helps hold "{}" where the catalogue's name and the release
// host go (builtin_command_help_shown fills them).
std::string_view builtin_command_name(size_t i);
std::string_view builtin_command_help(size_t i);
std::span<const std::string_view> builtin_command_aliases(size_t i);
CommandGroup builtin_command_group(size_t i);
// The help as the person reads it: translated when the UI language asks for it, "{}" filled.
std::string builtin_command_help_shown(size_t i);

// The command whose name equals the word exactly, or whose alias does; BUILTIN_COMMAND_COUNT
// when none does.
size_t builtin_command_find(std::string_view word);

// One argument word and its English help.
struct ArgHint {
    std::string_view word;
    std::string_view help;
};
// A half-open range of hint indices.
struct ArgHintRange {
    uint16_t begin = 0;
    uint16_t end = 0;
    bool operator==(const ArgHintRange&) const = default;
};

// First-level hint k (0 to 202) and second-level hint k (0 to 91); out of range is fatal.
ArgHint arg_hint_first(size_t k);
ArgHint arg_hint_second(size_t k);
// The first-level hints of command c of the hint table (0 to 56, alphabetical).
ArgHintRange arg_hint_command_range(size_t c);
// The second-level hints of first-level hint k (empty when it has none).
ArgHintRange arg_hint_first_children(size_t k);
// The hint-table index of a command name (exact), or ARG_HINT_COMMAND_COUNT.
size_t arg_hint_command_find(std::string_view name);

// The hint a row of an argument list stands for.
ArgHint arg_hint_of_row(const ArgHintRow& row);

// A hint word stands for a value rather than text to type: it starts with an ASCII capital
// letter, or is enclosed in "[" and "]".
bool arg_hint_is_placeholder(std::string_view word);

// Appends one row of the help sheet: a line break, two spaces and the key, the help from column
// 15 (on the next line when the key is wider than 12 cells), wrapped before column 80 with every
// continuation line indented by 15 spaces. A word wider than the line is never broken.
void help_row_append(std::string& out, std::string_view key, std::string_view help);

} // namespace quarnel::app
