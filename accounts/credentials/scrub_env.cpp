#include "accounts/credentials/scrub_env.h"

#include "accounts/credentials/providers.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace quarnel::accounts {

namespace {

// Lock order for readers: the pass-through lock first, this one second; writers take only their own.
std::shared_mutex g_registered_lock;
std::vector<std::string> g_registered;

bool in_fixed_table(std::string_view name)
{
    return std::find(std::begin(CREDENTIAL_ENV_NAMES), std::end(CREDENTIAL_ENV_NAMES), name) !=
           std::end(CREDENTIAL_ENV_NAMES);
}

std::shared_mutex g_passthrough_lock;
std::vector<std::string> g_passthrough;

} // namespace

void credential_env_register(std::string_view name)
{
    if (name.empty() || in_fixed_table(name))
        return;
    const std::unique_lock lock(g_registered_lock);
    if (std::find(g_registered.begin(), g_registered.end(), name) == g_registered.end())
        g_registered.emplace_back(name);
}

bool credential_env_is_secret(std::string_view name)
{
    if (name.empty())
        return false;
    if (in_fixed_table(name))
        return true;
    for (const ProviderSpec& spec : PROVIDER_TABLE)
        for (const std::string_view var : spec.key_vars)
            if (var == name)
                return true;
    const std::shared_lock lock(g_registered_lock);
    return std::find(g_registered.begin(), g_registered.end(), name) != g_registered.end();
}

void set_env_passthrough(const std::vector<std::string>& names)
{
    const std::unique_lock lock(g_passthrough_lock);
    g_passthrough = names;
}

void command_scrub_credential_env(std::vector<std::string>& env, std::span<const std::string_view> keep)
{
    const std::shared_lock lock(g_passthrough_lock);
    if (std::find(g_passthrough.begin(), g_passthrough.end(), "*") != g_passthrough.end())
        return;
    std::erase_if(env, [&](const std::string& entry) {
        const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        if (std::find(keep.begin(), keep.end(), name) != keep.end() ||
            std::find(g_passthrough.begin(), g_passthrough.end(), name) != g_passthrough.end())
            return false;
        return credential_env_is_secret(name);
    });
}

} // namespace quarnel::accounts
