#include "agent/permissions/git_programs.h"

#include "platform/captured_run.h"
#include "platform/child_process.h"
#include "platform/path_search.h"
#include "text/ascii.h"
#include "text/white_space.h"

#include <string_view>
#include <system_error>
#include <vector>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

constexpr size_t LISTING_MAX_BYTES = 1 << 20;

std::optional<std::string> found_git()
{
    for (const std::string& entry : platform::process_environment())
        if (entry.starts_with("PATH="))
            return platform::find_program_on_path("git", std::string_view(entry).substr(5));
    return std::nullopt;
}

bool is_off(std::string_view value)
{
    const std::string lower = text::ascii_lower(text::trim_ascii_white_space(value));
    return lower.empty() || lower == "false" || lower == "no" || lower == "off" || lower == "0";
}

// Whether the entry (the key as git lists it: section and name lower case) lets a read of the
// repository start a program.
bool key_runs_program(std::string_view key, std::string_view value)
{
    const size_t dot = key.find('.');
    const size_t last = key.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view section = key.substr(0, dot);
    const std::string_view name = key.substr(last + 1);
    if (key == "core.fsmonitor" || key == "log.showsignature")
        return !is_off(value);
    if (key == "diff.external" || key == "core.pager" || key == "core.sshcommand" || key == "core.hookspath" ||
        key == "gpg.program")
        return !text::trim_ascii_white_space(value).empty();
    if (section == "pager")
        return !is_off(value) && value != "true";
    if (section == "diff" && dot != last)
        return name == "textconv" || name == "command";
    if (section == "filter" && dot != last)
        return name == "clean" || name == "smudge" || name == "process";
    if (section == "gpg" && dot != last)
        return name == "program";
    return false;
}

std::vector<std::string> git_args(const fs::path& dir, std::initializer_list<const char*> rest)
{
    std::vector<std::string> args = {"--no-pager", "-c", "core.fsmonitor=false", "-C", dir.string()};
    for (const char* arg : rest)
        args.emplace_back(arg);
    return args;
}

} // namespace

std::optional<std::string> git_configured_program(const fs::path& dir)
{
    const std::optional<std::string> git = found_git();
    if (!git)
        return std::nullopt;
    const std::vector<std::string> env = platform::process_environment();
    const std::vector<std::string> list = git_args(dir, {"config", "--list", "--includes", "--show-scope", "-z"});
    Result<platform::CapturedRun> listed = platform::run_child_captured(*git, list, env, LISTING_MAX_BYTES);
    // A listing that cannot be read leaves the configuration unknown: it may name anything.
    if (!listed)
        return "the configuration could not be read";
    // Entries: "scope" NUL "key" LF "value" NUL; the entries this check itself passed are scope
    // "command".
    std::string_view out = listed->out;
    std::vector<std::string_view> tokens;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\0', at);
        tokens.push_back(out.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    for (size_t i = 0; i + 1 < tokens.size(); i += 2) {
        const std::string_view scope = tokens[i];
        const std::string_view entry = tokens[i + 1];
        const size_t newline = entry.find('\n');
        const std::string_view key = entry.substr(0, newline);
        const std::string_view value = newline == std::string_view::npos ? std::string_view() : entry.substr(newline + 1);
        if (scope == "command" && key == "core.fsmonitor")
            continue;
        if (key_runs_program(key, value))
            return std::string(key) + "=" + std::string(value);
    }
    // The hooks git would run: any entry of the hooks directory but git's own samples.
    const std::vector<std::string> where = git_args(dir, {"rev-parse", "--git-path", "hooks"});
    Result<platform::CapturedRun> hooks = platform::run_child_captured(*git, where, env, 4096);
    if (!hooks || hooks->exit.code != 0)
        return std::nullopt; // not inside a repository: no hooks
    fs::path hooks_dir{std::string(text::trim_ascii_white_space(hooks->out))};
    if (hooks_dir.is_relative())
        hooks_dir = dir / hooks_dir;
    std::error_code ec;
    for (fs::directory_iterator it(hooks_dir, ec), end; !ec && it != end; it.increment(ec))
        if (!it->path().filename().string().ends_with(".sample"))
            return it->path().string();
    return std::nullopt;
}

} // namespace quarnel::agent
