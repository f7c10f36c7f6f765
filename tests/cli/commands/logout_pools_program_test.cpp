// `quarnel logout` through the built program: the accounts it forgets leave the composites of
// pools.toml (a source left with no account goes) and their catalogs leave models.toml, and a
// logout that names nothing of them leaves the files unwritten.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accounts/credentials/auth_store.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;

struct PoolsHome {
    quarnel::test::TempDir dir;

    std::filesystem::path config() const { return dir / "quarnel"; }
    std::filesystem::path pools() const { return config() / "pools.toml"; }

    PoolsHome(const std::string& pools_text, const std::vector<std::string>& keys)
    {
        std::filesystem::create_directories(config());
        quarnel::accounts::AuthStore store;
        store.path = (config() / "auth.json").string();
        for (const std::string& key : keys)
            quarnel::accounts::auth_put_credential(store, key, quarnel::accounts::ApiKeyCredential{"sk-" + key});
        EXPECT_TRUE(quarnel::accounts::auth_save(store));
        std::ofstream(pools(), std::ios::binary) << pools_text;
    }

    ProgramOutput run(std::vector<std::string> args) const
    {
        ProgramRun run;
        run.args = std::move(args);
        run.env = {{"XDG_CONFIG_HOME", dir.path().string()}, {"HOME", dir.path().string()}};
        run.unset = {"QUARNEL_CONFIG_DIR", "QUARNEL_LANG", "LANG", "LC_ALL", "LC_MESSAGES", "APPDATA"};
        return quarnel::test::run_quarnel(run);
    }
};

const std::string POOLS = "[composite.work]\n"
                          "policy = \"sticky\"\n"
                          "sources = [\"deepseek/work = m1\", \"deepseek = m2\", \"openai = m3\"]\n"
                          "accounts.\"deepseek\" = [\"deepseek/work\", \"deepseek\"]\n"
                          "\n";

TEST(LogoutPoolsProgram, ForgottenAccountsLeaveTheComposites)
{
    struct Case {
        std::vector<std::string> args;
        std::string pools;
    };
    const Case cases[] = {
        // The source that stood for deepseek/work alone goes; the list that named it keeps the rest.
        {{"logout", "deepseek/work"},
         "[composite.work]\npolicy = \"sticky\"\nsources = [\"deepseek = m2\", \"openai = m3\"]\n"
         "accounts.\"deepseek\" = [\"deepseek\"]\n\n"},
        // Every account of the provider: the list empties and its source goes too.
        {{"logout", "deepseek", "--all"}, "[composite.work]\npolicy = \"sticky\"\nsources = [\"openai = m3\"]\n\n"},
        // An account not stored is still dropped from the composites.
        {{"logout", "openai"},
         "[composite.work]\npolicy = \"sticky\"\nsources = [\"deepseek/work = m1\", \"deepseek = m2\"]\n"
         "accounts.\"deepseek\" = [\"deepseek/work\", \"deepseek\"]\n\n"},
    };
    for (const Case& c : cases) {
        PoolsHome home(POOLS, {"deepseek", "deepseek/work"});
        const ProgramOutput out = home.run(c.args);
        EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
        EXPECT_EQ(quarnel::test::read_file(home.pools()), c.pools) << c.args[1];
    }
}

TEST(LogoutPoolsProgram, ForgottenAccountsLoseTheirCatalogs)
{
    const std::string section_work = "[\"deepseek/work\"]\nupdated = 5\nmodels = [\n    \"m-work\",\n]\n";
    const std::string section_main = "[\"deepseek\"]\nupdated = 5\nmodels = [\n    \"m-main\",\n]\n";
    PoolsHome home(POOLS, {"deepseek", "deepseek/work"});
    std::ofstream(home.config() / "models.toml", std::ios::binary)
        << "version = 1\n\n" << section_main << "\n" << section_work;
    const ProgramOutput out = home.run({"logout", "deepseek/work"});
    ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
    const std::string left = quarnel::test::read_file(home.config() / "models.toml");
    EXPECT_EQ(left.find("deepseek/work"), std::string::npos) << left;
    EXPECT_NE(left.find("m-main"), std::string::npos) << left;
    // A catalog this side cannot read is refused, not rewritten: the logout says so.
    std::ofstream(home.config() / "models.toml", std::ios::binary) << "version = 99\n\n" << section_main;
    const ProgramOutput refused = home.run({"logout", "deepseek"});
    EXPECT_EQ(refused.exit_code, 0) << refused.err;
    EXPECT_NE(refused.out.find("models.toml was not written: "), std::string::npos) << refused.out;
    EXPECT_EQ(quarnel::test::read_file(home.config() / "models.toml"), "version = 99\n\n" + section_main);
}

