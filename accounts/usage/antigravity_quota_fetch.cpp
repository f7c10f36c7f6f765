// accounts/usage/antigravity_quota_fetch.cpp: the Antigravity quota query.
#include "accounts/usage/antigravity_quota_fetch.h"

#include <algorithm>
#include <optional>
#include <string>

#include "ai/balance/antigravity_quota.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/white_space.h"

namespace quarnel::accounts {
namespace {

constexpr std::string_view BUCKETS_PATH = "/v1internal:retrieveUserQuota";

bool status_is(const AntigravityFailure& failure, uint16_t status) { return failure.status == status; }

// A report that names nothing counts as none.
std::optional<ai::QuotaSnapshot> report_of(ai::QuotaSnapshot report)
{
    if (ai::quota_snapshot_is_empty(report))
        return std::nullopt;
    return report;
}

// What the summary gave: a report or none, with the failure it met when that is tolerated; or a
// failure that ends the query.
struct SummaryOutcome {
    std::optional<ai::QuotaSnapshot> report;
    std::optional<AntigravityFailure> tolerated;
};

std::expected<SummaryOutcome, AntigravityFailure> summary_fetch(const AntigravityResetCredential& credential,
                                                                bool have_buckets)
{
    // 401 ends the query; 403 only when the buckets gave nothing.
    const auto judged = [&](const AntigravityFailure& failed, bool unserved_is_silent)
        -> std::expected<SummaryOutcome, AntigravityFailure> {
        if (status_is(failed, 401) || (status_is(failed, 403) && !have_buckets))
            return std::unexpected(failed);
        if (status_is(failed, 403) || (unserved_is_silent && antigravity_method_not_served(failed)))
            return SummaryOutcome{};
        return SummaryOutcome{std::nullopt, failed};
    };
    const AntigravityCallResult summary =
        antigravity_post_with_project(credential.token, credential.base_url, credential.project, ANTIGRAVITY_SUMMARY_PATH);
    if (summary)
        return SummaryOutcome{report_of(ai::quota_decode_antigravity(*summary)), std::nullopt};
    if (!antigravity_method_not_served(summary.error()))
        return judged(summary.error(), false);
    const AntigravityCallResult status = antigravity_call(
        "GET", antigravity_v1alpha_base(credential.base_url) + std::string(ANTIGRAVITY_STATUS_PATH), credential.token, std::nullopt);
    if (status)
        return SummaryOutcome{report_of(ai::quota_decode_antigravity(*status)), std::nullopt};
    return judged(status.error(), true);
}

bool five_hour_label(std::string_view label)
{
    const std::string text = text::ascii_lower(text::trim_unicode_white_space(label));
    return text == "5h" || text.starts_with("5h ") || text.ends_with(" 5h");
}

} // namespace

ai::QuotaSnapshot antigravity_quota_merge(ai::QuotaSnapshot buckets, ai::QuotaSnapshot summary)
{
    for (ai::UsageWindowEntry& window : summary.windows) {
        if (five_hour_label(window.label))
            continue;
        const bool shown = std::ranges::any_of(buckets.windows, [&](const ai::UsageWindowEntry& held) {
            return text::ascii_equal_nocase(held.label, window.label);
        });
        if (!shown)
            buckets.windows.push_back(std::move(window));
    }
    if (!buckets.limit_resets)
        buckets.limit_resets = summary.limit_resets;
    for (ai::CreditEntry& credit : summary.credits)
        if (std::ranges::find(buckets.credits, credit.name, &ai::CreditEntry::name) == buckets.credits.end())
            buckets.credits.push_back(std::move(credit));
    for (ai::ModelAvailability& model : summary.models)
        if (std::ranges::find(buckets.models, model.model, &ai::ModelAvailability::model) == buckets.models.end())
            buckets.models.push_back(std::move(model));
    return buckets;
}

std::expected<ai::QuotaSnapshot, AntigravityFailure> antigravity_quota_fetch(const AntigravityResetCredential& credential)
{
    std::optional<ai::QuotaSnapshot> buckets;
    std::optional<AntigravityFailure> remembered;
    const AntigravityCallResult answer =
        antigravity_post_with_project(credential.token, credential.base_url, credential.project, BUCKETS_PATH);
    if (answer) {
        buckets = report_of(ai::antigravity_quota_buckets_parse(*answer));
    } else if (status_is(answer.error(), 401) || status_is(answer.error(), 403)) {
        return std::unexpected(answer.error());
    } else if (!antigravity_method_not_served(answer.error())) {
        remembered = answer.error();
    }
    std::expected<SummaryOutcome, AntigravityFailure> summary = summary_fetch(credential, buckets.has_value());
    if (!summary)
        return std::unexpected(summary.error());
    if (!buckets && !summary->report) {
        if (remembered)
            return std::unexpected(*remembered);
        if (summary->tolerated)
            return std::unexpected(*summary->tolerated);
        return std::unexpected(AntigravityFailure{
            std::nullopt, std::string(state::translate_ui_text("Antigravity quota named no usable buckets"))});
    }
    if (!buckets)
        return std::move(*summary->report);
    if (!summary->report)
        return std::move(*buckets);
    return antigravity_quota_merge(std::move(*buckets), std::move(*summary->report));
}

} // namespace quarnel::accounts
