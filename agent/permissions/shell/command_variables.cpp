/*
 * Works out which values the variables in a shell line can hold, and which items a command reads
 * from its standard input. known_variables scans the lexed line together with its raw text and
 * fills m_known with a finite set of values per name, and m_loop_ok with the names whose bindings
 * are all accounted for. expand puts the values chosen in m_values into a word before expanding
 * it, and input_lines builds on expand to resolve a redirected file or the command at the other
 * end of the pipe. Throughout, what cannot be settled is left out or reported as unknown, not
 * approximated.
 */
#include "agent/permissions/shell/command_analyser.h"

#include "agent/permissions/shell/command_split.h"
#include "platform/env.h"
#include "text/ascii.h"
#include "text/packed_texts.h"

#include <fstream>
#include <system_error>

namespace quarnel::agent::analysis_detail {

namespace {

// Distinct values a name may have. A name with more is left out of m_known altogether, since a
// shortened set would pass for a complete one.
constexpr size_t VALUES_MAX = 64;
// Items input_lines will return. With more it reports the input as unknown instead of cutting the
// list.
constexpr size_t INPUT_ITEMS_MAX = 256;

// ASCII letters, digits and underscore, whatever the locale. A leading digit passes here, so
// callers that need a valid variable name must check for it themselves.
bool name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Names bash or the command runner set, and names of secrets: never read from the environment or
// taken as known.
bool special_name(std::string_view name)
{
    static constexpr auto NAMES = text::pack_texts([] {
        return std::to_array<std::string_view>({
            "HOME", "PATH", "PWD", "OLDPWD", "IFS", "RANDOM", "SRANDOM", "SECONDS", "LINENO", "PPID", "UID", "EUID", "GROUPS",
            "HOSTNAME", "HOSTTYPE", "MACHTYPE", "OSTYPE", "SHLVL", "REPLY", "OPTARG", "OPTIND", "OPTERR", "COLUMNS", "LINES",
            "HISTCMD", "HISTFILE", "FUNCNAME", "PIPESTATUS", "EPOCHSECONDS", "EPOCHREALTIME", "DIRSTACK", "SHELLOPTS", "PS1",
            "PS2", "PS3", "PS4", "PS0", "PROMPT_COMMAND", "_", "EDITOR", "VISUAL", "PAGER", "DEBIAN_FRONTEND", "ENV", "CDPATH",
            "GLOBIGNORE", "TMOUT", "MAIL", "MAILPATH", "SHELL", "LD_PRELOAD", "LD_LIBRARY_PATH", "PERMISSION"});
    });
    if (std::find(std::begin(NAMES), std::end(NAMES), name) != std::end(NAMES))
        return true;
    // Whole families of names are refused by prefix, so a new variable of one of these families
    // needs no entry in the table above.
    if (name.starts_with("BASH") || name.starts_with("COMP_") || name.starts_with("GIT_") || name.starts_with("QUARNEL"))
        return true;
    // Holds the name in lower case, so the search below ignores case. It matches anywhere in the
    // name: API_TOKEN is refused, and so is MONKEY, because it contains "key".
    const std::string upper = text::ascii_lower(name);
    for (std::string_view secret : {"key", "token", "secret", "pass", "credential", "auth"})
        if (upper.find(secret) != std::string::npos)
            return true;
    return false;
}

// Occurrences of `name` as a whole name in `text`; with `skip_uses`, not counting `$name` and
// `${name}`.
size_t occurrences(std::string_view text, std::string_view name, bool skip_uses)
{
    size_t count = 0;
    // The search resumes one character after each hit, and hits inside a longer name are dropped.
    // For the name A in `A AB $A` the count is 2, or 1 with `skip_uses`.
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const size_t end = at + name.size();
        if ((at > 0 && name_char(text[at - 1])) || (end < text.size() && name_char(text[end])))
            continue;
        if (skip_uses && at > 0 && text[at - 1] == '$')
            continue;
        // Only the bare `${name}` form is a plain use. `${name:-x}` or `${name[0]}` is counted,
        // which makes the caller's totals differ and drops the name.
        if (skip_uses && at > 1 && text.substr(at - 2, 2) == "${" && end < text.size() && text[end] == '}')
            continue;
        ++count;
    }
    return count;
}

// Names that known_variables may take as empty when the environment lacks them. Other names that
// are not set there stay unknown.
bool standard_name(std::string_view name)
{
    static constexpr auto NAMES = text::pack_texts([] {
        return std::to_array<std::string_view>({"TMPDIR", "TMP", "TEMP", "USER", "LOGNAME", "LANG", "LANGUAGE", "TERM",
                                                "TZ", "DISPLAY", "COLORTERM", "NO_COLOR", "CI", "VIRTUAL_ENV",
                                                "CONDA_PREFIX"});
    });
    return std::find(std::begin(NAMES), std::end(NAMES), name) != std::end(NAMES) || name.starts_with("XDG_") ||
           name.starts_with("LC_");
}

// A value the shell takes as it stands when it expands it unquoted: no glob and no white space
// to split at.
bool plain_value(std::string_view value) { return value.find_first_of("*?[ \t\n\v\f\r") == std::string_view::npos; }

// The assignments that open the text, each run before anything else: `NAME=value` commands
// separated by `;` or new lines, values without expansions.
std::vector<std::pair<std::string, std::string>> leading_assignments(std::string_view raw)
{
    // `pending` holds the assignments of the command being read, and they move to `out` once that
    // command proves to consist of assignments alone. In `A=1; B=2 cmd`, A is kept at the `;`, but
    // B is dropped when the scan stops at `cmd`, because B is set just for that command.
    std::vector<std::pair<std::string, std::string>> out, pending;
    size_t i = 0;
    while (i < raw.size()) {
        while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t'))
            ++i;
        if (i >= raw.size())
            break;
        const char c = raw[i];
        if (c == ';' || c == '\n') {
            out.insert(out.end(), pending.begin(), pending.end());
            pending.clear();
            ++i;
            continue;
        }
        // One word: NAME=value.
        size_t k = i;
        while (k < raw.size() && name_char(raw[k]))
            ++k;
        // Stops at the first word that is not a plain assignment: no name, a name starting with a
        // digit, or anything but `=` after it, so `A+=x` ends the scan too.
        if (k == i || k >= raw.size() || raw[k] != '=' || (raw[i] >= '0' && raw[i] <= '9'))
            break;
        const std::string name(raw.substr(i, k - i));
        std::string value;
        ++k;
        bool ok = true;
        while (k < raw.size() && raw[k] != ' ' && raw[k] != '\t' && raw[k] != ';' && raw[k] != '\n') {
            const char v = raw[k];
            // Single-quoted text is copied as it stands, separators included, and joined to what
            // surrounds it: `a'b c'd` gives `ab cd`. An unclosed quote ends the scan.
            if (v == '\'') {
                const size_t close = raw.find('\'', k + 1);
                if (close == std::string_view::npos) {
                    ok = false;
                    break;
                }
                value += raw.substr(k + 1, close - k - 1);
                k = close + 1;
                continue;
            }
            // Expansions, double quotes, escapes, pipes, background jobs and grouping are not
            // interpreted. Since `i` still points at the start of this word, the check after the
            // loop discards the pending assignments of the same command.
            if (std::string_view("$`\\\"&|()<>{}").find(v) != std::string_view::npos) {
                ok = false;
                break;
            }
            value += v;
            ++k;
        }
        if (!ok)
            break;
        pending.emplace_back(name, value);
        i = k;
    }
    // Reaching the end of the text closes the last command just as a separator would. After an
    // early break `i` is still inside the text, and `pending` is lost.
    if (i >= raw.size())
        out.insert(out.end(), pending.begin(), pending.end());
    return out;
}

// The last assignment to the name wins, as in the shell. A name that is absent gives an empty
// string, so the caller first checks that it is among the leading ones.
std::string leading_value(const std::vector<std::pair<std::string, std::string>>& leading, const std::string& name)
{
    std::string value;
    for (const auto& [n, v] : leading)
        if (n == name)
            value = v;
    return value;
}

} // namespace

