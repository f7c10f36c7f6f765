// state/walk/project_walker.h: lists a project's regular files as the person sees them, leaving
// out version-control directories, links and (when asked) what the repository's ignore files
// exclude; no git program is run. A walker belongs to one thread; the free functions are pure
// readers of the disk, any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::state {

// One line of an ignore file, parsed.
struct IgnoreRule {
    std::string pattern;     // the pattern after the markers were removed
    std::string base_prefix; // put before the candidate path (rebased rules holding `**`)
    size_t strip_len = 0;    // leading bytes of the candidate removed before matching
    bool negated = false;    // the line began with '!'
    bool dir_only = false;   // the line ended with '/'
    bool anchored = false;   // matched against the whole remaining path, not its last part
    bool operator==(const IgnoreRule&) const = default;
};

struct WalkEntry {
    std::filesystem::path full_path;
    std::string relative_path; // from the walk root, parts joined with '/'
    bool is_dir = false;
};

// A directory being walked: its entries still to visit (next first at `next`) and the rule
// count before its own `.gitignore` was read.
struct WalkFrame {
    std::vector<WalkEntry> entries;
    size_t next = 0;
    size_t rules_before = 0;
};

// One listing; built by `walk_project_files` and consumed by `walk_next`. Rules are oldest
// first; the newest matching rule decides, so deeper ignore files override shallower ones
// and `.gitignore` files override `info/exclude`.
struct ProjectWalker {
    std::vector<WalkFrame> dir_frames;
    std::vector<IgnoreRule> ignore_rules;
    std::optional<std::pair<std::filesystem::path, std::string>> single_file; // the root was a file
    bool honour_ignores = true;
    // Entries passed over because their names are not valid UTF-8, each as the folder that holds
    // it ("" for the walk root, else its relative path and '/'): a search says how many lie where
    // it looked, so that a file it could not look at is not taken for one without the text.
    std::vector<std::string> names_not_utf8_dirs;
};

// One file the walk gives: its full path and its path relative to the walk root ("/"-joined).
struct WalkedFile {
    std::filesystem::path full_path;
    std::string relative_path;
};

enum class HonourIgnores { No, Yes };

// Starts a walk of the regular files under `root` (or of `root` alone when it is a file).
ProjectWalker walk_project_files(const std::filesystem::path& root, HonourIgnores honour);
// The next regular file, depth first, each directory in byte order of names; none at the end.
std::optional<WalkedFile> walk_next(ProjectWalker& walker);
// Reads one directory into a new frame (`prefix`: empty at the root, else the directory's
// relative path and '/'). A directory that cannot be listed pushes nothing and drops its rules.
void walk_enter_dir(ProjectWalker& walker, const std::filesystem::path& dir, std::string_view prefix);

// Parses one ignore file's text into rules (empty base, `strip_len` 0), in line order.
std::vector<IgnoreRule> ignore_rules_parse(std::string_view text);
// Adds the rules of an ignore file in directory `dir`, which lies above the walk root `root`,
// rebased so that they match paths relative to the root.
void ignore_rules_rebase(std::vector<IgnoreRule>& rules, std::string_view text, const std::filesystem::path& root,
                         const std::filesystem::path& dir);
// Whether a rule matches a candidate path relative to the walk root.
bool ignore_rule_matches(const IgnoreRule& rule, std::string_view candidate, bool is_dir);

// The path made absolute and lexically clean, without a trailing '/'.
std::filesystem::path walk_clean_absolute(const std::filesystem::path& path);
// The nearest directory, `start` first and then its ancestors, holding a `.git` entry.
std::optional<std::filesystem::path> find_repository_root(const std::filesystem::path& start);
// The text of the repository's `info/exclude` (through a worktree's `gitdir:` file and
// `commondir`), or none.
std::optional<std::string> git_exclude_read(const std::filesystem::path& repo_root);
// A regular file's text when it is at most 1 MiB of valid UTF-8 and no link; else none.
std::optional<std::string> text_file_read_capped(const std::filesystem::path& path);

// Whether the repository's ignore rules exclude the path or a directory above it inside the
// repository; false outside any repository.
bool path_is_git_ignored(const std::filesystem::path& path);

} // namespace quarnel::state
