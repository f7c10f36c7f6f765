/*
 * Judges a shell command by its text alone, going from cheap tests to costly ones.
 * command_touches_protected first looks for telling names, git configuration writes and text built
 * at run time; only a command that gets past these is cut into words, and each word is resolved as
 * a path. In that walk environment spellings are unified, known roots are filled in, unknown
 * variables become wildcards, and the resulting components are matched one by one against a
 * protected directory. The walk also follows directory changes, so words must be taken in order.
 * The first hit ends the work with true.
 */
#include "agent/permissions/protected_text.h"

#include "agent/permissions/paths.h"
#include "agent/permissions/shell/command_split.h"
#include "text/ascii.h"
#include "text/packed_rows.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

// Looked for as plain substrings, case kept, in the command and in its copy with backslashes
// turned to slashes, so entries must use forward slashes. The slash in ".git/" keeps ".gitignore"
// from matching, which is why ".gitmodules" needs its own entry.
constexpr auto PROTECTED_NAMES = text::pack_texts([] {
    return std::to_array<std::string_view>({".config/quarnel", "auth.json", "minisign.key", ".quarnel/skills",
                                            ".quarnel/permissions.toml", ".git/", ".gitmodules", ".quarnel/workflows"});
});
// Words that betray a protected place in a command that builds its text at run time.
constexpr auto BETRAYING_WORDS = text::pack_texts([] {
    // Compared with text that is lower-cased and has lost its quotes and backslashes, so an entry
    // holding a capital, a quote or a backslash could not match.
    return std::to_array<std::string_view>({".config", "quarnel/", "auth.js", "minisign", "appdata"});
});

struct SpellingPair {
    std::string_view spelling;
    std::string_view becomes;
};
constexpr auto each_env_spelling_pairs_text = [](auto& row, auto&& text) {
    text(row.spelling);
    text(row.becomes);
};
// The right-hand spellings must stay ones that word_expand_known_roots accepts, or the word ends
// up as a wildcard instead of a known path.
constexpr auto ENV_SPELLING_PAIRS_PACKED = text::pack_rows(
    [] {
        return std::to_array<SpellingPair>({
            {"$env:appdata", "$APPDATA"},
            {"${env:appdata}", "${APPDATA}"},
            {"$env:localappdata", "$APPDATA"},
            {"${env:localappdata}", "${APPDATA}"},
            {"$env:userprofile", "$HOME"},
            {"${env:userprofile}", "${HOME}"},
            {"$env:xdg_config_home", "$XDG_CONFIG_HOME"},
            {"${env:xdg_config_home}", "${XDG_CONFIG_HOME}"},
        });
    },
    each_env_spelling_pairs_text);
constexpr text::RowsView<text::packed_rows<ENV_SPELLING_PAIRS_PACKED, decltype(each_env_spelling_pairs_text)>>
    ENV_SPELLING_PAIRS{};

constexpr auto SWEEPING_PROGRAMS = text::pack_texts([] {
    return std::to_array<std::string_view>({"tar", "zip", "find", "du", "rg", "rsync", "scp"});
});
constexpr auto DIRECTORY_CHANGE_WORDS = text::pack_texts([] {
    return std::to_array<std::string_view>({"cd", "sl", "pushd", "set-location"});
});
constexpr std::string_view TRIGGER_CHARACTERS = "[{$*./\\~C";

std::string replaced(std::string_view text, char from, char to)
{
    std::string out(text);
    std::replace(out.begin(), out.end(), from, to);
    return out;
}

