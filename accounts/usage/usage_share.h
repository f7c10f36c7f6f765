// accounts/usage/usage_share.h: the usage line of each account shared between the program's
// processes through a small file in the usage directory, and the claim file whose exclusive lock
// lets one process refresh an account while the others wait for its result. Blocking (files,
// and the wait polls for up to 10 s); any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/error.h"
#include "state/fs/file_lock.h"

namespace quarnel::accounts {

// How long a waiter polls the shared file while another process holds the claim.
inline constexpr uint64_t USAGE_CLAIM_WAIT_SECONDS = 10;
inline constexpr uint64_t USAGE_CLAIM_POLL_MS = 100;
// A shared line stamped further ahead than this is not believed.
inline constexpr uint64_t USAGE_SHARE_FUTURE_SECONDS = 60;
inline constexpr size_t USAGE_SHARE_MAX_BYTES = 16384;

// The account name with every byte but a-z, 0-9, "-" and "_" written "%XX".
std::string usage_share_escape(std::string_view account);
// DIR/ESCAPED.usage; none for an empty account name.
std::optional<std::filesystem::path> usage_share_path(const std::filesystem::path& dir, std::string_view account);
// DIR/ESCAPED.claim; none for an empty account name.
std::optional<std::filesystem::path> usage_claim_path(const std::filesystem::path& dir, std::string_view account);

// The marker and the shared line when the file holds a whole one whose time is not more than
// 60 s ahead of `now` and younger than `max_age_s`; none otherwise.
std::optional<std::string> usage_share_read(const std::filesystem::path& dir, std::string_view account, uint64_t now,
                                            uint64_t max_age_s);

// The claim taken (its lock held until the guard is dropped), held by another process, or not
// to be had here (no directory, no file, no lock).
struct UsageClaimed {
    state::FileLock lock;
};
struct UsageClaimBusy {};
struct UsageClaimFailed {};
using UsageClaim = std::variant<UsageClaimed, UsageClaimBusy, UsageClaimFailed>;
UsageClaim usage_claim_try(const std::filesystem::path& dir, std::string_view account, uint64_t now);

// Another process's fresh reading, or the word to refresh here (at `time`, with the claim when it
// was taken: release it after usage_share_write).
struct UsageShared {
    std::string text; // marker and line
};
struct UsageRefreshHere {
    uint64_t time = 0;
    bool claimed = false;
    state::FileLock lock;
};
using UsageShareWait = std::variant<UsageShared, UsageRefreshHere>;
UsageShareWait usage_share_wait(const std::filesystem::path& dir, std::string_view account, uint64_t now,
                                uint64_t max_age_s);

// Publishes a fresh reading: the marker, "\tt=TIME" and the fresh line's k, m, p, r, s and w
// fields, written to a temporary file and renamed over the shared one.
Result<void> usage_share_write(const std::filesystem::path& dir, std::string_view account,
                               std::string_view fresh_line, uint64_t time);

} // namespace quarnel::accounts
