/*
 * Turns the mode, the route and either the stored configuration or the environment into a new
 * RelayLink, or into null when no usable route exists. A custom link carries resolved settings,
 * while a pane link carries a pipe name and a token and leaves the settings unset;
 * relay_session_run picks its transport by that difference. relay_link_same compares two such
 * links by content.
 */
#include "state/peers/relay_route.h"

#include "state/peers/peer_hub.h"

namespace quarnel::state {

std::shared_ptr<RelayLink> relay_link_new_custom(ai::relay::RelaySettings settings, PeersRemoteMode mode)
{
    auto link = std::make_shared<RelayLink>();
    // The URL is copied before `settings` is moved from on the next line; swapped, this would read
    // a moved-from string.
    link->address = settings.url;
    link->settings = std::move(settings);
    link->mode = mode;
    return link;
}

std::shared_ptr<RelayLink> relay_link_for_settings(PeersRemoteMode mode, PeerRelayRoute route,
                                                   const std::optional<RelayConfig>& config, const EnvSource& env)
{
    if (mode == PeersRemoteMode::Off || route == PeerRelayRoute::Off)
        return nullptr;
    if (route == PeerRelayRoute::Custom) {
        if (!config)
            return nullptr;
        Result<ai::relay::RelaySettings> settings = relay_settings_resolve(*config, env);
        if (!settings)
            return nullptr;
        return relay_link_new_custom(std::move(*settings), mode);
    }
    const std::optional<std::string> value = env.var("QUARNEL_PEERS_RELAY");
    const std::optional<std::string> pipe = value ? relay_pane_pipe_from_env(*value) : std::nullopt;
    if (!pipe)
        return nullptr;
    auto link = std::make_shared<RelayLink>();
    link->address = *pipe;
    link->pane_token = env.var("DROVIK_PANE_TOKEN").value_or(std::string());
    link->mode = mode;
    return link;
}

bool relay_link_same(RelayLink& a, RelayLink& b)
{
    if (&a == &b)
        return true;
    std::string address;
    std::string token;
    std::optional<ai::relay::RelaySettings> settings;
    // The fields of `a` are copied out so that its lock is released before that of `b` is taken.
    // Holding both could deadlock two threads that compare the same pair in opposite order.
    PeersRemoteMode mode;
    {
        const std::lock_guard guard(a.mutex);
        address = a.address;
        token = a.pane_token;
        settings = a.settings;
        mode = a.mode;
    }
    const std::lock_guard guard(b.mutex);
    if (mode != b.mode || address != b.address || token != b.pane_token || settings.has_value() != b.settings.has_value())
        return false;
    return !settings || ai::relay::relay_settings_equal(*settings, *b.settings);
}

uint64_t relay_epoch_get(PeerHub& hub)
{
    const std::lock_guard guard(hub.mutex);
    return hub.relay_epoch;
}

} // namespace quarnel::state
