// Other tools' sign-ins and programs: the Muse tool's auth files and the claude program.
#include "accounts/credentials/local_sign_ins.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

using namespace quarnel;
using namespace quarnel::accounts;

namespace {

void write(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

} // namespace

TEST(CredentialsLocalSignIns, MuseFileValuesByKeyOrderAndNesting)
{
    const struct {
        std::string_view text;
        std::optional<MuseCredentials> expected;
    } cases[] = {
        {R"({"api_key":"","meta_api_key":" k2 ","user_email":"a@b"})", MuseCredentials{"k2", "", "a@b", ""}},
        {R"({"user_email":"a@b","base_url":"https://x"})", std::nullopt},
        {R"({"token":"t","access_token":"  ","user_full_name":"Ann"})", MuseCredentials{"", "t", "Ann", ""}},
        // The provider's own object first; the top level fills the rest.
        {R"({"api_key":"top","email":"e","providers":{"muse":{"api_key":"inner"},"meta":{"access_token":"m"}}})",
         MuseCredentials{"top", "m", "e", ""}},
        {R"({"providers":{"muse":{"api_key":"inner","base_url":"https://b"}}})", MuseCredentials{"inner", "", "", "https://b"}},
        // A fault later keeps what came before it.
        {R"({"api_key":"k","email": oops)", MuseCredentials{"k", "", "", ""}},
        {R"({"api_key":"\u00e9"})", MuseCredentials{"\xC3\xA9", "", "", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(muse_auth_parse(c.text), c.expected) << c.text;
}

TEST(CredentialsLocalSignIns, MuseFilesOfBothBasesAndTheDefaultBase)
{
    quarnel::test::TempDir dir;
    const std::filesystem::path config = dir / "config", data = dir / "data";
    write(config / "muse" / "auth.json", R"({"api_key":"k","base_url":"https://api.meta.ai/v1/"})");
    // The neighbouring file fills what the tool's own file left empty; the data base comes last.
    write(config / "auth.json", R"({"access_token":"nt","email":"from-neighbour"})");
    write(data / "muse" / "auth.json", R"({"access_token":"t","email":"from-data"})");
    const state::InjectedEnv env({{"XDG_CONFIG_HOME", config.string()}, {"XDG_DATA_HOME", data.string()}});
    EXPECT_EQ(muse_auth_load(env), (MuseCredentials{"k", "nt", "from-neighbour", ""}));
    std::filesystem::remove(config / "auth.json");
    EXPECT_EQ(muse_auth_load(env), (MuseCredentials{"k", "t", "from-data", ""}));

    write(config / "muse" / "auth.json", R"({"api_key":"k","base_url":" https://other/v1// "})");
    EXPECT_EQ(muse_auth_load(env)->base, "https://other/v1");
    EXPECT_EQ(muse_auth_load(state::InjectedEnv(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", (dir / "none").string()}})), std::nullopt);

    // Under HOME: ~/.config/muse/auth.json.
    write(dir / "home" / ".config" / "muse" / "auth.json", R"({"token":"h"})");
    EXPECT_EQ(muse_auth_load(state::InjectedEnv(state::InjectedEnv::Vars{{"HOME", (dir / "home").string()}, {"XDG_CONFIG_HOME", ""}}))->token, "h");
}

TEST(CredentialsLocalSignIns, ClaudeProgram)
{
    EXPECT_EQ(claude_program_path(state::InjectedEnv(state::InjectedEnv::Vars{{"QUARNEL_CLAUDE", ""}}), "/opt/claude"), "");
    EXPECT_EQ(claude_program_path(state::InjectedEnv(state::InjectedEnv::Vars{{"QUARNEL_CLAUDE", "/x/claude"}}), std::nullopt), "/x/claude");
    EXPECT_EQ(claude_program_path(state::InjectedEnv(), std::nullopt), "claude");
    EXPECT_EQ(claude_program_path(state::InjectedEnv(state::InjectedEnv::Vars{{"HOME", "/h"}}), "~/bin/claude"), "/h/bin/claude");
    EXPECT_EQ(claude_program_path(state::InjectedEnv(state::InjectedEnv::Vars{{"USERPROFILE", "/u"}}), "~/claude"), "/u/claude");
    EXPECT_EQ(claude_program_path(state::InjectedEnv(), "~/claude"), "~/claude");
    EXPECT_EQ(claude_program_path(state::InjectedEnv(state::InjectedEnv::Vars{{"HOME", "/h"}}), "/abs/claude"), "/abs/claude");
}
