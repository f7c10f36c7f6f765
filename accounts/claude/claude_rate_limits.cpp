// accounts/claude/claude_rate_limits.cpp: the rate-limit event of claude's stream.
#include "accounts/claude/claude_rate_limits.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "accounts/usage/window_scope.h"
#include "ai/http/error_body.h"
#include "json/reader.h"

namespace quarnel::accounts {
namespace {

constexpr std::string_view OVERAGE_NAME = "seven_day_overage_included";

// The members of `unifiedWindows`, in order, as (name, raw object text).
std::vector<std::pair<std::string, std::string_view>> unified_windows(std::string_view raw)
{
    std::vector<std::pair<std::string, std::string_view>> members;
    const std::optional<std::string_view> object = ai::http::json_member_raw(raw, "unifiedWindows");
    if (!object)
        return members;
    json::JsonReader reader(*object);
    (void)json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        const json::JsonResult<std::string_view> value = json::json_read_raw_value(reader);
        if (!value)
            return std::unexpected(value.error());
        members.emplace_back(json::json_raw_text(key), *value);
        return {};
    });
    return members;
}

std::optional<std::string> member_string(std::string_view object, std::string_view key)
{
    const std::optional<std::string_view> raw = ai::http::json_member_raw(object, key);
    if (!raw)
        return std::nullopt;
    json::JsonReader reader(*raw);
    const json::JsonResult<json::JsonRawStr> text = json::json_read_string(reader);
    return text ? std::optional(json::json_raw_text(*text)) : std::nullopt;
}

// The family the overage window belongs to: the one recorded plan window of the account that
// resets when it does, else the only one it has; "fable" for an account with none recorded.
std::string overage_family(std::string_view account, std::optional<int64_t> resets_at)
{
    const std::optional<ClaudePlanWindows> known = claude_plan_windows_get(account);
    if (!known || known->count == 0)
        return "fable";
    const ClaudePlanWindow* match = nullptr;
    size_t matches = 0;
    for (uint8_t i = 0; i < known->count; ++i)
        if (resets_at && known->windows[i].resets_at == *resets_at) {
            match = &known->windows[i];
            ++matches;
        }
    if (matches == 1)
        return std::string(match->scope_text());
    // A record that could not hold every window is trusted only by its reset times.
    if (known->count == 1 && !known->did_not_fit)
        return std::string(known->windows[0].scope_text());
    return {};
}

} // namespace

bool overage_family_covers_model(std::string_view family, std::string_view model_key)
{
    if (family == "all")
        return true;
    if (family == "oauth" || family == "cowork" || family.empty())
        return false;
    // Read as the seven-day window of that family ("7d opus").
    return limit_scope_covers_model("claude-code", "7d " + std::string(family), model_key);
}

ClaudeRateLimitSnapshot claude_rate_limit_event_parse(std::string_view raw, std::string_view model,
                                                      std::string_view account)
{
    ClaudeRateLimitSnapshot snapshot;
    const std::vector<std::pair<std::string, std::string_view>> members = unified_windows(raw);
    const std::optional<std::string> own_name = member_string(raw, "rateLimitType");

    // The overage window's object: the unified member, else the event itself when it is one.
    std::optional<std::string_view> overage;
    for (const auto& [name, object] : members)
        if (name == OVERAGE_NAME && !overage)
            overage = object;
    if (!overage && own_name == OVERAGE_NAME)
        overage = raw;
    const std::string family = overage ? overage_family(account, ai::http::json_member_integer(*overage, "resetsAt")) : std::string();

    std::vector<std::pair<std::string, std::string_view>> windows = members;
    if (own_name)
        windows.emplace_back(*own_name, raw);
    for (const auto& [name, object] : windows)
        claude_plan_window_add(snapshot.windows, name, object, family);

    // The headline: the fullest window that covers the model.
    const std::string key = account_label_key(model);
    ClaudeBindingWindow binding;
    for (const auto& [name, object] : windows) {
        const bool covers = name == OVERAGE_NAME ? !family.empty() && overage_family_covers_model(family, key)
                                                 : limit_scope_covers_model("claude-code", name, model);
        if (covers)
            claude_binding_window_note(binding, object, claude_window_period(name));
    }
    if (binding.state == ClaudeBindingWindow::State::Empty && member_string(raw, "status") == "rejected") {
        binding.state = ClaudeBindingWindow::State::WithoutReset;
        binding.utilization = 1.0;
        binding.period = own_name ? claude_window_period(*own_name) : 0;
    }
    if (binding.state != ClaudeBindingWindow::State::Empty) {
        const double used = std::clamp(binding.utilization, 0.0, 1.0);
        ClaudeRateLimitSnapshot::Headline headline;
        headline.remaining = uint32_t(std::lround((1.0 - used) * 1000.0));
        headline.period = binding.period;
        if (binding.state == ClaudeBindingWindow::State::WithReset)
            headline.resets_at = binding.resets_at;
        snapshot.headline = headline;
    }
    return snapshot;
}

} // namespace quarnel::accounts
