// state/peers/relay_route_settings.h: what the settings say of the custom relay (`RelayConfig`),
// its checked form for a connection (`relay_settings_resolve`), the machine label and the pane
// relay's pipe name from the environment. Any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/relay/relay_url.h"
#include "platform/error.h"
#include "state/env_source.h"
#include "state/settings/settings.h"

namespace quarnel::state {

// The settings' own enums under the names the relay code uses: an unset mode counts as Open,
// an unset route as Drovik.
using PeersRemoteMode = PeersRemote;
using PeerRelayRoute = RelayRoute;

// The settings' relay texts as stored (unchecked), and the directory that holds auth.json.
struct RelayConfig {
    std::optional<std::filesystem::path> config_dir;
    std::optional<std::string> url;
    std::optional<std::string> machine;
    std::optional<std::string> pin;
    std::optional<std::string> ca;

    bool operator==(const RelayConfig&) const = default;
};

RelayConfig relay_config_from_settings(const Settings& settings, const std::optional<std::filesystem::path>& config_dir);

// The plain key of auth.json's "peer-relay" entry in that directory, when it has one that is not
// blank. Installed by the program's entry (auth.json is read above this layer); until then it
// finds none.
using RelayKeyReader = std::function<std::optional<std::string>(const std::filesystem::path& config_dir)>;
void relay_key_reader_install(RelayKeyReader reader);

// The URL, then the key (auth.json, else QUARNEL_RELAY_KEY), then the pin, the CA file and the
// machine label, checked in that order. Invalid for a missing or bad URL and a bad pin,
// PermissionDenied for a missing key; a CA file that cannot be read gives its own error.
Result<ai::relay::RelaySettings> relay_settings_resolve(const RelayConfig& config, const EnvSource& env);

// "wsl:" and WSL_DISTRO_NAME, else the cleaned HOSTNAME or COMPUTERNAME, else "local".
std::string relay_machine_default(const EnvSource& env);

// "pipe:NAME" (NAME not empty) gives NAME; anything else none.
std::optional<std::string> relay_pane_pipe_from_env(std::string_view value);

} // namespace quarnel::state
