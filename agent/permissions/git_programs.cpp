/*
 * Asks git which programs its configuration could start, and builds the arguments and environment
 * that keep a read-only run from starting them. The detecting half lists the configuration first
 * and looks for the index hook only when no entry matched, so its answer is the first match and
 * not a full list. The other half runs nothing itself: the caller runs the listing command, hands
 * its output to the parser, and puts the resulting options before the git command. No state is
 * kept between calls.
 */
#include "agent/permissions/git_programs.h"

#include "platform/captured_run.h"
#include "platform/child_process.h"
#include "platform/path_search.h"
#include "text/ascii.h"
#include "text/lines.h"
#include "text/white_space.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

constexpr size_t LISTING_MAX_BYTES = 1 << 20;

// Compares without regard to case or surrounding white space, so " Off " counts as off; an empty
// value does too.
bool is_off(std::string_view value)
{
    const std::string lower = text::ascii_lower(text::trim_ascii_white_space(value));
    return lower.empty() || lower == "false" || lower == "no" || lower == "off" || lower == "0";
}

// Whether the entry (the key as git lists it: section and name lower case) lets a read of the
// repository start a program.
bool key_runs_program(std::string_view key, std::string_view value)
{
    // The first and last dots bound the subsection, which may hold dots itself: "filter.a.b.clean"
    // has section "filter" and name "clean". With a single dot, as in "diff.external", both
    // positions are equal and there is no subsection.
    const size_t dot = key.find('.');
    const size_t last = key.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view section = key.substr(0, dot);
    const std::string_view name = key.substr(last + 1);
    // The file-system monitor and the pager are not here: the commands' environment turns the
    // monitor off in a way the line cannot undo and still be read-only, and names `cat` as the
    // pager of output that goes to no terminal anyway.
    if (key == "log.showsignature")
        return !is_off(value);
    // These keys name the program in their value, so a blank value starts nothing. The subsection
    // keys below count whatever their value is.
    if (key == "diff.external" || key == "core.sshcommand" || key == "gpg.program")
        return !text::trim_ascii_white_space(value).empty();
    if (section == "diff" && dot != last)
        return name == "textconv" || name == "command";
    if (section == "filter" && dot != last)
        return name == "clean" || name == "smudge" || name == "process";
    if (section == "gpg" && dot != last)
        return name == "program";
    return false;
}

// These options stand before the git command in `rest`. The monitor is switched off here too, so
// that the probing itself does not start it.
std::vector<std::string> git_args(const fs::path& dir, std::initializer_list<const char*> rest)
{
    std::vector<std::string> args = {"--no-pager", "-c", "core.fsmonitor=false", "-C", dir.string()};
    for (const char* arg : rest)
        args.emplace_back(arg);
    return args;
}

} // namespace

std::optional<std::string> git_program_path()
{
    // The first PATH entry decides, even when the search in it finds nothing; substr(5) drops
    // "PATH=".
    for (const std::string& entry : platform::process_environment())
        if (entry.starts_with("PATH="))
            return platform::find_program_on_path("git", std::string_view(entry).substr(5));
    return std::nullopt;
}

