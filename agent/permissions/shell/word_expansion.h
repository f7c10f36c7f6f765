// agent/permissions/shell/word_expansion.h: the words bash makes of one lexed word before it
// runs a command: brace expansion, the tilde, globs against the directories the command may run
// in, and the paths that links on disk lead to. Reads directory listings and links only; the
// thread that judges calls.
#pragma once

#include "agent/permissions/shell/shell_lexer.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// A wild byte that stands for a number (an arithmetic expansion): digits and '-' only.
inline constexpr char NUMBER_BYTE = '\x02';

// One word as the command will see it. Bytes marked `wild` stand for text known only when the
// command runs (they read as '*', or NUMBER_BYTE); `why` says what made them so.
struct ExpandedWord {
    std::string text;
    std::vector<bool> wild; // empty when nothing is wild
    std::string why;
    bool has_wild() const { return !wild.empty(); }
};

// Where the words of a command are expanded: the directories it may run in (none known when
// `dirs_unknown`) and the home directory for `~` and `$HOME`.
struct ExpansionPlace {
    std::vector<std::filesystem::path> dirs;
    bool dirs_unknown = false;
    std::optional<std::filesystem::path> home;
    // The line may give HOME another value: `$HOME` and `~` are then not known.
    bool home_assigned = false;
    // The same for PWD: `$PWD` is the directory the command runs in while that one is known.
    bool pwd_assigned = false;
};

// The paths a word of a command may name: the word itself when absolute, else the word under each
// directory the command may run in. With `dirs_all_known`, none for a relative word while those
// directories are not all known.
std::vector<std::filesystem::path> place_paths(const ExpansionPlace& place, const std::filesystem::path& named,
                                               bool dirs_all_known = false);

// More names than this from one word, and the word counts as unknown.
inline constexpr size_t EXPANSION_WORDS_MAX = 1000;

inline constexpr std::string_view WHY_EXPANSION =
    "it holds an expansion whose value is known only when the command runs";
inline constexpr std::string_view WHY_GLOB_DIR = "a glob is expanded in a directory known only when the command runs";
inline constexpr std::string_view WHY_TOO_MANY = "an expansion gives more names than are followed";

// The words of `word` after brace expansion, the tilde and globs.
std::vector<ExpandedWord> expand_word(const LexWord& word, const ExpansionPlace& place);

// The path a known word names, when it is a link that exists (relative words looked up in each
// directory of the place): the path it leads to, links resolved.
std::optional<std::string> word_link_target(std::string_view word, const ExpansionPlace& place);

} // namespace quarnel::agent
