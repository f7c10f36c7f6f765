// app/usage_reset.cpp: the limit reset command, account classes, window figures and the usage
// report's orderings.

#include "app/usage_reset.h"

#include "accounts/usage/usage_snapshot.h"
#include "accounts/usage/window_scope.h"

#include <algorithm>

#include "app/notices.h"
#include "platform/wall_clock.h"
#include "state/lang/lang.h"
#include "app/errand_state.h"
#include "app/side_panel_state.h"

namespace quarnel::app {

namespace {

// Answers a request for a limit reset and supplies the figures and orderings that usage lines are
// built from. A first request explains the cost in a notice and stores a pending confirmation; a
// second one in time consumes it and asks for the reset. Two clocks are kept apart: the steady one
// measures the confirmation time, the Unix one tells which windows have passed their reset time.
// Utilization is counted in tenths of a percent.
constexpr auto RESET_CONFIRM_WINDOW = std::chrono::seconds(30);

// Without a slash, find gives npos and substr takes the whole name, so a bare "codex" is its own
// provider.
std::string_view provider_part(std::string_view account) { return account.substr(0, account.find('/')); }

void push_decimal_text(uint64_t n, std::string& out) { out += std::to_string(n); }

} // namespace

bool is_anthropic_provider(std::string_view account)
{
    const std::string_view provider = provider_part(account);
    return provider == "anthropic" || provider == "claude-code";
}

const accounts::UsageSnapshot* usage_row_find(const std::vector<accounts::UsageSnapshot>& rows,
                                              std::string_view account)
{
    for (const accounts::UsageSnapshot& row : rows)
        if (row.account == account)
            return &row;
    return nullptr;
}

UsageAccountClass usage_account_class(std::string_view account, const accounts::UsageSnapshot* row)
{
    if (is_anthropic_provider(account))
        return UsageAccountClass::WebResets;
    const std::string_view provider = provider_part(account);
    const bool windows = row && !row->windows.empty();
    // An openai account needs a reading with windows to count as a subscription; with no row at
    // all it falls through to Other.
    if (provider == "codex" || (provider == "openai" && windows))
        return UsageAccountClass::Subscription;
    if (provider == "deepseek" || provider == "openrouter")
        return UsageAccountClass::Balance;
    // Decides for providers not named above by what the reading holds. Windows rule this out, so a
    // row with both windows and money ends as Other.
    if (row && !windows && (!row->money.empty() || !row->spent.empty()))
        return UsageAccountClass::Balance;
    return UsageAccountClass::Other;
}

bool usage_window_live(const accounts::UsageWindow& window, uint64_t now)
{
    // All three conditions must hold to drop a window: one without a known reset time stays live,
    // and a reset_at equal to now already counts as passed.
    return !(window.kind == accounts::UsageWindowKind::K && window.has_reset && window.reset_at <= now);
}

uint32_t usage_window_share(const accounts::UsageWindow& window, uint64_t now)
{
    // Unlike usage_window_live this ignores the kind, so a window can be live and still have a
    // share of 0.
    return window.has_reset && window.reset_at <= now ? 0 : window.utilization;
}

UsageResetOutcome usage_reset_command(AppState& state)
{
    return usage_reset_command_at(state,
                                  {std::chrono::steady_clock::now(), platform::unix_time_millis() / 1000});
}

UsageResetOutcome usage_reset_command_at(AppState& state, const UsageResetClock& clock)
{
    UsageResetState& store = state.side_panel->usage;
    const std::string& account = state.current_account;
    const NoticeStyle dim{false, STYLE_NOTICE, {}};
    if (account.empty()) {
        app_push_notice(state, state::translate_ui_text("the session has no account to reset"), dim, 0);
        return {};
    }
    if (is_anthropic_provider(account)) {
        // A question left open for another account is dropped too, so going back to that account
        // asks again.
        store.pending_reset.reset();
        return {UsageResetOutcome::Kind::UseLimitReset, account};
    }
    // The confirmation holds for the same account and strictly before the deadline: asked at 100
    // s, it is accepted at 129 s, while at 130 s the question is put again. Resetting it first
    // makes it good for one use, so a third request starts over.
    if (store.pending_reset && store.pending_reset->account == account && clock.instant < store.pending_reset->deadline) {
        store.pending_reset.reset();
        return {UsageResetOutcome::Kind::UseLimitReset, account};
    }
    std::string text = "a limit reset turns " + account + "'s windows over at once and is gone for good";
    if (const accounts::UsageSnapshot* row = usage_row_find(state.errands->usage.snapshots, account)) {
        std::string items;
        for (const accounts::UsageWindow& window : row->windows) {
            if (!accounts::limit_scope_covers_model(account, window.label, state.current_model) ||
                window.utilization == 0)
                continue;
            if (window.has_reset && window.reset_at <= clock.now)
                continue;
            if (!items.empty())
                items += ", ";
            items += window.label + " at ";
            // Integer division cuts the tenths off: 875 shows as 87%, and 9 as 0%.
            push_decimal_text(window.utilization / 10, items);
            items += '%';
        }
        if (!items.empty())
            text += " \u2014 " + items;
        if (row->resets_held) {
            const uint32_t n = *row->resets_held;
            // n is unsigned, so without the test for 0 the subtraction would wrap to 4294967295.
            text += "; " + std::to_string(n) + " left, " + std::to_string(n == 0 ? 0 : n - 1) + " after it";
        }
        const auto highest = accounts::usage_model_peak_window(*row, state.current_model, clock.now);
        // Having no peak window counts as not used up, so the hint appears then as well, unless
        // plan_resets is set.
        if (!store.plan_resets && !(highest && highest->first >= 900))
            text += "; no window is used up \u2014 the server may answer that nothing needs one";
        text += " \u2014 Enter on \u21ba or /usage reset again within 30 s uses one";
    } else {
        text += "; /usage shows how many are left \u2014 /usage reset again within 30 s uses one";
    }
    app_push_notice(state, state::translate_ui_text(text), dim, 0);
    // Replaces an expired question or one for another account; the time runs from this request.
    store.pending_reset = PendingResetConfirmation{account, clock.instant + RESET_CONFIRM_WINDOW};
    return {};
}

std::optional<AccountShareRow> account_share_rows_next(AccountShareProducer& p)
{
    // Candidates without a usable reading are passed over inside the loop, so nullopt means that
    // the candidates have run out, not that one of them had no figures.
    while (true) {
        AccountShareCandidate candidate;
        if (p.first) {
            candidate = std::move(*p.first);
            // Moving the value out leaves the optional engaged; without this reset the same
            // candidate would come up again on each turn of the loop.
            p.first.reset();
        } else if (p.next < p.rest.size()) {
            candidate = p.rest[p.next++];
        } else {
            return std::nullopt;
        }
        const accounts::UsageSnapshot* row = p.rows ? usage_row_find(*p.rows, candidate.account) : nullptr;
        if (!row || row->windows.empty())
            continue;
        const std::string_view model = candidate.model ? std::string_view(*candidate.model) : p.current_model;
        // No window covers the model: the account's fullest window stands for it.
        std::optional<std::pair<uint32_t, accounts::UsageWindowKind>> peak =
            accounts::usage_model_peak_window(*row, model, p.now);
        if (!peak)
            peak = accounts::usage_windows_peak(row->windows, p.now);
        if (!peak)
            continue;
        return AccountShareRow{candidate.account, peak->first, peak->second != accounts::UsageWindowKind::W};
    }
}

int account_share_rows_compare(const AccountShareRow& a, const AccountShareRow& b)
{
    // Compares instead of subtracting, since the shares are unsigned and 3 - 5 would wrap to a
    // large number.
    return a.used < b.used ? -1 : a.used > b.used ? 1 : 0;
}

int name_count_rows_compare(std::string_view a_name, uint64_t a_count, std::string_view b_name, uint64_t b_count)
{
    // The signs are turned round for the counts: 7 comes before 3 whatever the names, which only
    // settle ties.
    if (a_count != b_count)
        return a_count > b_count ? -1 : 1;
    const int order = a_name.compare(b_name);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

} // namespace quarnel::app