// A pools.toml an editor saved with a byte order mark and CR LF line ends: the composite of its
// first line survives the rewrite a logout makes.
TEST(LogoutPoolsProgram, APoolsFileSavedWithAByteOrderMarkKeepsItsFirstComposite)
{
    const std::string home_composite = "[composite.\"home\"]\r\nsources = [\"mistral = m0\"]\r\n\r\n";
    PoolsHome home("\xEF\xBB\xBF" + home_composite + POOLS, {"deepseek", "deepseek/work"});
    const ProgramOutput out = home.run({"logout", "deepseek/work"});
    ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
    const std::string pools = quarnel::test::read_file(home.pools());
    EXPECT_NE(pools.find("[composite.home]"), std::string::npos) << pools;
    EXPECT_NE(pools.find("mistral = m0"), std::string::npos) << pools;
    EXPECT_EQ(pools.find("deepseek/work"), std::string::npos) << pools;
}

// A models.toml an editor saved with a byte order mark and CR LF line ends: the catalog of its
// first line survives the rewrite a logout makes, and a version the program cannot read behind
// the mark is still refused.
TEST(LogoutPoolsProgram, ACatalogSavedWithAByteOrderMarkKeepsItsFirstSection)
{
    PoolsHome home(POOLS, {"deepseek", "deepseek/work"});
    std::ofstream(home.config() / "models.toml", std::ios::binary)
        << "\xEF\xBB\xBF[\"mistral\"]\r\nupdated = 5\r\nmodels = [\r\n    \"m-kept\",\r\n]\r\n\r\n"
        << "[\"deepseek/work\"]\r\nupdated = 5\r\nmodels = [\r\n    \"m-work\",\r\n]\r\n";
    const ProgramOutput out = home.run({"logout", "deepseek/work"});
    ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
    const std::string models = quarnel::test::read_file(home.config() / "models.toml");
    EXPECT_NE(models.find("[\"mistral\"]\nupdated = 5\nmodels = [\n    \"m-kept\","), std::string::npos) << models;
    EXPECT_EQ(models.find("deepseek/work"), std::string::npos) << models;

    const std::string newer = "\xEF\xBB\xBFversion = 99\r\n\r\n[\"deepseek\"]\r\nupdated = 5\r\nmodels = [\"m-main\"]\r\n";
    std::ofstream(home.config() / "models.toml", std::ios::binary) << newer;
    const ProgramOutput refused = home.run({"logout", "deepseek"});
    EXPECT_NE(refused.out.find("models.toml was not written: "), std::string::npos) << refused.out;
    EXPECT_EQ(quarnel::test::read_file(home.config() / "models.toml"), newer);
}

TEST(LogoutPoolsProgram, APromotedAccountTakesItsNewNameInThePoolsAndTheCatalog)
{
    PoolsHome home(POOLS, {"deepseek", "deepseek/work"});
    std::ofstream(home.config() / "models.toml", std::ios::binary)
        << "version = 1\n\n[\"deepseek\"]\nupdated = 5\nmodels = [\n    \"m-main\",\n]\n\n"
        << "[\"deepseek/work\"]\nupdated = 5\nmodels = [\n    \"m-work\",\n]\n";
    const ProgramOutput out = home.run({"logout", "deepseek", "--primary"});
    ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
    EXPECT_EQ(out.out, "forgotten: deepseek; deepseek/work became the primary one\n") << out.err;
    // The forgotten primary leaves the lists; every place that stood for deepseek/work now
    // names deepseek in its account list (a source keeps its own name).
    EXPECT_EQ(quarnel::test::read_file(home.pools()),
              "[composite.work]\npolicy = \"sticky\"\n"
              "sources = [\"deepseek/work = m1\", \"deepseek = m2\", \"openai = m3\"]\n"
              "accounts.\"deepseek/work\" = [\"deepseek\"]\naccounts.\"deepseek\" = [\"deepseek\"]\n\n");
    const std::string models = quarnel::test::read_file(home.config() / "models.toml");
    EXPECT_EQ(models.find("deepseek/work"), std::string::npos) << models;
    EXPECT_EQ(models.find("m-main"), std::string::npos) << models;
    EXPECT_NE(models.find("[\"deepseek\"]\nupdated = 5\nmodels = [\n    \"m-work\","), std::string::npos) << models;
}

TEST(LogoutPoolsProgram, ALogoutNamingNoSourceLeavesTheFileAsItWas)
{
    const std::string odd_but_kept = "# written by hand\n" + POOLS;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"logout", "mistral/x"}, {"logout", "deepseek/env"}}) {
        PoolsHome home(odd_but_kept, {"deepseek"});
        (void)home.run(args);
        EXPECT_EQ(quarnel::test::read_file(home.pools()), odd_but_kept) << args[1];
    }
}

} // namespace
