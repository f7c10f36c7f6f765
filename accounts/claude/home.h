// accounts/claude/home.h: what the credential views read of the claude program and its homes: the
// program's presence, the outside CLI's account e-mail, the program's own account slots and
// the recorded version of the running claude; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/claude/home_locks.h"
#include "accounts/claude/slot_registry.h"
#include "platform/error.h"
#include "state/env_source.h"

namespace quarnel::accounts {

// Whether the claude program can be found, without starting it: QUARNEL_CLAUDE set (even empty);
// else the claude_code_program setting when present (a path, "~/" under the home directory, that
// names an existing file, links followed; a directory does not count); else "claude" on PATH.
bool claude_program_locate(const state::EnvSource& env);

// The outside Claude CLI's account e-mail is `claude_default_home_email` (accounts/claude/slot_registry.h).

// One of the program's own Claude Code account slots.
struct ClaudeSlot {
    std::string email;
    std::optional<std::string> alias;
    uint32_t number = 0;
    std::optional<std::string> config_dir; // none: a legacy import without a home of its own
    bool operator==(const ClaudeSlot&) const = default;
};

// The slots in registry order; the registry's load error when it cannot be read.
Result<std::vector<ClaudeSlot>> claude_slots_list(const state::EnvSource& env);

// Whether the slot's home holds a sign-in (claude_slot_signed_in).
bool claude_credentials_read(const ClaudeSlot& slot);

// The slot an account claude-code/ALIAS names, by name or legacy number; none for the bare
// account or no match; the registry's error when it cannot be loaded, the ambiguity text when
// two slots match.
Result<std::optional<ClaudeSlot>> claude_home_find_slot(const state::EnvSource& env, std::string_view provider,
                                                const std::optional<std::string>& alias);

// Records the account in the process-wide Claude Code sign-out list with the message and the
// current modification times of its watched credential files (a missing file counts as such).
void claude_signout_mark(std::string_view account, std::string message,
                         const std::vector<std::filesystem::path>& watched);

// The accounts with a live mark, one per line, for a child's QUARNEL_CLAUDE_SIGNED_OUT.
std::string claude_signed_out_lines();

// The version the running claude program reported, kept process-wide under a lock.
void claude_version_record(std::optional<std::string> version);
std::optional<std::string> claude_version_recorded();

} // namespace quarnel::accounts
