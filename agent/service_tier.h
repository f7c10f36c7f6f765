// agent/service_tier.h: the service-tier word a request carries and the catalog's output
// limit of a model, worked out from models.toml; pure, any thread.
#pragma once

#include "accounts/catalog/catalog.h"
#include "platform/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The tier word to send for `tier` with this account and model, or none when it is not sent:
// anthropic and claude-code send "priority" for Claude Opus 4.8 and later only (unless the
// catalog's row lists speed tiers without priority); other providers send the word unless the
// catalog's row lists speed tiers without the one it names. `model_ref` may carry "@account".
// Never fails.
Result<std::optional<std::string>> service_tier_resolve(const std::vector<accounts::CatalogAccount>& catalog, std::string_view account,
                                                        std::string_view model_ref, std::string_view tier);

// As service_tier_resolve when the person did not choose the tier; when they did, anthropic and
// claude-code send "priority" for every model and other providers the word unchanged. Empty:
// no tier.
std::string service_tier_choose(const std::vector<accounts::CatalogAccount>& catalog, std::string_view account,
                                std::string_view model, std::string_view requested, bool chosen_by_person);

// The catalog's output limit of the model (the account's section, else its provider's), 0 when
// unknown.
uint64_t catalog_model_column_b(const std::vector<accounts::CatalogAccount>& catalog, std::string_view account,
                                std::string_view model);

// The largest output the model takes: the catalog's value (`catalog_model_column_b`) capped at
// the largest 32-bit count; 0 when unknown.
uint32_t model_max_output_tokens(std::string_view account, std::string_view model, uint64_t catalog_value);

} // namespace quarnel::agent
