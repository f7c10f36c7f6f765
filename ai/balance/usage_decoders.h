// ai/balance/usage_decoders.h: the subscription usage and balance answers of the Codex (and
// signed-in OpenAI), Kimi, Cursor and DeepSeek accounts read into a `QuotaSnapshot`; pure
// functions, any thread. Each starts from the default snapshot, fills what the answer says and
// never fails: a malformed value ends the reading of its object and keeps what was read before.
#pragma once

#include "ai/balance/balance_report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::ai {

// A window named after its length (seconds above 0): "5h", "7d", "30d", "90s"; the largest of
// day, hour and minute that divides it, else seconds.
std::string window_length_label(uint64_t seconds);

// Whether a Codex plan has a usage window of this label ("go": the month windows; "pro" and its
// kin: "7d"; "plus", "team", "business": "5h" and "7d"). False for any other or no plan.
bool plan_has_window(const std::optional<std::string>& plan, std::string_view label);

// {"plan_type", "rate_limit": {"<name>_window": {"used_percent", "limit_window_seconds",
// "reset_at"}}, "rate_limit_reset_credits": {"available_count"}}: windows, plan, limit resets.
QuotaSnapshot usage_decode_codex(std::string_view text);

// {"usage": detail, "limits": [{"detail", "window"}], "usages": {"limit_<name>": {"usedRatio",
// "resetTime"}}}: the count windows of "usage" and "limits", or else the ratio windows of "usages".
QuotaSnapshot usage_decode_kimi(std::string_view text);

// {"planUsage": {"remaining", "totalSpend", "limit" (cents), "autoPercentUsed",
// "apiPercentUsed"}, "billingCycleEnd" (milliseconds)}: balance, spent, ceiling, "auto" and "api".
QuotaSnapshot usage_decode_cursor(std::string_view text);

// {"is_available", "balance_infos": [{"currency", "total_balance", "granted_balance"}]}: the
// largest CNY or USD balance (the first among equals) with its grant, and whether it can be spent.
QuotaSnapshot balance_decode_deepseek(std::string_view text);

} // namespace quarnel::ai