// First collects the bindings it understands, then accepts a name only if the text mentions it
// exactly that many times outside plain uses; one more mention could be another assignment. In
// `A=1; echo $A` there is one binding and one such mention, so A is known as {1}. In `A=1; echo x;
// A=2; echo $A` there are two mentions but one leading binding, so A is dropped. Both results are
// cleared first, so an early return leaves nothing known.
void RuleAnalyser::known_variables(const LexResult& lex, std::string_view raw)
{
    m_known.clear();
    m_loop_ok.clear();
    // A line that changes how words are split may split any value otherwise.
    if (raw.find("IFS") != std::string_view::npos)
        return;
    // Text that may set any variable: eval, scripts read into the shell, names given at run time.
    static constexpr auto NAME_TAKERS = text::pack_texts([] {
        return std::to_array<std::string_view>({"read", "printf", "mapfile", "readarray", "getopts", "let", "declare",
                                                "typeset", "local", "export", "readonly", "unset", "for", "select"});
    });
    std::map<std::string, size_t> bindings;
    std::map<std::string, std::vector<std::string>> values;
    std::set<std::string> spoiled, names, program_names;
    std::vector<std::string> taker_options;
    for (const LexCommand& command : lex.commands) {
        size_t i = 0;
        // Assignments before the program are skipped to find the word that is run.
        while (i < command.words.size() && is_env_assignment(command.words[i].text("x")))
            ++i;
        if (i < command.words.size()) {
            const std::string program = command.words[i].text();
            if (program == "eval" || program == "source" || program == ".")
                return;
            // A program given by a single named variable is let through for now. Its possible
            // values are checked at the end, once m_known has been filled.
            if (!command.words[i].known()) {
                const auto& pieces = command.words[i].pieces;
                if (pieces.size() != 1 || pieces[0].text.empty())
                    return; // a program known only at run time may be eval or source
                program_names.insert(pieces[0].text);
            }
            if (std::find(std::begin(NAME_TAKERS), std::end(NAME_TAKERS), program) != std::end(NAME_TAKERS))
                for (const LexWord& w : command.words) {
                    // An unknown word here could be the name that gets set, so no variable of the
                    // line can be relied on. As `for` is in the table, an unknown word in a loop's
                    // list ends the analysis as well.
                    if (!w.known())
                        return;
                    // A name attached to an option (`read -aNAME`, `printf -vNAME`).
                    if (const std::string t = w.text(); t.size() > 2 && t[0] == '-')
                        taker_options.push_back(t);
                }
        }
        // for NAME in WORDS: NAME takes each of the words.
        if (command.words.size() >= 3 && command.words[0].is_plain("for") && command.words[2].is_plain("in")) {
            const std::string name = command.words[1].text();
            // Counted once per loop, not once per value, because the name is written once in the
            // text and is compared with that count later.
            ++bindings[name];
            for (size_t k = 3; k < command.words.size(); ++k)
                for (const ExpandedWord& w : expand_word(command.words[k], m_place)) {
                    // A value that would glob or split stands for an open number of words, so the
                    // name is given up as a whole, even if its other values are plain.
                    if (w.has_wild() || !plain_value(w.text))
                        spoiled.insert(name);
                    values[name].push_back(w.text);
                }
        }
        // Collects the variables the line uses, in words and redirect targets alike. Only these
        // are considered below.
        const auto note = [&](const LexWord& w) {
            for (const WordPiece& p : w.pieces)
                if (p.kind == PieceKind::Unknown && !p.text.empty())
                    names.insert(p.text);
        };
        for (const LexWord& w : command.words)
            note(w);
        for (const LexRedirect& r : command.redirects)
            note(r.target);
    }
    const std::vector<std::pair<std::string, std::string>> leading = leading_assignments(raw);
    std::set<std::string> led;
    for (const auto& [name, value] : leading) {
        ++bindings[name];
        // An empty value spoils the name too, although plain_value accepts it: unquoted, it
        // expands to no word at all.
        if (!plain_value(value) || value.empty())
            spoiled.insert(name);
        values[name].push_back(value);
        led.insert(name);
    }
    // BASH_ENV and ENV can name a file the shell runs at startup, which may change variables. If
    // either is set, only names with a leading assignment can become known.
    const bool environment_known = !platform::env_var("BASH_ENV") && !platform::env_var("ENV");
    for (const std::string& name : names) {
        if (!is_env_assignment(name + "=") || special_name(name) || spoiled.contains(name))
            continue;
        // The whole-name counts below miss a name glued to an option letter: in `read -aFOO` the
        // FOO follows a name character. This looks for the name anywhere after the second
        // character, so `-aFOOD` rules out FOO as well.
        if (std::any_of(taker_options.begin(), taker_options.end(),
                        [&](const std::string& option) { return option.find(name, 2) != std::string::npos; }))
            continue;
        const size_t bound = bindings.contains(name) ? bindings[name] : 0;
        if (occurrences(raw, name, true) != bound)
            continue;
        // Counts again in the lexed words, where a name broken up by quotes in the raw text is
        // whole. Input text is included, and there even a plain `$NAME` counts, because
        // `skip_uses` is false.
        size_t known_count = 0;
        for (const LexCommand& command : lex.commands) {
            for (const LexWord& w : command.words)
                known_count += occurrences(w.text("\x01"), name, false);
            for (const LexRedirect& r : command.redirects)
                known_count += occurrences(r.target.text("\x01"), name, false);
            if (command.stdin_kind == StdinKind::Text)
                known_count += occurrences(command.stdin_text, name, false);
        }
        if (known_count != bound)
            continue;
        // Entered before the values are looked at, so a name can be in m_loop_ok without being in
        // m_known, for instance when its value before the loop is unknown.
        m_loop_ok.insert(name);
        std::vector<std::string> set = values[name];
        if (!led.contains(name)) {
            // Before any binding runs the variable holds what the environment gives it: the
            // value it has there, or none for the usual names of an environment.
            const std::optional<std::string> from_env = platform::env_var(name);
            // With no binding in the line, FOO set to /x in the environment gives {/x}. An unset
            // TMPDIR gives a set holding the empty string, and an unset FOO gives nothing.
            if (!environment_known || (!from_env && !standard_name(name)))
                continue;
            if (!plain_value(from_env.value_or("")))
                continue;
            set.push_back(from_env.value_or(""));
        } else {
            // The rest of the line starts from the last leading assignment: `A=1; A=2; echo $A`
            // gives {2}.
            set = {leading_value(leading, name)};
            for (const std::string& v : values[name])
                if (std::find(set.begin(), set.end(), v) == set.end() &&
                    std::none_of(leading.begin(), leading.end(), [&](const auto& p) { return p.first == name && p.second == v; }))
                    set.push_back(v);
        }
        // Duplicates go before the size check, so a value repeated in a loop's list does not count
        // against the limit.
        std::sort(set.begin(), set.end());
        set.erase(std::unique(set.begin(), set.end()), set.end());
        if (set.size() <= VALUES_MAX)
            m_known[name] = std::move(set);
    }
    // A variable that names the program must not name one that sets variables.
    for (const std::string& name : program_names) {
        const auto it = m_known.find(name);
        // If the program's possible names are unknown it may set any variable, so the results for
        // all names are dropped, not just this one.
        if (it == m_known.end()) {
            m_known.clear();
            m_loop_ok.clear();
            return;
        }
        // `builtin` and `command` run another command named in their arguments, so they are
        // treated like the ones that set variables.
        for (const std::string& value : it->second)
            if (value == "eval" || value == "source" || value == "." || value == "builtin" || value == "command" ||
                std::find(std::begin(NAME_TAKERS), std::end(NAME_TAKERS), value) != std::end(NAME_TAKERS)) {
                m_known.clear();
                m_loop_ok.clear();
                return;
            }
    }
}

