// accounts/usage/antigravity_quota_fetch.h: an Antigravity account's quota: the per-model buckets
// and the quota summary (or the quota status where the summary is not served), either of which may
// be missing, merged into one report. Blocking (two to four requests); any thread.
#pragma once

#include <expected>

#include "accounts/usage/antigravity_reset.h"
#include "ai/balance/balance_report.h"

namespace quarnel::accounts {

// The merged report, or the failure that ended the query (with its HTTP status when the service
// gave one).
std::expected<ai::QuotaSnapshot, AntigravityFailure> antigravity_quota_fetch(const AntigravityResetCredential& credential);

// The bucket report stays; the summary adds its windows (not its five-hour ones, nor labels the
// buckets already show), its reset count when the buckets have none, and credits and model
// states the buckets lack.
ai::QuotaSnapshot antigravity_quota_merge(ai::QuotaSnapshot buckets, ai::QuotaSnapshot summary);

} // namespace quarnel::accounts
