// core/agent/service_tier.h: the service-tier value the catalog gives for a speed tier of a
// model; pure, any thread.
#pragma once

#include "core/catalog/catalog.h"
#include "platform/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::core {

// The value to send for `tier` with this account and model, or none when the catalog's row of
// the model has no such tier. Fails while the catalog holds no speed tiers to consult.
Result<std::optional<std::string>> service_tier_resolve(const std::vector<CatalogAccount>& catalog, std::string_view account,
                                                        std::string_view model_ref, std::string_view tier);

} // namespace quarnel::core
