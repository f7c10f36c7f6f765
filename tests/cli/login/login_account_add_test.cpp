// The key writer behind the add-account form keeps auth.json where every other command does.
#include "cli/login/account_add.h"
#include "accounts/credentials/auth_store.h"
#include "state/env_source.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::cli {
namespace {

TEST(AccountAdd, TheConfigurationDirectoryVariableWinsOverHome)
{
    quarnel::test::TempDir config;
    quarnel::test::TempDir home;
    // Both variables are set and name different folders, so the place where auth.json turns up
    // tells which one won.
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", config.path().string()},
                                                         {"HOME", home.path().string()}});
    const auto added = account_add("deepseek", "work", {"sk-1", "", "", std::nullopt}, env);
    ASSERT_TRUE(added) << added.error().message();
    EXPECT_TRUE(std::filesystem::exists(config / "auth.json"));
    // This is where the file would land if HOME had been used.
    EXPECT_FALSE(std::filesystem::exists(home / ".config" / "quarnel" / "auth.json"));
    // Reading back through auth_load shows that the written file is one the store can parse, and
    // that the key sits under the address deepseek/work.
    const auto store = accounts::auth_load(config.path().string());
    ASSERT_TRUE(store) << store.error().message();
    const accounts::AuthEntry* entry = accounts::auth_entry_of(*store, state::AccountAddress{"deepseek", "work"});
    ASSERT_NE(entry, nullptr);
    // The entry must be of the API key kind before its key can be read.
    ASSERT_NE(entry->api_key(), nullptr);
    EXPECT_EQ(entry->api_key()->key, "sk-1");
}

} // namespace
} // namespace quarnel::cli
