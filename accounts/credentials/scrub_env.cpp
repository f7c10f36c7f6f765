#include "accounts/credentials/scrub_env.h"

#include "accounts/credentials/providers.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace quarnel::accounts {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_registered;

std::shared_mutex g_passthrough_lock;
std::vector<std::string> g_passthrough;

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