std::string without_chars(std::string_view text, std::string_view drop)
{
    std::string out;
    for (char c : text)
        if (drop.find(c) == std::string_view::npos)
            out += c;
    return out;
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

std::string_view after_last_slash(std::string_view word)
{
    const size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool is_directory_change_word(std::string_view word)
{
    for (std::string_view change : DIRECTORY_CHANGE_WORDS)
        if (text::ascii_equal_nocase(word, change))
            return true;
    return false;
}

std::string rewrite_env_spellings(std::string_view text)
{
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        bool matched = false;
        for (const SpellingPair& pair : ENV_SPELLING_PAIRS)
            if (text::ascii_starts_with_nocase(text.substr(pos), pair.spelling)) {
                out += pair.becomes;
                pos += pair.spelling.size();
                matched = true;
                break;
            }
        if (!matched)
            out += text[pos++];
    }
    return out;
}

// The loop runs one step past the last character so that the final part is flushed too. Empty
// parts and "." are dropped but ".." is kept for the caller: "/a//./b/../c" gives a, b, "..", c.
std::vector<std::string> split_components(std::string_view text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/' || text[i] == '\\') {
            const std::string_view part = text.substr(start, i - start);
            if (!part.empty() && part != ".")
                out.emplace_back(part);
            start = i + 1;
        }
    }
    return out;
}

bool short_option_holds(std::string_view word, std::string_view letters)
{
    if (!word.starts_with('-') || word.starts_with("--"))
        return false;
    return word.substr(1).find_first_of(letters) != std::string_view::npos;
}

bool command_sweeps(const std::vector<std::string_view>& words)
{
    for (std::string_view word : words)
        for (std::string_view program : SWEEPING_PROGRAMS)
            if (after_last_slash(word) == program)
                return true;
    for (std::string_view word : words)
        if (word == "--archive" || word == "--recursive" || (word.size() == 8 && text::ascii_equal_nocase(word, "-recurse")))
            return true;
    // The letter "a" counts only beside cp, where it implies a recursive copy; "ls -a" merely
    // lists one directory.
    const bool copies = std::any_of(words.begin(), words.end(), [](std::string_view w) { return after_last_slash(w) == "cp"; });
    for (std::string_view word : words)
        if (short_option_holds(word, copies ? "Rar" : "rR"))
            return true;
    return false;
}

// One component pattern against one name, ASCII case ignored: "*" any run, "?" one character,
// a brace group counts as "*", "[...]" a class ("!" or "^" negates, "a-z" a range).
bool component_glob_match(std::string_view pattern, std::string_view name)
{
    struct Token {
        enum Kind { Star, One, Class, Literal } kind;
        char literal = 0;
        std::string_view set;
        bool negated = false;
    };
    std::vector<Token> tokens;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '*') {
            tokens.push_back({Token::Star});
        } else if (c == '?') {
            tokens.push_back({Token::One});
        } else if (c == '{' && pattern.find('}', i + 1) != std::string_view::npos) {
            tokens.push_back({Token::Star});
            i = pattern.find('}', i + 1);
        } else if (c == '[' && pattern.find(']', i + 2) != std::string_view::npos) {
            size_t start = i + 1;
            bool negated = false;
            if (pattern[start] == '!' || pattern[start] == '^') {
                negated = true;
                ++start;
            }
            // The search starts after the first member, so "]" can itself be a member: "[]]" is a
            // class holding "]". In "[!]" no closing bracket is left, and its characters become
            // literals.
            const size_t close = pattern.find(']', start + 1 > pattern.size() ? pattern.size() : start + 1);
            if (close == std::string_view::npos) {
                tokens.push_back({Token::Literal, c});
                continue;
            }
            tokens.push_back({Token::Class, 0, pattern.substr(start, close - start), negated});
            i = close;
        } else {
            tokens.push_back({Token::Literal, c});
        }
    }
    auto class_holds = [](const Token& token, char c) {
        const char lc = text::ascii_lower(c);
        bool hit = false;
        for (size_t k = 0; k < token.set.size(); ++k) {
            if (k + 2 < token.set.size() && token.set[k + 1] == '-') {
                const char lo = text::ascii_lower(token.set[k]), hi = text::ascii_lower(token.set[k + 2]);
                hit = hit || (lc >= lo && lc <= hi);
                k += 2;
            } else {
                hit = hit || text::ascii_lower(token.set[k]) == lc;
            }
        }
        return hit != token.negated;
    };
    // Matching table over (tokens, name): linear in their product, whatever the pattern.
    std::vector<char> row(name.size() + 1, 0), next(name.size() + 1, 0);
    // row[j] is set when the tokens read so far can consume exactly the first j characters of the
    // name; no tokens consume none. With "q*l" and "quarnel" the set positions are 0, then 1, then
    // 1 to 7, then 7 alone, which is the end of the name, so it matches.
    row[0] = 1;
    for (const Token& token : tokens) {
        std::fill(next.begin(), next.end(), 0);
        for (size_t j = 0; j <= name.size(); ++j) {
            if (!row[j])
                continue;
            if (token.kind == Token::Star) {
                for (size_t k = j; k <= name.size(); ++k)
                    next[k] = 1;
                break;
            }
            if (j == name.size())
                continue;
            const bool ok = token.kind == Token::One || (token.kind == Token::Class && class_holds(token, name[j])) ||
                            (token.kind == Token::Literal && text::ascii_lower(token.literal) == text::ascii_lower(name[j]));
            if (ok)
                next[j + 1] = 1;
        }
        std::swap(row, next);
    }
    return row[name.size()] != 0;
}

