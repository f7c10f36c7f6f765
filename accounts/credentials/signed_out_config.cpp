// accounts/credentials/signed_out_config.cpp: the configuration clean-up after a slot sign-out.
#include "accounts/credentials/signed_out_config.h"

#include <filesystem>
#include <string>
#include <vector>

#include "accounts/catalog/models_toml.h"
#include "accounts/usage/pools_write.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"

namespace quarnel::accounts {

void config_dir_load_accounts(const state::EnvSource& env, const state::AccountAddress& account, AccountOutput& out)
{
    const std::optional<std::filesystem::path> dir = state::config_dir_from_env(env);
    if (!dir)
        return;
    const std::vector<std::string> dropped{state::account_address_text(account)};
    const auto print = [&](const std::string& line) {
        out.write(line + "\n");
        out.flush();
    };
    pools_apply_account_change(*dir, {dropped, std::nullopt}, print);
    if (const Result<bool> removed = models_catalog_remove_accounts(*dir, dropped, SIGNED_OUT_LOCK_WAIT_SECONDS); !removed)
        print(state::translate_filled("{} was not written: {}", {MODELS_TOML_NAME, removed.error().message()}));
}

} // namespace quarnel::accounts
