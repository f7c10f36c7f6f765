// session/run/target/composite_sources.cpp: the source loop of a composite account.
#include "session/run/target/composite_sources.h"

namespace quarnel::session {

bool composite_source_usable(const accounts::PoolSource&, const CompositeSourceContext&) { return false; }

std::optional<accounts::PoolSource> composite_pick_source(std::span<const accounts::PoolSource>, uint8_t, bool,
                                                          const CompositeSourceContext&) {
    return std::nullopt;
}

Result<accounts::PoolSource> composite_sources_run(std::string_view, const Error& first_failure, CompositeSourceContext,
                                                   const CompositeSourceAttempt&) {
    return std::unexpected(first_failure);
}

} // namespace quarnel::session
