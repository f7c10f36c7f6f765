// accounts/codex/store.h: the Codex homes (the person's own and the profiles of drovik's store),
// the store's profiles.json and lock, the codex-auth registry and what a codex account address
// names; any thread. Every reader takes the environment as a source so callers can overlay it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "state/env_source.h"
#include "state/models/account_address.h"

namespace quarnel::accounts {

// CODEX_HOME as it stands, else HOME or USERPROFILE (non-empty) with ".codex".
std::optional<std::filesystem::path> codex_home_resolve(const state::EnvSource& env);
// HOME or USERPROFILE (non-empty) with ".subs/codex"; CODEX_HOME plays no part.
std::optional<std::filesystem::path> codex_store_root(const state::EnvSource& env);
std::filesystem::path codex_profile_home(const std::filesystem::path& store_root, uint32_t number);

// The raw text of a top-level member's value of a JSON object text; none when absent or on a
// reader error.
std::optional<std::string_view> json_object_field_raw(std::string_view object_text, std::string_view name);

struct CodexProfile {
    uint32_t number = 0;
    std::optional<std::string> alias;
    bool disabled = false; // shown as held
    bool operator==(const CodexProfile&) const = default;
};

// An optional "+" then decimal digits, at most the largest 32-bit value.
std::optional<uint32_t> codex_profile_number_parse(std::string_view text);

std::optional<std::vector<CodexProfile>> codex_profiles_parse(std::string_view text);
// Ordered by number (stable); empty when anything fails.
std::vector<CodexProfile> codex_profiles_list(const state::EnvSource& env);
// A missing file reads as {"profiles":{}}.
Result<std::string> codex_profiles_text_read(const std::filesystem::path& store_root);
// The text with the number's entries removed and, when given, `entry` appended under it last.
Result<std::string> codex_profiles_splice(std::string_view text, uint32_t number, std::optional<std::string_view> entry);
Result<void> codex_profiles_write(const std::filesystem::path& store_root, std::string_view bytes);

// Writes through a sibling "NAME.json.quarnel-PID" made new with mode 0600 (never following a
// link), synced, then moved over the target in one rename.
Result<void> file_write_via_temp(const std::filesystem::path& path, std::string_view bytes);

// drovik's lock directory, held while the guard lives.
class CodexStoreLock {
public:
    explicit CodexStoreLock(std::filesystem::path dir) : m_dir(std::move(dir)) {}
    CodexStoreLock(CodexStoreLock&& other) noexcept : m_dir(std::move(other.m_dir)) { other.m_dir.clear(); }
    CodexStoreLock& operator=(CodexStoreLock&&) = delete;
    CodexStoreLock(const CodexStoreLock&) = delete;
    ~CodexStoreLock();

private:
    std::filesystem::path m_dir;
};

// Waits up to `wait_ms` (10 s in use) for the lock; a lock older than 30 s is broken.
Result<CodexStoreLock> codex_store_lock(const std::filesystem::path& store_root, int64_t wait_ms = 10000);

double unix_time_now_f64();

Result<void> codex_profile_mark_signed_in(const state::EnvSource& env, uint32_t number);
bool codex_profile_number_free(const std::vector<CodexProfile>& profiles, const std::filesystem::path& store_root,
                               uint32_t number);
struct CodexProfileDisplay {
    std::string name;
    std::string suffix; // " (held)" or empty
};
CodexProfileDisplay codex_profile_display(const state::EnvSource& env, uint32_t number);
Result<void> codex_profile_remove(const state::EnvSource& env, uint32_t number);

// codex-auth's registry in the default home's accounts directory.
struct CodexRegistryAccount {
    std::string account_key;
    std::string email;
    std::string plan;
    std::optional<std::string> alias;
    uint32_t position = 0; // 1-based, skipped elements counted
    bool active = false;
};
std::vector<CodexRegistryAccount> codex_registry_read(const state::EnvSource& env);
std::optional<CodexRegistryAccount> codex_registry_find(const state::EnvSource& env, const state::AccountAddress& address);
// "alias", or "slot" and the position.
std::string codex_registry_name(const CodexRegistryAccount& account);

std::optional<CodexProfile> codex_profile_find(const state::EnvSource& env, const state::AccountAddress& address);
std::optional<std::filesystem::path> codex_account_home(const state::EnvSource& env, const state::AccountAddress& address);
std::optional<std::filesystem::path> codex_account_auth_path(const state::EnvSource& env,
                                                            const state::AccountAddress& address);
std::optional<std::filesystem::path> codex_account_models_cache_path(const state::EnvSource& env,
                                                                    const state::AccountAddress& address);

// The bytes of a sign-in file another program wrote: refused when it is a link leading out of
// `home`, not a regular file, or readable by other users.
Result<std::string> codex_secret_file_read(const std::filesystem::path& path, const std::filesystem::path& home);

// Whether the auth.json holds a sign-in (a file that cannot be read counts as one).
bool codex_auth_has_signin(const std::filesystem::path& path);

} // namespace quarnel::accounts
