/*
 * Works on the text of one simple shell command to find which program it runs and whether the
 * shell would change its words first. strip_command_prefixes trims a view, command_program_word
 * reads the trimmed text, and ssh_tool_hint_for_command asks that for the first command of a line.
 * command_unwrapped_for_rules takes its own path: raw_words gives byte ranges, the packed wrapper
 * tables say which words to pass over, and what follows the program word is copied as written. The
 * two scans for expansions and globs each make one pass with a quote state. No state is kept
 * between calls.
 */
#include "agent/permissions/shell/command_prefixes.h"

#include "agent/permissions/rules/foreign_code.h"
#include "agent/permissions/shell/command_split.h"
#include "text/char_class.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace quarnel::agent {

namespace {

bool starts_with_dash(std::string_view word) { return !word.empty() && word[0] == '-'; }

// How many words the options after `nice` or `timeout` take, counted over the rest split at
// single spaces.
size_t count_options(std::string_view rest)
{
    // For `-n 5 make`, `-n` adds 2 and marks `5` to be passed over, then `make` ends the scan, so
    // the result is 2.
    size_t count = 0;
    size_t skip_value = 0;
    size_t pos = 0;
    // pos equals the size when the text ends in a space. The part is then empty, which ends the
    // scan unless an option's value was due; a double space acts the same way.
    while (pos <= rest.size()) {
        const size_t space = rest.find(' ', pos);
        const std::string_view part = rest.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos);
        if (skip_value > 0) {
            --skip_value;
        } else {
            if (part.empty() || part[0] != '-')
                break;
            // These take a separate value, so both words are counted at once and the next round
            // just steps over the value. A joined form such as `-n5` falls through and counts as
            // one word.
            if (part == "-n" || part == "-s" || part == "-k") {
                count += 2;
                skip_value = 1;
                if (space == std::string_view::npos)
                    break;
                pos = space + 1;
                continue;
            }
            count += 1;
        }
        if (space == std::string_view::npos)
            break;
        pos = space + 1;
    }
    // A value word counted with its option is already included.
    return count;
}

} // namespace

// The result points into `command`, so that text must outlive it. Wrappers can be stacked, so the
// loop starts again after each one: `timeout 5 nohup make` loses two words, then one, and leaves
// `make`.
std::string_view strip_command_prefixes(std::string_view command, bool strip_assignments)
{
    std::string_view text = command;
    while (!text.empty() && (text.front() == ' ' || text.front() == '!' || text.front() == '{'))
        text.remove_prefix(1);
    while (true) {
        const size_t space = text.find(' ');
        const std::string_view first = text.substr(0, space);
        const std::string_view rest = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
        // Words to drop in this round; 0 means no wrapper was found. `timeout` starts from 2
        // because its duration is a plain word after the options: `timeout -s KILL 5 make` drops 2
        // + 2 = 4 words.
        size_t skip = 0;
        if (first == "nohup" || first == "time" || first == "command" || first == "builtin")
            skip = 1;
        else if (first == "nice")
            skip = 1 + count_options(rest);
        else if (first == "timeout")
            skip = 2 + count_options(rest);
        else if (strip_assignments && is_env_assignment(first))
            skip = 1;
        // A wrapper with nothing after it is kept as the program itself, so `time` alone stays
        // `time`.
        if (skip == 0 || rest.empty())
            break;
        // Words are cut at single spaces, just as count_options counts them, so the two must
        // change together. If the text runs out first, as in `nice -n`, the result is an empty
        // view.
        for (size_t i = 0; i < skip; ++i) {
            const size_t next = text.find(' ');
            if (next == std::string_view::npos) {
                text = text.substr(text.size());
                break;
            }
            text.remove_prefix(next + 1);
        }
    }
    while (!text.empty() && (text.back() == '}' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

std::optional<std::string> command_program_word(std::string_view command)
{
    const std::vector<std::string> words = shell_tokenize_words(strip_command_prefixes(command, true));
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Just digits, or nothing, may stand before the `<` of an input redirection: `<in` and
        // `0<in` are passed over, while `a<b` is returned as the program word.
        const size_t lt = word.find('<');
        if (lt != std::string::npos &&
            std::all_of(word.begin(), word.begin() + lt, text::is_ascii_digit)) {
            if (lt + 1 == word.size())
                ++i; // its target is the next word
            continue;
        }
        return word;
    }
    return std::nullopt;
}

std::optional<std::string> ssh_tool_hint_for_command(std::string_view line)
{
    // Later commands of the line are not looked at, and a line that cannot be split gives no hint.
    auto commands = shell_split_command_line(line);
    if (!commands || commands->empty())
        return std::nullopt;
    auto word = command_program_word(commands->front());
    if (!word)
        return std::nullopt;
    // The match is exact, so a program word written with its directory, such as `/usr/bin/ssh`,
    // gets no hint.
    if (*word == "ssh")
        return "ssh_run";
    if (*word == "scp")
        return "ssh_put/ssh_get";
    return std::nullopt;
}

bool has_shell_expansion(std::string_view text)
{
    // The quote character the scan is inside, or 0 outside quotes. It makes `'$HOME'` give false
    // and `"$HOME"` give true.
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote == 0) {
            if (c == '$' || c == '`' || c == '\\')
                return true;
            if (c == '\'' || c == '"')
                quote = c;
        } else if (quote == '"') {
            if (c == '$' || c == '`')
                return true;
            // Inside double quotes a backslash hides the next character, so `"\$x"` is no
            // expansion. Outside quotes the backslash itself already returned true above.
            if (c == '\\') {
                if (i + 1 >= text.size())
                    return false;
                ++i;
            } else if (c == '"') {
                quote = 0;
            }
        } else if (c == '\'') {
            quote = 0;
        }
    }
    return false;
}

