/*
 * Works out what a tool call acts on, so that permission rules can judge it: a command line, a
 * path, an MCP tool, a subagent type, a web address or nothing. `permit_call_target` reads this
 * from the arguments and cleans paths by their text, while `permit_touched_location` follows links
 * on disk and writes the result under the session's own directory spellings. Both draw on the same
 * argument helpers, so they must keep agreeing on defaults and trimming. The session holds the
 * shared state: its resolved root directories, filled on first use, and an optional cache of
 * locations already found.
 */
#include "agent/permissions/call_target.h"

#include "agent/permissions/shell/ssh_call_preview.h"
#include "agent/permissions/gate.h"
#include "agent/permissions/paths.h"
#include "agent/tool_call_args.h"
#include "ai/http/url.h"
#include "json/tool_args.h"
#include "text/ascii.h"
#include "text/white_space.h"

#include <algorithm>
#include <system_error>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

bool blank(std::string_view text)
{
    return text::trim_unicode_white_space(text).empty();
}

std::string trimmed(std::string_view text)
{
    return std::string(text::trim_unicode_white_space(text));
}

// The text of a gh argument: a string trimmed, or a number in decimal.
std::optional<std::string> gh_arg(const json::ToolArgs& fields, std::string_view key)
{
    if (auto text = json::tool_arg_string(fields, key))
        return trimmed(*text);
    if (auto number = json::tool_arg_number(fields, key))
        return std::to_string(*number);
    return std::nullopt;
}

std::string gh_command_text(std::string_view arguments)
{
    std::string out = "gh";
    auto fields = json::tool_args_parse_text(arguments);
    if (!fields)
        return out;
    // The fixed key order makes the text independent of the order in the JSON:
    // `{"pr":"7","op":"view"}` gives `gh view 7`. Absent or empty values leave no gap, and
    // arguments that cannot be parsed give a bare `gh`.
    for (std::string_view key : {"op", "repo", "branch", "run_id", "pr"}) {
        auto value = gh_arg(*fields, key);
        if (value && !value->empty()) {
            out += ' ';
            out += *value;
        }
    }
    return out;
}

bool exists_on_disk(const fs::path& path)
{
    std::error_code ec;
    // Looks at the entry itself, so a link whose target is gone still counts as there; a look that
    // fails counts as absent.
    return fs::exists(fs::symlink_status(path, ec));
}

fs::path joined(const fs::path& working_dir, const fs::path& value)
{
    // Joining an empty path would leave a trailing separator on the working directory. An absolute
    // value replaces the working directory: `/w` joined with `/etc/x` is `/etc/x`.
    return value.empty() ? working_dir : working_dir / value;
}

fs::path resolve_from(const fs::path& path, uint32_t& links, bool& unplaced);

} // namespace

std::vector<FileRangeEntry> read_call_targets(const fs::path& working_dir, std::string_view arguments)
{
    if (blank(arguments))
        return {};
    auto fields = json::tool_args_parse_text(arguments);
    if (!fields)
        return {};
    // A missing path and one that is not a string both give an empty list, the same as blank or
    // unreadable arguments.
    const json::ToolArgField* path_field = json::tool_arg_find(*fields, "path");
    if (!path_field || path_field->kind() != json::ToolArgKind::String)
        return {};
    // The read tool's own reading: a line that names something on disk is a path even when it
    // ends like a window.
    return parse_read_targets(std::get<std::string>(path_field->value), [&](std::string_view line) {
        const fs::path whole = fs::path(line).is_absolute() ? fs::path(line) : working_dir / fs::path(line);
        return exists_on_disk(whole);
    });
}

std::vector<std::string> read_call_target_paths(const fs::path& working_dir, std::string_view arguments)
{
    std::vector<std::string> paths;
    // Several windows of one file yield its path once, in the order of first mention.
    for (FileRangeEntry& target : read_call_targets(working_dir, arguments))
        if (std::find(paths.begin(), paths.end(), target.path) == paths.end())
            paths.push_back(std::move(target.path));
    return paths;
}

fs::path read_target_path(const fs::path& working_dir, std::string_view arguments)
{
    if (blank(arguments))
        return {};
    auto fields = json::tool_args_parse_text(arguments);
    if (!fields)
        return {};
    const json::ToolArgField* path_field = json::tool_arg_find(*fields, "path");
    if (!path_field || path_field->kind() != json::ToolArgKind::String)
        return {};
    const std::string& value = std::get<std::string>(path_field->value);
    const std::vector<std::string> paths = read_call_target_paths(working_dir, arguments);
    // With a `symbol` and a single distinct path, the whole argument text is taken as the path,
    // with no window split off.
    if (paths.size() == 1)
        if (auto symbol = json::tool_arg_string(*fields, "symbol"); symbol && !blank(*symbol))
            return value;
    if (paths.empty())
        return value;
    // Gives the first of several paths; `read_call_target_paths` gives them all.
    return paths.front();
}

