/*
 * Judges how much a permission rule would grant, from its pattern alone. One part finds bash rules
 * that let an interpreter run code of the caller's choosing, by reducing the pattern's fixed
 * beginning to a bare program name. The other finds gh patterns that could do more than read, by
 * locating gh among the words and looking up the two words after it. Where a wildcard leaves the
 * gh command open, the answer is the stricter one.
 */
#include "agent/permissions/rules/foreign_code.h"

#include "agent/permissions/rules/ssh_host_rules.h"
#include "agent/permissions/shell/command_prefixes.h"
#include "text/ascii.h"
#include "text/white_space.h"

#include <span>
#include <vector>

namespace quarnel::agent {

namespace {

bool is_interpreter(std::string_view name)
{
    for (const std::string_view word : INTERPRETER_NAMES)
        if (text::ascii_equal_nocase(word, name))
            return true;
    return false;
}

struct GhReadOnly {
    std::string_view subcommand;
    std::span<const std::string_view> verbs;
};

constexpr std::string_view GH_PR_READ_ONLY_VERBS[] = {"view", "status", "checks", "diff", "list"};
constexpr std::string_view GH_RUN_READ_ONLY_VERBS[] = {"view", "list"};
constexpr std::string_view GH_ISSUE_READ_ONLY_VERBS[] = {"view", "list"};
constexpr std::string_view GH_REPO_READ_ONLY_VERBS[] = {"view"};
constexpr std::string_view GH_AUTH_READ_ONLY_VERBS[] = {"status"};
// Works as an allow list: a pair without a row counts as changing shared state, so a new read-only
// verb has to be added here.
constexpr GhReadOnly GH_READ_ONLY_COMMANDS[] = {
    {"pr", GH_PR_READ_ONLY_VERBS},
    {"run", GH_RUN_READ_ONLY_VERBS},
    {"issue", GH_ISSUE_READ_ONLY_VERBS},
    {"repo", GH_REPO_READ_ONLY_VERBS},
    {"auth", GH_AUTH_READ_ONLY_VERBS},
};

std::vector<std::string_view> pattern_words(std::string_view text)
{
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos <= text.size()) {
        const size_t space = text.find(' ', pos);
        const std::string_view word = text.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos);
        if (!word.empty())
            words.push_back(word);
        if (space == std::string_view::npos)
            break;
        pos = space + 1;
    }
    return words;
}

} // namespace

std::string_view program_base_name(std::string_view word)
{
    const size_t cut = word.find_last_of("/\\");
    std::string_view base = cut == std::string_view::npos ? word : word.substr(cut + 1);
    if (text::ascii_ends_with_nocase(base, ".exe"))
        base.remove_suffix(4);
    return base;
}

// Digits and dots are cut only if a known interpreter remains; otherwise the name comes back
// whole. If "python" is listed, "python3.11" gives "python".
std::string_view interpreter_name_strip_version(std::string_view name)
{
    std::string_view stripped = name;
    while (!stripped.empty() && ((stripped.back() >= '0' && stripped.back() <= '9') || stripped.back() == '.'))
        stripped.remove_suffix(1);
    if (stripped.size() != name.size() && is_interpreter(stripped))
        return stripped;
    return name;
}

bool rule_runs_foreign_code(const PermissionRule& rule)
{
    if (rule.tool != "bash")
        return false;
    const size_t star = rule.pattern.find('*');
    const std::string_view prefix = text::trim_ascii_white_space(std::string_view(rule.pattern).substr(0, star));
    // Nothing fixed stands before the star, so the rule covers any command, interpreters included.
    if (prefix.empty())
        return true;
    const std::string_view first = prefix.substr(0, prefix.find(' '));
    const std::string n = text::ascii_lower(interpreter_name_strip_version(program_base_name(first)));
    const std::string m = text::ascii_lower(program_base_name(prefix));
    if (is_interpreter(n))
        return true;
    // Equal names mean the prefix is a single word that the star may complete: "pyth*" covers
    // python if that is listed. With arguments, as in "pyth x", the two differ and no completion
    // is tried.
    if (m == n && !n.empty()) {
        for (const std::string_view word : INTERPRETER_NAMES)
            if (text::ascii_lower(word).starts_with(n))
                return true;
    }
    return false;
}

bool rule_is_broad_foreign_grant(const PermissionRule& rule)
{
    // Without a star the pattern names one fixed command, which is not a broad grant even if it
    // starts an interpreter.
    if (!rule_runs_foreign_code(rule) || rule.pattern.find('*') == std::string::npos)
        return false;
    return !pattern_is_ssh_host_rule(rule.pattern);
}

bool rule_gh_changes_shared_state(std::string_view pattern)
{
    const std::vector<std::string_view> words = pattern_words(strip_command_prefixes(pattern, false));
    size_t gh = words.size();
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string_view w = words[i];
        if (w == "gh" || (w.size() >= 3 && (w.starts_with("gh*") || w.ends_with("*gh")))) {
            gh = i;
            break;
        }
    }
    if (gh == words.size())
        return false;
    for (size_t i = 0; i < gh; ++i)
        if (words[i].find('*') != std::string_view::npos)
            return true;
    // These options print the login token, so they count even behind a pair that only reads, such
    // as "auth status".
    for (size_t i = gh + 1; i < words.size(); ++i)
        if (words[i] == "-t" || words[i] == "--show-token")
            return true;
    // Both subcommand and verb must be spelled out: "gh *" has one word after gh and counts, "gh
    // pr *" counts for its star, while "gh pr view *" is found in the table and does not.
    if (words.size() - gh - 1 < 2)
        return true;
    const std::string_view sub = words[gh + 1];
    const std::string_view verb = words[gh + 2];
    if (sub.find('*') != std::string_view::npos || verb.find('*') != std::string_view::npos)
        return true;
    return !gh_read_only_pair(sub, verb);
}

bool gh_read_only_pair(std::string_view subcommand, std::string_view verb)
{
    for (const GhReadOnly& row : GH_READ_ONLY_COMMANDS)
        if (row.subcommand == subcommand)
            for (const std::string_view v : row.verbs)
                if (v == verb)
                    return true;
    return false;
}

} // namespace quarnel::agent
