/*
 * Finds the git repository around a path by climbing from its canonical form until a directory
 * holds a ".git" entry. That entry is either the git directory itself or a file whose "gitdir: "
 * line names it, read with a size cap. The result is then made canonical and checked to be a
 * directory, and its "commondir" file, when there is one, leads to the common directory. Reaching
 * the root without a ".git" is an empty success, while a broken reference is an error. A separate
 * helper lists a directory's real subdirectories.
 */
#include "state/git/repo_discover.h"

#include "platform/file.h"
#include "platform/file_read.h"
#include "state/fs/text_file.h"

namespace quarnel::state {

namespace fs = std::filesystem;

namespace {

// A ".git" file or "commondir" holds one short line; a larger one is no reference.
constexpr size_t GIT_REFERENCE_MAX = 64 * 1024;

Error git_reference_error(std::string message) { return Error(ErrorKind::Io, std::move(message)); }

// A relative reference counts from `dir`, not from the process's working directory: "../.git"
// under /r/a gives /r/a/../.git, and the ".." stays until the caller makes the path canonical.
fs::path joined_to(const fs::path& dir, std::string_view text)
{
    const fs::path rest{std::string(text)};
    return rest.is_absolute() ? rest : dir / rest;
}

// The git directory named by a ".git" file's "gitdir: " line.
Result<fs::path> gitdir_from_file(const fs::path& dot_git, const fs::path& dir)
{
    Result<std::string> text = read_text_file(dot_git.string(), GIT_REFERENCE_MAX);
    if (!text)
        return std::unexpected(text.error());
    if (text->size() < 8 || !text->starts_with("gitdir: "))
        return std::unexpected(git_reference_error("invalid .git directory reference"));
    // Only the line ending goes; other spaces stay, as they may belong to the path.
    const std::string_view rest = line_end_trim(std::string_view(*text).substr(8));
    if (rest.empty())
        return std::unexpected(git_reference_error("invalid .git directory reference"));
    return joined_to(dir, rest);
}

} // namespace

std::string_view line_end_trim(std::string_view text)
{
    // The two-byte ending is tried first, since such a text also ends with "\n" and would keep its
    // "\r". One ending at most is cut: "a\n\n" becomes "a\n".
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (text.ends_with('\n'))
        text.remove_suffix(1);
    return text;
}

Result<std::optional<RepoLocation>> git_repo_discover(const fs::path& start)
{
    Result<fs::path> canonical = platform::canonical_path(start);
    if (!canonical)
        return std::unexpected(canonical.error());
    fs::path dir = *canonical;
    fs::path git_dir;
    for (;;) {
        const fs::path dot_git = dir / ".git";
        Result<std::optional<platform::EntryType>> type = platform::entry_type(dot_git);
        if (!type)
            return std::unexpected(type.error());
        if (!*type) {
            // The root is its own parent, so this comparison is what ends the climb there.
            if (!dir.has_parent_path() || dir.parent_path() == dir)
                return std::optional<RepoLocation>();
            dir = dir.parent_path();
            continue;
        }
        platform::EntryType kind = **type;
        // A link to anything but a directory is read as a reference file, and a relative path in
        // it counts from the directory holding the link.
        if (kind == platform::EntryType::Symlink) {
            Result<platform::EntryType> followed = platform::followed_entry_type(dot_git);
            if (!followed)
                return std::unexpected(followed.error());
            kind = *followed == platform::EntryType::Directory ? platform::EntryType::Directory : platform::EntryType::File;
        }
        if (kind == platform::EntryType::Directory) {
            git_dir = dot_git;
        } else {
            Result<fs::path> named = gitdir_from_file(dot_git, dir);
            if (!named)
                return std::unexpected(named.error());
            git_dir = std::move(*named);
        }
        break;
    }

    Result<fs::path> git_canonical = platform::canonical_path(git_dir);
    if (!git_canonical)
        return std::unexpected(git_canonical.error());
    Result<platform::EntryType> git_type = platform::followed_entry_type(*git_canonical);
    if (!git_type || *git_type != platform::EntryType::Directory)
        return std::unexpected(git_reference_error("the Git directory is not a directory"));

    // Without a "commondir" file the two directories are the same. With "../.." in
    // /r/.git/worktrees/a, the common one is /r/.git.
    fs::path common = *git_canonical;
    Result<std::string> commondir = read_text_file((*git_canonical / "commondir").string(), GIT_REFERENCE_MAX);
    if (commondir) {
        const std::string_view named = line_end_trim(*commondir);
        if (named.empty())
            return std::unexpected(git_reference_error("empty Git common directory reference"));
        Result<fs::path> resolved = platform::canonical_path(joined_to(*git_canonical, named));
        if (!resolved)
            return std::unexpected(resolved.error());
        common = std::move(*resolved);
    } else if (commondir.error().kind() != ErrorKind::NotFound) {
        return std::unexpected(commondir.error());
    }
    return std::optional<RepoLocation>(RepoLocation{std::move(dir), std::move(*git_canonical), std::move(common)});
}

// Links to directories are left out, because each entry's own type is asked. An unopenable
// directory gives an empty list, and a failure midway gives what was found so far.
std::vector<fs::path> subdirs(const fs::path& dir)
{
    std::vector<fs::path> found;
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error)
        return found;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        std::error_code entry_error;
        const fs::file_status status = it->symlink_status(entry_error);
        if (!entry_error && fs::is_directory(status))
            found.push_back(it->path());
    }
    return found;
}

} // namespace quarnel::state
