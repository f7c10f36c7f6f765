/*
 * Turns rule texts such as `bash(git status *)` into a tool name and a pattern, and finds the
 * allow rule that lets a call through. rule_parse builds a rule; allow_rule_find walks the allow
 * list and passes over rules that rule_usable refuses for their origin and the mode. Paths, hosts
 * and names go to rule_matches_target, while a command line is split and its commands are matched
 * one by one by rule_matches_command. Path comparisons run on normalised texts, so separators and
 * the case of a drive letter do not decide a match. No state is kept between calls.
 */
#include "agent/permissions/rules/rule_grammar.h"

#include "agent/permissions/rules/foreign_code.h"
#include "agent/permissions/rules/ssh_host_rules.h"
#include "agent/permissions/shell/command_prefixes.h"
#include "agent/permissions/shell/command_split.h"
#include "agent/permissions/shell/powershell_split.h"
#include "agent/permissions/shell/rule_command_list.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/glob.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

bool tool_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Programs that can move the shell to another directory, or run text or files that the splitter
// does not show as commands. With one of them in a line, the directory of the commands after it
// can no longer be assumed.
constexpr auto PLAIN_LINE_BANNED_PROGRAMS = text::pack_texts([] {
    return std::to_array<std::string_view>({"cd", "chdir", "set-location", "sl", "pushd", "popd", "eval", "iex",
                                            "invoke-expression", "source", ".", "builtin", "command", "exec"});
});
static_assert(std::size(PLAIN_LINE_BANNED_PROGRAMS) == 14);

// A personal rule is refused for one reason beyond its tool name: a broad grant of foreign code in
// Auto mode. A rule of any other origin is refused in every mode as soon as it runs foreign code.
bool rule_usable(const PermissionRule& rule, std::string_view rule_tool, state::PermissionMode mode)
{
    if (rule.tool != rule_tool)
        return false;
    if (rule.origin == RuleOrigin::Personal)
        return !(mode == state::PermissionMode::Auto && rule_is_broad_foreign_grant(rule));
    return !rule_runs_foreign_code(rule);
}

} // namespace

std::optional<PermissionRule> rule_parse(std::string_view text, RuleOrigin origin)
{
    const std::string_view trimmed = text::trim_unicode_white_space(text);
    PermissionRule rule;
    rule.text = std::string(trimmed);
    rule.origin = origin;
    // The first '(' opens the pattern and the last character must close it, so brackets inside
    // survive: `bash(echo (a))` has the pattern `echo (a)`.
    const size_t open = trimmed.find('(');
    std::string_view tool;
    std::string_view pattern;
    if (open != std::string_view::npos) {
        if (!trimmed.ends_with(')') || open + 1 == trimmed.size())
            return std::nullopt;
        tool = text::trim_unicode_white_space(trimmed.substr(0, open));
        pattern = text::trim_unicode_white_space(trimmed.substr(open + 1, trimmed.size() - open - 2));
    } else {
        tool = trimmed;
        pattern = "*";
    }
    // Turns away `bash()`, `(x)` and a tool name with a space or a dot in it; a bare name has been
    // given `*` by now.
    if (tool.empty() || pattern.empty() || !std::all_of(tool.begin(), tool.end(), tool_char))
        return std::nullopt;
    rule.tool = std::string(tool);
    // Command patterns are joined word by word, since commands are compared as text; a pattern for
    // another tool keeps its inner spacing, which can be part of a path.
    rule.pattern = rule.tool == "bash" ? text::join_unicode_words(pattern) : std::string(pattern);
    if (rule.pattern.empty())
        return std::nullopt;
    return rule;
}

