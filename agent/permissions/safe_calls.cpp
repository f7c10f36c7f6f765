/*
 * Tells whether a call may run without a permission question. Kinds on a fixed list pass at once;
 * otherwise the type of the target picks one rule, and the kind has to fit that type. Shell texts
 * are split into statements that must all be read-only, paths are tested for the directory they
 * lie in, and web addresses are looked up among the known ones. The session is only read, and
 * whatever fits no rule gets false.
 */
#include "agent/permissions/safe_calls.h"

#include "agent/permissions/rule_target.h"
#include "agent/permissions/shell/command_read_only.h"
#include "agent/permissions/connect_check.h"
#include "agent/permissions/gate.h"
#include "agent/permissions/paths.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/shell/command_split.h"
#include "agent/permissions/shell/powershell_split.h"
#include "agent/permissions/shell/rule_command_list.h"
#include "agent/permissions/work_area.h"
#include "accounts/web/url.h"
#include "ai/http/url.h"
#include "text/ascii.h"
#include "text/packed_texts.h"

#include <algorithm>

namespace quarnel::agent {

namespace fs = std::filesystem;
using state::PermissionMode;

platform::Installed<SpillDirTest> SPILL_DIR_TEST;

namespace {

// Tools that only read or only touch the session's own data, whatever their target.
constexpr auto ALWAYS_SAFE_KINDS = text::pack_texts([] {
    return std::to_array<std::string_view>({
        "gh",          "todo",        "symbol",        "inject",       "question",     "job_stop",
        "mcp_tools",   "book_read",   "cron_list",     "ssh_close",    "web_search",   "job_output",
        "list_agents", "book_search", "cron_delete",   "ask_partner",  "send_message", "memory_write",
        "linear_issue", "memory_search", "linear_search", "session_search"});
});
// The number has to change together with the list. A kind added there passes for every target and
// in every mode.
static_assert(std::size(ALWAYS_SAFE_KINDS) == 22);

// The working directory is neither a file-system root nor the home directory or one of its
// ancestors: only then may a command or a listing run without asking.
bool work_dir_may_shortcut(const PermitSession& session)
{
    // An empty path has no relative part either, so an unset working directory also fails here.
    if (!session.working_dir.has_relative_path())
        return false;
    // The home directory is the first argument because the question is whether it lies below the
    // working directory. With home /home/me, both /home and /home/me fail, while /home/me/work
    // passes.
    if (session.home_dir && path_starts_with(*session.home_dir, session.working_dir))
        return false;
    return true;
}

bool path_in_spill_dir(const fs::path& path)
{
    // The copy makes the null test and the call use the same pointer.
    const SpillDirTest test = SPILL_DIR_TEST.get();
    return test.path_in_spill_dir && test.path_in_spill_dir(path);
}

// Every statement only reads; a leading change of directory moves the base of the rest.
bool statements_read_only(const PermitSession& session, const std::vector<std::string>& statements,
                          bool keeps_location, const std::function<std::optional<fs::path>(std::string_view)>& cd_dir)
{
    // Without this test an empty list would pass, because all_of is true for no elements.
    if (statements.empty())
        return false;
    // When the line changes directory, the first statement must be the change, to a directory
    // cd_dir can name. For "cd src && cat a.txt" the cd is judged from the working directory and
    // the cat from src. The caller must have made sure that no later statement moves again, since
    // the rest share one base.
    if (statements.size() >= 2 && !keeps_location) {
        const std::optional<fs::path> dir = cd_dir(statements[0]);
        if (!dir)
            return false;
        if (!command_read_only(session, statements[0], session.working_dir))
            return false;
        for (size_t i = 1; i < statements.size(); ++i)
            if (!command_read_only(session, statements[i], *dir))
                return false;
        return true;
    }
    return std::all_of(statements.begin(), statements.end(), [&](const std::string& statement) {
        return command_read_only(session, statement, session.working_dir);
    });
}

// Splits the text by the rules of the session's shell and hands the statements on. Both branches
// work alike: a text that cannot be split fails, and a single statement needs no location test.
bool shell_rule_holds(const PermitSession& session, std::string_view text)
{
    if (!work_dir_may_shortcut(session))
        return false;
    if (permit_session_uses_powershell(session)) {
        const auto statements = ps_split_statements(text);
        if (!statements)
            return false;
        const bool keeps = statements->size() < 2 || ps_keeps_location(text);
        // Only the first statement may move the location, so each later one is tested by itself.
        if (statements->size() >= 2 && !keeps)
            for (size_t i = 1; i < statements->size(); ++i)
                if (!ps_keeps_location((*statements)[i]))
                    return false;
        return statements_read_only(session, *statements, keeps, [&](std::string_view first) {
            return ps_cd_prefix_dir(first, session.working_dir, session.home_dir);
        });
    }
    if (!line_white_space_plain(text))
        return false;
    const auto commands = shell_split_command_line(text);
    if (!commands)
        return false;
    // The plain test plays the part here that ps_keeps_location plays for PowerShell: if the whole
    // line fails it, every command after the first must pass it alone.
    const bool plain = commands->size() < 2 || command_line_is_plain(text);
    if (commands->size() >= 2 && !plain)
        for (size_t i = 1; i < commands->size(); ++i)
            if (!command_line_is_plain((*commands)[i]))
                return false;
    return statements_read_only(session, *commands, plain,
                                [&](std::string_view first) { return posix_cd_prefix_dir(first, session); });
}

// Local names and non-public address literals are refused before the known addresses are
// consulted, so being in that set does not admit them.
bool address_rule_holds(const PermitSession& session, const TargetWeb& web)
{
    auto parsed = ai::http::http_url_parse(web.url);
    if (!parsed)
        return false;
    const std::string& host = parsed->host;
    if (text::ascii_equal_nocase(host, "localhost") || host.ends_with(".localhost") || host.ends_with(".local"))
        return false;
    if (host_is_address_literal(host) && ip_address_not_public(host))
        return false;
    if (!session.known_web_addresses)
        return false;
    // The set holds canonical texts, so the address must be normalised first or another spelling
    // of it would not be found.
    const std::optional<std::string> normalized = accounts::web_normalize_url(web.url);
    if (!normalized)
        return false;
    // Set-up code may fill the set from another thread, so the look-up holds its lock.
    const std::lock_guard lock(session.known_web_addresses->lock);
    return session.known_web_addresses->addresses.contains(*normalized);
}

} // namespace

bool find_call_inside(const PermitSession& session, const fs::path& path)
{
    if (!work_dir_may_shortcut(session))
        return false;
    // A listing root, when set, takes the place of the working directory in this test; the
    // shortcut test above still looks at the working directory.
    return path_starts_with(path, session.listing_root ? *session.listing_root : session.working_dir);
}

bool call_safe_by_construction(const PermitSession& session, std::string_view kind, const CallTarget& target,
                               PermissionMode mode)
{
    if (std::find(std::begin(ALWAYS_SAFE_KINDS), std::end(ALWAYS_SAFE_KINDS), kind) != std::end(ALWAYS_SAFE_KINDS))
        return true;
    // A command target is settled here: with any kind but bash the answer is false and no later
    // rule is tried.
    if (const auto* command = std::get_if<TargetCommand>(&target))
        return kind == "bash" && shell_rule_holds(session, command->text);
    if (const auto* path = std::get_if<TargetPath>(&target)) {
        // For these kinds one of the three places is enough, whatever the mode.
        if (kind == "git" || kind == "read" || kind == "grep" || kind == "outline" || kind == "json_query")
            return path_inside_working_dir(session, path->path) || path_in_spill_dir(path->path) ||
                   path_in_temp_dir(session, path->path);
        if (kind == "find")
            return find_call_inside(session, path->path);
        // The only rule that depends on the mode: outside Auto and Yolo these kinds get false even
        // for a path inside the work.
        if (kind == "edit" || kind == "write" || kind == "image_generate")
            return (mode == PermissionMode::Auto || mode == PermissionMode::Yolo) && path_inside_work(session, path->path);
        return false;
    }
    if (const auto* type = std::get_if<TargetSubagentType>(&target))
        return kind == "task" && std::find(session.allowed_subagent_types.begin(), session.allowed_subagent_types.end(),
                                           type->text) != session.allowed_subagent_types.end();
    if (const auto* web = std::get_if<TargetWeb>(&target))
        return kind == "web_fetch" && address_rule_holds(session, *web);
    return false;
}

} // namespace quarnel::agent
