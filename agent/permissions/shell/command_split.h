// agent/permissions/shell/command_split.h: the two lexical views of a POSIX command line that the
// permission layer judges without running a shell: the list of simple commands of a line
// (substitutions included) and the words of one simple command. Pure, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::agent {

// A line longer than this is not split at all.
inline constexpr size_t SHELL_SPLIT_MAX_BYTES = 10'000;

// One word of a simple command: quotes and escapes removed, with the places of its first
// unquoted '<' and '>' (byte indexes into `text`).
struct ShellWord {
    std::string text;
    std::optional<size_t> input_mark;
    std::optional<size_t> output_mark;
    bool operator==(const ShellWord&) const = default;
};

// The simple commands of a line, each with its white space normalised; the commands inside a
// substitution come before the command that holds it. None when the line is longer than
// SHELL_SPLIT_MAX_BYTES or a quote or substitution is not closed; an empty list when the line
// holds no command. Never recurses: a deeply nested line cannot exhaust the stack.
std::optional<std::vector<std::string>> shell_split_command_line(std::string_view line);

// The words of one simple command. Words end at blanks (space, tab, newline) as the shell ends
// them; never fails (an open quote ends the last word).
std::vector<ShellWord> shell_words_with_redirections(std::string_view command);
// The texts of shell_words_with_redirections.
std::vector<std::string> shell_tokenize_words(std::string_view command);

// (prefix, target) of a word with an output mark: the text before the mark and the text after
// the run of '<' and '>' that starts there. None without a mark.
std::optional<std::pair<std::string, std::string>> split_output_redirection(std::string_view word,
                                                                           std::optional<size_t> output_mark);

// The line holds no white space but space, tab and newline, the only blanks bash splits words
// at. The splitter cuts at every Unicode white space, so `cat\v./x` reads as `cat ./x` while bash
// runs the program `cat\v./x`: a line with other white space can match no rule and is not read-only.
bool line_white_space_plain(std::string_view line);

// NAME=value: an '=' past index 0, only ASCII letters, digits and '_' before it, no leading digit.
bool is_env_assignment(std::string_view word);

} // namespace quarnel::agent
