// accounts/usage/claude_plan_windows.cpp: Claude Code's plan windows and their table.
#include "accounts/usage/claude_plan_windows.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "ai/http/error_body.h"
#include "json/reader.h"
#include "text/ascii.h"
#include "text/white_space.h"

namespace quarnel::accounts {

namespace {

// Turns the plan windows Claude Code reports as JSON into small records, folds them into an
// account's usage snapshot, and keeps a process-wide copy of the seven-day family windows.
// claude_plan_window_add and claude_binding_window_note each read one JSON object.
// usage_table_add_claude_window merges a record into the snapshot, then calls
// claude_plan_windows_publish, which rebuilds the account's table entry from the snapshot's
// labels; claude_plan_windows_get copies that entry out. The mutex guards the table alone: the
// snapshots belong to the caller and are changed without a lock.
struct PlanWindowTable {
    std::mutex lock;
    std::vector<std::pair<std::string, ClaudePlanWindows>> entries;
};

PlanWindowTable& plan_window_table()
{
    static PlanWindowTable table;
    return table;
}

std::optional<double> member_number(std::string_view object, std::string_view key)
{
    const std::optional<std::string_view> raw = ai::http::json_member_raw(object, key);
    if (!raw)
        return std::nullopt;
    json::JsonReader reader(*raw);
    const json::JsonResult<double> value = json::json_read_f64(reader);
    // A NaN would come through std::clamp unchanged and leave the result of lround unspecified, so
    // a non-finite number counts as absent.
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return *value;
}

bool scope_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool scope_fits(std::string_view scope)
{
    // An empty scope passes, since all_of is true of no characters; the plan-wide windows rely on
    // this.
    return scope.size() <= CLAUDE_SCOPE_MAX && std::all_of(scope.begin(), scope.end(), scope_char);
}

// Call only after scope_fits: nothing here checks the array's bound. Lower-casing lets scope_text
// be compared byte by byte, and the bytes after the scope must still be the zeros of a fresh
// window, because the defaulted operator== compares the whole array.
void scope_store(ClaudePlanWindow& window, std::string_view scope)
{
    window.scope_length = static_cast<uint8_t>(scope.size());
    for (size_t i = 0; i < scope.size(); ++i)
        window.scope[i] = text::ascii_lower(scope[i]);
}

// The label begins with one of the forms (ASCII case ignored, a blank taken for "_") and then
// either ends (no scope) or goes on with a blank or "_" and the scope.
bool label_names_window(std::string_view label, uint32_t period, std::string_view scope)
{
    const auto same = [](char a, char b) {
        const char la = a == ' ' ? '_' : text::ascii_lower(a);
        const char lb = b == ' ' ? '_' : text::ascii_lower(b);
        return la == lb;
    };
    const auto starts = [&](std::string_view text, std::string_view prefix) {
        return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), same);
    };
    // A period other than five hours is matched as seven days, so the caller rules out other
    // periods first.
    const std::array<std::string_view, 2> forms = period == CLAUDE_FIVE_HOURS
                                                      ? std::array<std::string_view, 2>{"5h", "five_hour"}
                                                      : std::array<std::string_view, 2>{"7d", "seven_day"};
    for (const std::string_view form : forms) {
        if (!starts(label, form))
            continue;
        const std::string_view rest = label.substr(form.size());
        // For the scope "opus", the label "7d_Opus" leaves "_Opus", five characters against 4 + 1,
        // and matches. With no scope the rest must be empty, so the plan-wide window does not
        // overwrite "7d Opus".
        if (scope.empty() ? rest.empty()
                          : rest.size() == scope.size() + 1 && (rest[0] == ' ' || rest[0] == '_') &&
                                std::equal(scope.begin(), scope.end(), rest.begin() + 1, same))
            return true;
    }
    return false;
}

} // namespace

bool is_claude_code_account(std::string_view account)
{
    return account == "claude-code" || account.starts_with("claude-code/");
}

uint32_t claude_window_period(std::string_view name)
{
    if (name == "five_hour")
        return CLAUDE_FIVE_HOURS;
    if (name.starts_with("seven_day"))
        return CLAUDE_SEVEN_DAYS;
    return 0;
}