bool has_risky_glob(std::string_view text, bool path_globs, bool any_globs)
{
    // Signs seen in the current word. They are reset at each unquoted space, so a brace in one
    // word and a comma in the next do not add up. A component is the part of the word since its
    // last slash.
    struct WordFlags {
        bool glob = false, comma = false, double_dot = false, brace = false, tilde = false;
        bool path_like = false, hidden_glob = false, component_hidden = false;
        size_t length = 0;     // characters of the word so far
        size_t component = 0;  // characters of the current component so far
        char previous = 0;
    } word;
    char quote = 0;
    // A brace counts once the same word also has a comma or `..`, as in `{a,b}` or `{1..3}`. Their
    // order is not checked, so `a,{b` counts too.
    const auto risky = [&] {
        return (word.brace && (word.comma || word.double_dot)) || word.tilde || word.hidden_glob ||
               (path_globs && word.glob && word.path_like) || (any_globs && word.glob);
    };
    for (const char c : text) {
        if (quote == 0 && c == ' ') {
            if (risky())
                return true;
            word = WordFlags{};
            continue;
        }
        // Quote characters are left out of the counters and do not end the word: `"src/"*` is one
        // word that is both path-like and a glob.
        if (quote == 0 && (c == '\'' || c == '"')) {
            quote = c;
            continue;
        }
        if (quote != 0 && c == quote) {
            quote = 0;
            continue;
        }
        const bool quoted = quote != 0;
        // Position, slash and leading-dot state count for every character, quoted or not.
        if (c == '/') {
            word.path_like = true;
            word.component = 0;
            word.component_hidden = false;
        } else {
            // The first character after a slash, or of the word, decides whether the component is
            // hidden. In `src/.g*` the dot sets this, and the later `*` then marks a hidden glob.
            if (word.component == 0)
                word.component_hidden = c == '.';
            if (word.length == 0 && c == '.')
                word.path_like = true;
            ++word.component;
        }
        if (!quoted) {
            switch (c) {
            case '*':
            case '?':
            case '[':
                word.glob = true;
                if (word.component_hidden)
                    word.hidden_glob = true;
                break;
            case ',':
                word.comma = true;
                break;
            case '.':
                if (word.previous == '.')
                    word.double_dot = true;
                break;
            case '{':
                word.brace = true;
                break;
            case '~':
                // Catches `PATH=~/bin` and `a:~/b`. A tilde at the start of a word is not flagged,
                // since previous is still 0 there.
                if (word.previous == ':' || word.previous == '=')
                    word.tilde = true;
                break;
            default:
                break;
            }
        }
        ++word.length;
        word.previous = c;
    }
    return quote == 0 && risky();
}

