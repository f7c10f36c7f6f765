// accounts/usage/pool_cooldowns.h: the `pool-cooldowns` file that carries open limits and failure
// windows of the limit registry from one process of the program to the others. One record a line,
// tab-separated: "UNTIL\tACCOUNT[\tSCOPE]" for a limit, "UNTIL\tACCOUNT\tMODEL\tKIND" for a window
// ("-" for the never-ending key window). Every step reads the file afresh, merges and replaces it
// atomically, under pool_cooldowns_mutex() and pool_cooldowns_lock(); without an installed path
// nothing is touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/usage/limit_registry.h"
#include "platform/error.h"
#include "state/fs/file_lock.h"

namespace quarnel::accounts {

struct CooldownLimit {
    std::string account;
    std::string scope; // lowercase; empty: the whole account
    uint64_t until = 0;
};

struct CooldownWindow {
    std::string account;
    std::string model; // empty: every model
    WindowKind kind = WindowKind::Key;
    uint64_t until = 0;
};

struct CooldownFile {
    std::vector<CooldownLimit> limits;
    std::vector<CooldownWindow> windows;
};

// The word of a window kind in the file: "key", "model", "silent" or "busy".
std::string_view cooldown_kind_word(WindowKind kind);

// Malformed lines are skipped; duplicates merge to the later end.
CooldownFile pool_cooldowns_parse(std::string_view text);
// An unreadable or missing file reads as empty.
CooldownFile pool_cooldowns_read(const std::filesystem::path& path);
// Limits first, then windows; records whose end is not after `now_s` are left out.
std::string pool_cooldowns_render(const CooldownFile& file, uint64_t now_s);
// Replaces the file (its directory created when missing); the error when it was not replaced,
// for a caller that tells the person.
Result<void> pool_cooldowns_save(const CooldownFile& file, const std::filesystem::path& path, uint64_t now_s);
// The same for the steps that go on whatever happens: true when the file was replaced.
bool pool_cooldowns_write(const CooldownFile& file, const std::filesystem::path& path, uint64_t now_s);

// Held around each read-merge-write of the file at `path` (taken after pool_cooldowns_mutex()), so
// that two processes' steps never interleave and lose each other's records: the data lock named
// after the file's directory, which is created when missing. When the lock cannot be had in a few
// seconds the step goes on without it rather than drop its news.
state::FileLock pool_cooldowns_lock(const std::filesystem::path& path);

void pool_cooldowns_merge_limit(CooldownFile& file, CooldownLimit limit);
void pool_cooldowns_merge_window(CooldownFile& file, CooldownWindow window);

// Brings the file's windows into the registry: windows of other processes join it, windows that
// left the file leave it (a Key window this process recorded and another one cleared included).
void limit_registry_sync_windows(const CooldownFile& file, uint64_t now);

// Reads the state directory's pool-cooldowns file into the registry (open limits not yet held,
// then its windows) and installs the file's path, so that every later recording reaches it.
// A missing file loads nothing and still installs the path.
void pool_cooldowns_load(const std::filesystem::path& state_dir, uint64_t now);

// What a clearing names: everything ("all", or empty), an account, or a model on an account
// ("MODEL@ACCOUNT", both sides not empty).
struct CooldownTarget {
    bool all = false;
    std::string account;
    std::optional<std::string> model;
};
CooldownTarget cooldown_target_parse(std::optional<std::string_view> text);
// Removes the target's limits and windows from the file's lists (Key windows only with
// `with_keys`); answers how many of the removed records were still open at `now`.
size_t pool_cooldowns_clear(CooldownFile& file, const CooldownTarget& target, bool with_keys, uint64_t now);
// Clears the target's limits and non-Key windows in the registry and in the installed file;
// answers the larger of the two counts.
size_t limits_clear(std::optional<std::string_view> target, uint64_t now);

// Removes the account's any-model windows, and those of the model when one is given.
void pool_cooldowns_forget_windows(std::string_view account, std::optional<std::string_view> model);

// Removes the key marks of the named accounts (compared byte for byte) from `data_dir`'s
// pool-cooldowns file, after a sign-in gave them new keys; the file is rewritten only when a mark
// went, every other record kept. Best effort: a failure leaves the file as it was.
void pool_cooldowns_forget_keys(const std::vector<std::string>& accounts, const std::filesystem::path& data_dir);

} // namespace quarnel::accounts