void claude_plan_window_add(ClaudePlanWindows& windows, std::string_view name, std::string_view object,
                            std::string_view overage_scope)
{
    const std::optional<int64_t> resets = ai::http::json_member_integer(object, "resetsAt");
    const int64_t resets_at = resets && *resets >= 1 ? *resets : 0;
    std::string_view scope;
    // Tested before the general "seven_day_" case, which would take "overage_included" as the
    // scope; its 16 characters exceed CLAUDE_SCOPE_MAX, and the window would be dropped.
    if (name == "seven_day_overage_included") {
        if (overage_scope.empty())
            return;
        scope = overage_scope;
    } else if (name.starts_with("seven_day_")) {
        scope = name.substr(10);
        if (scope.empty())
            return;
    } else if (name.starts_with("seven_day") && name.size() > 9) {
        // A name such as "seven_days" would otherwise get the seven-day period with an empty scope
        // and pass for the plan-wide window.
        return;
    }
    std::optional<double> fraction = member_number(object, "utilization");
    // Without a usable number the window still counts if its status is "rejected", and then as
    // completely full.
    if (!fraction) {
        const std::optional<std::string_view> status = ai::http::json_member_raw(object, "status");
        if (!status || ai::http::json_string_read(*status) != "rejected")
            return;
        fraction = 1.0;
    }
    const uint32_t period = claude_window_period(name);
    if (period == 0 || !scope_fits(scope))
        return;
    ClaudePlanWindow window;
    window.resets_at = resets_at;
    window.period = period;
    // 0.4567 gives 457 and 1.3 gives 1000; the clamp keeps the value within uint16_t.
    window.utilization = static_cast<uint16_t>(std::lround(std::clamp(*fraction, 0.0, 1.0) * 1000.0));
    scope_store(window, scope);
    // The first window of a period and scope wins; scopes are lower-cased by now, so "Opus" and
    // "opus" are the same.
    for (uint8_t i = 0; i < windows.count; ++i)
        if (windows.windows[i].period == window.period && windows.windows[i].scope_text() == window.scope_text())
            return;
    if (windows.count >= CLAUDE_PLAN_WINDOWS_MAX)
        return;
    windows.windows[windows.count++] = window;
}

void claude_binding_window_note(ClaudeBindingWindow& binding, std::string_view object, uint32_t period)
{
    const std::optional<double> utilization = member_number(object, "utilization");
    if (!utilization)
        return;
    // An Empty binding takes the first number, even 0; after that only a strictly higher one
    // replaces it, so of two equal windows the earlier stays.
    if (binding.state != ClaudeBindingWindow::State::Empty && !(*utilization > binding.utilization))
        return;
    const std::optional<int64_t> resets = ai::http::json_member_integer(object, "resetsAt");
    // A reset of 0 counts as given here, whereas claude_plan_window_add takes 0 for unknown; the
    // state tells the two cases apart, not the number.
    const bool valid = resets && *resets >= 0;
    binding.state = valid ? ClaudeBindingWindow::State::WithReset : ClaudeBindingWindow::State::WithoutReset;
    binding.resets_at = valid ? *resets : 0;
    binding.utilization = *utilization;
    binding.period = period;
}

