// session/worker/role_job.h: the session's role set or cleared by the worker: journaled, applied
// as the session's duties, and remembered in two small histories of recently used roles (one per
// project in its sessions directory, one per person in the data directory), which the role window
// reads back. The worker's thread; the histories are serialised across processes by named locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_state.h"
#include "agent/journal/live_session.h"
#include "platform/error.h"
#include "session/app_event_sender.h"

namespace quarnel::session {

inline constexpr size_t ROLE_HISTORY_MAX = 32;
inline constexpr uint64_t ROLE_LOCK_WAIT_SECONDS = 10;
inline constexpr std::string_view ROLE_HISTORY_FILE = "role-history";
inline constexpr std::string_view ROLE_RECENT_SLUGS_FILE = "role-recent-slugs";
inline constexpr std::string_view TEXT_ROLE_WINDOW_ONLY = "role kept only in this window: no session is recorded";
inline constexpr std::string_view TEXT_ROLE_NOT_CHANGED = "role not changed: {}";

enum class RoleKind : uint8_t { Builtin, Custom, Adhoc };
enum class RoleScope : uint8_t { Project, Personal, Builtin };

// One remembered use of a role.
struct RoleUse {
    RoleKind kind = RoleKind::Adhoc;
    std::string slug;                             // builtin, custom
    RoleScope scope = RoleScope::Project;         // custom: project or personal
    std::string text;                             // custom, adhoc
    uint64_t hash = 0;
    uint64_t time_ms = 0;
    uint32_t count = 1;
    bool operator==(const RoleUse&) const = default;
};

// A built-in preset or a personal preset in the person's recent list.
struct RecentSlug {
    std::string slug;
    RoleScope scope = RoleScope::Builtin; // builtin or personal
    uint64_t time_ms = 0;
    uint32_t count = 1;
    bool operator==(const RecentSlug&) const = default;
};

// What a requested text is compared with: the built-in presets and the role files of the
// project and of the person.
struct RolePresetRow {
    std::string slug;
    std::string english;
    std::string russian;
};
struct RoleFileRow {
    std::string slug;
    std::string text;
    RoleScope scope = RoleScope::Project;
};
struct RoleCatalog {
    std::vector<RolePresetRow> presets;
    std::vector<RoleFileRow> files;
};

// FNV-1a 64 of a builtin role's slug, or of the normalised text of any other.
uint64_t role_identity_hash(const RoleUse& role);
// The role as a new record: its identity hash, used at `last_used`, once.
RoleUse role_history_entry_new(RoleUse role, uint64_t last_used);

// The use the requested text makes (hash and time set, count 1).
RoleUse role_use_classify(const RoleCatalog& catalog, std::string_view text, uint64_t now_ms);

// One line each, newest first; unreadable lines are skipped.
std::vector<RoleUse> role_history_parse(std::string_view text);
std::string role_history_render(const std::vector<RoleUse>& entries);
std::vector<RecentSlug> recent_slugs_parse(std::string_view text);
std::string recent_slugs_render(const std::vector<RecentSlug>& entries);

// The files read whole (512 KiB at most); a missing, oversized or unreadable file is empty.
std::vector<RoleUse> role_history_read(const std::filesystem::path& path);
std::vector<RecentSlug> role_recent_slugs_read(const std::filesystem::path& path);

// A missing path passes; a directory or a link is "not a regular file"; anything else must open
// as a regular file.
Result<void> role_history_path_check(const std::filesystem::path& path);
// Replaces the file whole, never a directory or link found there before or after writing.
Result<void> role_history_commit(const std::filesystem::path& path, std::string_view bytes);

// The new use goes first, replacing those that name the same role or carry the same hash, its
// count one above the largest replaced; at most 32 stay.
void role_history_insert(std::vector<RoleUse>& entries, RoleUse use);
void recent_slugs_insert(std::vector<RecentSlug>& entries, RecentSlug slug);

// Reads, changes and writes each history under its named lock. The project's file lives in
// `sessions_dir`, the person's in `data_dir`.
Result<void> role_history_record(const std::filesystem::path& sessions_dir, const RoleUse& use);
Result<void> recent_slugs_record(const std::filesystem::path& data_dir, const RecentSlug& slug);

// Where the role job keeps its histories and what it compares the text with.
struct RoleJobPlace {
    RoleCatalog catalog;
    // None: the person's list is not kept.
    std::optional<std::filesystem::path> data_dir;
    uint64_t now_ms = 0;
};

// Sets (or, with none, clears) the session's role; posts the role in effect and any notice.
// True when the UI side is gone.
bool role_job(agent::AgentState& agent, agent::LiveSession* journal, const AppEventSender& app,
              const std::optional<std::string>& role, const RoleJobPlace& place);

} // namespace quarnel::session