namespace {

// grep's path as grep searches it: trimmed, so " ../x" is searched (and judged) at ../x; a blank
// one is the working directory.
std::string grep_path_text(std::string_view arguments)
{
    const std::optional<std::string> path = tool_call_string_arg(arguments, "path");
    return path && !blank(*path) ? trimmed(*path) : std::string(".");
}

} // namespace

fs::path search_root_path(const fs::path& working_dir, std::string_view arguments)
{
    // The path is taken untrimmed, unlike grep's; without one the search starts at the working
    // directory.
    return path_clean_lexically(working_dir / tool_call_string_arg(arguments, "path").value_or("."));
}

fs::path git_target_path(const fs::path& working_dir, std::string_view arguments)
{
    fs::path dir = working_dir;
    if (auto cwd = tool_call_string_arg(arguments, "cwd"); cwd && !blank(*cwd))
        dir = working_dir / trimmed(*cwd);
    // The `path` argument counts while `cwd` stays inside the working directory. From `/w`, cwd
    // `sub` with path `a.c` gives `/w/sub/a.c`, but cwd `/etc` with the same path gives `/etc`,
    // the directory itself. Both sides are cleaned first, so `sub/../..` is seen to leave `/w`.
    if (path_starts_with(path_clean_lexically(dir), path_clean_lexically(working_dir)))
        if (auto path = tool_call_string_arg(arguments, "path"); path && !blank(*path))
            return dir / trimmed(*path);
    return dir;
}

CallTarget permit_call_target(std::string_view tool, std::string_view arguments, const fs::path& working_dir)
{
    // A missing command still gives a command target, with empty text, and not the absence of a
    // target.
    if (tool == "bash" || tool == "job_start" || tool == "swarm_check")
        return TargetCommand{tool_call_string_arg(arguments, "command").value_or("")};
    if (tool == "gh")
        return TargetCommand{gh_command_text(arguments)};
    if (tool == "ssh_run" || tool == "ssh_put" || tool == "ssh_get") {
        const SshPreview preview = ssh_call_preview(tool, arguments);
        // A preview that is not a command line also becomes an empty command text.
        const auto* line = std::get_if<SshCommandLine>(&preview);
        return TargetCommand{line ? line->line : std::string()};
    }
    if (tool == "git")
        return TargetPath{path_clean_lexically(git_target_path(working_dir, arguments))};
    if (tool == "read")
        return TargetPath{path_clean_lexically(working_dir / read_target_path(working_dir, arguments))};
    if (tool == "grep")
        return TargetPath{path_clean_lexically(working_dir / grep_path_text(arguments))};
    if (tool == "find")
        return TargetPath{search_root_path(working_dir, arguments)};
    if (tool == "edit" || tool == "write" || tool == "outline" || tool == "json_query")
        return TargetPath{path_clean_lexically(joined(working_dir, tool_call_string_arg(arguments, "path").value_or("")))};
    if (tool == "lean_check") {
        const std::optional<std::string> path = tool_call_string_arg(arguments, "path");
        // Without a path there is nothing to judge by location, so this call has no target, unlike
        // `edit` or `write`, which fall back to the working directory.
        if (!path || blank(*path))
            return TargetNone{};
        return TargetPath{path_clean_lexically(joined(working_dir, trimmed(*path)))};
    }
    if (tool == "image_generate") {
        // Trimmed as the image run trims it: " /elsewhere.png" is written to /elsewhere.png.
        std::optional<std::string> out = tool_call_string_arg(arguments, "out");
        return TargetPath{path_clean_lexically(working_dir / (out && !blank(*out) ? trimmed(*out) : std::string("image.png")))};
    }
    // Joined as `server:tool`, for example `files:list`; a missing part leaves its side of the
    // colon empty.
    if (tool == "mcp_call")
        return TargetMcp{tool_call_string_arg(arguments, "server").value_or("") + ":" + tool_call_string_arg(arguments, "tool").value_or("")};
    if (tool == "task")
        return TargetSubagentType{tool_call_string_arg(arguments, "subagent_type").value_or("general")};
    if (tool == "web_fetch") {
        TargetWeb web;
        web.url = tool_call_string_arg(arguments, "url").value_or("");
        // Host names ignore letter case, so `Example.COM` is stored as `example.com` for rules to
        // match. The URL itself is kept as given, and one that does not parse sets no host.
        if (auto parsed = ai::http::http_url_parse(web.url))
            web.host = text::ascii_lower(parsed->host);
        return web;
    }
    return TargetNone{};
}

