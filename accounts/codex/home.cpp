// accounts/codex/home.cpp: the codex program look-up and the account watcher.
#include "accounts/codex/home.h"

#include "accounts/codex/config.h"
#include "platform/file_watch.h"
#include "platform/path_search.h"
#include "platform/thread_name.h"

#include <filesystem>
#include <thread>
#include <vector>

namespace quarnel::accounts {

bool codex_program_found(const state::EnvSource& env) {
    if (env.var("QUARNEL_CODEX"))
        return true;
    auto path = env.var("PATH");
    return path && platform::find_program_on_path("codex", *path);
}

void codex_account_watcher(std::function<bool(uint16_t kinds)> notify, std::string account_key,
                           std::optional<std::string> home, std::optional<std::string> userprofile,
                           std::optional<std::string> codex_home, std::chrono::milliseconds period) {
    platform::set_current_thread_name("quarnel-watch");
    state::InjectedEnv::Vars vars;
    if (home)
        vars.emplace("HOME", std::move(*home));
    if (userprofile)
        vars.emplace("USERPROFILE", std::move(*userprofile));
    if (codex_home)
        vars.emplace("CODEX_HOME", std::move(*codex_home));
    const state::InjectedEnv env(std::move(vars));
    std::vector<platform::WatchEntry> entries;
    if (const std::optional<std::filesystem::path> config = codex_config_watched_file(env, account_key))
        entries.push_back({config->parent_path().string(), config->filename().string(), CODEX_CONFIG_KIND});
    platform::watch_expand_links(entries);
    std::vector<platform::WatchSnapshot> stamps;
    uint16_t first = 0;
    for (const platform::WatchEntry& entry : entries) {
        stamps.push_back(platform::watch_snapshot(entry));
        first |= uint16_t(1u << entry.kind);
    }
    // The account is told of once whatever its home holds: the UI then knows its limits.
    if (!notify(first ? first : uint16_t(1u << CODEX_CONFIG_KIND)) || entries.empty())
        return;
    while (true) {
        std::this_thread::sleep_for(period);
        uint16_t mask = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            platform::WatchSnapshot now = platform::watch_snapshot(entries[i]);
            if (now == stamps[i])
                continue;
            stamps[i] = now;
            mask |= uint16_t(1u << entries[i].kind);
        }
        if (mask != 0 && !notify(mask))
            return;
    }
}

} // namespace quarnel::accounts