Words RuleAnalyser::expand(const LexWord& word)
{
    // Without chosen values the word goes to expand_word unchanged.
    if (!m_values)
        return expand_word(word, m_place);
    LexWord copy = word;
    bool changed = false;
    // A named piece found in m_values becomes literal text, put in as quoted so that the value is
    // not expanded a second time. Names that are not in the map stay unknown, and expand_word
    // deals with them.
    for (WordPiece& piece : copy.pieces)
        if (piece.kind == PieceKind::Unknown && !piece.text.empty())
            if (auto it = m_values->find(piece.text); it != m_values->end()) {
                piece = WordPiece{PieceKind::Quoted, it->second};
                changed = true;
            }
    return expand_word(changed ? copy : word, m_place);
}

// An empty result means the input is unknown. Input that is known but holds no items gives one
// empty Words instead, so callers must tell the two apart. Otherwise there is one Words per item,
// each with a single word.
std::vector<Words> RuleAnalyser::input_lines(const Scope& scope)
{
    // The items a command reads from its input, when the line tells them: a file it reads, or
    // what echo, printf of plain text, cat of files or ls print into the pipe.
    std::vector<Words> out;
    if (!scope.command)
        return out;
    const LexCommand& command = *scope.command;
    std::string content;
    bool known = false;
    if (command.stdin_kind == StdinKind::File || command.stdin_kind == StdinKind::Text || command.piped_from) {
        // A redirect takes precedence over the pipe, as in the shell, where redirects are applied
        // after the pipe is connected.
        if (command.stdin_kind == StdinKind::File) {
            const Words file = expand(command.stdin_file);
            // The target must come down to one exact path, and a file whose base name is in m_made
            // is not read.
            if (file.size() != 1 || file[0].has_wild() || m_made.contains(base_name_of(file[0].text)))
                return out;
            const fs::path named{file[0].text};
            // A relative name may stand for several paths. The contents of those that open are
            // joined, so the items cover each of them; if none opens, the input stays unknown.
            for (const fs::path& path : place_paths(m_place, named, true)) {
                std::ifstream in(path, std::ios::binary);
                if (!in)
                    continue;
                std::string part(1 << 16, '\0');
                in.read(part.data(), long(part.size()));
                part.resize(size_t(in.gcount()));
                // End of file is flagged when the read asks for more than is there, so only files
                // shorter than 65536 bytes are accepted. Longer ones are unknown, not cut off.
                if (!in.eof())
                    return out;
                // The added newline keeps the last item of one file from running into the first
                // item of the next.
                content += part + "\n";
                known = true;
            }
        } else if (command.stdin_kind == StdinKind::Text) {
            content = command.stdin_text;
            known = true;
        } else {
            const LexCommand& feeder = scope.lex->commands[*command.piped_from];
            Words words;
            for (const LexWord& w : feeder.words)
                for (ExpandedWord& e : expand(w))
                    words.push_back(std::move(e));
            // A wildcard leaves open what the feeding command is given, so its output is unknown.
            if (words.empty() || std::any_of(words.begin(), words.end(), [](const ExpandedWord& w) { return w.has_wild(); }))
                return out;
            const std::string program = base_name_of(words[0].text);
            if (program == "ls") {
                std::vector<fs::path> places;
                for (size_t k = 1; k < words.size(); ++k) {
                    // `-1` affects only the layout, which the splitting below evens out. Other
                    // options may change what is listed, so they make the input unknown.
                    if (words[k].text == "-1")
                        continue;
                    if (starts_dash(words[k]))
                        return out;
                    places.push_back(words[k].text);
                }
                if (places.empty())
                    places.push_back(".");
                std::vector<fs::path> listed;
                for (const fs::path& place : places)
                    for (fs::path& at : place_paths(m_place, place))
                        listed.push_back(std::move(at));
                for (const fs::path& at : listed) {
                    const fs::path& place = at;
                    std::error_code ec;
                    if (fs::is_directory(fs::status(at, ec))) {
                        for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
                            const std::string name = it->path().filename().string();
                            // Plain `ls` hides names that start with a dot.
                            if (!name.starts_with('.'))
                                content += name + "\n";
                            if (content.size() > (1 << 16))
                                return out;
                        }
                        // The error code is checked after the loop too, since a failed open or
                        // step ends it early and would leave a partial listing.
                        if (ec)
                            return out;
                    } else {
                        content += place.string() + "\n";
                    }
                }
                // A listing counts only if the directories the line may run in are known.
                known = !m_place.dirs_unknown;
            } else if (program == "echo" || program == "printf" || program == "cat") {
                std::string why;
                // The reason for a failure is not needed here; without text, `known` stays false.
                if (auto text = stdin_text(scope, why)) {
                    content = *text;
                    known = true;
                }
            }
        }
    }
    if (!known)
        return out;
    Words items;
    std::string current;
    for (char c : content) {
        // Splits at blanks as well as line ends, so `a b` on one line is two items. A NUL byte
        // also ends an item.
        if (c == ' ' || c == '\n' || c == '\t' || c == '\0') {
            if (!current.empty())
                items.push_back(ExpandedWord{std::move(current), {}, {}});
            // A moved-from string has no specified content, so it is cleared before the next item
            // is built.
            current.clear();
            continue;
        }
        if (c == '\'' || c == '"' || c == '\\')
            return {}; // xargs's own quoting: not followed
        current += c;
    }
    // The last item may have no separator after it.
    if (!current.empty())
        items.push_back(ExpandedWord{std::move(current), {}, {}});
    if (items.size() > INPUT_ITEMS_MAX)
        return {};
    for (ExpandedWord& item : items)
        out.push_back(Words{std::move(item)});
    // Tells known but empty input apart from unknown input.
    if (out.empty())
        out.push_back(Words{});
    return out;
}

} // namespace quarnel::agent::analysis_detail