namespace {

// One word of a command with its place in the text: the raw bytes as written.
struct RawWord {
    // A half-open byte range with the quotes included: in `rm "a b"` the second word is {3, 8}.
    size_t start;
    size_t end;
};

// Words split at unquoted blanks, quotes and backslashes kept in place.
std::vector<RawWord> raw_words(std::string_view text)
{
    std::vector<RawWord> words;
    char quote = 0;
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote == 0 && (c == ' ' || c == '\t' || c == '\n')) {
            if (start != std::string_view::npos)
                words.push_back({start, i});
            start = std::string_view::npos;
            continue;
        }
        if (start == std::string_view::npos)
            start = i;
        if (quote == 0) {
            if (c == '\\')
                ++i;
            else if (c == '\'' || c == '"')
                quote = c;
        } else if (c == quote) {
            quote = 0;
        } else if (quote == '"' && c == '\\') {
            ++i;
        }
    }
    if (start != std::string_view::npos)
        words.push_back({start, text.size()});
    return words;
}

std::string unquoted(std::string_view raw)
{
    auto words = shell_tokenize_words(raw);
    std::string out;
    for (const std::string& w : words)
        out += w;
    return out;
}

// A wrapper that runs the rest of its words as a program, and its options that take a value.
struct Wrapper {
    std::string_view name;
    // `sudo` and `xargs` fill all twelve slots, so a longer list needs a larger array to compile.
    // Shorter lists leave empty slots at the end.
    std::array<std::string_view, 12> options_with_value;
};

// As written; read only while compiling, into the packed tables below.
constexpr Wrapper WRAPPERS[] = {
    {"env", {"-u", "--unset", "-C", "--chdir", "-S", "--split-string", "-a", "--argv0"}},
    {"sudo", {"-u", "--user", "-g", "--group", "-C", "--close-from", "-h", "--host", "-p", "--prompt", "-D", "-R"}},
    {"doas", {"-u", "-C"}},
    {"xargs", {"-a", "--arg-file", "-d", "--delimiter", "-E", "-I", "-L", "--max-lines", "-n", "--max-args", "-P", "-s"}},
    {"exec", {"-a"}},
    {"command", {}},
    {"builtin", {}},
    {"nohup", {}},
    {"setsid", {}},
    {"nice", {"-n", "--adjustment"}},
    {"ionice", {"-c", "--class", "-n", "--classdata", "-p", "--pid", "-t"}},
    {"stdbuf", {"-i", "--input", "-o", "--output", "-e", "--error"}},
    {"time", {"-f", "--format", "-o", "--output"}},
    {"timeout", {"-s", "--signal", "-k", "--kill-after"}},
};

// The names, and each wrapper's option slots in a row of OPTION_SLOTS, by place in one block each,
// which the loader need not write at start (text/packed_texts.h).
constexpr size_t OPTION_SLOTS = std::tuple_size_v<decltype(Wrapper::options_with_value)>;
// Place i here and row i of WRAPPER_OPTIONS describe the same wrapper, so both must be built from
// WRAPPERS in one order.
constexpr auto WRAPPER_NAMES = text::pack_texts([] { return text::texts_of(WRAPPERS, &Wrapper::name); });
constexpr auto WRAPPER_OPTIONS = text::pack_texts([] {
    std::array<std::string_view, std::size(WRAPPERS) * OPTION_SLOTS> options{};
    // Row i starts at i * OPTION_SLOTS: `sudo` is entry 1, so its options fill places 12 to 23.
    for (size_t i = 0; i < std::size(WRAPPERS); ++i)
        for (size_t k = 0; k < OPTION_SLOTS; ++k)
            options[i * OPTION_SLOTS + k] = WRAPPERS[i].options_with_value[k];
    return options;
});

// The wrapper's place in the table.
std::optional<size_t> find_wrapper(std::string_view name)
{
    for (size_t i = 0; i < WRAPPER_NAMES.size(); ++i)
        if (WRAPPER_NAMES[i] == name)
            return i;
    return std::nullopt;
}