std::optional<std::string> git_configured_program(const fs::path& dir)
{
    const std::optional<std::string> git = git_program_path();
    if (!git)
        return std::nullopt;
    const std::vector<std::string> env = platform::process_environment();
    const std::vector<std::string> list = git_args(dir, {"config", "--list", "--includes", "-z"});
    Result<platform::CapturedRun> listed = platform::run_child_captured(*git, list, env, LISTING_MAX_BYTES);
    // A listing that cannot be read leaves the configuration unknown: it may name anything.
    if (!listed)
        return "the configuration could not be read";
    // Entries: "key" LF "value" NUL (a key without a value has no LF).
    std::string_view out = listed->out;
    std::vector<std::string_view> tokens;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\0', at);
        tokens.push_back(out.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        // A last entry without its NUL is still kept. After a final NUL, `at` equals the size and
        // the loop ends without an empty token.
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    for (const std::string_view entry : tokens) {
        // Only the first LF separates key from value, so a value of several lines stays whole.
        const size_t newline = entry.find('\n');
        const std::string_view key = entry.substr(0, newline);
        const std::string_view value = newline == std::string_view::npos ? std::string_view() : entry.substr(newline + 1);
        if (key_runs_program(key, value))
            return std::string(key) + "=" + std::string(value);
    }
    // The one hook a reading command starts: the index refresh of status and diff runs
    // post-index-change, from the hooks directory git uses (core.hooksPath included).
    const std::vector<std::string> where = git_args(dir, {"rev-parse", "--git-path", "hooks"});
    Result<platform::CapturedRun> hooks = platform::run_child_captured(*git, where, env, 4096);
    if (!hooks || hooks->exit.code != 0)
        return std::nullopt; // not inside a repository: no hooks
    fs::path hooks_dir{std::string(text::trim_ascii_white_space(hooks->out))};
    // With -C, git prints the path relative to `dir`, not to this process: ".git/hooks" for /w
    // becomes /w/.git/hooks.
    if (hooks_dir.is_relative())
        hooks_dir = dir / hooks_dir;
    std::error_code ec;
    const fs::path hook = hooks_dir / "post-index-change";
    // symlink_status does not follow the link, so a dangling link counts as a hook. The file's
    // execute permission is not looked at.
    if (fs::exists(fs::symlink_status(hook, ec)))
        return hook.string();
    return std::nullopt;
}

std::vector<std::string> git_read_options()
{
    std::vector<std::string> args;
    for (const char* setting : {"core.quotepath=false", "core.fsmonitor=false", "core.hooksPath=/dev/null",
                                "log.showSignature=false", "protocol.allow=never"}) {
        // Each setting takes two arguments, "-c" and then the pair, and must come before the git
        // command to be read as an option of git itself.
        args.emplace_back("-c");
        args.emplace_back(setting);
    }
    args.emplace_back("--no-pager");
    args.emplace_back("--no-optional-locks");
    return args;
}

std::vector<std::string> git_read_diff_options() { return {"--no-ext-diff", "--no-textconv"}; }

std::vector<std::string> git_read_environment()
{
    std::vector<std::string> env = platform::process_environment();
    // Inherited entries go first, because with two entries of one name a lookup usually finds the
    // earlier one and the values added below would lose.
    std::erase_if(env, [](const std::string& entry) {
        return entry.starts_with("GIT_TERMINAL_PROMPT=") || entry.starts_with("GIT_OPTIONAL_LOCKS=") ||
               entry.starts_with("GIT_NO_LAZY_FETCH=");
    });
    env.insert(env.end(), {"GIT_TERMINAL_PROMPT=0", "GIT_OPTIONAL_LOCKS=0", "GIT_NO_LAZY_FETCH=1"});
    return env;
}

std::vector<std::string> git_overrides_listing_command()
{
    // Names only: a value could hold line breaks, which would spoil the parser's one key a line.
    return {"config", "--name-only", "--get-regexp", "^(filter|protocol)\\."};
}

Result<std::vector<std::string>> git_overrides_from_listing(std::string_view listing)
{
    std::vector<std::string> overrides;
    std::vector<std::string_view> seen;
    for (const std::string_view key : text::split_lines(listing)) {
        const size_t last = key.rfind('.');
        std::string_view section;
        // The last dot must lie beyond the prefix, so a name stands between them. "protocol.allow"
        // has its last dot at 8, inside the 9 characters of "protocol.", and is skipped.
        for (const std::string_view kind : {"filter.", "protocol."})
            if (key.starts_with(kind) && last != std::string_view::npos && last > kind.size())
                section = kind;
        if (section.empty())
            continue;
        const std::string_view name = key.substr(section.size(), last - section.size());
        if (name.find('=') != std::string_view::npos)
            return std::unexpected(
                Error::invalid("the configuration names a filter or transport with `=` in its name, which cannot be switched off"));
        // The key up to its last dot identifies one filter or transport. "filter.lfs.clean" and
        // "filter.lfs.smudge" share the head "filter.lfs.", so the second adds nothing.
        const std::string_view head = key.substr(0, last + 1);
        if (std::find(seen.begin(), seen.end(), head) != seen.end())
            continue;
        seen.push_back(head);
        if (section == "protocol.") {
            overrides.insert(overrides.end(), {"-c", std::string(head) + "allow=never"});
            continue;
        }
        // Empty commands turn the filter off, and required=false keeps git from failing because a
        // required filter did not run. One filter yields eight arguments, four pairs of "-c" and a
        // setting.
        for (const char* field : {"clean=", "smudge=", "process=", "required=false"})
            overrides.insert(overrides.end(), {"-c", std::string(head) + field});
    }
    return overrides;
}

} // namespace quarnel::agent
