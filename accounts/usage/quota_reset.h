// accounts/usage/quota_reset.h: banked limit resets: per account, a small state file remembers
// which usage windows were seen exhausted and what was done about them (the person told once, a
// reset being used), so a notice is shown once per exhaustion and a reset is never spent twice,
// also across processes (quota-reset.lock serialises them). Blocking (files); any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "accounts/usage/usage_snapshot.h"
#include "platform/error.h"
#include "state/fs/file_lock.h"

namespace quarnel::accounts {

inline constexpr std::string_view QUOTA_RESET_LOCK_NAME = "quota-reset.lock";
// A reading older than this is not acted on.
inline constexpr uint64_t QUOTA_RESET_READING_MAX_AGE_S = 30;
inline constexpr uint32_t QUOTA_EXHAUSTED_PERMILLE = 950;
// An exhausted window that resets sooner than this is waited out.
inline constexpr uint64_t QUOTA_RESET_SOON_S = 300;

enum class QuotaResetStateKind : uint8_t { Nothing = 0, Told = 1, Applying = 2 };

struct QuotaResetState {
    uint64_t time = 0; // read-at time of the last reading processed
    QuotaResetStateKind state = QuotaResetStateKind::Nothing;
    std::set<std::string> exhausted; // quota_key of each window label seen at 950 per mille or more
    bool operator==(const QuotaResetState&) const = default;
};

// What the caller asks for.
struct QuotaResetRequest {
    std::string account;
    std::optional<std::string> identity; // the provider's account id, when known
    std::string model;
    bool notify = false;          // offer resets at all
    bool known_count_only = false; // only when the reading says how many are held
    bool automatic = false;        // use a reset instead of telling (needs an identity)
};

struct QuotaResetNothing {};
struct QuotaResetNotify {};
// Use a reset, write the state again with quota_reset_state_write, then drop the lock.
struct QuotaResetApply {
    QuotaResetState state;
    std::filesystem::path path;
    std::string model;
    std::string account;
    state::FileLock lock;
};
using QuotaResetDecision = std::variant<QuotaResetNothing, QuotaResetNotify, QuotaResetApply>;

// The first 16 bytes of the text's BLAKE2b-512 digest in 32 lower-case hexadecimal digits.
std::string quota_key(std::string_view bytes);
// "quota-reset-p-KEY" of the identity, else "quota-reset-a-KEY" of the account name.
std::filesystem::path quota_reset_state_path(const std::filesystem::path& dir, const QuotaResetRequest& request);

// The state file's text, and its reading (none for a damaged or hand-edited file).
std::string quota_reset_state_text(const QuotaResetState& state);
std::optional<QuotaResetState> quota_reset_state_parse(std::string_view text);

struct QuotaWindowsSeen {
    bool covering = false;         // a window of the reading covers the model
    bool exhausted_a_while = false; // one of them is exhausted and does not reset within 300 s
};
// Notes the covering windows that are exhausted and forgets those that dropped back.
QuotaWindowsSeen quota_reset_windows_update(QuotaResetState& state, const UsageSnapshot& snapshot,
                                            std::string_view model, uint64_t now);

Result<void> quota_reset_state_write(const QuotaResetState& state, const std::filesystem::path& path);

// The whole decision for one usage reading of the account.
Result<QuotaResetDecision> quota_reset_check(const std::filesystem::path& dir, const UsageSnapshot& snapshot,
                                             const QuotaResetRequest& request, uint64_t now);

} // namespace quarnel::accounts
