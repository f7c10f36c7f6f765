// accounts/credentials/describe_texts.h: the short texts of the account views: a provider's sign-in
// methods, compact token counts and dollar amounts; pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

#include "accounts/credentials/providers.h"

namespace quarnel::accounts {

// How the provider's accounts sign in ("key: {note}", "browser", "device code, subscription",
// ...), in the person's language. Shown by the provider picker of `quarnel login` and the set-up
// guide.
std::string sign_in_methods_text(const ProviderSpec& row);

// 999, 1k, 128k, 1M, 1.5M: thousands are cut down, millions keep one decimal unless it is 0.
std::string token_count_short(uint64_t count);

// Millionths of a dollar as "$" and the dollars: $1.5, $2, $1.23, $0.012, $0.000005, $0.
// Below a dollar the decimals end one digit after the first non-zero one (at most six); from a
// dollar on at most two are kept; trailing zeros go.
std::string money_text(uint64_t micro_dollars);

} // namespace quarnel::accounts