// The search stays in the wrapper's own row, because one option can differ between wrappers: `-n`
// takes a value for `nice` but is not listed for `sudo`.
bool takes_value(size_t wrapper, std::string_view option)
{
    const auto slots = WRAPPER_OPTIONS.begin() + std::ptrdiff_t(wrapper * OPTION_SLOTS);
    return std::find(slots, slots + std::ptrdiff_t(OPTION_SLOTS), option) != slots + std::ptrdiff_t(OPTION_SLOTS);
}

} // namespace

// For `sudo -u root "/bin/rm" -rf x` the walk passes `sudo`, then `-u` with its value, and stops
// at the third word after it. The base name `rm` is joined to the raw text behind that word,
// giving `rm -rf x`.
std::optional<std::string> command_unwrapped_for_rules(std::string_view command)
{
    // `env -S STRING` runs STRING split into words: the walk starts again on it, so the text is
    // owned and replaced rather than walked recursively.
    std::string current(command);
    while (true) {
        std::string_view text = current;
        while (!text.empty() && (text.front() == ' ' || text.front() == '!' || text.front() == '{' || text.front() == '\t'))
            text.remove_prefix(1);
        const std::vector<RawWord> words = raw_words(text);
        // Choices are made on the unquoted word, but the output is cut from text by byte range, so
        // later arguments keep their quoting.
        const auto word_at = [&](size_t k) { return unquoted(text.substr(words[k].start, words[k].end - words[k].start)); };
        std::optional<std::string> split_string;
        size_t i = 0;
        while (i < words.size() && !split_string) {
            const std::string word = word_at(i);
            if (is_env_assignment(word)) {
                ++i;
                continue;
            }
            const std::string_view base = program_base_name(word);
            const std::optional<size_t> wrapper = find_wrapper(base);
            // A wrapper that is the last word has nothing to run, so it is returned as the
            // program.
            if (!wrapper || i + 1 >= words.size()) {
                if (base.empty())
                    return std::nullopt;
                std::string out(base);
                out.append(text.substr(words[i].end));
                while (!out.empty() && (out.back() == ' ' || out.back() == '}'))
                    out.pop_back();
                return out;
            }
            ++i;
            // The wrapper's options (and, for `env`, its assignments); `--` ends them.
            const bool duration_pending = base == "timeout";
            while (i < words.size()) {
                const std::string option = word_at(i);
                if (option == "--") {
                    ++i;
                    break;
                }
                if (base == "env" && is_env_assignment(option)) {
                    ++i;
                    continue;
                }
                if (!starts_with_dash(option) || option == "-")
                    break;
                const std::string_view name = std::string_view(option).substr(0, option.find('='));
                // The string may be the next word, follow `-S` directly, or follow the `=` of the
                // long option. With none of these there is nothing to run and the result is empty.
                if (base == "env" && (name == "-S" || name == "--split-string" ||
                                      (option.starts_with("-S") && !option.starts_with("--")))) {
                    if (option.find('=') != std::string::npos && name == "--split-string")
                        split_string = option.substr(option.find('=') + 1);
                    else if (option.size() > 2 && name != "--split-string")
                        split_string = option.substr(2);
                    else if (i + 1 < words.size())
                        split_string = word_at(++i);
                    else
                        return std::nullopt;
                    ++i;
                    break;
                }
                ++i;
                // `--user=root` carries its value, while `-u root` uses up one more word. A
                // missing value can move i past the last word, so later reads check i first.
                if (option.find('=') == std::string::npos && takes_value(*wrapper, name))
                    ++i;
            }
            if (!split_string && duration_pending && i < words.size())
                ++i; // the duration
        }
        // The words ran out without a program, as with assignments alone or `sudo -u root`.
        if (!split_string)
            return std::nullopt;
        std::string next = *split_string;
        // Arguments after the split string still belong to the command: `env -S "rm -rf" x`
        // becomes `rm -rf x`. text is a view of current, so this must be built before current is
        // replaced.
        if (i < words.size())
            next += " " + std::string(text.substr(words[i].start));
        current = std::move(next);
    }
}

} // namespace quarnel::agent
