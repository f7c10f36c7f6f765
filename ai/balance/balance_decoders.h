// ai/balance/balance_decoders.h: the decoders of the small balance answers (moonshot, silkcompute,
// ultramarine, abliteration, muse) into a `QuotaSnapshot`; pure functions, any thread. Each starts from
// the default snapshot, fills what the answer says and never fails: an answer it cannot read gives
// the default (empty) snapshot.
#pragma once

#include "ai/balance/balance_report.h"

#include <string_view>

namespace quarnel::ai {

// {"code": 0, "data": {"available_balance", "voucher_balance"}}: the balance and the granted part
// of it in `currency`, and whether it can be spent. A "code" other than exactly 0 reads nothing.
QuotaSnapshot moonshot_balance_decode(std::string_view text, Currency currency);

// {"currency", "balance", "plan": {"remaining", "resets_at"}}: the balance and the plan's
// allowance; US dollars without a currency, nothing for a currency other than CNY or USD.
QuotaSnapshot silkcompute_balance_decode(std::string_view text);

// {"available_nanodollars"}: the balance in US dollars, billionths cut to millionths toward zero.
QuotaSnapshot ultramarine_balance_decode(std::string_view text);

// {"data": {"total_credits", "total_usage"}}: spent this month, and the credits left (rounded down
// to a millionth) as the balance, in US dollars.
QuotaSnapshot abliteration_balance_decode(std::string_view text);

// {"subs_tier_name", "is_subs_active", "subs_usage" | "subscription" | "subscription_usage"}: the
// subscription's name ("Muse Code" for an active one without a name), whether it can be spent
// from, and its 5h and 7d windows. A member of the wrong type or a malformed answer reads nothing.
QuotaSnapshot muse_usage_decode(std::string_view text);

} // namespace quarnel::ai
