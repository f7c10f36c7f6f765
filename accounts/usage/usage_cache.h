// accounts/usage/usage_cache.h: cached usage reports of accounts and the usage line at their end; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quarnel::accounts {

// The record separator and "usage" that stand before a report's usage line.
inline constexpr std::string_view USAGE_MARKER = "\x1Eusage";
// The 12 bytes a signed-out account's report begins with.
inline constexpr std::string_view SIGNED_OUT_MARKER = "\x1Esigned-out\x1E";

struct UsageSplit {
    std::string_view report;                   // the text before the marker
    std::optional<std::string_view> usage_line; // the line after it
};
UsageSplit split_usage_marker(std::string_view report);

// The account's cached report when it is not older than max_age_s (0: never fresh), none when
// there is no fresh one. The cache files are not built: reading and storing answer "not
// available yet".
Result<std::optional<std::string>> usage_cache_read(const std::filesystem::path& usage_dir, std::string_view account,
                                                    uint64_t now_s, uint64_t max_age_s);
Result<void> usage_line_store(const std::filesystem::path& usage_dir, std::string_view account, std::string_view line);

struct UsageOutcome {
    int status = 0;
    std::string text;
};
using UsageReport = std::function<UsageOutcome()>;

// Serves a fresh cache, else runs the report and stores the usage line it ends with. The cache
// only spares a report: while it is not available the report runs and nothing is stored.
UsageOutcome usage_cache_refresh(const std::filesystem::path& usage_dir, std::string_view account, uint64_t now_s,
                                 uint64_t max_age_s, const UsageReport& report);

} // namespace quarnel::accounts
