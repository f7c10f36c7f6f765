// `quarnel auth models` for a signed-in Antigravity account whose access token the service
// refuses: the built program renews the sign-in once through its own renewal, writes the new
// token to auth.json and asks again with it.
#include "accounts/credentials/auth_store.h"
#include "tests/cli/oauth_host.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::test {
namespace {

constexpr uint64_t FAR_EXPIRY_MS = 4102444800000; // 2100: the token only fails because the service says so

struct SignedInHome {
    TempDir dir;
    state::AccountAddress ref{"antigravity", std::nullopt};
    std::filesystem::path config() const { return dir / "quarnel"; }

    explicit SignedInHome(const std::string& base)
    {
        std::filesystem::create_directories(config());
        auto locked = accounts::auth_load_locked(config().string(), 1);
        EXPECT_TRUE(locked);
        if (!locked)
            return;
        EXPECT_TRUE(accounts::auth_set_credential(locked->store, ref,
                                              accounts::OAuthCredential{"OLD", "GR", FAR_EXPIRY_MS, "project-1", base, ""}));
        EXPECT_TRUE(accounts::auth_save(locked->store));
    }

    std::string stored_access() const
    {
        const std::optional<accounts::OAuthCredential> entry = stored();
        return entry ? entry->access : std::string();
    }
    std::optional<accounts::OAuthCredential> stored() const
    {
        auto store = accounts::auth_load(config().string());
        EXPECT_TRUE(store);
        const auto* entry = store ? accounts::auth_entry_of(*store, ref) : nullptr;
        return entry && entry->oauth() ? std::optional(*entry->oauth()) : std::nullopt;
    }
};

ProgramOutput auth_models(const SignedInHome& home, const std::string& google_host)
{
    ProgramRun run;
    run.args = {"auth", "models", "antigravity"};
    run.env = {{"XDG_CONFIG_HOME", home.dir.path().string()},
               {"HOME", home.dir.path().string()},
               {"QUARNEL_LANG", "en"},
               {"GOOGLE_OAUTH_HOST", google_host}};
    run.unset = {"QUARNEL_CONFIG_DIR", "APPDATA", "XDG_DATA_HOME"};
    return run_quarnel(run);
}

TEST(AuthModelsRenewalProgram, ARefusedAntigravitySignInIsRenewedOnce)
{
    // The model service and the token service on one loopback host, answering in turn.
    OAuthHost host({
        {401, R"({"error":{"code":401,"message":"expired"}})"},
        {200, R"({"access_token":"NEW","expires_in":3600})"},
        {200, R"({"models":{"ag-1":{"maxTokens":200000},"ag-2":{}}})"},
    });
    SignedInHome home(host.url(""));
    const ProgramOutput out = auth_models(home, host.url(""));
    EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
    EXPECT_NE(out.out.find("catalog antigravity: 2 models\n"), std::string::npos) << out.out << out.err;
    EXPECT_EQ(home.stored_access(), "NEW");

    const std::vector<std::string> seen = host.requests();
    ASSERT_EQ(seen.size(), 3u) << out.out << out.err;
    EXPECT_NE(seen[0].find("\"Bearer OLD\""), std::string::npos) << seen[0];
    EXPECT_TRUE(seen[1].starts_with(R"(["/token", "application/x-www-form-urlencoded", )")) << seen[1];
    EXPECT_NE(seen[1].find("refresh_token=GR"), std::string::npos) << seen[1];
    EXPECT_NE(seen[2].find("\"Bearer NEW\""), std::string::npos) << seen[2];
}

// A token service's lifetime past what auth.json holds (or past what wraps to a moment gone by)
// keeps the renewed sign-in, expiring at the latest moment the file reads back.
TEST(AuthModelsRenewalProgram, AHugeLifetimeKeepsTheRenewedSignIn)
{
    for (const std::string lifetime : {"9300000000000000", "9223372036854775807"}) {
        SCOPED_TRACE(lifetime);
        OAuthHost host({
            {401, R"({"error":{"code":401,"message":"expired"}})"},
            {200, R"({"access_token":"NEW","expires_in":)" + lifetime + "}"},
            {200, R"({"models":{"ag-1":{}}})"},
        });
        SignedInHome home(host.url(""));
        const ProgramOutput out = auth_models(home, host.url(""));
        EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
        const std::optional<accounts::OAuthCredential> renewed = home.stored();
        ASSERT_TRUE(renewed) << read_file(home.config() / "auth.json");
        EXPECT_EQ(renewed->access, "NEW");
        EXPECT_EQ(renewed->expires, uint64_t(INT64_MAX));
    }
}

TEST(AuthModelsRenewalProgram, ASecondRefusalIsReportedAndNothingIsStored)
{
    OAuthHost host({
        {401, R"({"error":{"code":401,"message":"expired"}})"},
        {200, R"({"access_token":"NEW","expires_in":3600})"},
        {401, R"({"error":{"code":401,"message":"still expired"}})"},
    });
    SignedInHome home(host.url(""));
    const ProgramOutput out = auth_models(home, host.url(""));
    EXPECT_NE(out.exit_code, 0) << out.out << out.err;
    EXPECT_NE((out.out + out.err).find("antigravity: "), std::string::npos) << out.out << out.err;
    EXPECT_EQ(host.requests().size(), 3u) << "renewed once, never twice";
    EXPECT_FALSE(std::filesystem::exists(home.config() / "models.toml"));
}

} // namespace
} // namespace quarnel::test
