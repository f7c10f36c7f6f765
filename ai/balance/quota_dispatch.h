// ai/balance/quota_dispatch.h: the decoder of a provider's usage or balance answer, chosen by the
// provider's name; pure function, any thread.
#pragma once

#include "ai/balance/balance_report.h"

#include <optional>
#include <string_view>

namespace quarnel::ai {

// The answer body decoded by the provider's decoder (names compared exactly). None for a provider
// whose usage is not read from one answer body here (Alibaba Cloud's signed requests) or has no
// decoder. The caller picks this only for sign-in accounts of "anthropic", "codex" and "openai",
// and sends any account whose usage address names GetUserStatus to "devin".
std::optional<QuotaSnapshot> quota_decode_for_provider(std::string_view provider, std::string_view body);

// Whether quota_decode_for_provider has a decoder for the provider.
bool quota_decoder_exists(std::string_view provider);

} // namespace quarnel::ai
