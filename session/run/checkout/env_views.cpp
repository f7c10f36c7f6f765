// session/run/checkout/env_views.cpp: the override view.
#include "session/run/checkout/env_views.h"

#include "session/small_services.h"
#include "text/utf8.h"

#include <algorithm>

namespace quarnel::session {

std::optional<std::string> OverrideEnv::var(std::string_view name) const
{
    std::optional<std::string> value = env_with_overrides(m_overrides, name);
    // A removal counts as an override too. An override holding the byte 0xFF is returned as it
    // stands, while the same value from the process environment gives none.
    const bool overridden = std::any_of(m_overrides.begin(), m_overrides.end(),
                                        [&](const EnvOverridePair& pair) { return pair.first == name; });
    // What the process environment holds counts only as text.
    if (!overridden && value && !text::utf8_is_valid(*value))
        return std::nullopt;
    return value;
}

// The clone owns a copy of the override list, so it can outlive this object.
std::unique_ptr<state::EnvSource> OverrideEnv::clone_box() const { return std::make_unique<OverrideEnv>(m_overrides); }

} // namespace quarnel::session
