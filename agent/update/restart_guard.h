// agent/update/restart_guard.h: the restart guard shared by every process of the program: which
// sessions were restarted into which build lately, and which builds failed to start, both
// forgotten after five minutes. Every error is silent: the guard can only hold a restart back,
// never stop the program. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/fs/file_lock.h"

namespace quarnel::agent {

inline constexpr uint64_t RESTART_GUARD_LIFETIME_SECS = 300;

struct RestartGuardFail {
    std::string build;
    uint64_t time = 0;
    bool operator==(const RestartGuardFail&) const = default;
};

struct RestartGuardTry {
    std::string session;
    std::string build;
    uint64_t time = 0;
    uint32_t count = 0;
    bool operator==(const RestartGuardTry&) const = default;
};

struct RestartGuard {
    std::vector<RestartGuardFail> fails;
    std::vector<RestartGuardTry> tries;
    bool operator==(const RestartGuard&) const = default;
};

// <data>/update/restart-guard and its lock file.
std::filesystem::path restart_guard_path(const std::filesystem::path& data_dir);
std::filesystem::path restart_guard_lock_path(const std::filesystem::path& data_dir);

// The text of a guard file: fail lines first, then try lines, tab-separated.
std::string restart_guard_text(const RestartGuard& guard);
// A guard file's text read back; lines that do not parse are skipped.
RestartGuard restart_guard_parse(std::string_view text);

// A missing or unreadable file reads as empty.
RestartGuard restart_guard_read(const std::filesystem::path& path);
// Replaces the file atomically; a write error is dropped.
void restart_guard_write(const std::filesystem::path& path, const RestartGuard& guard);
// Drops every record 300 seconds old or older (a time in the future counts as age 0).
void restart_guard_prune(RestartGuard& guard, uint64_t now);

// The guard's lock ("update guard", 2 seconds); none when it cannot be opened or had in time,
// and the caller goes on without it. The `update` folder must exist.
std::optional<state::FileLock> restart_guard_lock(const std::filesystem::path& data_dir);

// The session key of a session id: trimmed, "_" when empty.
std::string restart_guard_session_key(std::string_view session_id);

// A restarted process took the session over: its try records go (a blank key does nothing).
void restart_guard_clear_tries(const std::filesystem::path& data_dir, std::string_view session_key);
// The restart into `build` failed at `now`.
void restart_guard_record_failure(const std::filesystem::path& data_dir, std::string_view build, uint64_t now);

// The restart path's own step for an automatic restart into `build`: refused (false) when the
// build failed lately or this session was restarted into it twice already; else the try is
// counted and written back (true).
bool restart_guard_admit(const std::filesystem::path& data_dir, std::string_view session_key, std::string_view build,
                         uint64_t now);

} // namespace quarnel::agent
