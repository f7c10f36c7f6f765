// tui/effects/model_drop.h: the settings window's "Remove from the list" carried out: the host's
// one removal of a model from an account's list (models.toml, and the account's recent models in
// auth.json), then the window's lists read again. UI thread only.
#pragma once

#include <string>

#include "app/fwd.h"
#include "session/host_services.h"

namespace quarnel::tui {

// Removes the model from the account's list and says what the removal did (a failure as an
// error notice); the model lists and the catalog copy are read again, so the row leaves the list.
void model_drop_run(app::AppState& state, session::HostServices& host, const std::string& account,
                    const std::string& model);

} // namespace quarnel::tui
