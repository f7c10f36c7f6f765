// session/run/checkout/env_views.h: the environment a child process or a service is given: the
// override view (variables set or removed on top of the process environment); a snapshot of it,
// as of the masking view, is accounts::env_snapshot's. Any thread.
#pragma once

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

} // namespace quarnel::session