// Backtracks to the latest `*` alone, because whatever an earlier star could absorb the latest can
// absorb too. With `a*bc` against `abxbc` the star first takes nothing, `b` matches and `c` fails
// on `x`; the star then grows byte by byte to `bx`, and `bc` matches to the end.
bool rule_wildcard_match(std::string_view pattern, std::string_view text)
{
    size_t p = 0;
    size_t t = 0;
    size_t star = std::string_view::npos;
    size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up, so what is left of the pattern may only be stars, which can stand for
    // an empty run.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool rule_pattern_match(std::string_view pattern, std::string_view text)
{
    if (rule_wildcard_match(pattern, text))
        return true;
    // `git status *` demands a space after `status`, so the bare command gets a second try against
    // `git status`. That try must still cover the whole text, which keeps `git statusx` out.
    if (pattern.size() >= 2 && pattern.ends_with(" *"))
        return rule_wildcard_match(pattern.substr(0, pattern.size() - 2), text);
    return false;
}

// Works on the text alone, without asking the file system. `C:\Src\\a\` becomes `c:/Src/a`: the
// drive is copied in lower case, one separator stands for the root, and the empty parts between
// separators are skipped.
std::string path_normalize_for_compare(std::string_view path)
{
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    std::string out;
    std::string_view rest = text;
    if (rest.size() >= 2 && rest[1] == ':' && text::is_ascii_letter(rest[0])) {
        out += text::ascii_lower(rest[0]);
        out += ':';
        rest.remove_prefix(2);
    } else if (rest.starts_with("//")) {
        // A network share keeps its two leading separators.
        out += '/';
    }
    if (rest.starts_with('/'))
        out += '/';
    bool first = true;
    size_t pos = 0;
    while (pos <= rest.size()) {
        const size_t slash = rest.find('/', pos);
        const std::string_view part = rest.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (!part.empty()) {
            if (!first)
                out += '/';
            out.append(part);
            first = false;
        }
        if (slash == std::string_view::npos)
            break;
        pos = slash + 1;
    }
    return out;
}

// A prefix test that also checks where the prefix ends: for the base `/w/app`, `/w/app/src/a.c`
// gives `src/a.c`, while `/w/app2/x` gives none. The base itself gives an empty text, which
// callers must tell apart from none.
std::optional<std::string> path_relative_to(const std::filesystem::path& path, const std::filesystem::path& base)
{
    const std::string p = path_normalize_for_compare(path.string());
    const std::string b = path_normalize_for_compare(base.string());
    if (!p.starts_with(b))
        return std::nullopt;
    if (p.size() == b.size())
        return std::string();
    if (p[b.size()] == '/')
        return p.substr(b.size() + 1);
    // A base that is a root keeps its '/', so the separator already lies inside the prefix: base
    // `/` and path `/etc` give `etc`.
    if (b.ends_with('/'))
        return p.substr(b.size());
    return std::nullopt;
}

bool rule_matches_target(const PermitSession& session, std::string_view pattern, std::string_view arguments,
                         const RuleTarget& target)
{
    switch (target.kind) {
    case RuleTargetKind::Command:
        return false;
    case RuleTargetKind::Mcp:
    case RuleTargetKind::SubagentType:
        return rule_wildcard_match(pattern, target.text);
    case RuleTargetKind::Web:
        // The pattern alone is lower-cased here, so the host in the target has to arrive in lower
        // case.
        return rule_wildcard_match(text::ascii_lower(pattern), target.text);
    case RuleTargetKind::None:
        return rule_wildcard_match(pattern, arguments);
    case RuleTargetKind::Path:
        break;
    }
    // Path patterns come in four forms, tried in this order: under the home directory, from the
    // root, from a drive, and relative to the working directory. The target is normalised, so the
    // pattern needs '/' separators as well.
    std::string p(pattern);
    std::replace(p.begin(), p.end(), '\\', '/');
    const std::string normalised_target = path_normalize_for_compare(target.path.string());
    if (p.starts_with("~/")) {
        if (!session.home_dir)
            return false;
        const std::string joined = path_normalize_for_compare((*session.home_dir / p.substr(2)).string());
        return text::glob_match(joined, normalised_target);
    }
    // A pattern from the root names no drive, so the target's drive is cut off first: `/src/a.c`
    // stands for `c:/src/a.c` too.
    if (p.starts_with('/')) {
        std::string_view rest = normalised_target;
        if (rest.size() >= 2 && rest[1] == ':' && text::is_ascii_letter(rest[0]))
            rest.remove_prefix(2);
        return text::glob_match(p, rest);
    }
    if (p.size() >= 2 && p[1] == ':') {
        p[0] = text::ascii_lower(p[0]);
        return text::glob_match(p, normalised_target);
    }
    std::string_view relative_pattern = p;
    if (relative_pattern.starts_with("./"))
        relative_pattern.remove_prefix(2);
    // A relative pattern speaks for the working directory; a target outside it cannot match, not
    // even with `*`.
    auto relative = path_relative_to(target.path, session.working_dir);
    if (!relative)
        return false;
    return text::glob_match(relative_pattern, *relative);
}

bool rule_matches_command(std::string_view pattern, std::string_view command, std::string_view line,
                          const std::filesystem::path& working_dir)
{
    if (pattern_is_ssh_host_rule(pattern))
        return ssh_rule_matches_command(pattern, command, line, working_dir);
    const std::string stripped(strip_command_prefixes(command, false));
    // A rule that names the wrapper itself (`command -v *`) covers the command as written.
    if (rule_pattern_match(pattern, stripped) || (stripped != command && rule_pattern_match(pattern, command)))
        return true;
    // Output sent to another descriptor or to /dev/null at the end (`make test 2>&1`) leaves the
    // command the rule allows; where the output goes next is judged as a command of its own.
    std::string_view rest = text::trim_ascii_white_space(stripped);
    bool dropped = false;
    // Peels redirections off the end, one per round. For `make test >/dev/null 2>&1` the first
    // round drops `2>&1`, the second `>/dev/null`, and the third stops at `test`, leaving `make
    // test` for the pattern. Output to an ordinary file ends the loop, so such a redirection stays
    // part of what the pattern must cover.
    while (true) {
        const size_t space = rest.rfind(' ');
        std::string_view last = space == std::string_view::npos ? rest : rest.substr(space + 1);
        std::string_view before = space == std::string_view::npos ? std::string_view() : rest.substr(0, space);
        // The spaced form, `make > /dev/null`, has its operator in a word of its own. That word
        // may hold digits, `&` and `>` only, so one like `x>` is left in place.
        if (last == "/dev/null" && (before.ends_with(">") || before.ends_with(">>"))) {
            const size_t op = before.rfind(' ');
            last = op == std::string_view::npos ? before : before.substr(op + 1);
            before = op == std::string_view::npos ? std::string_view() : before.substr(0, op);
            if (last.find_first_not_of("0123456789&>") != std::string_view::npos)
                break;
        } else {
            const size_t mark = last.find('>');
            if (mark == std::string_view::npos || last.find_first_not_of("0123456789&", 0) != mark)
                break;
            const size_t target_at = last.find_first_not_of(">", mark);
            if (target_at == std::string_view::npos)
                break;
            const std::string_view target = last.substr(target_at);
            const bool descriptor = target.size() >= 2 && target[0] == '&' &&
                                    target.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
            if (!descriptor && target != "/dev/null")
                break;
        }
        rest = text::trim_ascii_white_space(before);
        dropped = true;
        // The command consisted of redirections alone, so there is nothing a pattern could stand
        // for.
        if (rest.empty())
            return false;
    }
    return dropped && rule_pattern_match(pattern, rest);
}

bool command_line_is_plain(std::string_view line)
{
    // Brackets count outside quotes: `echo '(a)'` passes this scan, `(cd x; make)` does not.
    char quote = 0;
    for (const char c : line) {
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == ')' || c == '{' || c == '}') {
            return false;
        }
    }
    auto commands = shell_split_command_line(line);
    if (!commands)
        return false;
    for (const std::string& command : *commands) {
        const std::vector<std::string> words = shell_tokenize_words(strip_command_prefixes(command, false));
        if (words.empty())
            continue;
        // The base name is compared without regard to case, so `CD` or a name with a path before
        // it is still recognised.
        const std::string_view base = program_base_name(words.front());
        for (const std::string_view banned : PLAIN_LINE_BANNED_PROGRAMS)
            if (text::ascii_equal_nocase(base, banned))
                return false;
    }
    return true;
}

