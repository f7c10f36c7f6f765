// keys/relay_settings.cpp: the peer relay's address, machine name, pin, CA file and key.

#include "keys/relay_settings.h"

#include <array>

#include "accounts/credentials/auth_store.h"
#include "app/at_rest.h"
#include "app/models/request_settings.h"
#include "keys/accounts_actions.h"
#include "session/account_tasks.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "app/models/models_state.h"

namespace quarnel::keys {

namespace {

// Applies edits to the peer relay's settings and stores its key. The four plain settings change in
// memory through one shared path that picks the slot by field, marks the settings as edited and
// shows a reminder to save. The key goes straight to auth.json under the file's lock, and a
// successful write asks the caller to restart the relay.
constexpr std::string_view RELAY_KEY_ENTRY = "peer-relay";

// Indexed by the numeric value of RelayField, so the order here must follow the enum.
constexpr std::array<std::string_view, 4> RELAY_CHANGED = {
    "peer relay URL changed \u2014 press Ctrl+S to apply live",
    "peer relay machine changed \u2014 press Ctrl+S to apply live",
    "peer relay TLS pin changed \u2014 press Ctrl+S to apply live",
    "peer relay CA path changed \u2014 press Ctrl+S to apply live",
};

// Returns a reference into the settings, so the caller's assignment changes them directly.
std::optional<std::string>& relay_slot(state::Settings& settings, RelayField field)
{
    switch (field) {
    case RelayField::Url:
        return settings.peers_relay_url;
    case RelayField::Machine:
        return settings.peers_relay_machine;
    case RelayField::Pin:
        return settings.peers_relay_pin;
    case RelayField::Ca:
        return settings.peers_relay_ca;
    }
    return settings.peers_relay_url;
}

} // namespace

KeyOutcome accounts_set_relay_setting(app::AppState& state, RelayField field, std::optional<std::string> value)
{
    std::optional<std::string>& slot = relay_slot(state.settings, field);
    // Two empty optionals are equal too, so clearing a setting that is already unset marks no edit
    // and shows no status.
    if (slot == value)
        return outcome(OUTCOME_REDRAW);
    slot = std::move(value);
    app::settings_edit_made(state);
    app::app_refresh_request_settings(state);
    accounts_status_set(state, state::translate_ui_text(RELAY_CHANGED[uint8_t(field)]), false);
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome accounts_set_relay_key(app::AppState& state, std::optional<std::string_view> key,
                                  const state::EnvSource& env)
{
    const std::optional<std::filesystem::path> dir = state::config_dir_from_env(env);
    if (!dir) {
        accounts_status_set(state, state::translate_ui_text("cannot locate config directory for auth.json"), true);
        return outcome(OUTCOME_REDRAW);
    }
    // Loading, changing and saving sit in one lambda so that the lock is gone before the status is
    // set or a restart is asked for. A failed load returns its error before anything is changed.
    Result<void> written = [&]() -> Result<void> {
        Result<accounts::LockedAuthStore> locked =
            accounts::auth_load_locked(dir->string(), session::ACCOUNT_TASK_LOCK_WAIT_SECONDS);
        if (!locked)
            return std::unexpected(locked.error());
        // The lock is released when `locked` goes, whether or not the save succeeded.
        if (key)
            accounts::auth_set_relay_secret(locked->store, *key);
        else
            accounts::auth_remove_key(locked->store, RELAY_KEY_ENTRY);
        return accounts::auth_save(locked->store);
    }();
    if (!written) {
        accounts_status_set(state, state::translate_filled("could not write auth.json: {}", {written.error().message()}),
                            true);
        return outcome(OUTCOME_REDRAW);
    }
    // Set after the write has succeeded, so a failed one leaves the flag as it was.
    state.models->peer_relay_key = key.has_value();
    accounts_status_set(state,
                        state::translate_ui_text(key ? "peer relay key saved to auth.json (0600) \u2014 reconnecting relay"
                                                     : "peer relay key cleared from auth.json \u2014 disconnecting relay"),
                        false);
    // Clearing the key takes this path as well: the restart is requested whether a key was stored
    // or removed.
    KeyOutcome out = outcome(OUTCOME_RELAY_RESTART);
    out.numbers = {RELAY_COMMAND_RESTART};
    return out;
}

} // namespace quarnel::keys
