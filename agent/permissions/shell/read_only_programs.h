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

// Whether `argument` means one of `flags`: equal, an abbreviated long option, a letter of a short
// cluster, `--flag=value` or a short flag with its value attached.
bool flag_in_list(std::string_view argument, std::span<const std::string_view> flags);
// Some argument means a flag that the program's row of denied flags forbids.
bool program_has_denied_flag(std::string_view program, std::span<const std::string> arguments);
// The words after `git`, the first being the subcommand.
bool git_read_only(std::span<const std::string> arguments);
bool git_branch_has_writing_flag(std::span<const std::string> arguments);
bool git_remote_args_ok(std::span<const std::string> arguments);
// The words after `cargo`: never read-only. Building, testing, linting and documenting run the
// project's build scripts and macros; and before any subcommand cargo reads the project's
// `.cargo/config.toml` (an alias may shadow `fmt`, a `rustc` wrapper runs for `tree` and
// `metadata`) and `rust-toolchain.toml` (a toolchain path picks the binaries), so every cargo
// command can run code the project ships. `allow_cargo_fmt` changes nothing for that reason.
bool cargo_read_only(std::span<const std::string> arguments, bool allow_cargo_fmt);

} // namespace quarnel::agent
