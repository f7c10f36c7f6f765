// accounts/usage/usage_line.h: the machine-readable usage line that ends an account's usage
// report, read into a UsageSnapshot and written from one. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/usage/usage_snapshot.h"

namespace quarnel::accounts {

// The fields after the marker ("\x1Eusage"), tab-separated "k=value": e (e-mail), r (resets
// held), m and s (money), p (partial: "1"), t (read at), w and k (windows "PERMILLE,RESET,LABEL").
// Malformed fields are skipped one by one; texts are made display-safe; `t` is cut to `now`.
UsageSnapshot usage_snapshot_parse(std::string_view account, std::string_view line, uint64_t now);
// A `w` or `k` value; none for fewer than three parts, an empty or too large share.
std::optional<UsageWindow> usage_window_parse(std::string_view value, UsageWindowKind kind);
// The line (marker included) of a snapshot, fields in the order e, r, m, s, p, the `w` windows,
// the `k` windows; control characters of its texts become blanks.
std::string usage_line_render(const UsageSnapshot& snapshot);

} // namespace quarnel::accounts
