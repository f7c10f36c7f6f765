// accounts/usage/usage_snapshot.cpp: merging usage readings and the figures read from them.
#include "accounts/usage/usage_snapshot.h"

#include "accounts/usage/claude_plan_windows.h"
#include "accounts/usage/window_scope.h"
#include "text/ascii.h"
#include "text/terminal_safe.h"

#include <algorithm>
#include <functional>

namespace quarnel::accounts {
namespace {

// Keeps one usage snapshot per account and answers how full its windows are. A new reading is
// merged with the stored one, which fills gaps only when the reading is partial, and the merged
// windows are published before the snapshot goes into the table. The peak functions then read a
// snapshot at a given time, counting an expired window as unused or skipping it. A reset at
// exactly the given time already counts as expired, and a window without a reset time does not
// expire.
bool window_expired(const UsageWindow& window, uint64_t now) { return window.has_reset && window.reset_at <= now; }

// Which of two windows of one label carries the truer figures: a reset time beats none, the later
// reset wins, else the higher utilization; on a full tie the first.
bool old_window_wins(const UsageWindow& old, const UsageWindow& fresh)
{
    // With equal or absent resets utilization decides: old 400 against fresh 300 keeps the old
    // figures, while 300 against 300 keeps the fresh ones.
    if (old.has_reset != fresh.has_reset)
        return old.has_reset;
    if (old.has_reset && old.reset_at != fresh.reset_at)
        return old.reset_at > fresh.reset_at;
    return old.utilization > fresh.utilization;
}

std::optional<std::pair<uint32_t, UsageWindowKind>> peak_of(const std::vector<UsageWindow>& windows, uint64_t now,
                                                            const std::function<bool(const UsageWindow&)>& counts)
{
    std::optional<std::pair<uint32_t, UsageWindowKind>> best;
    for (const UsageWindow& window : windows) {
        if (!counts(window))
            continue;
        const bool expired = window_expired(window, now);
        // An expired K window is skipped altogether, while any other expired window still counts,
        // as 0. So the result is none only when no window counted, and a lone expired W window
        // gives 0.
        if (expired && window.kind == UsageWindowKind::K)
            continue;
        const uint32_t value = expired ? 0 : window.utilization;
        // On equal values a W window displaces a K window but not the reverse, so the kind
        // reported does not depend on their order in the list.
        if (!best || value > best->first || (value == best->first && window.kind == UsageWindowKind::W &&
                                             best->second == UsageWindowKind::K))
            best = std::pair{value, window.kind};
    }
    return best;
}

} // namespace

void usage_snapshot_merge_windows(UsageSnapshot& snapshot, std::vector<UsageWindow> old_windows)
{
    // Expiry is judged at the time of the reading, not at the present, so the merge gives the same
    // result whenever it runs.
    const uint64_t t = snapshot.read_at;
    std::erase_if(snapshot.windows,
                  [&](const UsageWindow& w) { return w.kind == UsageWindowKind::K && window_expired(w, t); });
    // A complete reading replaces the old windows: one it no longer lists is gone and must not be
    // brought back.
    if (!snapshot.partial)
        return;
    for (UsageWindow& old : old_windows) {
        if (window_expired(old, t))
            continue;
        auto same = std::find_if(snapshot.windows.begin(), snapshot.windows.end(), [&](const UsageWindow& w) {
            return text::ascii_equal_nocase(w.label, old.label);
        });
        if (same == snapshot.windows.end()) {
            // A window that the partial reading did not mention is kept as K, since its figures
            // are carried over and not confirmed. Once appended, it is also found by a later old
            // window of the same label, so the two merge rather than stand twice.
            old.kind = UsageWindowKind::K;
            snapshot.windows.push_back(std::move(old));
        } else if (same->kind == UsageWindowKind::K && old_window_wins(old, *same)) {
            same->has_reset = old.has_reset;
            same->reset_at = old.reset_at;
            same->utilization = old.utilization;
        }
    }
}

void usage_table_merge_snapshot(UsageTable& table, UsageSnapshot snapshot)
{
    auto stored = std::find_if(table.snapshots.begin(), table.snapshots.end(),
                               [&](const UsageSnapshot& s) { return s.account == snapshot.account; });
    if (stored == table.snapshots.end()) {
        // There is nothing to merge with yet, but the call still removes K windows that had
        // expired when the reading was made.
        usage_snapshot_merge_windows(snapshot, {});
        claude_plan_windows_publish(snapshot.account, snapshot.windows);
        table.snapshots.push_back(std::move(snapshot));
        return;
    }
    // Readings can arrive out of order, and an older one is dropped whole. One with the same time
    // is accepted and replaces the stored one.
    if (stored->read_at > snapshot.read_at)
        return;
    // A reading that does not know the email must not erase the one already stored.
    if (snapshot.email.empty())
        snapshot.email = stored->email;
    // The old windows are moved out here, which is fine because the stored snapshot is overwritten
    // below. Publishing comes before that move, while the merged windows are still in the local
    // snapshot.
    usage_snapshot_merge_windows(snapshot, std::move(stored->windows));
    claude_plan_windows_publish(snapshot.account, snapshot.windows);
    *stored = std::move(snapshot);
}

void usage_table_note_failure(UsageTable& table, std::string_view account, std::string_view message, uint64_t time)
{
    // Only the first line is kept, without its carriage return: "a\r\nb" is noted as "a". A
    // message with no line break is taken whole.
    std::string_view first = message.substr(0, message.find('\n'));
    if (first.ends_with('\r'))
        first.remove_suffix(1);
    std::string text(text::display_safe_text(first).view());
    // Each account has one note, so a new failure overwrites the earlier text and time instead of
    // adding a second entry.
    for (UsageFailureNote& note : table.failure_notes)
        if (note.account == account) {
            note.text = std::move(text);
            note.time = time;
            return;
        }
    table.failure_notes.push_back({std::string(account), std::move(text), time});
}

UsagePeak usage_model_peak(const UsageSnapshot& snapshot, std::string_view model, uint64_t now)
{
    UsagePeak peak;
    for (const UsageWindow& window : snapshot.windows) {
        if (!limit_scope_covers_model(snapshot.account, window.label, model))
            continue;
        // Unlike the peaks that also report a kind, this one counts an expired window of either
        // kind as 0 and as found. An expired 900 beside a live 200 gives 200; the expired one
        // alone gives found with 0.
        const bool expired = window_expired(window, now);
        if (!peak.found) {
            peak = {true, expired ? 0 : window.utilization};
        } else if (!expired) {
            peak.utilization = std::max(peak.utilization, window.utilization);
        }
    }
    return peak;
}

std::optional<std::pair<uint32_t, UsageWindowKind>> usage_windows_peak(const std::vector<UsageWindow>& windows,
                                                                       uint64_t now)
{
    return peak_of(windows, now, [](const UsageWindow&) { return true; });
}

std::optional<std::pair<uint32_t, UsageWindowKind>> usage_model_peak_window(const UsageSnapshot& snapshot,
                                                                            std::string_view model, uint64_t now)
{
    // The filter runs before the expiry check, so windows outside the model's scope affect neither
    // the value nor the kind.
    return peak_of(snapshot.windows, now, [&](const UsageWindow& window) {
        return limit_scope_covers_model(snapshot.account, window.label, model);
    });
}

} // namespace quarnel::accounts
