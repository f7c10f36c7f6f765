// accounts/usage/usage_report.cpp: the usage report line of a quota snapshot.
#include "accounts/usage/usage_report.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include "accounts/usage/usage_line.h"
#include "accounts/usage/window_scope.h"
#include "ai/balance/quota_json.h"
#include "ai/http/provider_error.h"
#include "state/lang/lang.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"

namespace quarnel::accounts {

namespace {

// Turns one quota snapshot into two outputs: a translated report for people and a usage snapshot
// for the accounts' table. The report is built as a list of parts in a fixed order, from the
// balance down to the limit resets, and joined at the end, so an absent figure leaves no stray
// separator. Text named by the provider passes through the display filter before it is shown,
// while the scope check and the usage snapshot get the raw label. The clock is read in one place,
// and the functions below it take the time as a parameter.
constexpr std::string_view SEPARATOR = " \u00b7 ";

// Window names whose label is a word of the person's language.
constexpr auto KNOWN_WINDOW_NAMES = text::pack_texts([] {
    return std::array<std::string_view, 7>{"day", "week", "month", "month code", "plan", "auto", "free models"};
});

std::string money(const ai::MoneyAmount& amount) { return ai::money_amount_display(amount); }

// A span name such as "30m" or "5h foo" with its unit in Russian letters; other names unchanged.
std::string window_label(std::string_view name)
{
    // Whole names are tried before the split at the first space, because a name such as "month
    // code" has two words and would otherwise fall through to the digit check.
    for (const std::string_view known : KNOWN_WINDOW_NAMES)
        if (name == known)
            return std::string(state::translate_ui_text(known));
    // Without translation the unit letters already read correctly, so "5h" stays as it is.
    if (!state::lang_translates_now())
        return std::string(name);
    const size_t space = name.find(' ');
    const std::string_view head = name.substr(0, space);
    size_t digits = 0;
    while (digits < head.size() && head[digits] >= '0' && head[digits] <= '9')
        ++digits;
    // The first word must be digits followed by exactly one more character: "30m" passes, while
    // "5hr", "h" and "30" come back unchanged. This also means head is not empty when its last
    // character is read below.
    if (digits == 0 || digits + 1 != head.size())
        return std::string(name);
    std::string_view unit;
    switch (head.back()) {
    case 'd': unit = "\u0434"; break;
    case 'h': unit = "\u0447"; break;
    case 'm': unit = "\u043c\u0438\u043d"; break;
    case 's': unit = "\u0441"; break;
    default: return std::string(name);
    }
    std::string label = std::string(head.substr(0, digits)) + std::string(unit);
    // Only the unit is replaced; the rest of the name is kept, so "5h foo" keeps " foo" after the
    // translated unit.
    if (space != std::string_view::npos)
        label += " " + std::string(name.substr(space + 1));
    return label;
}

uint64_t clock_now_s()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A system clock set before 1970 gives a negative count, which would become a huge number when
    // made unsigned; it is taken as 0.
    return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

} // namespace

std::string resets_in_text(uint64_t seconds)
{
    const bool russian = state::lang_translates_now();
    const ai::http::DurationUnits units = russian ? ai::http::DurationUnits{"\u0434", "\u0447", "\u043c\u0438\u043d", "\u0441"}
                                                  : ai::http::DurationUnits{"d", "h", "min", "s"};
    std::string out = russian ? ", \u0441\u0431\u0440\u043e\u0441 \u0447\u0435\u0440\u0435\u0437 " : ", resets in ";
    ai::http::duration_words_with_units(units, seconds, out);
    return out;
}

std::string usage_window_text(const ai::UsageWindowEntry& window, bool estimated, uint64_t now_s)
{
    // Labels and the plan's name come from the provider's answer: shown display-safe.
    const std::string label = window_label(text::display_safe_text(window.label));
    const std::string_view mark = estimated ? "~" : "";
    std::string out;
    // A window of kind 1 is shown by its counts, as "12/50"; the others are shown by their share
    // in permille.
    if (window.kind == 1) {
        out = label + " " + std::string(mark) + std::to_string(window.used_count) + "/" +
              std::to_string(window.limit_count);
    } else if (window.used_permille >= 1 && window.used_permille <= 9) {
        // 1 to 9 permille would be cut to "0%" by the division below, though something was used,
        // so it reads "<1%". A true 0 still gives "0% used", and 425 gives "42% used".
        out = state::translate_filled("{} {}<1% used", {label, mark});
    } else {
        out = state::translate_filled("{} {}{}% used", {label, mark, std::to_string(window.used_permille / 10)});
    }
    // The reset must lie strictly ahead: this keeps the unsigned subtraction from wrapping, and a
    // window already past its reset is shown without a countdown.
    if (window.reset_known == 1 && window.reset_at > now_s)
        out += resets_in_text(window.reset_at - now_s);
    return out;
}

std::string usage_report_render(std::string_view account, const ai::QuotaSnapshot& snapshot, std::string_view model)
{
    return usage_report_render_at(account, snapshot, model, clock_now_s());
}

std::string usage_report_render_at(std::string_view account, const ai::QuotaSnapshot& snapshot,
                                   std::string_view model, uint64_t now_s)
{
    std::vector<std::string> parts;
    // The values are views, often of temporary strings made in the call itself; they live until
    // the call ends, and the filled text is stored as a string of its own.
    const auto filled = [&](std::string_view english, std::initializer_list<std::string_view> values) {
        parts.push_back(state::translate_filled(english, values));
    };
    if (snapshot.spendable == ai::Spendable::No)
        parts.emplace_back(state::translate_ui_text("cannot be spent from"));
    // The ceiling joins the balance in one part when both are known; otherwise the one that is
    // present stands alone.
    if (snapshot.balance.present() && snapshot.ceiling.present())
        filled("{} left of {}", {money(snapshot.balance), money(snapshot.ceiling)});
    else if (snapshot.balance.present())
        filled("{} left", {money(snapshot.balance)});
    else if (snapshot.ceiling.present())
        filled("ceiling {}", {money(snapshot.ceiling)});
    if (snapshot.grant.present())
        filled("{} of that a grant", {money(snapshot.grant)});
    // Without named items the month's total is a part by itself. With items it moves into their
    // heading instead, so the sum is not reported twice.
    if (snapshot.spend_items.empty()) {
        if (snapshot.spent_month.present())
            filled("{} spent", {money(snapshot.spent_month)});
    } else {
        std::string items;
        for (const ai::SpendItem& item : snapshot.spend_items) {
            if (!items.empty())
                items += ", ";
            items += std::string(text::display_safe_text(item.name).view()) + " " + money(item.amount);
        }
        // The leading space belongs to the total, so that a missing total gives "this month: ..."
        // with no gap before the colon.
        const std::string total = snapshot.spent_month.present() ? " " + money(snapshot.spent_month) : std::string();
        filled("this month{}: {}", {total, items});
    }
    if (snapshot.allowance_state != ai::ALLOWANCE_NONE && snapshot.allowance.present()) {
        std::string part = state::translate_filled("plan allowance: {} left", {money(snapshot.allowance)});
        // A renewal time is added only for an allowance that renews and only while that time is
        // ahead; the amount left is shown either way.
        if (snapshot.allowance_state == ai::ALLOWANCE_RENEWS && snapshot.allowance_reset_at > now_s)
            part += resets_in_text(snapshot.allowance_reset_at - now_s);
        parts.push_back(std::move(part));
    }
    if (snapshot.plan)
        filled("plan {}", {std::string(text::display_safe_text(*snapshot.plan).view())});
    // The scope check takes the label as the provider gave it, not the translated one, so the
    // choice of windows does not depend on the language.
    for (const ai::UsageWindowEntry& window : snapshot.windows)
        if (limit_scope_covers_model(account, window.label, model))
            parts.push_back(usage_window_text(window, false, now_s));
    // A transient window past its reset is dropped, since its figure belongs to a period that has
    // ended. One with no known reset cannot be judged this way and stays, marked as an estimate.
    for (const ai::UsageWindowEntry& window : snapshot.transient_windows) {
        if (window.reset_known == 1 && window.reset_at <= now_s)
            continue;
        if (limit_scope_covers_model(account, window.label, model))
            parts.push_back(usage_window_text(window, true, now_s));
    }
    if (snapshot.acu_present == 1)
        filled("ACU {}/{} used", {std::to_string(snapshot.acu_used), std::to_string(snapshot.acu_limit)});
    if (snapshot.overage.present()) {
        // A negative overage is money in the account's favour, so its sign is turned and the
        // wording changes: -500 is shown as a credit of 500.
        if (snapshot.overage.amount < 0) {
            ai::MoneyAmount credit = snapshot.overage;
            // INT64_MIN has no positive counterpart and negating it would overflow, so it becomes
            // INT64_MAX.
            credit.amount = credit.amount == INT64_MIN ? INT64_MAX : -credit.amount;
            filled("{} in credit", {money(credit)});
        } else {
            filled("overage {}", {money(snapshot.overage)});
        }
    }
    for (const ai::CreditEntry& credit : snapshot.credits) {
        // A credit's name comes from the provider's answer, as the plan's does.
        const text::MaybeOwnedText name = text::display_safe_text(credit.name);
        // An amount of -1 stands for no limit and must not be printed as a number.
        if (credit.amount == -1)
            filled("{} credits unlimited", {name.view()});
        else
            filled("{} credits {}", {name.view(), std::to_string(credit.amount)});
    }
    // One reset has its own text because the wording differs from the plural; zero or an unknown
    // count adds no part.
    if (snapshot.limit_resets && *snapshot.limit_resets == 1)
        parts.emplace_back(state::translate_ui_text("1 limit reset \u2014 /usage reset"));
    else if (snapshot.limit_resets && *snapshot.limit_resets > 1)
        filled("{} limit resets \u2014 /usage reset", {std::to_string(*snapshot.limit_resets)});
    if (parts.empty())
        return std::string(state::translate_ui_text("usable; no sum was named"));
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty())
            out += SEPARATOR;
        out += part;
    }
    return out;
}

