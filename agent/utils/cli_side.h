// agent/utils/cli_side.h: small services for the command-line side: the session's
// credentials read once, the deferred preparer of the session's image providers, and the text of
// a refused memory write. The cell may be shared by any threads; a preparer runs on one.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "accounts/credentials/auth_store.h"
#include "state/env_source.h"
#include "agent/memory/write_error.h"
#include "state/settings/settings.h"
#include "accounts/web/image_provider_set.h"
#include "platform/error.h"

namespace quarnel::agent {

// The session's credentials, read at most once: empty until its first user fills it, then the
// store shared by reference count, or nothing when no store could be read (never tried again).
// A user that arrives while another fills it waits, and all see the same value.
class CredentialsCell {
public:
    using Load = std::function<std::optional<accounts::AuthStore>()>;

    // The store, after filling the cell with `load` when it is still empty.
    std::shared_ptr<const accounts::AuthStore> get_or_fill(const Load& load);
    bool filled() const;

private:
    mutable std::mutex m_mutex; // held while filling, so later users wait for the one load
    bool m_filled = false;
    std::shared_ptr<const accounts::AuthStore> m_store;
};

// What the image service's preparer takes over when the session is set up.
struct ImageProvidersPreparer {
    std::optional<std::string> image_model;
    state::ImageProviders image; // auto or a list, as the person wrote it; never off
    std::shared_ptr<CredentialsCell> credentials;
    std::shared_ptr<const state::EnvSource> env; // null: the process's own environment
};

// The preparer of a session whose `image` setting is not off; none with off, where the image
// service starts with no providers.
std::optional<ImageProvidersPreparer> image_providers_preparer_make(const state::Settings& settings,
                                                                    std::shared_ptr<CredentialsCell> credentials,
                                                                    std::shared_ptr<const state::EnvSource> env);

// Runs the preparer once, consuming it: fills the credentials cell unless it is filled (auth.json
// of the configuration directory the environment names; none when it cannot be read), then
// gathers the providers from every stored entry in order, the setting and the model override.
// A store that cannot be read counts as no entries; the failure is only that of the gathering.
Result<accounts::ImageProviderSet> image_providers_prepare(ImageProvidersPreparer preparer);

// The text of a refused memory write, as the memory command reports it.
std::string memory_write_error_text(const MemoryWriteError& error);

} // namespace quarnel::agent
