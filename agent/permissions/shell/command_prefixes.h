// agent/permissions/shell/command_prefixes.h: small judgements over one simple command: the
// wrappers that do not change what runs, the program word, the ssh tool hint, and the scans for
// expansions and globs whose effect the text cannot tell. Pure, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The command without its leading `nohup`, `time`, `command`, `builtin`, `nice` and `timeout`
// wrappers (with their options), leading '!' and '{', trailing '}' and, with
// `strip_assignments`, leading NAME=value words. A sub-string of `command`.
std::string_view strip_command_prefixes(std::string_view command, bool strip_assignments);

// The first word naming the program, after prefixes, assignments and input redirections.
std::optional<std::string> command_program_word(std::string_view command);

// "ssh_run" when the first command of the line runs `ssh`, "ssh_put/ssh_get" for `scp`.
std::optional<std::string> ssh_tool_hint_for_command(std::string_view line);

// A '$', backtick or backslash outside single quotes.
bool has_shell_expansion(std::string_view text);

// Some word holds a brace expansion, a tilde after ':' or '=', a glob on a hidden name, a
// path-like glob (with `path_globs`) or any glob (with `any_globs`).
bool has_risky_glob(std::string_view text, bool path_globs, bool any_globs);

// The form of a simple command that deny and ask rules are also matched against: every wrapper
// that still runs its argument as a program (`env` with its options and assignments, `sudo`,
// `doas`, `xargs`, `exec`, `command`, `builtin`, `nohup`, `nice`, `timeout`, `time -p`,
// `setsid`, `stdbuf`, `ionice`, leading assignments) is dropped, and the program word loses its
// quotes, backslashes and directory (`/bin/rm`, `\rm`, `"rm"` all give `rm`). The rest of the
// command follows as written. None when no program word is left.
std::optional<std::string> command_unwrapped_for_rules(std::string_view command);

} // namespace quarnel::agent
