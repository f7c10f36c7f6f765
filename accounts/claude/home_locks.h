// accounts/claude/home_locks.h: a Claude Code home as the bridge sees it: how claude is started
// for a connection, the stamps of its credential files, the OAuth expiry of .credentials.json,
// the refresh locks of claude and of this program, and the process-wide sign-in cache of the
// launches known to be signed out; any thread (the cache under its own lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/claude/claude_error.h"

namespace quarnel::accounts {

// How claude is started for a connection: the program (a path or a bare name), the arguments
// put before the bridge's own, and the environment pairs set for the child.
struct ClaudeLaunchSpec {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};
// Programs compared as paths (component by component), the lists element by element.
bool claude_launch_spec_equal(const ClaudeLaunchSpec& a, const ClaudeLaunchSpec& b);

// The home: CLAUDE_CONFIG_DIR among the pairs, else the parent of the first credential file
// named .credentials.json, else none.
std::optional<std::filesystem::path> claude_config_dir_from_env(const ClaudeLaunchSpec& spec,
                                                                const std::vector<std::filesystem::path>& credentials);

// What is remembered of one credential file, from its metadata alone.
struct FileStamp {
    bool readable = false;
    int64_t modified_ns = 0;
    uint64_t size = 0;
    bool operator==(const FileStamp& other) const
    {
        return readable == other.readable && (!readable || (modified_ns == other.modified_ns && size == other.size));
    }
};
std::vector<FileStamp> file_stamps_of(const std::vector<std::filesystem::path>& paths);

// True when the access token of the home expires within five minutes of `now_ms` (or has
// expired); false for every file that does not say so plainly.
bool claude_token_expires_soon(const std::filesystem::path& home, uint64_t now_ms);
// True when the credential files changed since `start` and the home now holds a sign-in.
bool claude_signin_changed_on_disk(const std::optional<std::filesystem::path>& home,
                                   const std::vector<std::filesystem::path>& credentials,
                                   const std::optional<std::vector<FileStamp>>& start);

// The process id an owner record names: a decimal number that fits 32 bits ("+" allowed), or
// an object whose `pid` is one; none for anything else.
std::optional<uint32_t> claude_owner_record_read(std::string_view text);

// Removes the refresh locks left behind in and beside the home: a lock whose owner is 0 or a
// process that no longer exists, or whose owner cannot be read and which is 60 s old; this
// program's own lock also once it is 60 s old. Errors are ignored.
void claude_refresh_locks_sweep(const std::filesystem::path& home);
// After a sweep: whether claude holds its refresh lock or its home lock.
bool claude_refresh_lock_held(const std::filesystem::path& home);
// Takes this program's own refresh lock (an exclusive directory with an owner record); none
// while someone else holds it. Given back with claude_lock_path_remove.
std::optional<std::filesystem::path> claude_own_refresh_lock_take(const std::filesystem::path& home);
void claude_lock_path_remove(const std::filesystem::path& path);
// Waits at most `limit`, looking every 15 ms, while claude's refresh lock of the home is held.
void claude_refresh_lock_wait(const std::optional<std::filesystem::path>& home, std::chrono::milliseconds limit);

// ---- the sign-in cache -------------------------------------------------------------------------

// Records that this launch must sign in first; replaces an entry of equal launch settings.
void claude_signin_cache_record(const ClaudeLaunchSpec& spec, std::string account, ClaudeError error,
                                std::vector<std::filesystem::path> credentials);
// The cached failure of a launch whose credential files are unchanged since; a stale entry of
// the launch is removed on the way.
std::optional<ClaudeError> claude_signin_cache_lookup(const ClaudeLaunchSpec& spec);
// Whether the launch's entry was stale and has been removed: the connection drops what it
// knew of its sessions.
bool claude_signin_cache_check(const ClaudeLaunchSpec& spec);
// Whether some fresh entry has this account name.
bool claude_signin_cache_fresh(std::string_view account);
// The error of the first fresh entry of the account.
std::optional<ClaudeError> claude_signin_cache_error(std::string_view account);
// The account names with a fresh entry, each once, in order.
std::vector<std::string> claude_signin_cache_accounts();
// Removes every entry of the account (a slot that has just signed in).
void claude_signin_cache_forget(std::string_view account);

} // namespace quarnel::accounts
