// session/run/target/composite_target.cpp: a composite account named as the run's model.
#include "session/run/target/composite_target.h"

namespace quarnel::session {

Result<void> composite_target_resolve(state::ModelRef&, RunEnvironment&) {
    return std::unexpected(Error::not_available("composite accounts"));
}

std::optional<accounts::PoolSource> composite_pick_candidate(std::span<const accounts::PoolSource>, CompositePass,
                                                             uint64_t, const std::optional<std::filesystem::path>&) {
    return std::nullopt;
}

std::optional<accounts::PoolSource>
composite_pick_keyed_candidate(std::span<const accounts::PoolSource>, CompositePass, uint64_t,
                               const std::optional<std::filesystem::path>&, std::span<const std::string>) {
    return std::nullopt;
}

std::optional<ai::EffortLevel> composite_effort_for_run(std::optional<ai::EffortLevel>, const std::optional<std::string>&,
                                                        const state::AccountAddress&, std::string_view, RunEnvironment&) {
    return std::nullopt;
}

} // namespace quarnel::session
