/*
 * Reads the stored credentials at most once per shared cell and gathers the image providers from
 * them. Setting up only stores the choices and shared pointers; the credentials are read when
 * image_providers_prepare runs, through the cell if there is one.
 */
#include "agent/utils/cli_side.h"

#include <span>

namespace quarnel::agent {

std::shared_ptr<const accounts::AuthStore> CredentialsCell::get_or_fill(const Load& load)
{
    std::lock_guard lock(m_mutex);
    if (!m_filled) {
        // Runs with the mutex held, so `load` must not call back into this cell: std::mutex is not
        // recursive. If it throws, the cell stays unfilled and the next user tries again.
        if (std::optional<accounts::AuthStore> store = load())
            m_store = std::make_shared<const accounts::AuthStore>(std::move(*store));
        m_filled = true;
    }
    return m_store;
}

bool CredentialsCell::filled() const
{
    std::lock_guard lock(m_mutex);
    return m_filled;
}

std::optional<ImageProvidersPreparer> image_providers_preparer_make(const state::Settings& settings,
                                                                    std::shared_ptr<CredentialsCell> credentials,
                                                                    std::shared_ptr<const state::EnvSource> env)
{
    if (settings.image.kind == state::ListChoiceKind::Off)
        return std::nullopt;
    return ImageProvidersPreparer{settings.image_model, settings.image, std::move(credentials), std::move(env)};
}

Result<accounts::ImageProviderSet> image_providers_prepare(ImageProvidersPreparer preparer)
{
    // Declared at function level because `env` may refer to it until the end.
    const state::ProcessEnv process;
    const state::EnvSource& env = preparer.env ? *preparer.env : static_cast<const state::EnvSource&>(process);
    auto load = [&env] { return accounts::auth_load_from_env(env); };
    std::shared_ptr<const accounts::AuthStore> store;
    if (preparer.credentials)
        store = preparer.credentials->get_or_fill(load);
    else if (std::optional<accounts::AuthStore> loaded = load()) // no cell to remember it in: read for this run
        store = std::make_shared<const accounts::AuthStore>(std::move(*loaded));
    // The span only points into the store, so `store` has to live until the gathering returns.
    const std::span<const accounts::AuthEntry> entries = store ? std::span<const accounts::AuthEntry>(store->entries)
                                                     : std::span<const accounts::AuthEntry>();
    return accounts::image_providers_collect(env, entries, preparer.image, preparer.image_model);
}

std::string memory_write_error_text(const MemoryWriteError& error) { return memory_write_error_display(error); }

} // namespace quarnel::agent
