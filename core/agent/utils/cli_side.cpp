#include "core/agent/utils/cli_side.h"

#include <span>

namespace quarnel::core {

std::shared_ptr<const AuthStore> CredentialsCell::get_or_fill(const Load& load)
{
    std::lock_guard lock(m_mutex);
    if (!m_filled) {
        if (std::optional<AuthStore> store = load())
            m_store = std::make_shared<const AuthStore>(std::move(*store));
        m_filled = true;
    }
    return m_store;
}

bool CredentialsCell::filled() const
{
    std::lock_guard lock(m_mutex);
    return m_filled;
}

std::optional<ImageProvidersPreparer> image_providers_preparer_make(const Settings& settings,
                                                                    std::shared_ptr<CredentialsCell> credentials,
                                                                    std::shared_ptr<const EnvSource> env)
{
    if (settings.image.kind == ListChoiceKind::Off)
        return std::nullopt;
    return ImageProvidersPreparer{settings.image_model, settings.image, std::move(credentials), std::move(env)};
}

Result<ImageProviderSet> image_providers_prepare(ImageProvidersPreparer preparer)
{
    const ProcessEnv process;
    const EnvSource& env = preparer.env ? *preparer.env : static_cast<const EnvSource&>(process);
    auto load = [&env] { return auth_load_from_env(env); };
    std::shared_ptr<const AuthStore> store;
    if (preparer.credentials)
        store = preparer.credentials->get_or_fill(load);
    else if (std::optional<AuthStore> loaded = load()) // no cell to remember it in: read for this run
        store = std::make_shared<const AuthStore>(std::move(*loaded));
    const std::span<const AuthEntry> entries = store ? std::span<const AuthEntry>(store->entries)
                                                     : std::span<const AuthEntry>();
    return image_providers_collect(env, entries, preparer.image, preparer.image_model);
}

std::string memory_write_error_text(const MemoryWriteError& error) { return memory_write_error_display(error); }

} // namespace quarnel::core
