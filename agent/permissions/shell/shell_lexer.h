// agent/permissions/shell/shell_lexer.h: the simple commands of a POSIX shell text as bash reads
// them, words after quote removal with every expansion whose value is only known at run time
// marked unknown, for the deny and ask rules. Pure, any thread; runs nothing and reads nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// One piece of a word: text the shell keeps as it stands (quoted or escaped), text open to brace
// and glob expansion (unquoted), or the value of an expansion known only when the command runs.
enum class PieceKind : uint8_t { Plain, Quoted, Unknown };
// The text of an Unknown piece that is an arithmetic expansion (its value is a number).
inline constexpr std::string_view ARITHMETIC_PIECE = "$((";
struct WordPiece {
    PieceKind kind = PieceKind::Plain;
    std::string text; // for Unknown: the variable's name when it is `$NAME` or `${NAME}` alone
    bool operator==(const WordPiece&) const = default;
};

struct LexWord {
    std::vector<WordPiece> pieces;
    // No unknown piece.
    bool known() const;
    // The text with quotes removed; an unknown piece reads as `unknown_as`.
    std::string text(std::string_view unknown_as = "") const;
    // Unquoted, known and equal to `word` (reserved words, `;` of find and the like).
    bool is_plain(std::string_view word) const;
    bool operator==(const LexWord&) const = default;
};

struct LexRedirect {
    std::string op; // "<", ">", ">>", "<<<", "<<", "&>", ">&", ...
    LexWord target;
};

// Where a command's standard input comes from.
enum class StdinKind : uint8_t { Inherited, Text, UnknownText, File };

// A `for NAME in WORDS` loop around a command: in its body NAME holds one of the words.
struct LexLoop {
    std::string name;
    std::vector<LexWord> words;
    bool operator==(const LexLoop&) const = default;
};

struct LexCommand {
    std::vector<LexWord> words;
    std::vector<LexLoop> loops; // the for loops whose bodies hold the command, outermost first
    std::vector<LexRedirect> redirects;
    std::optional<size_t> piped_from; // index of the command whose output it reads
    StdinKind stdin_kind = StdinKind::Inherited;
    std::string stdin_text; // Text: a here-string or a here-document's body
    LexWord stdin_file;     // File
};

struct LexResult {
    std::vector<LexCommand> commands; // those of substitutions included, in no fixed order
    std::optional<std::string> failure; // why the text cannot be read as bash reads it
};

// Nesting of substitutions past this depth is not followed: the text counts as unreadable.
inline constexpr int SHELL_LEX_DEPTH_MAX = 64;

// The commands of `text`: `;`, `&`, `&&`, `||`, `|`, newlines, sub-shells, groups, the grammar
// of if/for/while/until/case/functions, comments and here-documents as bash splits them.
LexResult shell_lex(std::string_view text);

} // namespace quarnel::agent
