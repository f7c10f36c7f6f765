// `quarnel -p … --model M@antigravity` with a sign-in stored in auth.json: a token that is not due
// serves as stored, and one that is due is renewed with Google once before the turn. The
// Antigravity service and Google's token endpoint are one loopback stand-in: Google through its
// host override, the turn through `--url`.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "accounts/credentials/auth_store.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace quarnel::test {
namespace {

uint64_t stored_expiry_from_now(int64_t delta_ms)
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    return static_cast<uint64_t>(now + delta_ms);
}

const std::string STORED_SIGN_IN_SSE =
    "data: {\"response\":{\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"hello from "
    "the stored sign-in\"}]},\"finishReason\":\"STOP\"}],\"usageMetadata\":{\"promptTokenCount\":3,"
    "\"candidatesTokenCount\":4}}}\n\n";

TEST(AntigravityStoredSignInProgram, OnlyATokenThatIsDueIsRenewedBeforeTheTurn)
{
    struct Case {
        std::string what;
        int64_t expires_in_ms;
        std::string bearer;
        size_t renewals;
    };
    const Case cases[] = {
        {"an hour ahead", 3'600'000, "Bearer OLD", 0},
        {"thirty seconds ahead", 30'000, "Bearer NEW", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnswerHost host(std::map<std::string, HostAnswer>{
            {"/token", {200, "application/json", R"({"access_token":"NEW","expires_in":3600})", {}}},
            {"/v1internal:streamGenerateContent?alt=sse", {200, "text/event-stream", STORED_SIGN_IN_SSE, {}}},
        });
        TempDir dir;
        const std::filesystem::path config = dir / "config" / "quarnel";
        std::filesystem::create_directories(config);
        accounts::AuthStore store;
        store.path = (config / "auth.json").string();
        accounts::auth_put_credential(
            store, "antigravity",
            accounts::OAuthCredential{"OLD", "GR", stored_expiry_from_now(c.expires_in_ms), "me@example.com", host.url(""), "proj-1"});
        ASSERT_TRUE(accounts::auth_save(store));

        ProgramRun run;
        run.args = {"-p", "say hello", "--model", "gemini-3-pro@antigravity", "--url", host.url("")};
        run.env = {{"HOME", dir.path().string()},
                   {"XDG_CONFIG_HOME", (dir / "config").string()},
                   {"XDG_DATA_HOME", (dir / "data").string()},
                   {"XDG_STATE_HOME", (dir / "state").string()},
                   {"QUARNEL_LANG", "en"},
                   {"GOOGLE_OAUTH_HOST", host.url("")}};
        run.unset = {"QUARNEL_CONFIG_DIR", "APPDATA", "LOCALAPPDATA", "USERPROFILE", "GEMINI_API_KEY", "GOOGLE_API_KEY"};
        run.cwd = dir.path().string();
        const ProgramOutput out = run_quarnel(run);
        EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
        EXPECT_NE(out.out.find("hello from the stored sign-in"), std::string::npos) << out.out << out.err;
        size_t renewals = 0;
        bool turned = false;
        for (const HostRequest& request : host.requests()) {
            if (request.path == "/token") {
                ++renewals;
                EXPECT_FALSE(turned) << "the renewal comes before the turn";
            }
            if (request.path.starts_with("/v1internal:streamGenerateContent")) {
                EXPECT_EQ(request.header("authorization"), c.bearer);
                turned = true;
            }
        }
        EXPECT_EQ(renewals, c.renewals);
        EXPECT_TRUE(turned);
    }
}

} // namespace
} // namespace quarnel::test
