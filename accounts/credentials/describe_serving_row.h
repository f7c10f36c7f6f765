// accounts/credentials/describe_serving_row.h: the provider row that actually serves a model: a few
// OpenRouter and Cloudflare models answer by choosing between options and are served by
// option-picker variants of their provider's row. Read-only data; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "accounts/credentials/providers.h"

namespace quarnel::accounts {

// Bit 0 of the flags: the connection is known to be an option picker whatever its model.
inline constexpr uint8_t OPTION_PICKER_ALWAYS = 1;

// The openrouter or cloudflare row's option-picker variant (wire family 5) for the models that
// need it, else the row itself. openrouter: with OPTION_PICKER_ALWAYS always; otherwise the
// model text before its first ":" must be at least 7 characters and begin with "respan/" or be
// one of the listed option-picker ids. cloudflare: "clef-flash" and "clef". Other rows pass.
const ProviderSpec& option_picker_spec_for_model(const ProviderSpec& row, std::string_view model, uint8_t flags);

} // namespace quarnel::accounts