// Gives the path with its `..` parts still in place, because cleaning them by text is wrong once
// links are involved: if `/w/link` points to `/a/b`, then `/w/link/../x` is `/a/x` on disk, not
// `/w/x`. The defaults per tool have to match those in `permit_call_target`.
fs::path call_path_argument(std::string_view tool, std::string_view arguments, const fs::path& working_dir)
{
    std::optional<fs::path> value;
    if (tool == "git") {
        return git_target_path(working_dir, arguments);
    } else if (tool == "image_generate") {
        std::optional<std::string> out = tool_call_string_arg(arguments, "out");
        value = out && !blank(*out) ? trimmed(*out) : std::string("image.png");
    } else if (tool == "grep") {
        value = grep_path_text(arguments);
    } else if (tool == "find") {
        value = tool_call_string_arg(arguments, "path").value_or(".");
    } else if (tool == "read") {
        value = read_target_path(working_dir, arguments);
    } else if (auto local = ssh_local_path_arg(tool, arguments)) {
        if (auto text = tool_call_string_arg(arguments, local->key))
            value = *text;
    } else if (auto path = tool_call_string_arg(arguments, "path")) {
        value = *path;
    }
    return joined(working_dir, value.value_or(fs::path()));
}

namespace {

// Whether the entry is a link. A look the system refuses for any other reason than a missing
// entry (a name longer than the system takes, a directory that cannot be searched) sets
// `unplaced`: the kernel may still reach the entry by a shorter way, and follow a link there.
bool is_link(const fs::path& path, bool& unplaced)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // A missing entry is expected, such as a file that a write call is about to create, so it does
    // not set the flag.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        unplaced = true;
    return fs::is_symlink(status);
}

// Walks the path part by part and resolves each link before the next part is read, so a later `..`
// climbs from the link's target and not from the directory that holds the link.
fs::path resolve_from(const fs::path& path, uint32_t& links, bool& unplaced)
{
    fs::path result;
    for (const fs::path& part : path) {
        if (part.empty() || part == ".")
            continue;
        if (part.has_root_name() || part.has_root_directory()) {
            result /= part;
            continue;
        }
        if (part == "..") {
            // At the root there is nothing left to climb, so `/..` stays `/`.
            if (result.has_relative_path())
                result = result.parent_path();
            continue;
        }
        result /= part;
        if (!is_link(result, unplaced))
            continue;
        std::error_code ec;
        const fs::path target = fs::read_symlink(result, ec);
        // A link that cannot be read is kept under its own name.
        if (ec)
            continue;
        // The count is shared by reference through the recursion, so links that point at each
        // other stop at PATH_LINKS_MAX instead of recursing without end.
        if (++links > PATH_LINKS_MAX)
            return result;
        // A relative target is read from the directory that holds the link: `/w/l` pointing to
        // `../d` becomes `/w/../d` and resolves to `/d`. Recursing also resolves links within the
        // target.
        const fs::path beside = result.parent_path();
        result = resolve_from(target.is_absolute() ? target : beside / target, links, unplaced);
    }
    return result;
}

size_t component_count(const fs::path& path)
{
    return path_component_texts(path).size();
}

std::vector<PermitRoot>& session_roots(PermitSession& session)
{
    // Filled once and then reused, so a directory changed in the session later has no effect here
    // until `roots` is reset. The order of the roots matters to `touched_spelling`, where the
    // earlier one wins a tie.
    if (!session.roots) {
        std::vector<PermitRoot> roots;
        auto add = [&](const std::optional<fs::path>& dir) {
            if (!dir || dir->empty())
                return;
            uint32_t links = 0;
            roots.push_back({*dir, path_resolve_links(*dir, links)});
        };
        add(session.working_dir);
        add(session.config_dir);
        add(session.temp_dir);
        add(session.home_dir);
        session.roots = std::move(roots);
    }
    return *session.roots;
}

// The rest of `path` below `base`. Another letter case counts only where it names the same
// directory on disk (a file system that ignores case): on one that does not, `Work` beside
// `work` is another place.
std::optional<fs::path> strip_root(const fs::path& path, const fs::path& base)
{
    if (std::optional<fs::path> rest = path_strip_prefix(path, base))
        return rest;
    std::optional<fs::path> rest = path_strip_prefix_nocase(path, base);
    if (!rest)
        return std::nullopt;
    // Rebuilds the front of `path` in its own spelling, as many parts as `base` has. For
    // `/home/u/Work/a.c` and base `/home/u/work` the prefix is `/home/u/Work`, and the disk is
    // asked whether both name one directory.
    fs::path prefix;
    size_t left = component_count(base);
    for (const fs::path& part : path) {
        if (left == 0)
            break;
        if (part.empty())
            continue;
        prefix /= part;
        --left;
    }
    std::error_code ec;
    // An error, such as a directory that does not exist, counts as a different place.
    if (!fs::equivalent(prefix, base, ec) || ec)
        return std::nullopt;
    return rest;
}

