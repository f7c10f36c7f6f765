// agent/repo_probe.h: small routines about repositories and paths shared by the instruction
// files, the skills and the project context: the repository of a directory, its work trees, a git
// query, test files and module names among changed paths, metadata stamps of files and the path
// orderings; any thread (no state).
#pragma once

#include "platform/file.h"
#include "state/sort.h"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The directory and its ancestors in the order the walks here go up through them: the path as
// given, then each `parent_path` in turn, until the root or an empty path.
std::vector<std::filesystem::path> lexical_ancestors(const std::filesystem::path& dir);

// Visits `levels` (a directory and its ancestors, innermost first, as `lexical_ancestors` gives
// them) from the outermost down, each with a handle for looking names up in it: a level that
// spells its outer one and more is reached from the outer one's handle, so each lookup walks one
// component instead of the whole path, with links followed just as a lookup of the whole path
// follows them. A level that cannot be opened is visited with none.
void ancestors_walk_down(std::span<const std::filesystem::path> levels,
                         const std::function<void(size_t level, const platform::Fd* dir)>& visit);

// The directory itself or its nearest ancestor that holds an entry named `.git` (a file or a
// directory, links followed); a leading part of the given path, neither normalised nor made
// absolute. Nothing else about the repository is checked.
std::optional<std::filesystem::path> git_dir_probe(const std::filesystem::path& dir);
// Whether the open folder holds an entry named `.git`, links followed: the mark `git_dir_probe`
// looks for.
bool git_entry_at(const platform::Fd& dir);

// Runs `git -C DIR ARGS...` and answers its standard output decoded as UTF-8 (invalid sequences
// replaced) and trimmed; none when git cannot start or exits with a code other than 0. The query
// runs with the file-system monitor off, without optional locks, without a pager and with standard
// input closed, so that a repository's own configuration cannot start programs through it and a
// prompt cannot hang it.
std::optional<std::string> git_output(const std::filesystem::path& dir, std::span<const std::string> args);
// The same query answering git's standard output as it came, bytes untouched and untrimmed (for
// `-z` listings whose names may hold any byte).
std::optional<std::string> git_output_bytes(const std::filesystem::path& dir, std::span<const std::string> args);

// Whether a changed path names a test file (ASCII case ignored; separators are not converted).
bool tests_path_check(std::string_view path);

// Feeds the file's length (8 bytes) and modification time (nanoseconds since 1970 as 16 bytes,
// little-endian) into an FNV-1a 64 state (a directory counts as size 0); the state is unchanged when
// the metadata cannot be read.
uint64_t file_stamp_hash(uint64_t state, const std::filesystem::path& path);

// The entries of a directory in listing order, as full paths; nothing when it cannot be listed.
class DirEntryPaths {
public:
    explicit DirEntryPaths(const std::filesystem::path& dir);
    std::optional<std::filesystem::path> next();

private:
    std::vector<std::filesystem::path> m_entries;
    size_t m_next = 0;
};

// Exists with links followed and is not a directory.
bool exists_as_file(const std::filesystem::path& path);
// The modification time in nanoseconds since 1970; none when the metadata cannot be read.
std::optional<int64_t> file_modified_ns(const std::filesystem::path& path);

// Component-wise comparison: separators, repeated separators, interior "." and a trailing
// separator do not count; a root sorts before a name, names compare as bytes.
// The same over paths' texts, for callers that hold texts.
std::strong_ordering path_text_components_compare(std::string_view a, std::string_view b);
inline std::strong_ordering path_components_compare(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return path_text_components_compare(a.native(), b.native());
}
inline bool path_components_equal(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return path_components_compare(a, b) == std::strong_ordering::equal;
}
// Whether `base` is a component-wise prefix of `path` (equal paths included).
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base);
// Whether `path`, its links resolved, lies inside `root` (its links resolved too); false when
// either cannot be resolved. What goes to the model unasked is never read through a link out.
bool path_resolves_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// Sorted ascending by `less`, these put file names in descending byte order (paths without a file
// name last).
class PathsByFileName final : public state::SortableSeq {
public:
    explicit PathsByFileName(std::vector<std::filesystem::path>& paths) : m_paths(paths) {}
    size_t len() const override { return m_paths.size(); }
    bool less(size_t i, size_t j) const override;
    void swap(size_t i, size_t j) override;

private:
    std::vector<std::filesystem::path>& m_paths;
};

// Ascending component-wise order.
class PathsByPath final : public state::SortableSeq {
public:
    explicit PathsByPath(std::vector<std::filesystem::path>& paths) : m_paths(paths) {}
    size_t len() const override { return m_paths.size(); }
    bool less(size_t i, size_t j) const override;
    void swap(size_t i, size_t j) override;

private:
    std::vector<std::filesystem::path>& m_paths;
};

// A path as the person reads it: relative to the working directory when it lies under it, else
// in full.
std::string path_for_display(const std::filesystem::path& path, const std::filesystem::path& working_dir);

} // namespace quarnel::agent
