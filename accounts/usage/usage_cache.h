// accounts/usage/usage_cache.h: the usage marker of reports, and usage reports shared between
// processes through the usage directory (usage_share.h); any thread.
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

// Publishes the line after the marker as the account's reading claimed at `time`.
Result<void> usage_line_store(const std::filesystem::path& usage_dir, std::string_view account, std::string_view line,
                              uint64_t time);

struct UsageOutcome {
    int status = 0;
    std::string text;
};
using UsageReport = std::function<UsageOutcome()>;

// Serves another process's fresh reading (the marker and its line), waiting up to 10 s while
// another process holds the account's claim; else runs the report here and publishes the usage
// line it ends with. Every failure of the shared files only means the report runs here.
UsageOutcome usage_cache_refresh(const std::filesystem::path& usage_dir, std::string_view account, uint64_t now_s,
                                 uint64_t max_age_s, const UsageReport& report);

} // namespace quarnel::accounts
