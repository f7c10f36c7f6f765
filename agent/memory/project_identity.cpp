/*
 * Maps a working directory to one path that stands for its whole project, so that sessions in
 * different work trees share one memory file. project_key_root asks git for the common directory,
 * normalises it, and lets git_main_worktree find the main work tree; memory_store_path_for turns
 * the result into the storage path. Normalising is purely lexical, so links are not resolved.
 */
#include "agent/memory/project_identity.h"

#include "agent/permissions/git_dirs.h"
#include "platform/file.h"
#include "state/fs/session_dir.h"
#include "state/walk/project_walker.h"
#include "text/ascii.h"
#include "text/white_space.h"

#include <string_view>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

bool ident_ends_in_normal_component(const fs::path& path)
{
    if (!path.has_filename())
        return false;
    const fs::path name = path.filename();
    return name != "." && name != "..";
}

// The `worktree` value of the `core` section: the last assignment wins, an empty one clears.
std::optional<std::string> ident_core_worktree_value(std::string_view config)
{
    // Section names are matched whole and without regard to case, so `[Core]` opens the section
    // and any other header closes it. Quotes are stripped only as a pair, hence the length test.
    std::optional<std::string> value;
    bool in_core = false;
    while (!config.empty()) {
        const size_t end = config.find('\n');
        const std::string_view raw = config.substr(0, end);
        config = end == std::string_view::npos ? std::string_view{} : config.substr(end + 1);
        const std::string_view line = text::trim_unicode_white_space(raw);
        if (line.starts_with('[')) {
            std::string_view name = line.substr(1);
            name = text::trim_unicode_white_space(name.substr(0, name.find(']')));
            in_core = text::ascii_equal_nocase(name, "core");
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos || !in_core)
            continue;
        if (!text::ascii_equal_nocase(text::trim_unicode_white_space(line.substr(0, equals)), "worktree"))
            continue;
        std::string_view found = text::trim_unicode_white_space(line.substr(equals + 1));
        if (found.size() >= 2 && found.front() == '"' && found.back() == '"')
            found = found.substr(1, found.size() - 2);
        if (found.empty())
            value.reset();
        else
            value = std::string(found);
    }
    return value;
}

} // namespace

fs::path path_normalize_lexical(const fs::path& path)
{
    fs::path rebuilt = path.root_path();
    for (const fs::path& component : path.relative_path()) {
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            // `a/b/../c` becomes `a/c`, `/../a` becomes `/a`, and `../../a` stays as it is because
            // a leading `..` has nothing to remove.
            if (ident_ends_in_normal_component(rebuilt))
                rebuilt = rebuilt.parent_path();
            else if (!(rebuilt.has_root_path() && rebuilt == rebuilt.root_path()))
                rebuilt /= component;
            continue;
        }
        rebuilt /= component;
    }
    return rebuilt;
}

std::optional<fs::path> git_main_worktree(const fs::path& common)
{
    if (common.has_filename() && common.filename() == ".git") {
        if (!common.has_parent_path() || common.parent_path() == common)
            return std::nullopt;
        return common.parent_path();
    }
    // A `commondir` entry marks the private directory of a linked work tree, whose parent says
    // nothing about the main one.
    if (const auto type = platform::entry_type(common / "commondir"); type && *type)
        return std::nullopt;
    const std::optional<std::string> config = state::text_file_read_capped(common / "config");
    if (!config)
        return std::nullopt;
    const std::optional<std::string> value = ident_core_worktree_value(*config);
    if (!value)
        return std::nullopt;
    // A relative value is resolved against the common directory: `/p/.git/modules/s` with
    // `../../../s` gives `/p/s`. An absolute value replaces it, as path joining does.
    return path_normalize_lexical(common / *value);
}

fs::path project_key_root(const fs::path& working_dir)
{
    const std::optional<GitLocation> location = git_common_dir(working_dir);
    if (!location)
        return working_dir;
    const fs::path common = path_normalize_lexical(location->common);
    if (std::optional<fs::path> main = git_main_worktree(common))
        return *main;
    // Equal directories mean this is not a linked work tree, so its own top serves as the key.
    // Otherwise, as with linked work trees of a bare repository, the shared common directory is
    // the one path they all agree on.
    if (path_normalize_lexical(location->gitdir) == common)
        return location->top;
    return common;
}

fs::path memory_store_path_for(const fs::path& state_dir, const fs::path& working_dir)
{
    return state::session_dir_for_project(state_dir, project_key_root(working_dir)) / "memory";
}

} // namespace quarnel::agent
