// accounts/claude/slot_registry.h: the program's own Claude Code account slots: the slots
// directory, accounts.json and its lock, the adopted slot directories and the imported accounts
// of the older claude-swap tool, the look-up of a slot, the two files of a home that are read
// (.claude.json for its e-mail, .credentials.json for a sign-in) and the path-safety rule every
// file of the slots directory passes. Nothing is kept between calls; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "state/env_source.h"
#include "state/fs/file_lock.h"
#include "state/models/account_address.h"

namespace quarnel::accounts {

inline constexpr std::string_view CLAUDE_REGISTRY_INVALID = "invalid Claude accounts registry";
inline constexpr std::string_view CLAUDE_NO_DATA_DIR = "no data directory: HOME is not set";
inline constexpr std::string_view CLAUDE_REGISTRY_BUSY = "Claude registry is busy; retry";

struct ClaudeSlotRecord {
    std::string name;
    std::string email;
    std::optional<std::string> profile; // relative to the slots directory
    std::optional<std::string> source;  // "own:NAME" or "legacy:DIR:N"
    uint32_t number = 0;
    bool operator==(const ClaudeSlotRecord&) const = default;
};

struct ClaudeRegistry {
    std::vector<ClaudeSlotRecord> records;
    std::set<std::string> tombstones; // ascending byte order
};

// The data directory followed by claude-slots; none without an absolute data directory.
std::optional<std::filesystem::path> claude_slots_dir(const state::EnvSource& env);

Result<ClaudeRegistry> claude_registry_load(const state::EnvSource& env);
// The accounts.json text, compact and without a final newline.
std::string claude_registry_write(const ClaudeRegistry& registry);
// The registry's write lock: tried every 5 ms for 10 s, then "Claude registry is busy; retry".
Result<state::FileLock> claude_registry_lock(const std::filesystem::path& slots_dir);
// Stores the rendered registry at accounts.json of the slots directory.
Result<void> claude_registry_store(const std::filesystem::path& slots_dir, const ClaudeRegistry& registry);

void claude_registry_add(ClaudeRegistry& registry, ClaudeSlotRecord record);
// The record a name or (for a decimal query) legacy number names; an error text when two do.
using ClaudeFound = std::variant<std::monostate, const ClaudeSlotRecord*, std::string>;
ClaudeFound claude_registry_find(const std::vector<ClaudeSlotRecord>& records, std::string_view query);
std::optional<std::string> claude_slot_name_ambiguity(std::string_view query, const ClaudeRegistry& registry);

// A slot as callers outside the registry see it.
struct ClaudeSlotView {
    std::string email;
    std::string name;
    std::optional<std::filesystem::path> home; // none: no profile, or an unsafe path
    uint32_t number = 0;
    bool operator==(const ClaudeSlotView&) const = default;
};
std::vector<ClaudeSlotView> claude_slot_views(const std::vector<ClaudeSlotRecord>& records, const state::EnvSource& env);
std::vector<ClaudeSlotView> claude_slot_views_or_empty(const state::EnvSource& env);

std::string claude_slot_name_from_email(const std::vector<ClaudeSlotRecord>& records, std::string_view email);

// Refuses a base that is a symbolic link, a target outside the base, and any existing step
// from the base down to the target that is a symbolic link.
bool claude_store_path_unsafe(const std::filesystem::path& base, const std::filesystem::path& target);
Result<void> claude_store_dir_ensure(const std::filesystem::path& base, const std::filesystem::path& dir);
Result<std::optional<std::string>> claude_store_file_read(const std::filesystem::path& base,
                                                          const std::filesystem::path& path);

Result<std::optional<std::string>> claude_home_email_read(const std::filesystem::path& home);
std::optional<std::string> claude_default_home_email(const state::EnvSource& env);
bool claude_slot_signed_in(const ClaudeSlotView& view);

bool claude_slot_name_valid(std::string_view name);
bool claude_profile_path_valid(std::string_view profile);
bool email_address_plausible(std::string_view email);
bool claude_slot_record_equal(const ClaudeSlotRecord& a, const ClaudeSlotRecord& b);

// The general JSON grammar of .claude.json and sequence.json (128 levels), with only white space
// after the value.
bool claude_json_check(std::string_view text);

} // namespace quarnel::accounts
