#include "agent/permissions/shell/read_only_classifier.h"

#include "agent/permissions/rules/foreign_code.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/shell/command_prefixes.h"
#include "agent/permissions/shell/command_split.h"
#include "agent/permissions/shell/read_only_programs.h"
#include "text/char_class.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quarnel::agent {

namespace {

bool all_digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), text::is_ascii_digit);
}

bool ask(const std::function<bool(std::string_view)>& predicate, std::string_view value)
{
    return predicate && predicate(value);
}

// `&N`, `&-` or `&N-`: a copy or close of a descriptor. Any other `&word` is a file that bash
// opens for both output streams.
bool descriptor_target(std::string_view target)
{
    if (!target.starts_with('&'))
        return false;
    std::string_view rest = target.substr(1);
    if (rest.ends_with('-'))
        rest.remove_suffix(1);
    return rest.empty() ? target.size() == 2 : all_digits(rest);
}

// Every output redirection goes to /dev/null, another descriptor, or where the caller allows.
bool output_redirections_ok(const std::vector<ShellWord>& words, const ReadOnlyPredicates& predicates)
{
    for (size_t i = 0; i < words.size(); ++i) {
        const ShellWord& word = words[i];
        if (!word.output_mark)
            continue;
        auto split = split_output_redirection(word.text, word.output_mark);
        if (!split)
            return false;
        const auto& [prefix, target_in_word] = *split;
        if (!std::all_of(prefix.begin(), prefix.end(), [](char c) { return (c >= '0' && c <= '9') || c == '&'; }))
            return false;
        std::string target = target_in_word;
        // `>& file` names its file in the next word.
        if ((target.empty() || target == "&") && i + 1 < words.size())
            target = target.empty() ? words[++i].text : "&" + words[++i].text;
        // A second redirection in the same word (`2>&1>f`) opens a file of its own.
        if (target.find_first_of("<>") != std::string::npos)
            return false;
        if (target == "/dev/null" || descriptor_target(target))
            continue;
        if (target.starts_with('&') || !ask(predicates.may_write_redirect, target))
            return false;
    }
    return true;
}

// An unquoted '#' that starts a word: bash skips the rest of the line as a comment, quotes
// included, so the next lines are commands the splitter took for quoted text. Quotes are followed
// as bash reads them: `$'...'` takes backslash escapes, a plain '...' none.
bool has_comment(std::string_view text)
{
    constexpr std::string_view WORD_BREAKS = " \t\n;&|()<>";
    char quote = 0;
    bool escapes = false; // inside the quote, a backslash takes the next character
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote == 0) {
            if (c == '#' && (i == 0 || WORD_BREAKS.find(text[i - 1]) != std::string_view::npos))
                return true;
            if (c == '\\') {
                ++i;
            } else if (c == '\'' || c == '"') {
                quote = c;
                escapes = c == '"' || (i > 0 && text[i - 1] == '$');
            }
        } else if (c == quote) {
            quote = 0;
        } else if (escapes && c == '\\') {
            ++i;
        }
    }
    return false;
}

// The argument vector without input redirections and their targets; none when one of them
// reads from where the caller does not allow.
std::optional<std::vector<std::string>> argument_vector(const std::vector<ShellWord>& words,
                                                        const ReadOnlyPredicates& predicates)
{
    std::vector<std::string> argv;
    for (size_t i = 0; i < words.size(); ++i) {
        const ShellWord& word = words[i];
        if (!word.input_mark) {
            argv.push_back(word.text);
            continue;
        }
        const size_t mark = *word.input_mark;
        if (!all_digits(std::string_view(word.text).substr(0, mark)))
            return std::nullopt;
        std::string target = word.text.substr(mark + 1);
        if (target.empty()) {
            if (i + 1 >= words.size())
                return std::nullopt;
            target = words[++i].text;
            if (target.empty()) {
                if (!ask(predicates.may_read_redirect, target))
                    return std::nullopt;
                continue;
            }
        }
        if (target[0] == '<' || target.find('$') != std::string::npos)
            return std::nullopt;
        if (!ask(predicates.may_read_redirect, target))
            return std::nullopt;
    }
    return argv;
}

