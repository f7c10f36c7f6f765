// agent/permissions/shell/read_only_programs.h: which programs, subcommands and flags keep a
// command read-only, for both shells' analysers. Constant data and pure predicates, any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quarnel::agent {

// The programs a command may name and still be read-only.
inline constexpr std::string_view READ_ONLY_PROGRAMS[] = {
    "ls",   "cat",  "head",     "tail",    "wc",       "pwd",      "echo", "printf", "true", "false", "which",
    "type", "file", "stat",     "du",      "df",       "whoami",   "id",   "uname",  "nl",   "cut",   "tr",
    "diff", "cmp",  "basename", "dirname", "realpath", "readlink", "grep", "rg",     "find", "sed",   "git",
    "gh",   "cd",   "sort",     "uniq",    "tree",     "date",     "test", "[",      "lsmod", "cargo"};
static_assert(std::size(READ_ONLY_PROGRAMS) == 43);

// The programs of a plain listing below the listing root.
inline constexpr std::string_view LISTING_PROGRAMS[] = {"ls", "find", "tree", "du", "pwd", "cd"};

inline constexpr std::string_view GIT_READ_ONLY_SUBCOMMANDS[] = {
    "status", "diff", "log", "show", "branch", "rev-parse", "ls-files", "blame", "describe", "remote", "stash", "tag"};

// Only the cargo subcommands that build or run nothing of the project: build, test, check,
// clippy and doc compile and run its build scripts and macros (foreign code), so they always
// need permission.
inline constexpr std::string_view CARGO_READ_ONLY_SUBCOMMANDS[] = {"fmt", "tree", "metadata"};

inline constexpr std::string_view CARGO_HARNESS_FLAGS[] = {
    "--nocapture", "--no-capture", "--show-output", "--test-threads", "--exact", "--ignored",
    "--include-ignored", "--skip", "--list", "-q", "--quiet", "-D", "-W", "-A", "--deny", "--warn", "--allow"};
inline constexpr std::string_view CARGO_REFUSED_FLAGS[] = {"--config",     "--out-dir",    "--artifact-dir", "--fix",
                                                           "--allow-dirty", "--allow-staged", "--open"};
inline constexpr std::string_view CARGO_PATH_FLAGS[] = {"--target-dir", "--manifest-path"};

// Whether `argument` means one of `flags`: equal, an abbreviated long option, a letter of a short
// cluster, `--flag=value` or a short flag with its value attached.
bool flag_in_list(std::string_view argument, std::span<const std::string_view> flags);
// Some argument means a flag that the program's row of denied flags forbids.
bool program_has_denied_flag(std::string_view program, std::span<const std::string> arguments);
// The words after `git`, the first being the subcommand.
bool git_read_only(std::span<const std::string> arguments);
bool git_branch_has_writing_flag(std::span<const std::string> arguments);
bool git_remote_args_ok(std::span<const std::string> arguments);
// The words after `cargo`; `allow_cargo_fmt` also takes `cargo fmt` without `--check`.
bool cargo_read_only(std::span<const std::string> arguments, bool allow_cargo_fmt);
bool args_have_check(std::span<const std::string> arguments);

} // namespace quarnel::agent