UsageSnapshot usage_snapshot_of_quota(std::string_view account, const ai::QuotaSnapshot& quota,
                                      std::string_view email, uint64_t read_at)
{
    UsageSnapshot snapshot;
    snapshot.account = std::string(account);
    snapshot.email = std::string(email);
    snapshot.read_at = read_at;
    snapshot.partial = quota.top_level_only != 0;
    // Copied as an optional, so an unknown count stays distinct from zero resets held.
    snapshot.resets_held = quota.limit_resets;
    // These texts are fixed English and do not go through translation, unlike the report's. With
    // no balance the month's spending takes the money field and the spent field stays empty, so
    // the sum appears once.
    if (quota.balance.present()) {
        snapshot.money = money(quota.balance) + " left";
        if (quota.spent_month.present())
            snapshot.spent = money(quota.spent_month) + " spent";
    } else if (quota.spent_month.present()) {
        snapshot.money = money(quota.spent_month) + " spent";
    }
    const auto add = [&](const std::vector<ai::UsageWindowEntry>& windows, UsageWindowKind kind) {
        for (const ai::UsageWindowEntry& entry : windows) {
            UsageWindow window;
            // A reset time of 0 counts as unknown even when the entry claims to know it; otherwise
            // the window would look expired at any time.
            window.has_reset = entry.reset_known == 1 && entry.reset_at > 0;
            window.reset_at = window.has_reset ? entry.reset_at : 0;
            window.label = entry.label;
            // Utilization is kept within 0 to 1000 permille: an overdrawn 1200 is stored as 1000.
            window.utilization = std::min<uint32_t>(entry.used_permille, 1000);
            window.kind = kind;
            snapshot.windows.push_back(std::move(window));
        }
    };
    add(quota.windows, UsageWindowKind::W);
    add(quota.transient_windows, UsageWindowKind::K);
    return snapshot;
}

std::string usage_report_line(std::string_view account, const ai::QuotaSnapshot& quota, std::string_view email)
{
    // The reading time is passed as 0 because this snapshot is rendered at once and never merged
    // into a table, where that time decides which reading is newer.
    return usage_line_render(usage_snapshot_of_quota(account, quota, email, 0));
}

} // namespace quarnel::accounts
