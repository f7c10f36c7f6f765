// accounts/usage/limit_registry.h: the process-wide memory of which accounts met which provider
// limits and until when, their failure windows and their latest usage readings; any thread (one
// mutex guards the table). Recordings of limits and windows also reach the other processes of the
// program through the pool-cooldowns file once its path is installed (pool_cooldowns.h).
//
// Lock order: the pool-cooldowns file mutex is taken before the registry's, never while holding it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/usage/usage_snapshot.h"
#include "platform/error.h"

namespace quarnel::accounts {

// Times are Unix seconds; this one means no end.
inline constexpr uint64_t LIMIT_NO_END = std::numeric_limits<uint64_t>::max();

// Why a turn may not run on an account for a while; the words are those of the pool-cooldowns file.
enum class WindowKind : uint8_t {
    Key = 0,    // "key": the key was refused or a sign-in is needed; every model, no end
    Model = 1,  // "model": the model is not available on the account; 1800 s
    Silent = 2, // "silent": the provider sent nothing; 1800 s
    Busy = 3,   // "busy": a failure that may pass; 60 s
};

// The state byte of an account whose key was refused or that must sign in again.
inline constexpr uint8_t ACCOUNT_SIGNED_OUT = 1;

// The latest rate-limit reading of an account.
struct RateReading {
    bool has_until = false;
    uint64_t until = 0;
    uint32_t window_secs = 0;
    uint16_t used_permille = 0;
    uint64_t recorded = 0;
    bool operator==(const RateReading&) const = default;
};

// A usage limit the account met; `scope` empty is the whole account.
struct LimitRecord {
    std::string scope; // ASCII-lowercased
    uint64_t until = 0;
    uint64_t recorded = 0;
    uint64_t sequence = 0; // tells one episode of the limit from the next
    bool operator==(const LimitRecord&) const = default;
};

// A limit that made a turn leave the account.
struct SwitchedLimit {
    std::string name;
    uint64_t until = 0;
    bool operator==(const SwitchedLimit&) const = default;
};

// A failure window; `model` empty covers every model.
struct LimitWindow {
    std::string model;
    uint64_t until = 0;
    bool local = false;     // recorded by this process
    bool from_file = false; // seen in the shared file
    WindowKind kind = WindowKind::Busy;
    bool operator==(const LimitWindow&) const = default;
};

struct LimitEntry {
    std::optional<RateReading> rate;
    std::string account;
    std::string label; // account_label_key of the model `rate` was read for
    std::vector<UsageWindow> usage_windows;
    std::vector<LimitRecord> limits;
    std::vector<SwitchedLimit> switched_limits;
    std::vector<LimitWindow> windows;
    uint64_t usage_time = 0;
    uint64_t usage_marks = 0;
    uint64_t next_sequence = 0;
    uint8_t state = 0; // 0 usable, ACCOUNT_SIGNED_OUT
    bool operator==(const LimitEntry&) const = default;
};

// What a provider said of an account's rate limit with a turn's usage.
struct RateLimitReading {
    bool present = false;
    bool limit_known = false;
    uint64_t limit = 0;
    bool remaining_known = false;
    uint64_t remaining = 0;
    enum class Reset : uint8_t { In = 0, At = 1, None = 2 } reset = Reset::None;
    uint32_t reset_in = 0;
    uint64_t reset_at = 0;
    uint32_t window_secs = 0;
};

// An open limit: its end and its episode.
struct OpenLimit {
    uint64_t until = 0;
    uint64_t sequence = 0;
    bool operator==(const OpenLimit&) const = default;
};

// The fullest usage window (or rate reading) that covers a model.
struct WindowUsage {
    bool has_until = false;
    uint64_t until = 0;
    std::string name;
    uint16_t used_permille = 0;
    bool operator==(const WindowUsage&) const = default;
};

// Why an account is spent for a model: its open limit and its fullest window.
struct AccountLimitStatus {
    std::optional<OpenLimit> limit;
    std::optional<WindowUsage> window;
    std::string account;
    bool operator==(const AccountLimitStatus&) const = default;
};

// ---- recording ----

// A usage limit was met: the record of the scope (ASCII case ignored) ends at max(reset, now + 1),
// keeping its episode while it was still open; then the open limits are shared through the file.
void limit_registry_record_hit(std::string_view account, std::string_view scope, uint64_t reset_until,
                               uint64_t now);
// A failure of the kind: Key for every model without end, the others for limit_model_key of the
// model (Busy 60 s, Model and Silent 1800 s); then merged into the file and synced back.
void limit_registry_record_window(std::string_view account, std::string_view model, WindowKind kind, uint64_t now);
// A rate-limit reading: stored as the account's `rate`; a reading with room left drops the older
// limit records it contradicts.
void limit_registry_record_rate_limits(std::string_view account, std::string_view label,
                                       const RateLimitReading& reading, uint64_t now);
// Notes on the status's account the name of the limit that made a turn leave it.
void limit_registry_note_switched_limit(const AccountLimitStatus& status, uint64_t until);
void limit_registry_set_key_refused(std::string_view account);
// A usage reading of the account replaces its usage windows (read at `read_at`): limit records
// that the new windows contradict are dropped (limit_record_survives_refresh).
void limit_registry_usage_refresh(std::string_view account, std::vector<UsageWindow> windows, uint64_t read_at);

// ---- queries (an account without entry gives no answer) ----

std::optional<OpenLimit> limit_registry_model_limited(std::string_view account, std::string_view model, uint64_t now);
// The highest used share (per mille) of the applicable rate reading and usage windows.
std::optional<uint16_t> limit_registry_account_status(std::string_view account, std::string_view model, uint64_t now);
std::optional<WindowUsage> limit_registry_window_usage(std::string_view account, std::string_view model,
                                                       uint64_t now);
uint8_t limit_registry_account_state(std::string_view account);
// An open Key, Model or Busy window (not Silent) covers the model.
bool limit_registry_model_window(std::string_view account, std::string_view model, uint64_t now);
// The covering open window with the latest end, any kind; none with `until` 0.
std::pair<std::optional<WindowKind>, uint64_t> limit_registry_window_kind(std::string_view account,
                                                                          std::string_view model, uint64_t now);
std::optional<std::string> limit_registry_limit_name(std::string_view account, uint64_t sequence);
// A copy of the account's entry, or none.
std::optional<LimitEntry> limit_registry_entry(std::string_view account);

// ---- clearing ----

// After a turn on the account and model was answered: its windows for the model and for every
// model go, its state returns to 0, and the shared file forgets them.
void limit_registry_clear_windows(std::string_view account, std::string_view model);
// The state returns to 0 and the Key windows go (other windows stay).
void limit_registry_reset_account(std::string_view account);
// limit_registry_reset_account, and the shared file forgets the account's any-model windows.
void limit_registry_forget_account_key(std::string_view account);
// Empties the account's limits and switched limits and its non-Key windows (of the model, when
// given); every account for `all`. Answers how many limits and windows went.
size_t limit_registry_clear_limits(std::optional<std::string_view> account, std::optional<std::string_view> model);
// The keep rule of limit records at a usage reading (windows of the reading, read at `read_at`,
// with their `k` marks).
bool limit_record_survives_refresh(const LimitRecord& record, const std::vector<UsageWindow>& windows,
                                   uint64_t read_at, uint64_t marks);
// The one way a window enters an entry: the same kind and model keep the later end.
void limit_registry_merge_window(LimitEntry& entry, std::string_view model, WindowKind kind, uint64_t until,
                                 bool local);

// The model text windows are kept under: an Antigravity model without its effort suffix, any
// other without a trailing "[1m]".
std::string limit_model_key(std::string_view account, std::string_view model);

// ---- the installed pool-cooldowns path ----

// The one mutex that guards the installed pool-cooldowns path and the files beside it.
std::mutex& pool_cooldowns_mutex();
// The installed path; read and replaced only while holding pool_cooldowns_mutex().
std::optional<std::filesystem::path>& pool_cooldowns_path_locked();

} // namespace quarnel::accounts
