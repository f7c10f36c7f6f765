// ai/balance/antigravity_quota.h: the Antigravity quota summary answer read into a
// `QuotaSnapshot`: bucket windows with readable labels, banked limit resets, credits and model
// availability; pure functions, any thread.
//
// Every reader takes a JsonReader positioned at a value, consumes exactly that value and keeps
// what it read; a value of the wrong shape is skipped whole. Only a JSON error is returned, which
// ends the enclosing walk.
#pragma once

#include "ai/balance/balance_report.h"
#include "json/reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::ai {

// What the readers of banked resets gather from one answer: the first claimable reset that
// carries a reset id, why none could be claimed, and how many can be.
struct BankedResetSummary {
    std::vector<std::string> bucket_ids;
    std::optional<std::string> reset_id;
    std::optional<std::string> display_label;
    std::optional<std::string> expire_time;
    std::optional<std::string> ineligible_reason;
    uint32_t available_count = 0;

    bool operator==(const BankedResetSummary&) const = default;
};

// The whole answer: windows (sorted and merged by label), credits, models, and the banked resets
// available as `limit_resets`.
QuotaSnapshot quota_decode_antigravity(std::string_view body);

// A retrieveUserQuota answer: one window per bucket with a finite `remainingFraction` and a model
// id that names a window (bucket_model_id), its `resetTime` when it reads; sorted by label. Not an
// object, or no usable bucket: an empty snapshot.
QuotaSnapshot antigravity_quota_buckets_parse(std::string_view body);

// The banked resets of a quota summary answer: its groups, its banked-reset members and its
// nested summary; a reader error keeps what was read until then, a text that is no object none.
BankedResetSummary antigravity_banked_summary_read(std::string_view body);

// One summary object (the "quotaSummary" value, or a nested summary); a text that is no object
// leaves the targets untouched.
void antigravity_quota_summary_walk(std::string_view text, std::vector<UsageWindowEntry>& windows,
                                    std::vector<CreditEntry>& credits, std::vector<ModelAvailability>& models,
                                    BankedResetSummary& summary);

// A bucket array: one window per usable bucket, labelled by its period and scope; `group` is the
// name of the group the buckets belong to.
json::JsonResult<void> antigravity_buckets_read(json::JsonReader& reader, const std::optional<std::string>& group,
                                                std::vector<UsageWindowEntry>& windows);

// An array of named groups of buckets, with the banked-reset members a group may carry.
json::JsonResult<void> antigravity_read_groups(json::JsonReader& reader, std::vector<UsageWindowEntry>& windows,
                                               BankedResetSummary& summary);

// A banked-reset value: an array of reset entries (the claimable ones counted) or one entry.
json::JsonResult<void> antigravity_count_banked_resets(json::JsonReader& reader, BankedResetSummary& summary);

// One banked-reset entry; `claimable` tells whether it can be claimed.
json::JsonResult<void> antigravity_reset_entry(json::JsonReader& reader, BankedResetSummary& summary,
                                               bool& claimable);

json::JsonResult<void> antigravity_read_credits(json::JsonReader& reader, std::vector<CreditEntry>& credits);
json::JsonResult<void> antigravity_read_model_availabilities(json::JsonReader& reader,
                                                             std::vector<ModelAvailability>& models);

// The text on one line: runs of control and white-space characters become one blank, none at
// either end, at most `max_chars` characters.
std::string text_one_line(std::string_view text, uint64_t max_chars);

// "Gemini Flash" (qualifier first) or "Claude Sonnet 7d"; the name alone when there is no
// qualifier or the name already starts or ends with it (ASCII case ignored).
std::string label_with_qualifier(std::string_view name, const std::optional<std::string>& qualifier,
                                 bool qualifier_first);

} // namespace quarnel::ai
