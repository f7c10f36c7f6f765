// `quarnel -p … --model M@antigravity` with nothing in auth.json: the run takes the person's own
// agy sign-in (its token file under HOME), binds it to its Cloud project with one read-only
// loadCodeAssist and runs the turn with that token and project; a token that cannot serve is
// told in place of the general "sign in" message, before any request. The Antigravity service
// is a loopback stand-in: the binding reaches it through the Google host override, the turn
// through `--url`.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "accounts/agy/token_file.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace quarnel::test {
namespace {

namespace fs = std::filesystem;

uint64_t ms_from_now(int64_t delta_ms)
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    return static_cast<uint64_t>(now + delta_ms);
}

struct AgyOwnHome {
    TempDir dir;

    void token(const std::string& access, uint64_t expiry, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write)
    {
        const fs::path path = dir / std::string(accounts::AGY_TOKEN_RELATIVE);
        fs::create_directories(path.parent_path());
        std::ofstream(path) << R"({"token":{"access_token":")" << access << R"(","expiry":)" << expiry
                            << R"(},"id_token_email":"me@example.com"})";
        fs::permissions(path, mode);
    }

    // The binding goes to the stand-in by the Google host override, the turn by `--url` when
    // `turn_there` (without it an account without a credential is refused as a person meets it).
    ProgramOutput ask(const std::string& google_host, bool turn_there) const
    {
        ProgramRun run;
        run.args = {"-p", "say hello", "--model", "gemini-3-pro@antigravity"};
        if (turn_there)
            run.args.insert(run.args.end(), {"--url", google_host});
        run.env = {{"HOME", dir.path().string()},
                   {"XDG_CONFIG_HOME", (dir / "config").string()},
                   {"XDG_DATA_HOME", (dir / "data").string()},
                   {"XDG_STATE_HOME", (dir / "state").string()},
                   {"QUARNEL_LANG", "en"},
                   {"GOOGLE_OAUTH_HOST", google_host}};
        run.unset = {"QUARNEL_CONFIG_DIR", "APPDATA", "LOCALAPPDATA", "USERPROFILE", "GEMINI_API_KEY", "GOOGLE_API_KEY"};
        run.cwd = dir.path().string();
        return run_quarnel(run);
    }
};

const std::string ANSWER_SSE =
    "data: {\"response\":{\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"hello from "
    "the agy sign-in\"}]},\"finishReason\":\"STOP\"}],\"usageMetadata\":{\"promptTokenCount\":3,"
    "\"candidatesTokenCount\":4}}}\n\n";

TEST(AntigravityFileTokenProgram, ARunWithoutAStoredSignInTakesTheOwnAgyTokenBoundToItsProject)
{
    AnswerHost host(std::map<std::string, HostAnswer>{
        {"/v1internal:loadCodeAssist", {200, "application/json", R"({"cloudaicompanionProject":" proj-own "})", {}}},
        {"/v1internal:streamGenerateContent?alt=sse", {200, "text/event-stream", ANSWER_SSE, {}}},
    });
    AgyOwnHome home;
    home.token("ya29.own", ms_from_now(3'600'000));
    const ProgramOutput out = home.ask(host.url(""), true);
    EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
    EXPECT_NE(out.out.find("hello from the agy sign-in"), std::string::npos) << out.out << out.err;
    bool bound = false;
    bool turned = false;
    for (const HostRequest& request : host.requests()) {
        EXPECT_EQ(request.header("authorization"), "Bearer ya29.own") << request.path;
        if (request.path == "/v1internal:loadCodeAssist") {
            EXPECT_FALSE(turned) << "the project is bound before the turn";
            EXPECT_NE(request.body.find("\"ideType\":\"ANTIGRAVITY\""), std::string::npos) << request.body;
            bound = true;
        }
        if (request.path.starts_with("/v1internal:streamGenerateContent")) {
            EXPECT_NE(request.body.find("\"project\":\"proj-own\""), std::string::npos) << request.body;
            turned = true;
        }
        EXPECT_NE(request.path, "/v1internal:onboardUser") << "the run set-up never provisions";
    }
    EXPECT_TRUE(bound);
    EXPECT_TRUE(turned);
    // The file token is the account's, not ours: nothing of it is written to auth.json.
    EXPECT_FALSE(fs::exists(home.dir / "config" / "quarnel" / "auth.json"));
}

TEST(AntigravityFileTokenProgram, ATokenThatCannotServeIsToldBeforeAnyTurn)
{
    struct Case {
        std::string name;
        std::function<void(AgyOwnHome&)> make;
        HostAnswer load; // the stand-in's loadCodeAssist
        std::string told;
        size_t requests;
    };
    const HostAnswer provisioned{200, "application/json", R"({"cloudaicompanionProject":"p"})", {}};
    const std::vector<Case> cases = {
        {"expired", [](AgyOwnHome& h) { h.token("ya29.old", ms_from_now(-5'000)); }, provisioned,
         "The Antigravity file token expired; run `quarnel login antigravity` or refresh the `agy` login", 0},
        {"readable by other users",
         [](AgyOwnHome& h) {
             h.token("ya29.shared", ms_from_now(3'600'000),
                     fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
         },
         provisioned, "The Antigravity access-token file could not be read: other users can read it (chmod 600 it)", 0},
        {"the service names no project", [](AgyOwnHome& h) { h.token("ya29.new", ms_from_now(3'600'000)); },
         {200, "application/json", "{}", {}},
         "Antigravity returned no Cloud project (loadCodeAssist is read-only); open Antigravity once to provision "
         "your account and try again",
         1},
        {"the service refuses the account", [](AgyOwnHome& h) { h.token("ya29.new", ms_from_now(3'600'000)); },
         {200, "application/json", R"({"ineligibleTiers":[{"reasonCode":"ACCOUNT_SUSPENDED"}]})", {}},
         "this Antigravity account is suspended", 1},
        {"the service turns the token away", [](AgyOwnHome& h) { h.token("ya29.revoked", ms_from_now(3'600'000)); },
         {401, "application/json", R"({"error":{"code":401,"message":"invalid token"}})", {}},
         "Antigravity sign-in expired or was revoked; run `quarnel login antigravity` again", 1},
        {"no file at all", [](AgyOwnHome&) {}, provisioned,
         "there is no Antigravity authorization: sign in with `quarnel login antigravity`", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerHost host(std::map<std::string, HostAnswer>{{"/v1internal:loadCodeAssist", c.load}});
        AgyOwnHome home;
        c.make(home);
        const ProgramOutput out = home.ask(host.url(""), false);
        EXPECT_NE(out.exit_code, 0) << out.out;
        EXPECT_NE(out.err.find(c.told), std::string::npos) << out.err;
        const std::vector<HostRequest>& requests = host.requests();
        EXPECT_EQ(requests.size(), c.requests);
        for (const HostRequest& request : requests)
            EXPECT_EQ(request.path, "/v1internal:loadCodeAssist");
    }
}

} // namespace
} // namespace quarnel::test
