// accounts/usage/usage_report.h: the one-line usage report of an account (what is left, spent,
// the plan's windows, credits and limit resets) rendered from a QuotaSnapshot, in the person's
// language. Pure but for the clock read by usage_report_render; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "accounts/usage/usage_snapshot.h"
#include "ai/balance/balance_report.h"

namespace quarnel::accounts {

// The parts that apply, joined by " · "; "usable; no sum was named" when none does. Windows are
// shown only when they cover `model` on `account` (an empty model key covers every window);
// transient windows are marked "~" and left out once they have reset. Never ends in a line break.
std::string usage_report_render(std::string_view account, const ai::QuotaSnapshot& snapshot, std::string_view model);
// The same at a given time.
std::string usage_report_render_at(std::string_view account, const ai::QuotaSnapshot& snapshot,
                                   std::string_view model, uint64_t now_s);

// One window: "5h 42% used", "5h ~<1% used", "5h 12/50", with ", resets in …" while it is ahead.
std::string usage_window_text(const ai::UsageWindowEntry& window, bool estimated, uint64_t now_s);

// ", resets in 3 h 0 min" (Russian: ", сброс через 3 ч 0 мин").
std::string resets_in_text(uint64_t seconds);

// The usage snapshot a quota snapshot stands for: its windows (`w`) and transient windows (`k`),
// the balance as "… left" with the month's spending as "… spent" beside it (or that spending alone),
// the limit resets held, partial for a top-level-only answer.
UsageSnapshot usage_snapshot_of_quota(std::string_view account, const ai::QuotaSnapshot& quota,
                                      std::string_view email, uint64_t read_at);
// The usage line that ends the account's usage report (marker included; no line break).
std::string usage_report_line(std::string_view account, const ai::QuotaSnapshot& quota, std::string_view email);

} // namespace quarnel::accounts
