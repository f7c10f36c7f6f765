// ai/balance/balance_readers.h: readers of the providers' balance and quota documents into a
// `QuotaSnapshot`; pure functions, any thread.
//
// The account commands pick the reader by the provider's name and pass the answer body. The
// readers never fail: whatever a document does not say, or says in a form they cannot read,
// stays empty in the report, and a broken document keeps what was read before the break.
#pragma once

#include "ai/balance/balance_report.h"
#include "json/reader.h"

#include <string_view>

namespace quarnel::ai {

// The "openrouter" key record: "data" with "limit_remaining" (the balance), "usage" (spent),
// "limit" (the ceiling), in US dollars, and the daily allowance of free-model requests.
QuotaSnapshot openrouter_key_read(std::string_view text);

// The "orcarouter" balance: "data"."spendable_usd" as the balance in US dollars and whether it
// can be spent, taken only when "success" is true.
QuotaSnapshot orcarouter_balance_read(std::string_view text);

// Reads the value at the reader as the "free_model_daily_requests" object and appends the
// "free models" window when it holds a usable "limit" and "used". A value that is not an object
// is skipped; the first "limit" or "used" that is not an integer ends what is taken from it, and
// the rest of the object is passed over. Fails only on a JSON error.
json::JsonResult<void> free_requests_window_read(json::JsonReader& reader, QuotaSnapshot& report);

} // namespace quarnel::ai
