// agent/permissions/rules/foreign_code.h: which bash rules grant more than their text suggests:
// those that run foreign code (interpreters, shells, launchers) and `gh` patterns that can change
// a repository's shared state. Pure, any thread.
#pragma once

#include "agent/permissions/rule_set.h"
#include "text/packed_texts.h"

#include <string>
#include <string_view>

namespace quarnel::agent {

inline constexpr auto INTERPRETER_NAMES = text::pack_texts([] {
    return std::to_array<std::string_view>({
        "sh",     "bash",   "zsh",     "fish",   "dash",  "powershell", "pwsh",   "cmd",    "wscript", "cscript",
        "mshta",  "iex",    "invoke-expression", "start-process", "python", "python3", "node", "deno", "bun", "ruby",
        "perl",   "php",    "eval",    "exec",   "env",   "sudo",       "su",     "doas",   "xargs",   "nohup",
        "timeout", "awk",   "gawk",    "mawk",   "find",  "make",       "script", "setsid", "nice",    "ssh",
        "watch",  "npx",    "uv",      "uvx",    "pipx",  "docker",     "podman", "lua",    "luajit",  "Rscript"});
});
static_assert(std::size(INTERPRETER_NAMES) == 50);

// The part of a command word after its last '/' or '\', without a trailing ".exe".
std::string_view program_base_name(std::string_view word);
// `python3.12` gives `python` when the rest is an interpreter name; else the name unchanged.
std::string_view interpreter_name_strip_version(std::string_view name);
bool rule_runs_foreign_code(const PermissionRule& rule);
bool rule_is_broad_foreign_grant(const PermissionRule& rule);
bool rule_gh_changes_shared_state(std::string_view pattern);
// The `gh` subcommand and verb only read.
bool gh_read_only_pair(std::string_view subcommand, std::string_view verb);

} // namespace quarnel::agent
