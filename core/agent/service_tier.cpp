#include "core/agent/service_tier.h"

namespace quarnel::core {

// FIXME: the catalog's speed-tier rows arrive with the catalog subsystem; until then nothing
// can be resolved, and callers must not read that as "the tier is missing".
Result<std::optional<std::string>> service_tier_resolve(const std::vector<CatalogAccount>&, std::string_view, std::string_view,
                                                        std::string_view)
{
    return std::unexpected(Error::not_available("speed tiers of the model catalog"));
}

} // namespace quarnel::core
