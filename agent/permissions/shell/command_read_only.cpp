/*
 * Judges whether a shell statement is read-only, and works out where a leading directory change
 * lands. A POSIX statement goes to the shared classifier, first with the read-only programs, then
 * with the listing programs; a PowerShell statement is cut into words here and matched against
 * program and cmdlet tables. Text that cannot be split or judged gives false or none, which means
 * not proven rather than an error. Argument and redirection paths are decided by the tests in
 * ReadOnlyJudges, while directory changes are resolved through the file system.
 */
#include "agent/permissions/shell/command_read_only.h"

#include "agent/permissions/shell/command_prefixes.h"
#include "agent/permissions/shell/command_split.h"
#include "agent/permissions/shell/powershell_split.h"
#include "agent/permissions/shell/read_only_programs.h"
#include "agent/permissions/shell/rule_command_list.h"
#include "text/ascii.h"

#include <cstdlib>
#include <system_error>

namespace quarnel::agent {

namespace {

namespace fs = std::filesystem;

bool ps_statement_read_only(std::string_view statement, bool writes_ok, const ReadOnlyJudges& judges)
{
    (void)writes_ok;
    if (ps_has_unjudged_construct(statement))
        return false;
    auto stripped = ps_strip_redirections(statement, judges.ps_redirect_target);
    if (!stripped)
        return false;
    auto words = ps_split_words(*stripped);
    if (!words || words->empty())
        return false;
    const std::string& first = words->front();
    // In PowerShell `.` and `&` run what the next word names, and a `$` or backtick makes the name
    // non-literal, so a table lookup could judge something other than what runs.
    if (first == "." || first == "&" || has_provider_prefix(first) || first.find_first_of("$`") != std::string::npos)
        return false;
    const std::string key = command_key(first);
    // Asked before the tables, so a name refused here stays refused even if a table would accept
    // it.
    if (ps_never_read_only(key))
        return false;
    const std::span<const std::string> arguments = std::span<const std::string>(*words).subspan(1);
    return program_read_only(first, key, arguments, judges.ps_inside) ||
           file_cmdlet_read_only(key, arguments, judges.ps_inside, judges.ps_inside_working) ||
           format_cmdlet_read_only(key, arguments);
}

bool ps_listing_read_only(std::string_view statement, const ReadOnlyJudges& judges)
{
    if (!judges.ps_listing_inside || ps_has_unjudged_construct(statement))
        return false;
    // No file target test is passed, so `dir > out.txt` is refused while a redirection to `$null`
    // is still dropped.
    auto stripped = ps_strip_redirections(statement, {});
    if (!stripped)
        return false;
    auto words = ps_split_words(*stripped);
    if (!words || words->empty() || has_provider_prefix(words->front()))
        return false;
    const std::string key = command_key(words->front());
    if (key != "ls" && key != "gci" && key != "dir" && key != "get-childitem")
        return false;
    return cmdlet_params_ok(std::span<const std::string>(*words).subspan(1), GET_CHILDITEM_PARAMS,
                            judges.ps_listing_inside);
}

// The target of a directory change, resolved through the file system, below the working
// directory: the working directory as the session spells it, joined with the rest.
std::optional<fs::path> resolved_below_working(const fs::path& joined, const fs::path& working_dir)
{
    std::error_code error;
    // canonical follows symbolic links and fails on a missing path, so a link is compared by its
    // real location and a directory that does not exist gives none.
    const fs::path resolved = fs::canonical(joined, error);
    if (error)
        return std::nullopt;
    const fs::path resolved_working = fs::canonical(working_dir, error);
    if (error)
        return std::nullopt;
    auto rest = path_rest_below(resolved, resolved_working);
    if (!rest)
        return std::nullopt;
    // If /w links to /data/w, the target src resolves to /data/w/src, the rest is src and the
    // result is /w/src. An empty rest returns working_dir itself, because joining an empty path
    // would add a trailing separator.
    return rest->empty() ? working_dir : working_dir / *rest;
}

// Only builds the path: an absolute target replaces working_dir in the join, so containment is
// left to resolved_below_working. `~/src` needs a home directory; a `~` in another position, as in
// `~user/src`, gives none.
std::optional<fs::path> join_target(std::string_view target, const fs::path& working_dir,
                                    const std::optional<fs::path>& home)
{
    if (target.starts_with("~/")) {
        if (!home)
            return std::nullopt;
        return *home / std::string(target.substr(2));
    }
    if (target.find('~') != std::string_view::npos)
        return std::nullopt;
    return working_dir / std::string(target);
}

} // namespace

bool command_read_only_judged(bool powershell, std::string_view statement, bool writes_ok,
                              const ReadOnlyJudges& judges)
{
    if (!powershell) {
        if (permit_classify_shell_command(statement, READ_ONLY_PROGRAMS, writes_ok, judges.posix))
            return true;
        // The listing programs get no write permission, whatever writes_ok says.
        return judges.posix_listing &&
               permit_classify_shell_command(statement, LISTING_PROGRAMS, false, *judges.posix_listing);
    }
    return ps_statement_read_only(statement, writes_ok, judges) || ps_listing_read_only(statement, judges);
}

std::optional<std::string> ps_strip_redirections(std::string_view text, const PathInside& temp_target)
{
    if (text.find('>') == std::string_view::npos)
        return std::string(text);
    auto words = ps_split_words(text);
    if (!words)
        return std::nullopt;
    std::string out;
    const auto keep = [&](const std::string& word) {
        if (!out.empty())
            out += ' ';
        out += word;
    };
    for (size_t i = 0; i < words->size(); ++i) {
        const std::string& word = (*words)[i];
        const size_t p = word.find('>');
        if (p == std::string::npos) {
            keep(word);
            continue;
        }
        // At most one character, a stream digit or `*`, may precede the operator: `2>x` has p = 1
        // and goes on, `abc>x` has p = 3 and gives none.
        if (p > 1 || (p == 1 && std::string_view("123456*").find(word[0]) == std::string_view::npos))
            return std::nullopt;
        size_t run = p;
        while (run < word.size() && word[run] == '>')
            ++run;
        if (run - p > 2)
            return std::nullopt;
        std::string target = word.substr(run);
        bool same_word = true;
        // An operator standing alone takes the next word: `>> $null` leaves the target empty at
        // run = 2, then reads `$null`. Advancing i keeps that word out of the result.
        if (target.empty()) {
            if (i + 1 >= words->size())
                return std::nullopt;
            target = (*words)[++i];
            same_word = false;
        }
        const char stream = p == 1 ? word[0] : '\0';
        if (same_word && target == "&1" && (stream == '\0' || stream == '*' || stream == '2'))
            continue;
        if (text::ascii_equal_nocase(target, "$null"))
            continue;
        // What remains is a file target; without a path test it is refused.
        if (!temp_target || target.empty() || target[0] == '$' || target[0] == '-' || target[0] == '~' ||
            has_provider_prefix(target) || !temp_target(target))
            return std::nullopt;
    }
    return out;
}

std::optional<std::filesystem::path> ps_cd_prefix_dir(std::string_view statement,
                                                      const std::filesystem::path& working_dir,
                                                      const std::optional<std::filesystem::path>& home)
{
    if (ps_has_unjudged_construct(statement))
        return std::nullopt;
    auto words = ps_split_words(statement);
    if (!words || words->empty())
        return std::nullopt;
    const std::string key = command_key(words->front());
    if (key != "cd" && key != "sl" && key != "chdir" && key != "set-location")
        return std::nullopt;
    auto target = location_target_arg(std::span<const std::string>(*words).subspan(1));
    if (!target || target->starts_with('-') || has_provider_prefix(*target) ||
        target->find_first_of("$`") != std::string::npos)
        return std::nullopt;
    // Makes `src\lib` two path components on platforms where a backslash is an ordinary character.
    std::replace(target->begin(), target->end(), '\\', '/');
    auto joined = join_target(*target, working_dir, home);
    if (!joined)
        return std::nullopt;
    return resolved_below_working(*joined, working_dir);
}

std::optional<std::filesystem::path> posix_cd_prefix_dir(std::string_view statement, const PermitSession& session)
{
    const std::vector<std::string> words = shell_tokenize_words(strip_command_prefixes(statement, false));
    if (words.size() != 2 || words[0] != "cd" || words[1].starts_with('-'))
        return std::nullopt;
    // With CDPATH set, cd may resolve a relative target under another directory than the one
    // joined below.
    if (std::getenv("CDPATH") != nullptr)
        return std::nullopt;
    const std::string& target = words[1];
    std::optional<fs::path> joined;
    if (target.empty())
        joined = session.working_dir;
    else
        joined = join_target(target, session.working_dir, session.home_dir);
    if (!joined)
        return std::nullopt;
    return resolved_below_working(*joined, session.working_dir);
}

} // namespace quarnel::agent