bool git_piece_is_git(std::string_view piece)
{
    const std::vector<std::string> parts = split_components(piece);
    if (parts.empty())
        return false;
    return text::ascii_equal_nocase(parts.back(), "git") || text::ascii_equal_nocase(parts.back(), "git.exe");
}

} // namespace

// The pieces are views into the text, which must outlive them. Quotes have no effect here, so a
// quoted path with a blank comes out in parts. Neighbouring separators give empty pieces: "a && b"
// gives "a", three empty ones and "b".
std::vector<std::string_view> command_word_splitter(std::string_view text)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        const size_t length = step.length == 0 ? 1 : step.length;
        const char32_t cp = step.valid ? step.code_point : 0xFFFD;
        const bool separator = text::is_unicode_white_space(cp) || cp == ';' || cp == '&' || cp == '|' || cp == '(' ||
                               cp == ')' || cp == '<' || cp == '>' || cp == '`' || cp == '=' || cp == ':';
        if (separator) {
            pieces.push_back(text.substr(start, pos - start));
            start = pos + length;
        }
        pos += length;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// Cuts the shell's words again at operators, so that in "x;git config k v" git becomes a piece of
// its own, then tests the pieces in order.
bool command_writes_git_config(std::string_view command)
{
    std::vector<std::string> pieces;
    for (const std::string& word : shell_tokenize_words(command)) {
        size_t start = 0;
        for (size_t i = 0; i <= word.size(); ++i)
            if (i == word.size() || std::string_view(";&|()").find(word[i]) != std::string_view::npos) {
                if (i > start)
                    pieces.push_back(word.substr(start, i - start));
                start = i + 1;
            }
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        const std::string lower = text::ascii_lower(piece);
        if (piece.starts_with("GIT_DIR=") || piece.starts_with("GIT_CONFIG") || lower.starts_with("$env:git_dir") ||
            lower.starts_with("$env:git_config"))
            return true;
        for (const std::string& part : split_components(piece))
            if (text::ascii_equal_nocase(part, ".git"))
                return true;
        if (!git_piece_is_git(piece))
            continue;
        // Walks git's own options to find the subcommand. "-C" takes its directory from the next
        // piece, so both are skipped; "-c" and the options tested with it set configuration or the
        // repository for this call and count at once.
        size_t j = i + 1;
        while (j < pieces.size()) {
            const std::string& option = pieces[j];
            if (option == "-C") {
                j += 2;
                continue;
            }
            if (option == "-c" || (option.size() > 2 && option.starts_with("-c")) ||
                option.starts_with("--config-env") || option.starts_with("--git-dir"))
                return true;
            if (!option.starts_with('-'))
                break;
            ++j;
        }
        if (j >= pieces.size() || pieces[j] != "config")
            continue;
        // A write is the default and reading has to be shown: "git config --get user.name" passes
        // as a read, while "git config user.name" holds no listed word and counts as a write.
        bool reads = false;
        for (size_t k = j + 1; k < pieces.size(); ++k) {
            const std::string& later = pieces[k];
            if (later == "-l" || later == "--list" || later == "list" || later == "get" || later == "--get" ||
                later == "--get-all" || later == "--get-regexp")
                reads = true;
        }
        if (!reads)
            return true;
    }
    return false;
}