void claude_plan_windows_publish(std::string_view account, const std::vector<UsageWindow>& windows)
{
    if (!is_claude_code_account(account))
        return;
    // Built anew each time, so a family no longer among the usage windows leaves the table; with
    // no family at all, an entry with count 0 is stored.
    ClaudePlanWindows plan;
    for (const UsageWindow& usage : windows) {
        if (!usage.label.starts_with("7d "))
            continue;
        const std::string_view rest = text::trim_unicode_white_space(std::string_view(usage.label).substr(3));
        if (rest.empty())
            continue;
        bool skipped = false;
        for (const std::string_view word : {"all", "oauth", "cowork", "oauth apps", "oauth_apps", "all models"})
            skipped = skipped || text::ascii_equal_nocase(rest, word);
        if (skipped)
            continue;
        std::string scope = text::ascii_lower(rest);
        std::replace(scope.begin(), scope.end(), ' ', '_');
        // "Sonnet 4" becomes "sonnet_4" and fits, but "Opus 4.1" becomes "opus_4.1", whose dot
        // scope_fits refuses; the flag records that the entry is incomplete.
        if (rest.size() > 16 || !scope_fits(scope)) {
            plan.did_not_fit = true;
            continue;
        }
        if (plan.count >= CLAUDE_PLAN_WINDOWS_MAX) {
            plan.did_not_fit = true;
            continue;
        }
        ClaudePlanWindow& window = plan.windows[plan.count++];
        window.resets_at = usage.has_reset ? static_cast<int64_t>(usage.reset_at) : 0;
        window.period = CLAUDE_SEVEN_DAYS;
        window.utilization = 0;
        scope_store(window, scope);
    }
    PlanWindowTable& table = plan_window_table();
    // Taken only once the plan is complete, so a reader waits for no more than the search and the
    // copy.
    const std::lock_guard guard(table.lock);
    for (auto& [name, stored] : table.entries)
        if (name == account) {
            stored = plan;
            return;
        }
    table.entries.emplace_back(std::string(account), plan);
}

std::optional<ClaudePlanWindows> claude_plan_windows_get(std::string_view account)
{
    PlanWindowTable& table = plan_window_table();
    const std::lock_guard guard(table.lock);
    for (const auto& [name, stored] : table.entries)
        if (name == account)
            return stored;
    return std::nullopt;
}

void usage_table_add_claude_window(std::vector<UsageSnapshot>& snapshots, std::string_view account,
                                   const ClaudePlanWindow& window, uint64_t now)
{
    if (account.empty() || (window.period != CLAUDE_FIVE_HOURS && window.period != CLAUDE_SEVEN_DAYS))
        return;
    auto found = std::find_if(snapshots.begin(), snapshots.end(),
                              [&](const UsageSnapshot& snapshot) { return snapshot.account == account; });
    if (found == snapshots.end()) {
        UsageSnapshot fresh;
        fresh.account = std::string(account);
        fresh.read_at = now;
        snapshots.push_back(std::move(fresh));
        // push_back may have reallocated the vector, which leaves the old iterator invalid.
        found = snapshots.end() - 1;
    }
    const std::string_view scope = window.scope_text();
    std::string label = window.period == CLAUDE_FIVE_HOURS ? "5h" : "7d";
    // The scope "sonnet_4" is shown as "7d Sonnet 4". claude_plan_window_add gives a scope to
    // seven-day names alone, hence the fixed prefix; the test also guards shown[0].
    if (!scope.empty()) {
        std::string shown(scope);
        shown[0] = text::ascii_upper(shown[0]);
        std::replace(shown.begin(), shown.end(), '_', ' ');
        label = "7d " + shown;
    }
    const bool event_reset = window.resets_at > 0;
    bool merged = false;
    for (UsageWindow& existing : found->windows) {
        if (!label_names_window(existing.label, window.period, scope))
            continue;
        existing.utilization = window.utilization;
        // Read before reset_at changes. With now at 1000 and no reset in the event, an old reset
        // of 1500 is kept, while one of 900 no longer counts; an event's own reset replaces
        // either.
        const bool old_ahead = existing.has_reset && existing.reset_at > now;
        if (event_reset)
            existing.reset_at = static_cast<uint64_t>(window.resets_at);
        existing.has_reset = event_reset || old_ahead;
        existing.kind = UsageWindowKind::W;
        merged = true;
        break;
    }
    if (!merged) {
        UsageWindow added;
        added.label = std::move(label);
        added.utilization = window.utilization;
        added.has_reset = event_reset;
        added.reset_at = event_reset ? static_cast<uint64_t>(window.resets_at) : 0;
        added.kind = UsageWindowKind::W;
        found->windows.push_back(std::move(added));
    }
    if (now > found->read_at)
        found->read_at = now;
    // Comes last so that the table is rebuilt from the merged windows; for an account that is not
    // claude-code it does nothing.
    claude_plan_windows_publish(account, found->windows);
}

} // namespace quarnel::accounts
