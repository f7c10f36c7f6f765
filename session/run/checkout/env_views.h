// session/run/checkout/env_views.h: the environment a child process or a service is given: the
// override view (variables set or removed on top of the process environment) and the snapshots
// of both views; any thread.
#pragma once

#include "accounts/credentials/env_getter.h"
#include "state/env_source.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::session {

// One override: a value, or none to remove the variable.
using EnvOverridePair = std::pair<std::string, std::optional<std::string>>;

// The last override of a name decides; names without one come from the process environment,
// where a value that is not valid UTF-8 counts as absent.
class OverrideEnv final : public state::EnvSource {
public:
    explicit OverrideEnv(std::vector<EnvOverridePair> overrides) : m_overrides(std::move(overrides)) {}

    std::optional<std::string> var(std::string_view name) const override;
    std::unique_ptr<state::EnvSource> clone_box() const override;

    const std::vector<EnvOverridePair>& overrides() const { return m_overrides; }

private:
    std::vector<EnvOverridePair> m_overrides;
};

// The known variables a view answers, in the known list's order, as one shared list.
using SharedEnvPairs = std::shared_ptr<const std::vector<std::pair<std::string, std::string>>>;

// The snapshot of the masking view (hidden names and the web engine's key left out).
SharedEnvPairs masked_env_snapshot(const accounts::FilteredEnv& view);
// The snapshot of the override view.
SharedEnvPairs overridden_env_snapshot(const OverrideEnv& view);

} // namespace quarnel::session