bool command_names_appdata_config(std::string_view command)
{
    const std::string lower = text::ascii_lower(command);
    return contains(lower, "appdata") && contains(lower, "quarnel");
}

// Only a leading root is replaced, and only when the end or "/" follows, so "$HOMEX/a" stays as it
// is. With home "/home/u", "~/a" gives "/home/u/a". Without a known home or base the spelling is
// left for word_wildcard_unknown_vars to widen.
std::string word_expand_known_roots(std::string_view word, const std::optional<std::string>& home,
                                    const std::optional<std::string>& config_base)
{
    auto root_then = [&](std::string_view name) {
        return word == name || (word.starts_with(name) && word.substr(name.size()).starts_with('/'));
    };
    if (home) {
        if (word == "~" || word.starts_with("~/"))
            return *home + std::string(word.substr(1));
        for (std::string_view name : {"$HOME", "${HOME}"})
            if (root_then(name))
                return *home + std::string(word.substr(name.size()));
    }
    if (config_base)
        for (std::string_view name : {"$XDG_CONFIG_HOME", "${XDG_CONFIG_HOME}", "$APPDATA", "${APPDATA}"})
            if (root_then(name))
                return *config_base + std::string(word.substr(name.size()));
    return std::string(word);
}

WildcardWord word_wildcard_unknown_vars(std::string_view word)
{
    WildcardWord out;
    out.rooted_at_unknown = word.starts_with('$') || (word.starts_with('~') && (word == "~" || !word.starts_with("~/")));
    if (word.find('$') == std::string_view::npos && word.find('~') == std::string_view::npos) {
        out.pattern = std::string(word);
        return out;
    }
    std::string pattern;
    std::string_view rest = word;
    if (word.starts_with('~') && word.size() > 1) {
        const size_t slash = word.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : word.substr(slash + 1);
        pattern = "*/";
    }
    for (size_t i = 0; i < rest.size();) {
        const char c = rest[i];
        if (c != '$') {
            pattern += c;
            ++i;
            continue;
        }
        if (i + 1 >= rest.size()) {
            pattern += '$';
            ++i;
            continue;
        }
        const char n = rest[i + 1];
        if (n == '{') {
            const size_t close = rest.find('}', i + 2);
            pattern += '*';
            i = close == std::string_view::npos ? rest.size() : close + 1;
        } else if (std::string_view("!#$*-?@").find(n) != std::string_view::npos || (n >= '0' && n <= '9')) {
            pattern += '*';
            i += 2;
        } else if (n == '_' || (text::ascii_lower(n) >= 'a' && text::ascii_lower(n) <= 'z')) {
            size_t j = i + 1;
            while (j < rest.size() && (rest[j] == '_' || (rest[j] >= '0' && rest[j] <= '9') ||
                                       (text::ascii_lower(rest[j]) >= 'a' && text::ascii_lower(rest[j]) <= 'z')))
                ++j;
            pattern += '*';
            i = j;
        } else {
            pattern += '$';
            ++i;
        }
    }
    // The forced leading slash makes the caller take the pattern as absolute instead of joining it
    // to the current directory, which has no bearing on an unknown root.
    if (out.rooted_at_unknown) {
        size_t start = 0;
        while (start < pattern.size() && pattern[start] == '/')
            ++start;
        pattern = "/" + pattern.substr(start);
    }
    out.pattern = std::move(pattern);
    return out;
}