// The touched path written under the session's spellings, for the path `resolved` with its links
// resolved.
fs::path touched_spelling(PermitSession& session, const fs::path& resolved)
{
    const std::vector<PermitRoot>& roots = session_roots(session);

    const PermitRoot* best = nullptr;
    fs::path best_rest;
    size_t best_depth = 0;
    for (const PermitRoot& root : roots) {
        auto rest = strip_root(resolved, root.resolved);
        if (!rest)
            continue;
        const size_t depth = component_count(root.resolved);
        // The deepest root wins: a file in `/home/u/w` lies under both the home and the working
        // directory, and is written under the latter.
        if (!best || depth > best_depth) {
            best = &root;
            best_rest = *rest;
            best_depth = depth;
        }
    }
    if (best)
        return path_clean_lexically(best->given / best_rest);

    // No root holds the path, but the path may hold a root. With the same `/tmp/w`, touching
    // `/private/tmp` leaves the rest `w`, so one step up from the given spelling returns `/tmp`.
    for (const PermitRoot& root : roots) {
        auto rest = strip_root(root.resolved, resolved);
        if (!rest)
            continue;
        const std::vector<std::string> given = path_component_texts(root.given);
        const size_t drop = component_count(*rest);
        // The given spelling can be shorter than the resolved one and have too few levels to
        // climb.
        if (drop > given.size())
            continue;
        fs::path ancestor = root.given;
        for (size_t i = 0; i < drop; ++i)
            ancestor = ancestor.parent_path();
        // Climbing is right only when both spellings end alike. If `/home/u/link` resolves to
        // `/data/proj`, touching `/data` would climb to `/home/u`, but `/home/u/proj` is not the
        // given path, so this root is passed over.
        if (path_component_texts(ancestor / *rest) == given)
            return ancestor;
    }
    return resolved;
}

} // namespace

// The caller sets `links` to 0 for a fresh path; whether some part could not be looked at is
// dropped here, and `permit_touched_location` reports it.
fs::path path_resolve_links(const fs::path& path, uint32_t& links)
{
    bool unplaced = false;
    return resolve_from(path, links, unplaced);
}

std::optional<TouchedLocation> permit_touched_location(PermitSession& session, std::string_view tool,
                                                       std::string_view arguments)
{
    // The key is the tool name with the exact argument text. An entry without a touched path
    // records that the call has none, so that answer is reused too. While the entry stays, the
    // same call gets the same location even if a link on disk has changed since.
    if (session.location_cache)
        for (const LocationEntry& entry : *session.location_cache)
            if (entry.tool_name == tool && entry.arguments == arguments) {
                if (!entry.touched)
                    return std::nullopt;
                return TouchedLocation{*entry.touched, entry.resolved, entry.unplaced};
            }
    std::optional<TouchedLocation> found;
    const CallTarget target = permit_call_target(tool, arguments, session.working_dir);
    if (std::holds_alternative<TargetPath>(target) || ssh_local_path_arg(tool, arguments)) {
        // One look at the disk: the rules judge the path it found and the tools open only that.
        uint32_t links = 0;
        bool unplaced = false;
        // Starts from the raw argument path and not from the cleaned text in `target`, since `..`
        // after a link must be resolved on disk.
        fs::path resolved = resolve_from(call_path_argument(tool, arguments, session.working_dir), links, unplaced);
        fs::path touched = touched_spelling(session, resolved);
        found = TouchedLocation{std::move(touched), std::move(resolved), unplaced};
    }
    // Stored also when nothing was found, and copied before `found` is returned; a session without
    // a cache resolves the path anew on each call.
    if (session.location_cache)
        session.location_cache->push_back({std::string(tool), std::string(arguments),
                                           found ? std::optional<fs::path>(found->touched) : std::nullopt,
                                           found ? found->resolved : fs::path(), found && found->unplaced});
    return found;
}

std::optional<fs::path> permit_touched_path(PermitSession& session, std::string_view tool, std::string_view arguments)
{
    std::optional<TouchedLocation> found = permit_touched_location(session, tool, arguments);
    if (!found)
        return std::nullopt;
    return std::move(found->touched);
}

} // namespace quarnel::agent
