// ai/balance/balance_report.h: the balance and quota snapshot that the balance readers fill,
// and the rules that name and order its usage windows; plain values and pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::ai {

enum class Currency : uint8_t { Usd = 0, Cny = 1, Absent = 2 };

// Millionths of the currency unit (one dollar is 1,000,000); no value while the currency is Absent.
struct MoneyAmount {
    int64_t amount = 0;
    Currency currency = Currency::Absent;
    bool present() const { return currency != Currency::Absent; }
    bool operator==(const MoneyAmount&) const = default;
};

// One window of a plan: known by its used share only (kind 0), or by counts (kind 1).
struct UsageWindowEntry {
    uint64_t kind = 0;
    int64_t used_count = 0;  // kind 1 only
    int64_t limit_count = 0; // kind 1 only
    uint64_t reset_known = 0;
    uint64_t reset_at = 0;      // Unix seconds, with reset_known 1
    std::string label;          // "5h", "7d opus", a cleaned provider label...
    uint32_t used_permille = 0; // 0 to 1000

    bool operator==(const UsageWindowEntry&) const = default;
};

// What one model (or group) cost this month.
struct SpendItem {
    std::string name;
    MoneyAmount amount;
    bool operator==(const SpendItem&) const = default;
};

struct CreditEntry {
    std::string name;
    int64_t amount = 0; // -1: unlimited
    bool operator==(const CreditEntry&) const = default;
};

struct ModelAvailability {
    std::string model;
    std::string state;
    std::optional<std::string> message;
    bool operator==(const ModelAvailability&) const = default;
};

enum class Spendable : uint8_t { No = 0, Yes = 1, Unknown = 2 };

// Allowance states: known without a reset time, known and renewing at allowance_reset_at, none.
inline constexpr uint64_t ALLOWANCE_KNOWN = 0;
inline constexpr uint64_t ALLOWANCE_RENEWS = 1;
inline constexpr uint64_t ALLOWANCE_NONE = 2;

// One balance or quota answer of a provider as every decoder fills it; whatever the answer does not
// say keeps the value given here.
struct QuotaSnapshot {
    uint64_t acu_present = 0;
    uint64_t acu_used = 0;
    uint64_t acu_limit = 0;
    MoneyAmount allowance;
    uint64_t allowance_state = ALLOWANCE_NONE;
    uint64_t allowance_reset_at = 0;
    std::vector<UsageWindowEntry> windows;
    std::vector<SpendItem> spend_items;
    std::vector<CreditEntry> credits;
    std::vector<ModelAvailability> models;
    std::vector<UsageWindowEntry> transient_windows; // dropped from view once they have reset
    std::optional<std::string> plan;
    std::optional<uint32_t> limit_resets;
    MoneyAmount balance;
    MoneyAmount spent_month;
    MoneyAmount ceiling;
    MoneyAmount grant;
    MoneyAmount overage; // negative: credit
    uint8_t top_level_only = 0;
    Spendable spendable = Spendable::Unknown;

    bool operator==(const QuotaSnapshot&) const = default;
};

// Nothing was read: no money, allowance, ACU, spendable flag, window, spend item, credit, model,
// plan or limit resets (transient windows and top_level_only do not count).
bool quota_snapshot_is_empty(const QuotaSnapshot& snapshot);

// The trimmed text without one pair of surrounding double quotes (when it is at least two
// characters long), so a raw JSON string token reads as its body. None for invalid UTF-8.
std::optional<std::string_view> utf8_text_trimmed(std::string_view bytes);

// The name a quota window of a model is shown under: the trimmed id without its trailing effort
// and variant suffixes ("-high", "-thinking", ...; any ASCII case, removed while one matches).
// None for an empty id and for ids of models that have no quota of their own: ending in "_vertex"
// or "-image", beginning with "tab_" or "chat_". The name is terminal-safe (display_safe_text).
std::optional<std::string> bucket_model_id(std::string_view model_id);

// Sorts the rows by name (byte order, stable) and merges rows of one name into the first: the
// larger used share and the earlier of the known reset times; the first row's kind and counts stay.
void usage_windows_merge_by_label(std::vector<UsageWindowEntry>& rows);

} // namespace quarnel::ai
