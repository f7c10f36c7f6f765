// keys/relay_settings.h: the peer relay's settings edited on the preferences page of the models
// and accounts window: its address, this machine's name, the TLS pin and CA file wait for Ctrl+S
// with the other edits; the relay's key is a credential and goes straight into auth.json. UI
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"
#include "state/env_source.h"

namespace quarnel::keys {

enum class RelayField : uint8_t { Url = 0, Machine = 1, Pin = 2, Ca = 3 };

// The relay command of a restart with the settings and auth.json as they now are.
inline constexpr int64_t RELAY_COMMAND_RESTART = 5;

// Sets one of the four relay settings (none clears it); the same value changes nothing.
KeyOutcome accounts_set_relay_setting(app::AppState& state, RelayField field, std::optional<std::string> value);

// Stores the relay key (trimmed) as the entry "peer-relay" of auth.json in the configuration
// directory `env` names, or removes it; the relay then reconnects. The file is read and written
// under its lock.
KeyOutcome accounts_set_relay_key(app::AppState& state, std::optional<std::string_view> key,
                                  const state::EnvSource& env);

} // namespace quarnel::keys