// Each command of a line must be harmless in a known directory or covered by a usable rule, and
// different commands may lean on different rules. The result is the rule for the first command
// that needed one: for `ls && make test` with `ls` harmless, the rule covering `make test`. A line
// of harmless commands alone gives none.
std::optional<PermissionRule> allow_rule_find(
    const PermitSession& session, std::span<const PermissionRule> allow, std::string_view rule_tool,
    std::string_view arguments, const RuleTarget& target, state::PermissionMode mode, const HarmlessTest& harmless,
    const std::function<std::optional<std::filesystem::path>(std::string_view command)>& leading_cd_dir)
{
    if (target.kind != RuleTargetKind::Command) {
        for (const PermissionRule& rule : allow)
            if (rule_usable(rule, rule_tool, mode) && rule_matches_target(session, rule.pattern, arguments, target))
                return rule;
        return std::nullopt;
    }
    const std::string_view line = target.text;
    const bool powershell = permit_session_uses_powershell(session);
    if (!powershell && !line_white_space_plain(line))
        return std::nullopt;
    auto list = command_list_for_rules(session, line, true);
    if (!list)
        return std::nullopt;
    // The directory the commands run in: the working directory for a plain line, the target of a
    // leading directory change when the rest is plain, else unknown.
    const auto line_plain = [&](std::string_view text) {
        return powershell ? ps_keeps_location(text) : command_line_is_plain(text);
    };
    // Stays empty when the directory is unknown; the harmless test is then not asked, and every
    // command needs a rule.
    std::optional<std::filesystem::path> dir;
    if (line_plain(line)) {
        dir = session.working_dir;
    } else if (!list->commands.empty() && leading_cd_dir) {
        auto cd = leading_cd_dir(list->commands.front());
        // The leading command is exempt from this test, but those after it must not move again, or
        // `dir` would be wrong for the later ones.
        const bool rest_plain = std::all_of(list->commands.begin() + 1, list->commands.end(),
                                            [&](const std::string& c) { return line_plain(c); });
        if (cd && rest_plain)
            dir = *cd;
    }
    if (allow.empty())
        return std::nullopt;
    std::optional<PermissionRule> found;
    for (size_t i = 0; i < list->commands.size(); ++i) {
        const std::string& command = list->commands[i];
        // The first command starts before any directory change takes effect, so it is judged in
        // the working directory and the later ones in `dir`.
        if (dir && harmless && harmless(command, i == 0 ? session.working_dir : *dir))
            continue;
        const PermissionRule* covering = nullptr;
        for (const PermissionRule& rule : allow) {
            if (rule_usable(rule, rule_tool, mode) &&
                rule_matches_command(rule.pattern, command, line, session.working_dir)) {
                covering = &rule;
                break;
            }
        }
        if (!covering)
            return std::nullopt;
        if (!found)
            found = *covering;
    }
    return found;
}

bool string_lists_equal(std::span<const std::string_view> a, std::span<const std::string_view> b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool model_id_has_prefix(std::span<const std::string_view> prefixes, std::string_view model_id)
{
    for (const std::string_view prefix : prefixes) {
        if (!model_id.starts_with(prefix))
            continue;
        // The prefix must end at a boundary of the id: `abc-1` takes in `abc-1-mini` and
        // `abc-1.5`, but not `abc-10`.
        if (model_id.size() == prefix.size() || model_id[prefix.size()] == '-' || model_id[prefix.size()] == '.')
            return true;
    }
    return false;
}

} // namespace quarnel::agent
