// app/models/accounts_refresh.h: the accounts window after the credentials or sign-in sources
// on the machine may have changed: the sign-in overview, the window's rows, the peer relay key
// mark and the warning that a long history loses its cache on another model; UI thread only.
#pragma once

#include "app/fwd.h"
#include "state/env_source.h"
#include "accounts/credentials/sources.h"
#include "app/models/models_state.h"

#include <optional>
#include <string_view>
#include <vector>

namespace quarnel::app {

// auth.json (where `env` locates it) holds the peer relay's key: an API-key entry "peer-relay"
// whose key is not blank. A missing or unreadable file holds none.
bool peer_relay_key_stored(const state::EnvSource& env);

// The name a sign-in source is shown under.
std::string_view sign_in_display_name(std::string_view name);

// Opens the window's sign-in form afresh over the accounts found, on its provider list; when
// `source` names a provider the list holds, that one is chosen. True when it was. The window's
// card loses the focus.
bool sign_in_form_open_afresh(AppState& state, std::optional<std::string_view> source);

// Rebuilds from the two fresh lists; `env` locates auth.json for the relay key.
void accounts_refresh(AppState& state, std::vector<accounts::CredentialSource> credentials,
                      std::vector<SignInProbeRow> probes, const state::EnvSource& env);

} // namespace quarnel::app