// `sed -n 'Np'` with line numbers or `$` only, and no option among the files.
bool sed_prints_only(std::span<const std::string> arguments)
{
    if (arguments.size() < 2 || arguments[0] != "-n")
        return false;
    const std::string_view script = arguments[1];
    if (!script.ends_with('p') || script.size() < 2)
        return false;
    const std::string_view range = script.substr(0, script.size() - 1);
    size_t pos = 0;
    while (pos <= range.size()) {
        const size_t comma = range.find(',', pos);
        const std::string_view part = range.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        if (part != "$" && (part.empty() || !all_digits(part)))
            return false;
        if (comma == std::string_view::npos)
            break;
        pos = comma + 1;
    }
    for (size_t i = 2; i < arguments.size(); ++i)
        if (!arguments[i].empty() && arguments[i][0] == '-')
            return false;
    return true;
}

// One file at most: a second one is uniq's output. After `--` every word is a file, `-x` too.
bool uniq_ok(std::span<const std::string> arguments)
{
    size_t files = 0;
    bool options_ended = false;
    for (const std::string& a : arguments) {
        if (!options_ended && a == "--")
            options_ended = true;
        else if (options_ended || a.empty() || a[0] != '-')
            ++files;
    }
    return files <= 1;
}

bool program_conditions_ok(std::string_view program, std::span<const std::string> arguments, bool allow_cargo_fmt)
{
    if (program == "gh")
        return arguments.size() >= 2 && gh_read_only_pair(arguments[0], arguments[1]);
    if (program == "git")
        return git_read_only(arguments);
    if (program == "sed")
        return sed_prints_only(arguments);
    if (program == "uniq")
        return uniq_ok(arguments);
    if (program == "cargo")
        return cargo_read_only(arguments, allow_cargo_fmt);
    return true;
}

} // namespace

bool permit_classify_shell_command(std::string_view command, std::span<const std::string_view> allowed_programs,
                                   bool allow_cargo_fmt, const ReadOnlyPredicates& predicates)
{
    const std::string_view text = strip_command_prefixes(command, false);
    if (text.find("$(") != std::string_view::npos || text.find('`') != std::string_view::npos ||
        text.find("<(") != std::string_view::npos || has_comment(text))
        return false;
    const std::vector<ShellWord> words = shell_words_with_redirections(text);
    if (!output_redirections_ok(words, predicates))
        return false;
    auto argv = argument_vector(words, predicates);
    if (!argv)
        return false;
    if (argv->empty())
        return true;
    const std::string& program = argv->front();
    if (is_env_assignment(program))
        return false;
    if (std::find(allowed_programs.begin(), allowed_programs.end(), program) == allowed_programs.end())
        return false;
    const std::span<const std::string> arguments = std::span<const std::string>(*argv).subspan(1);
    if (program_has_denied_flag(program, arguments))
        return false;
    if (!program_conditions_ok(program, arguments, allow_cargo_fmt))
        return false;
    if (has_shell_expansion(text))
        return false;
    const bool listing = string_lists_equal(allowed_programs, LISTING_PROGRAMS);
    const bool path_globs = !listing;
    // `[` is judged with every glob: a name the glob brings in becomes its operator, and with files
    // named `-v` and `a[$(…)]` in place `[ -* a* ]` is `[ -v a[$(…)] ]`, whose subscript bash runs.
    const bool any_globs = !listing && program != "ls" && program != "du";
    if (has_risky_glob(text, path_globs, any_globs))
        return false;
    return std::all_of(arguments.begin(), arguments.end(),
                       [&](const std::string& a) { return ask(predicates.argument_ok, a); });
}

} // namespace quarnel::agent
