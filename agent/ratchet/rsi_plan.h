// agent/ratchet/rsi_plan.h: a ratchet run's plan: the planning prompt, the `RSI_PLAN` block of the
// model's reply read into a metric ratchet (`RsiOptions`) or a session-journal audit, the small
// option grammars the block, the `rsi` command and `/rsi` share, and the summary lines shown
// before a plan starts. Pure functions (the prompt looks for a file), any thread.
#pragma once

#include "agent/ratchet/rsi_run.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::agent {

// The window of an audit: everything ("all"), or the last `secs` seconds as written ("12h").
struct RsiAuditWindow {
    bool all = false;
    uint64_t secs = 604800;
    std::string text = "7d";
    bool operator==(const RsiAuditWindow&) const = default;
};

struct RsiAuditPlan {
    std::optional<std::string> focus;
    std::string task;
    std::optional<RsiAuditWindow> window; // none: the last 7 days
    bool all_projects = false;
    bool operator==(const RsiAuditPlan&) const = default;
};

using RsiPlan = std::variant<RsiOptions, RsiAuditPlan>;

// The planning prompt for the person's request in the project (English; notes a budgets.toml).
std::string rsi_plan_prompt(std::string_view request, const std::filesystem::path& project);

// The plan of the reply's first `RSI_PLAN` block; none without the marker, or for a ratchet plan
// without a usable metric. The limit items it could not read are added to `not_understood`.
std::optional<RsiPlan> rsi_plan_parse(std::string_view reply, std::vector<std::string>* not_understood = nullptr);

// Three to six lines in the UI language.
std::vector<std::string> rsi_plan_summary_lines(const RsiPlan& plan);

// The empty text, "-", "n/a", "none", "null" and "нет".
bool option_is_none_word(std::string_view text);
// "1", "on", "yes", "true" / "0", "no", "off", "none", "false"; none for anything else.
std::optional<bool> option_bool_parse(std::string_view text);
// "10 iters, 30m, plateau 3, $2" (items split at ',' or ';'): the budgets it names; answers the
// items it could not read, as written.
std::vector<std::string> rsi_limits_parse(std::string_view text, RsiOptions& options);
// One `--limit` value: N iterations, a duration or $USD. Error: "invalid --limit `{}`: ...".
Result<void> rsi_limit_arg_parse(std::string_view text, RsiOptions& options);
// "all"/"none" or a duration; none for anything else.
std::optional<RsiAuditWindow> audit_parse_window(std::string_view text);
// The next usable item of a comma list's pieces from `at` (trimmed, backticks stripped, empty
// pieces and none words skipped); none at the end.
std::optional<std::string> option_list_next_item(std::span<const std::string_view> pieces, size_t& at);

} // namespace quarnel::agent
