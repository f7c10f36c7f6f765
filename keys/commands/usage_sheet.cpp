// keys/commands/usage_sheet.cpp: the `/usage` sheet's text.
#include "keys/commands/usage_sheet.h"
#include "app/app_state.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "accounts/usage/account_switch.h"
#include "accounts/usage/pools.h"
#include "ai/http/provider_error.h"
#include "ai/usage.h"
#include "accounts/usage/usage_snapshot.h"
#include "app/usage_reset.h"
#include "state/lang/lang.h"
#include "text/number_format.h"
#include "app/errand_state.h"
#include "app/models/models_state.h"
#include "app/models/model_switch.h"

namespace quarnel::keys {

namespace {

// Builds the usage sheet as one string, each section appending to it in a fixed order: session,
// limits, resets, roles, other accounts, composite. The figures come from readings the app state
// already holds, and a section without data either says so or adds nothing. The role section
// records the accounts it printed, and the account section leaves those out. Used shares travel in
// per mille and are turned into the percentage left only when printed. The time passed in is Unix
// time in seconds, compared directly with reset times.
constexpr std::string_view CLAUDE_RESETS_LINE =
    "Claude's limit resets, where the plan holds them, are used at https://claude.ai \xE2\x86\x92 Settings \xE2\x86\x92 "
    "Usage \xE2\x80\x94 Enter on \xE2\x86\xBA in the sidebar opens it";

std::string count_text(uint64_t count)
{
    std::string out;
    text::push_count_compact(count, out);
    return out;
}

std::string duration_text(uint64_t seconds)
{
    std::string out;
    ai::http::duration_words(seconds, out);
    return out;
}

// "claude-code/work" gives "claude-code". Without a slash, find returns npos and the whole label
// is kept.
std::string_view provider_of(std::string_view account) { return account.substr(0, account.find('/')); }

// part * 100 / whole in 128 bits: a provider's counts can be large enough for the product to pass
// 64 bits and wrap to a wrong share.
uint64_t percent_of(uint64_t part, uint64_t whole)
{
    __extension__ using Wide = unsigned __int128;
    // The whole must not be zero, which both callers see to before the call. The division rounds
    // down: 2 of 3 gives 66.
    const Wide percent = Wide(part) * 100 / whole;
    return percent > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(percent);
}

// A share left, from the used part in per mille: " ~42%" or " 42%".
std::string share_text(uint32_t used, bool estimate)
{
    // A used part above 1000 would wrap the unsigned subtraction, so it counts as nothing left.
    // 575 used leaves 425, printed as 42%, since the division by ten drops the rest.
    const uint32_t left = used >= 1000 ? 0 : 1000 - used;
    return std::string(" ") + (estimate ? "~" : "") + std::to_string(left / 10) + "%";
}

void session_line(const app::AppState& state, std::string& out)
{
    // The finished turns and the one still running.
    ai::Usage usage = state.session_usage_sums;
    // The running turn is added to a local copy; the stored session sums stay as they are.
    ai::usage_add(usage, state.turn_usage_totals);
    out += state::translate_ui_text("\n  session  ");
    if (usage.input + usage.output == 0) {
        out += state::translate_ui_text("nothing spent yet");
        return;
    }
    out += state::translate_filled("input {} \xC2\xB7 output {}", {count_text(usage.input), count_text(usage.output)});
    // The input check also guards the division: 750 cached of 1000 input tokens prints 75%, and
    // with no input the cache read is left out altogether.
    if (usage.cache_read != 0 && usage.input != 0)
        out += state::translate_filled(" \xC2\xB7 cache read {} ({}%)", {count_text(usage.cache_read),
                                        std::to_string(percent_of(usage.cache_read, usage.input))});
    if (usage.cache_write != 0)
        out += state::translate_filled(" \xC2\xB7 cache written {}", {count_text(usage.cache_write)});
}

// "requests 30 of 100 left (30%)"; the plan's single window for a Claude Code account.
std::string window_text(std::string_view name, const app::QuotaWindow& window, bool plan_window)
{
    // Dereferenced without a check, so the caller must know that the count is there; limits_line
    // tests it first.
    const uint64_t left = *window.left;
    const uint64_t limit = window.total.value_or(0);
    // A count above its limit is capped, so 120 left of 100 prints 100%. A missing limit counts as
    // 0 and is divided by 1, which gives 0% instead of a division by zero.
    const uint64_t percent = percent_of(std::min(left, limit), limit == 0 ? 1 : limit);
    if (plan_window)
        return state::translate_filled("the plan's busiest window: {}% left", {std::to_string(percent)});
    return state::translate_filled("{} {} of {} left ({}%)", {state::translate_ui_text(name), std::to_string(left), std::to_string(limit),
                                                           std::to_string(percent)});
}

void limits_line(const app::AppState& state, uint64_t now, std::string& out)
{
    out += state::translate_ui_text("\n  limits   ");
    const app::StatusFacts& status = state.status;
    // The quota figures belong to the account named beside them. After a change of account they
    // may still be the former one's, so each figure below is used only when the two names match.
    const bool ours = !state.current_account.empty() && status.quota_account == state.current_account;
    const bool plan = provider_of(state.current_account) == "claude-code";
    const app::QuotaWindow& requests = status.quota[0];
    const app::QuotaWindow& tokens = status.quota[1];
    const ai::RateLimitReset& reset = status.quota_reset;
    const bool have_requests = ours && requests.left.has_value();
    const bool have_tokens = ours && tokens.left.has_value();
    const bool have_reset = ours && reset.kind != ai::RateLimitReset::Kind::None;
    if (!have_requests && !have_tokens && !have_reset) {
        out += state::translate_ui_text("the provider has named none in this session");
        return;
    }
    if (have_requests)
        out += window_text("requests", requests, plan);
    if (have_tokens)
        out += (have_requests ? " \xC2\xB7 " : "") + window_text("tokens", tokens, plan);
    // Reached with only a reset time known; the text stands in for the counts and the reset
    // follows it.
    if (!have_requests && !have_tokens)
        out += state::translate_ui_text("the provider named no whole count");
    // This kind holds a duration, printed without regard to the current time; a negative one is
    // shown as zero.
    if (reset.kind == ai::RateLimitReset::Kind::InSeconds && have_reset) {
        out += std::string(state::translate_ui_text(" \xC2\xB7 resets in ")) + duration_text(uint64_t(std::max<int64_t>(reset.value, 0)));
    } else if (reset.kind == ai::RateLimitReset::Kind::At && have_reset) {
        // This kind holds a point in time: at now 1000 a value of 1600 prints the words for 600
        // seconds. The sign is tested before the cast, because a negative value would turn into a
        // huge unsigned one and look like the far future.
        if (reset.value > 0 && uint64_t(reset.value) > now)
            out += std::string(state::translate_ui_text(" \xC2\xB7 resets in ")) + duration_text(uint64_t(reset.value) - now);
        else
            out += state::translate_ui_text(" \xC2\xB7 the window has started over since");
    }
}

void resets_line(const app::AppState& state, uint64_t now, std::string& out)
{
    const std::vector<accounts::UsageSnapshot>& rows = state.errands->usage.snapshots;
    const accounts::UsageSnapshot* row = app::usage_row_find(rows, state.current_account);
    // A known count settles the section, zero included, so the web site line below is reached only
    // when the count is unknown.
    if (row && row->resets_held) {
        const uint32_t n = *row->resets_held;
        out += state::translate_ui_text("\n  resets   ");
        if (n == 0)
            out += state::translate_ui_text("none left on the plan");
        else if (n == 1)
            out += state::translate_ui_text("1 limit reset \xE2\x80\x94 /usage reset uses it (it asks first)");
        else
            out += state::translate_filled("{} limit resets \xE2\x80\x94 /usage reset uses one (it asks first)", {std::to_string(n)});
        return;
    }
    // The sidebar offers the web site's reset page when the plan's window is used up.
    if (!row || !app::is_anthropic_provider(state.current_account))
        return;
    const auto highest = accounts::usage_model_peak_window(*row, state.current_model, now);
    // The share is per mille used: the line appears from 900, which is 90% used, and 899 adds
    // nothing.
    if (highest && highest->first >= 900)
        out += std::string(state::translate_ui_text("\n  resets   ")) + std::string(state::translate_ui_text(CLAUDE_RESETS_LINE));
}

// The setting is a pointer into the app's settings, so an entry is valid only as long as they are.
struct RoleSetting {
    std::string_view name;
    uint8_t bit;
    const std::optional<std::string>* setting;
};

// The account after the at sign, and the model before it (empty: the session's own).
std::pair<std::string_view, std::string_view> role_split(std::string_view setting)
{
    // "fast@claude-code/work" gives the account "claude-code/work" and the model "fast". Without
    // an at sign the account is empty, and role_lines then prints no line for the role.
    const size_t at = setting.find('@');
    if (at == std::string_view::npos)
        return {std::string_view(), setting};
    return {setting.substr(at + 1), setting.substr(0, at)};
}

void role_lines(const app::AppState& state, uint64_t now, std::vector<std::string>& shown, std::string& out)
{
    const state::Settings& settings = state.settings;
    const std::array<RoleSetting, 4> roles = {{
        {"advisor", app::USAGE_ROLE_ADVISOR, &settings.advisor},
        {"checker", app::USAGE_ROLE_CHECKER, &settings.checker},
        {"suggester", app::USAGE_ROLE_SUGGESTIONS, &settings.suggestions},
        {"judge", app::USAGE_ROLE_JUDGE, &settings.judge},
    }};
    for (const RoleSetting& role : roles) {
        // A role needs both its enabled bit and a setting; either one missing skips it.
        if (!(state.errands->roles_enabled & role.bit) || !*role.setting)
            continue;
        const auto [account, model] = role_split(**role.setting);
        // A role on the session's own account gets no line, as the limits section already speaks
        // for that account.
        if (account.empty() || account == state.current_account)
            continue;
        std::string name(role.name);
        name.resize(std::max<size_t>(name.size(), 9), ' ');
        out += "\n  " + name + std::string(account);
        // Recorded before the reading is looked up, so an account without one still counts as
        // shown. Two roles on one account each keep their own line, because this loop does not
        // consult the list.
        shown.emplace_back(account);
        const accounts::UsageSnapshot* row = app::usage_row_find(state.errands->usage.snapshots, account);
        if (!row)
            continue;
        const std::string_view for_model = model.empty() ? std::string_view(state.current_model) : model;
        // Without a peak window the line ends after the account name. A peak of any kind but W is
        // marked with "~" as an estimate.
        if (const auto peak = accounts::usage_model_peak_window(*row, for_model, now))
            out += share_text(peak->first, peak->second != accounts::UsageWindowKind::W);
    }
}

// Every other account read, least used first (a stable sort keeps the reading order on a tie);
// an account whose reading has no window has no share to show and no line.
void account_lines(const app::AppState& state, uint64_t now, const std::vector<std::string>& shown, std::string& out)
{
    app::AccountShareProducer producer;
    producer.current_model = state.current_model;
    // The producer points at the stored snapshots rather than holding its own, so they must stay
    // unchanged until the loop below has drained it.
    producer.rows = &state.errands->usage.snapshots;
    producer.now = now;
    // The current account and those the role lines named are left out here, so that no account is
    // listed again.
    for (const accounts::UsageSnapshot& row : state.errands->usage.snapshots)
        if (row.account != state.current_account && std::find(shown.begin(), shown.end(), row.account) == shown.end())
            producer.rest.push_back({row.account, std::nullopt});
    std::vector<app::AccountShareRow> rows;
    while (std::optional<app::AccountShareRow> row = app::account_share_rows_next(producer))
        rows.push_back(std::move(*row));
    std::stable_sort(rows.begin(), rows.end(), [](const app::AccountShareRow& a, const app::AccountShareRow& b) {
        return app::account_share_rows_compare(a, b) < 0;
    });
    for (const app::AccountShareRow& row : rows)
        out += std::string(state::translate_ui_text("\n  account  ")) + row.account + share_text(row.used, row.estimate);
}

std::string_view switch_word(state::LimitsSwitch mode)
{
    // An unset mode reads as "auto". The return after the switch covers a value outside the
    // enumeration.
    switch (mode) {
    case state::LimitsSwitch::Off: return "off";
    case state::LimitsSwitch::Ask: return "ask";
    case state::LimitsSwitch::Auto:
    case state::LimitsSwitch::Unset: return "auto";
    }
    return "auto";
}

void composite_line(const app::AppState& state, uint64_t now, std::string& out)
{
    // The composite in use is the one the accounts panel has selected (as `/switch` reads it).
    const std::vector<accounts::CompositeAccount>& composites = state.models->composites;
    const std::optional<std::string>& label = state.accounts_panel.selected_label;
    // No selected label, or one that names no composite, gives null and the section is left out.
    const accounts::CompositeAccount* composite = label ? accounts::account_find_by_label(composites, *label) : nullptr;
    if (!composite)
        return;
    const state::Settings& settings = state.settings;
    // A percentage, 90 when unset, while the shares compared elsewhere here are per mille.
    const uint8_t at = settings.limits_switch_at.value_or(90);
    out += "\n  composite " + composite->name + " \xC2\xB7 switch " + std::string(switch_word(settings.limits_switch));
    // With switching off there is no threshold to name; otherwise the line reads, for example,
    // "switch auto at 90%".
    if (settings.limits_switch != state::LimitsSwitch::Off)
        out += " at " + std::to_string(at) + "%";
    out += " \xC2\xB7";
    // The candidates come from the same settings the line shows: every account with a reading
    // counts as known, and mode and threshold are those printed above.
    accounts::AccountsConfig config;
    for (const accounts::UsageSnapshot& row : state.errands->usage.snapshots)
        config.known.push_back(row.account);
    config.composites = composites;
    config.current_label = *label;
    config.mode = app::app_limits_switch_mode(settings.limits_switch);
    config.switch_at = at;
    struct Candidate {
        std::string account;
        app::CoveringShare share;
    };
    std::vector<Candidate> known;
    for (const accounts::SwitchCandidate& candidate :
         accounts::account_candidates_for_model(config, state.current_model, state.current_account, now)) {
        const accounts::UsageSnapshot* row = app::usage_row_find(state.errands->usage.snapshots, candidate.account);
        if (!row)
            continue;
        // A candidate may carry its own model, and its share is then measured for that one instead
        // of the session's. The view points into the candidate, so it must not outlive this pass
        // of the loop.
        const std::string_view model = candidate.model ? std::string_view(*candidate.model) : state.current_model;
        if (const auto peak = accounts::usage_model_peak_window(*row, model, now))
            known.push_back({candidate.account, {peak->first, peak->second != accounts::UsageWindowKind::W}});
    }
    // Smallest share left first: the most used first.
    std::stable_sort(known.begin(), known.end(),
                     [](const Candidate& a, const Candidate& b) { return a.share.used > b.share.used; });
    // With 910 and 300 per mille used, the first prints 9% and the second 70%.
    for (const Candidate& candidate : known)
        out += " " + candidate.account + share_text(candidate.share.used, candidate.share.estimate);
}

} // namespace

std::string usage_sheet_text(const app::AppState& state, uint64_t now)
{
    std::string out = std::string(state::translate_ui_text("usage \xC2\xB7 ")) + state.status.model_label;
    session_line(state, out);
    limits_line(state, now, out);
    resets_line(state, now, out);
    // Filled by role_lines and read by account_lines, so the two calls must stay in this order;
    // swapped, the role accounts would be listed twice.
    std::vector<std::string> shown;
    role_lines(state, now, shown, out);
    account_lines(state, now, shown, out);
    composite_line(state, now, out);
    return out;
}

} // namespace quarnel::keys