// Works on the text only: links are not followed and nothing has to exist. ".." drops the part
// before it and does nothing at the root, so "/a/../../b" gives b.
std::vector<std::string> path_components_lexical(std::string_view text)
{
    std::vector<std::string> out;
    for (std::string& part : split_components(text)) {
        if (part == "..") {
            if (!out.empty())
                out.pop_back();
            continue;
        }
        out.push_back(std::move(part));
    }
    return out;
}

MatchDepth glob_components_match(const std::vector<std::string>& word, const std::vector<std::string>& protected_dir)
{
    const size_t n = std::min(word.size(), protected_dir.size());
    for (size_t i = 0; i < n; ++i)
        if (!component_glob_match(word[i], protected_dir[i]))
            return MatchDepth::NoMatch;
    return word.size() < protected_dir.size() ? MatchDepth::Ancestor : MatchDepth::Inside;
}

namespace {

// An Inside match is a hit by itself, an Ancestor only when the command sweeps. With `suffix` the
// beginning of the path is unknown and only its tail is compared.
bool word_reaches(const std::vector<std::string>& components, bool suffix, const std::vector<std::string>& kc,
                  bool sweeps)
{
    auto hit = [&](MatchDepth depth) { return depth == MatchDepth::Inside || (depth == MatchDepth::Ancestor && sweeps); };
    if (!suffix)
        return hit(glob_components_match(components, kc));
    size_t first = 0;
    // Components made of stars alone match anything, so a bare "$X" would hit wherever it
    // appeared; they are dropped, and a word with nothing else is no hit.
    while (first < components.size() && std::all_of(components[first].begin(), components[first].end(),
                                                    [](char c) { return c == '*'; }))
        ++first;
    if (first == components.size())
        return false;
    const std::vector<std::string> rest(components.begin() + long(first), components.end());
    // Tries the tail at each depth: .config, q* against home, u, .config, quarnel fails at 0 and 1
    // and is Inside at 2.
    for (size_t start = 0; start < kc.size(); ++start)
        if (hit(glob_components_match(rest, std::vector<std::string>(kc.begin() + long(start), kc.end()))))
            return true;
    return false;
}

bool words_reach_candidate(const PermitSession& session, std::string_view command, const std::filesystem::path& candidate,
                           const std::filesystem::path& working_dir)
{
    const std::string& k_native = candidate.native();
    const std::string& wd_native = working_dir.native();
    // Matching works on UTF-8 text, so a path in other bytes cannot be ruled out and counts as
    // reached.
    if (!text::utf8_is_valid(k_native) || !text::utf8_is_valid(wd_native))
        return true;
    // Must come before the split, because ":" is a separator and "$env:appdata" would fall into
    // "$env" and "appdata". The words are views into r, so it has to live as long as they do.
    const std::string r = rewrite_env_spellings(command);
    const std::vector<std::string> kc = split_components(k_native);
    std::optional<std::string> home;
    if (session.home_dir && text::utf8_is_valid(session.home_dir->native()))
        home = session.home_dir->native();
    // The base is the candidate's parent, so "$XDG_CONFIG_HOME/quarnel" expands to a candidate
    // that ends in quarnel.
    std::optional<std::string> base;
    if (candidate.has_parent_path() && text::utf8_is_valid(candidate.parent_path().native()))
        base = candidate.parent_path().native();

    std::vector<std::string_view> words;
    for (std::string_view word : command_word_splitter(r))
        if (!word.empty())
            words.push_back(word);
    const bool sweeps = command_sweeps(words);

    std::string current = wd_native;
    // Turns false when a directory change goes to an unknown place; relative words are then
    // matched by their tail until an absolute change restores it. After "cd $X", ".config/q*"
    // still hits /home/u/.config/quarnel.
    bool certain = true;
    bool after_change = false;
    for (std::string_view w : words) {
        // A backslash may be an escape or a path separator, so both readings are tried: "a\b" is
        // "ab" in f1 and "a/b" in f2.
        const std::string f1 = without_chars(w, "\\'\"");
        const std::string f2 = without_chars(replaced(w, '\\', '/'), "'\"");
        // Options between the change and its target are passed over with after_change still set,
        // so in "cd -P dir" it is dir that moves the current directory.
        if (after_change && f1.starts_with('-') && f1.size() > 1)
            continue;
        for (const std::string& f : {f1, f2}) {
            const WildcardWord e = word_wildcard_unknown_vars(word_expand_known_roots(f, home, base));
            const bool suffix = (e.rooted_at_unknown || certain) ? e.rooted_at_unknown
                                                                 : (e.pattern.empty() || !e.pattern.starts_with('/'));
            const std::string path_text = e.pattern.starts_with('/') ? e.pattern : current + "/" + e.pattern;
            if (word_reaches(path_components_lexical(path_text), suffix, kc, sweeps))
                return true;
        }
        if (after_change) {
            const WildcardWord e = word_wildcard_unknown_vars(word_expand_known_roots(f2, home, base));
            const bool absolute = e.pattern.starts_with('/');
            if (e.rooted_at_unknown)
                certain = false;
            else if (!certain)
                certain = absolute && !e.pattern.empty();
            const std::string path_text = absolute ? e.pattern : current + "/" + e.pattern;
            std::string next = "/";
            const std::vector<std::string> parts = path_components_lexical(path_text);
            for (size_t i = 0; i < parts.size(); ++i) {
                if (i)
                    next += '/';
                next += parts[i];
            }
            current = std::move(next);
        }
        after_change = is_directory_change_word(f1);
    }
    return false;
}

} // namespace

