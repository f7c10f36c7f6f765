// cli/commands/limit_reset.h: the headers that authenticate an account command's own request
// (usage, balance, limit resets), and spending one of a plan's limit-reset credits. Blocking;
// any thread.
#pragma once

#include <string>

#include "accounts/catalog/fetch/catalog_request.h"
#include "accounts/credentials/providers.h"
#include "ai/http/message.h"

namespace quarnel::cli {

// The credential headers of one account's request, by the provider's wire family; an empty
// secret sends no credential header.
ai::http::HeaderList account_request_headers(const accounts::ProviderSpec& row,
                                             const accounts::CatalogCredential& auth);

struct LimitResetOutcome {
    bool ok = false;
    std::string text; // in the UI language
    bool operator==(const LimitResetOutcome&) const = default;
};

// The reset address beside a usage address that ends in "/usage"; empty when there is none.
std::string limit_reset_address(std::string_view usage_address);

// Spends one limit-reset credit of the account whose usage is asked at `usage_address`, with a
// fresh request identifier; nothing is retried.
LimitResetOutcome limit_reset_consume(const accounts::ProviderSpec& row, const accounts::CatalogCredential& auth,
                                      std::string_view usage_address);

} // namespace quarnel::cli
