// The path tests of the read-only judgement, bound to the permission layer's containment checks.
#include "agent/permissions/containment.h"
#include "agent/permissions/git_programs.h"
#include "agent/permissions/shell/command_prefixes.h"
#include "agent/permissions/shell/command_read_only.h"
#include "agent/permissions/shell/command_split.h"
#include "agent/permissions/shell/rule_command_list.h"
#include "text/ascii.h"

namespace quarnel::agent {

ReadOnlyJudges read_only_judges(const PermitSession& session, const std::filesystem::path& base, bool writes_ok)
{
    // Gathers the path tests for one statement. Arguments are judged relative to `base`, which can
    // differ from the session's working directory, while the allowed areas come from the session.
    ReadOnlyJudges judges;
    judges.posix.may_write_redirect = temp_write_allowed(writes_ok, session.temp_dir, base);
    judges.posix.may_read_redirect = input_file_ok(base);
    judges.posix.argument_ok = readable_arg(base, session.working_dir, session.home_dir, session.temp_dir);
    // Local copies let the closures below capture these paths by value, so they carry neither a
    // reference to the session nor a copy of all of it.
    const std::filesystem::path working = session.working_dir;
    const std::optional<std::filesystem::path> home = session.home_dir;
    const std::optional<std::filesystem::path> temp = session.temp_dir;
    judges.ps_inside = [=](std::string_view argument) { return ps_path_inside(argument, base, working, temp, home); };
    judges.ps_inside_working = [=](std::string_view argument) {
        return ps_path_inside(argument, base, working, std::nullopt, home);
    };
    // Left empty without a temporary directory or write permission; ps_strip_redirections then
    // refuses file targets and still drops `$null` and the accepted `&1` merges.
    if (temp && writes_ok) {
        const std::filesystem::path temp_dir = *temp;
        judges.ps_redirect_target = [=](std::string_view target) {
            return ps_path_inside(target, base, temp_dir, std::nullopt, std::nullopt);
        };
    }
    if (session.listing_root) {
        const std::filesystem::path root = *session.listing_root;
        // Both redirection tests are `never`, so the listing root widens which arguments are
        // accepted, not where input or output may go.
        judges.posix_listing = ReadOnlyPredicates{never, never, listing_arg_ok(base, root, home)};
        judges.ps_listing_inside = [=](std::string_view argument) {
            return ps_path_inside(argument, base, root, std::nullopt, home);
        };
    }
    return judges;
}

namespace {

// A git command reads only while git runs no program the configuration it finds in `base` names
// (the repository's, or one the agent laid out as a bare repository): otherwise it is an ordinary
// command.
bool git_runs_nothing_configured(bool powershell, std::string_view statement, const std::filesystem::path& base)
{
    bool git = false;
    if (powershell) {
        // A deliberately wide match: `digits.txt` contains "git" too. A false match merely adds
        // the configuration check below.
        git = text::ascii_lower(statement).find("git") != std::string::npos;
    } else {
        const std::vector<std::string> words = shell_tokenize_words(strip_command_prefixes(statement, false));
        // Taking the file name makes `/usr/bin/git` count as git.
        git = !words.empty() && std::filesystem::path(words.front()).filename() == "git";
    }
    return !git || !git_configured_program(base);
}

} // namespace

bool command_read_only(const PermitSession& session, std::string_view statement, const std::filesystem::path& base)
{
    // Every mode but Ask allows temporary writes. The same value goes to the judges and to the
    // classifier, so the two agree.
    const bool writes_ok = session.shared->mode->effective() != state::PermissionMode::Ask;
    const bool powershell = permit_session_uses_powershell(session);
    // The git check runs last, once the statement has passed as read-only, and can only turn that
    // answer into a refusal.
    return command_read_only_judged(powershell, statement, writes_ok, read_only_judges(session, base, writes_ok)) &&
           git_runs_nothing_configured(powershell, statement, base);
}

bool command_read_only_here(const PermitSession& session, std::string_view statement)
{
    return command_read_only(session, statement, session.working_dir);
}

} // namespace quarnel::agent
