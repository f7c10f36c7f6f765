// accounts/usage/limit_texts.cpp: limit status and switch texts.
#include "accounts/usage/limit_texts.h"

#include "state/lang/lang.h"

namespace quarnel::accounts {
namespace {

// Builds the one-line texts about spent or nearly spent accounts. account_limit_status takes a
// snapshot from the limit registry, limit_status_text turns it into a clause, and the switch and
// no-switch texts wrap that clause with what happens next. Ends are absolute seconds set against
// the `now` that the caller passes, so the same `now` belongs in the snapshot and in the text made
// from it.
constexpr std::string_view TEXT_RESERVE_RETURN = "limits: back from the reserve {} \u2192 {} \u00b7 cache starts cold";

std::string two_digit(uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// An end already passed gives 0; the plain unsigned subtraction would wrap round to a huge
// duration.
uint64_t left(uint64_t until, uint64_t now) { return until > now ? until - now : 0; }

std::string target_text(const SwitchCandidate& target)
{
    if (target.model_changes && target.model)
        return *target.model + "@" + target.account;
    return target.account;
}

} // namespace

std::string limit_duration_text(uint64_t seconds)
{
    if (seconds < 60)
        return "under a minute";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + "m";
    if (seconds < 86'400) {
        std::string text = std::to_string(seconds / 3600) + "h";
        // Minutes are padded after hours and left out when zero: 3900 s gives "1h05m", 10800 s
        // gives "3h".
        if (const uint64_t minutes = seconds % 3600 / 60)
            text += two_digit(minutes) + "m";
        return text;
    }
    std::string text = std::to_string(seconds / 86'400) + "d";
    // Leftover minutes are dropped from here on: 187500 s gives "2d 4h".
    if (const uint64_t hours = seconds % 86'400 / 3600)
        text += " " + std::to_string(hours) + "h";
    return text;
}

AccountLimitStatus account_limit_status(std::string_view account, std::string_view model, uint64_t now)
{
    return {limit_registry_model_limited(account, model, now), limit_registry_window_usage(account, model, now),
            std::string(account)};
}

std::string limit_status_text(const AccountLimitStatus& status, uint64_t now)
{
    std::string text = status.account;
    // With no window there is no percentage to show, so the account reads as spent even without a
    // limit record.
    if (!status.window || status.limit) {
        // The snapshot holds no name, so it is looked up by the limit's sequence; a missing or
        // empty one leaves plain "is spent".
        const std::optional<std::string> name =
            status.limit ? limit_registry_limit_name(status.account, status.limit->sequence) : std::nullopt;
        text += name && !name->empty() ? " is spent (" + *name + ")" : std::string(" is spent");
    } else {
        // Permille is cut, not rounded: 959 shows as 95%.
        text += " at " + std::to_string(status.window->used_permille / 10) + "% of " + status.window->name;
    }
    if (status.limit)
        text += " (retry in " + limit_duration_text(left(status.limit->until, now)) + ")";
    else if (status.window && status.window->has_until)
        text += " (resets in " + limit_duration_text(left(status.window->until, now)) + ")";
    return text;
}

std::string limit_no_switch_text(const AccountLimitStatus& status, const std::optional<EarliestReset>& earliest,
                                 uint64_t now)
{
    std::string text = "limits: " + limit_status_text(status, now) + ", no eligible account to switch to";
    if (earliest)
        text += " \xE2\x80\x94 next recorded reset/retry: " + earliest->account + " in " +
                limit_duration_text(left(earliest->until, now));
    else
        text += " \xE2\x80\x94 reset/retry time is unknown";
    return text;
}

std::string limit_switch_text(const AccountLimitStatus& status, const SwitchCandidate& target, uint64_t now)
{
    std::string text = "limits: " + limit_status_text(status, now) + " \xE2\x86\x92 " + target_text(target);
    if (target.model_changes)
        text += " \xC2\xB7 another model";
    return text + " \xC2\xB7 cache starts cold";
}

std::string limit_reserve_return_text(std::string_view reserve, const SwitchCandidate& target)
{
    return state::translate_filled(TEXT_RESERVE_RETURN, {reserve, target_text(target)});
}

} // namespace quarnel::accounts
