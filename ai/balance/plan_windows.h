// ai/balance/plan_windows.h: the rolling windows of an Anthropic-style plan (five hours, seven
// days, single model families, per-model limits) read into a quota snapshot's `windows`; pure
// functions, any thread, never failing.
#pragma once

#include "ai/balance/balance_report.h"
#include "json/reader.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::ai {

// "session" and "five_hour" → "5h", "seven_day" and "weekly_all" → "7d", "seven_day_opus" →
// "7d opus", "seven_day_sonnet" → "7d sonnet"; none for any other key.
std::optional<std::string_view> plan_window_label(std::string_view key);

// The plan's windows: the top-level windows, the model-scoped ones whose label is new, or the
// `limits` list when it holds any; `top_level_only` set when no `limits` list came.
QuotaSnapshot plan_windows_decode(std::string_view text);
// plan_windows_decode with `top_level_only` cleared: the usage answer of a signed-in account.
QuotaSnapshot anthropic_usage_decode(std::string_view text);

// One element (its raw text) of a list decoded into a window, or none.
using WindowElementDecoder = std::function<std::optional<UsageWindowEntry>(std::string_view element)>;
// The windows of the array at the reader (elements without a window dropped); none, with the
// value skipped, when it is no array. Stops at the closing bracket or at the first malformed
// separator.
std::optional<std::vector<UsageWindowEntry>> json_object_array_read(json::JsonReader& reader,
                                                                    const WindowElementDecoder& decode);
// An element of `limits`: its kind names the window ("weekly_scoped" with a model: "7d NAME").
std::optional<UsageWindowEntry> plan_limit_entry_decode(std::string_view element);
// An element of `model_scoped`: "7d " and its display name.
std::optional<UsageWindowEntry> model_scoped_entry_decode(std::string_view element);

} // namespace quarnel::ai