bool command_touches_protected(const PermitSession& session, std::string_view kind, const CallTarget& target,
                               const std::filesystem::path* working_dir)
{
    const auto* command = std::get_if<TargetCommand>(&target);
    if (kind != "bash" || !command)
        return false;
    const std::string_view t = command->text;
    const std::string t_slash = replaced(t, '\\', '/');

    for (std::string_view name : PROTECTED_NAMES)
        if (contains(t, name) || contains(t_slash, name))
            return true;
    if (session.config_dir) {
        const std::string s = path_lossy_text(*session.config_dir);
        // An empty text is contained in any command and would flag them all, hence the check.
        if (!s.empty() && (contains(t, s) || contains(t_slash, replaced(s, '\\', '/'))))
            return true;
    }
    if (command_writes_git_config(t) || (contains(t, "\\") && command_writes_git_config(t_slash)))
        return true;
    if (command_names_appdata_config(t))
        return true;

    const std::string l = text::ascii_lower(without_chars(t, "\\'\""));
    // A backtick, or "$" before a letter, "_", "(" or "{", means the shell fills in text that is
    // not visible here. Only then do the loose stems count; "$1" alone does not switch them on.
    bool builds_text = contains(l, "`");
    for (size_t i = 0; i + 1 < l.size() && !builds_text; ++i)
        if (l[i] == '$' && ((l[i + 1] >= 'a' && l[i + 1] <= 'z') || l[i + 1] == '(' || l[i + 1] == '_' || l[i + 1] == '{'))
            builds_text = true;
    if (builds_text)
        for (std::string_view word : BETRAYING_WORDS)
            if (contains(l, word))
                return true;

    // A command with none of these characters ends here, before any path is resolved. A new kind
    // of expansion in the walk would need its character in this list to be seen.
    if (t.find_first_of(TRIGGER_CHARACTERS) == std::string_view::npos)
        return false;

    // The session's own directory and the usual place under home are both tried, as they can
    // differ; with neither known the answer is false.
    std::vector<std::filesystem::path> candidates;
    if (session.config_dir)
        candidates.push_back(*session.config_dir);
    if (session.home_dir)
        candidates.push_back(*session.home_dir / ".config" / "quarnel");
    for (const std::filesystem::path& candidate : candidates)
        if (words_reach_candidate(session, t, candidate, working_dir ? *working_dir : session.working_dir))
            return true;
    return false;
}

} // namespace quarnel::agent
