// ai/balance/balance_report.h: the account balance and quota report that the balance readers fill,
// and the rules that name and order its usage windows; plain values and pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::ai {

// Used and limit of a window that the provider gives as counts.
struct WindowCounts {
    uint64_t used = 0;
    uint64_t limit = 0;

    bool operator==(const WindowCounts&) const = default;
};

// One usage window of a report.
struct UsageWindowRow {
    std::optional<WindowCounts> counts;
    std::optional<int64_t> reset_at; // Unix seconds
    std::string name;                // shown for the window
    uint32_t used_permille = 0;      // 0 to 1000

    bool operator==(const UsageWindowRow&) const = default;
};

enum class Funded : uint8_t { No = 0, Yes = 1, Unknown = 2 };

// Amounts are fixed-point US dollars with six decimal places (one dollar is 1,000,000) and may be
// negative. A reader sets only what its document says; everything else keeps its empty start.
struct BalanceReport {
    std::optional<int64_t> remaining; // left to spend
    std::optional<int64_t> spent;     // used so far
    std::optional<int64_t> limit;     // spending limit
    Funded funded = Funded::Unknown;  // whether the balance is above zero
    std::vector<UsageWindowRow> windows;

    bool operator==(const BalanceReport&) const = default;
};

// The trimmed text without one pair of surrounding double quotes (when it is at least two
// characters long), so a raw JSON string token reads as its body. None for invalid UTF-8.
std::optional<std::string_view> utf8_text_trimmed(std::string_view bytes);

// The name a quota window of a model is shown under: the trimmed id without its trailing effort
// and variant suffixes ("-high", "-thinking", ...; any ASCII case, removed while one matches).
// None for an empty id and for ids of models that have no quota of their own: ending in "_vertex"
// or "-image", beginning with "tab_" or "chat_". The name is terminal-safe (display_safe_text).
std::optional<std::string> quota_model_name(std::string_view model_id);

// Sorts the rows by name (byte order, stable) and merges rows of one name into the first: the
// larger used share and the earlier of the known reset times; the first row's counts stay.
void quota_windows_sort(std::vector<UsageWindowRow>& rows);

} // namespace quarnel::ai
