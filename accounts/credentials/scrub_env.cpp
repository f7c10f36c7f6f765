#include "accounts/credentials/scrub_env.h"

#include "accounts/credentials/providers.h"

#include <algorithm>
#include <mutex>

namespace quarnel::accounts {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_registered;

} // namespace

void credential_env_register(std::string_view name)
{
    const std::lock_guard lock(g_mutex);
    if (std::find(g_registered.begin(), g_registered.end(), name) == g_registered.end())
        g_registered.emplace_back(name);
}

bool credential_env_is_secret(std::string_view name)
{
    if (name.empty())
        return false;
    for (const ProviderSpec& spec : PROVIDER_TABLE)
        for (const std::string_view var : spec.key_vars)
            if (var == name)
                return true;
    const std::lock_guard lock(g_mutex);
    return std::find(g_registered.begin(), g_registered.end(), name) != g_registered.end();
}

void command_scrub_credential_env(std::vector<std::string>& env, std::span<const std::string_view> keep)
{
    std::erase_if(env, [&](const std::string& entry) {
        const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        if (std::find(keep.begin(), keep.end(), name) != keep.end())
            return false;
        return credential_env_is_secret(name);
    });
}

} // namespace quarnel::accounts
