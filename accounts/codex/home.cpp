// accounts/codex/home.cpp: the codex program look-up and the account watcher.
#include "accounts/codex/home.h"

#include "platform/path_search.h"
#include "platform/thread_name.h"

namespace quarnel::accounts {

bool codex_program_found(const state::EnvSource& env) {
    if (env.var("QUARNEL_CODEX"))
        return true;
    auto path = env.var("PATH");
    return path && platform::find_program_on_path("codex", *path);
}

void codex_account_watcher(std::function<bool(CodexAccountNews)>, std::string, std::optional<std::string>,
                           std::optional<std::string>, std::optional<std::string>) {
    platform::set_current_thread_name("quarnel-watch");
}

} // namespace quarnel::accounts
