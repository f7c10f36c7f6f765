// cli/login/account_descriptions.h: short texts of the account views: a provider's sign-in
// methods and compact token counts; pure, any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/credentials/providers.h"

namespace quarnel::cli {

// How the provider's accounts sign in ("key: {note}", "browser", "device code, subscription", ...).
std::string sign_in_methods_text(const core::ProviderSpec& row);

// 999, 1k, 128k, 1M, 1.5M.
std::string token_count_short(uint64_t count);

} // namespace quarnel::cli
