/*
 * Cleans provider text and model ids into names, folds usage windows that share a name, and tells
 * whether a snapshot holds anything. The functions keep no state between calls. Windows need their
 * final label before they are merged, because the label is both the sort key and what makes two
 * rows the same.
 */
#include "ai/balance/balance_report.h"

#include "ai/amounts.h"
#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>

namespace quarnel::ai {

namespace {

// Effort and variant suffixes that several model ids share one quota under.
constexpr auto QUOTA_MODEL_SUFFIXES = text::pack_texts([] {
    return std::array<std::string_view, 7>{
        "-low", "-medium", "-high", "-xhigh", "-max", "-tiered", "-thinking",
    };
});

} // namespace

std::optional<std::string_view> utf8_text_trimmed(std::string_view bytes)
{
    if (!text::utf8_is_valid(bytes))
        return std::nullopt;
    std::string_view text = text::trim_unicode_white_space(bytes);
    // The size test keeps a lone quote from serving as both ends. Only the outer pair goes:
    // escapes inside stay as written, and blanks inside the quotes are not trimmed.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

std::optional<std::string> bucket_model_id(std::string_view model_id)
{
    std::string_view id = text::trim_unicode_white_space(model_id);
    // These tests are case-sensitive and see the id before any suffix is removed.
    if (id.empty() || id.ends_with("_vertex") || id.starts_with("tab_") || id.starts_with("chat_")
        || id.ends_with("-image"))
        return std::nullopt;
    // Suffixes can stack, so the list is tried again from its start after each removal:
    // "m-thinking-high" loses "-high", then "-thinking", and gives "m". Each removal shortens the
    // id, so the loop ends.
    for (bool removed = true; removed;) {
        removed = false;
        for (const std::string_view suffix : QUOTA_MODEL_SUFFIXES)
            if (text::ascii_ends_with_nocase(id, suffix)) {
                id.remove_suffix(suffix.size());
                removed = true;
                break;
            }
    }
    // An id made only of suffixes names no model.
    if (id.empty())
        return std::nullopt;
    // The name is shown as it is: a control character from the answer must not steer the terminal.
    return std::string(text::display_safe_text(id).view());
}

void usage_windows_merge_by_label(std::vector<UsageWindowEntry>& rows)
{
    // Sorting puts equal labels side by side, which the comparison with the last merged row
    // depends on. Stability keeps the first input row in front, so its kind and counts survive.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const UsageWindowEntry& a, const UsageWindowEntry& b) { return a.label < b.label; });
    std::vector<UsageWindowEntry> merged;
    merged.reserve(rows.size());
    for (UsageWindowEntry& row : rows) {
        if (merged.empty() || merged.back().label != row.label) {
            merged.push_back(std::move(row));
            continue;
        }
        UsageWindowEntry& kept = merged.back();
        // Share and reset are chosen separately: 300 resetting at 500 and 700 resetting at 400
        // merge into 700 resetting at 400.
        kept.used_permille = std::max(kept.used_permille, row.used_permille);
        if (row.reset_known && (!kept.reset_known || row.reset_at < kept.reset_at)) {
            kept.reset_known = 1;
            kept.reset_at = row.reset_at;
        }
    }
    rows = std::move(merged);
}

bool quota_snapshot_is_empty(const QuotaSnapshot& snapshot)
{
    // A field added to QuotaSnapshot must be tested here too, or a snapshot that holds only that
    // field counts as empty.
    return !snapshot.balance.present() && !snapshot.spent_month.present() && !snapshot.ceiling.present() &&
           !snapshot.grant.present() && !snapshot.overage.present() && snapshot.allowance_state == ALLOWANCE_NONE &&
           snapshot.acu_present == 0 && snapshot.spendable == Spendable::Unknown && snapshot.windows.empty() &&
           snapshot.spend_items.empty() && snapshot.credits.empty() && snapshot.models.empty() && !snapshot.plan &&
           !snapshot.limit_resets;
}

} // namespace quarnel::ai
