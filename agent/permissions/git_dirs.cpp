#include "agent/permissions/git_dirs.h"

#include "platform/file.h"
#include "state/walk/project_walker.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> resolved(const fs::path& path)
{
    auto canonical = platform::canonical_path(path);
    if (!canonical)
        return std::nullopt;
    return *canonical;
}

} // namespace

std::optional<fs::path> git_common_dir(const fs::path& dir)
{
    const std::optional<fs::path> root = state::find_repository_root(dir);
    if (!root)
        return std::nullopt;
    const fs::path dot_git = *root / ".git";
    const auto type = platform::entry_type(dot_git);
    if (!type || !*type)
        return std::nullopt;
    fs::path git_dir = dot_git;
    if (**type != platform::EntryType::Directory) {
        const std::optional<std::string> link = state::text_file_read_capped(dot_git);
        if (!link || !link->starts_with("gitdir:"))
            return std::nullopt;
        const fs::path named(std::string(text::trim_ascii_white_space(std::string_view(*link).substr(7))));
        if (named.empty())
            return std::nullopt;
        git_dir = named.is_absolute() ? named : *root / named;
    }
    if (const std::optional<std::string> common = state::text_file_read_capped(git_dir / "commondir")) {
        const fs::path named(std::string(text::trim_ascii_white_space(*common)));
        if (!named.empty())
            return resolved(named.is_absolute() ? named : git_dir / named);
    }
    return resolved(git_dir);
}

} // namespace quarnel::agent
