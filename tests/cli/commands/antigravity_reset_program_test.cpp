// `quarnel usage antigravity` and its `--claim-reset` through the built program against a loopback stand-in
// for the Antigravity service: the quota summary names the reset to claim, the claim carries the
// bound project, that reset and a fresh request id, unserved methods fall back to the v1alpha
// paths, and a refused sign-in is renewed once before the claim is asked again.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "accounts/credentials/auth_store.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace quarnel::test {
namespace {

// Runs the built program against an AnswerHost loaded with scripted replies, then checks what was
// printed and which requests were sent. The host is started first, because its URL goes into both
// the stored sign-in and the environment; a home is built around it, the program runs, and the
// recorded requests are read last. Replies and expected requests go in step: in the fallback case
// the 404 answers the summary, the first 200 the v1alpha GET, the 501 the claim and the last 200
// the v1alpha claim.
constexpr uint64_t RESET_TOKEN_EXPIRY_MS = 4102444800000; // 2100: the token fails only when the service says so

// A temporary home whose auth.json holds a single antigravity OAuth sign-in. The host's URL is
// needed twice, as the credential's base at construction and as GOOGLE_OAUTH_HOST in run, and the
// tests give the same host both times.
struct AntigravityResetHome {
    TempDir dir;

    // As a sign-in files it: the bound project in both the account and the id.
    AntigravityResetHome(const std::string& base, const std::string& project)
    {
        const std::filesystem::path config = dir / "quarnel";
        std::filesystem::create_directories(config);
        accounts::AuthStore store;
        store.path = (config / "auth.json").string();
        // OLD is the access token and GR the refresh token: the tests look for Bearer OLD on the
        // first request and for refresh_token=GR in the renewal.
        accounts::auth_put_credential(store, "antigravity",
                                      accounts::OAuthCredential{"OLD", "GR", RESET_TOKEN_EXPIRY_MS, project, base, project});
        // A fatal ASSERT cannot be used in a constructor, so a failed save is only recorded and
        // the test goes on without the stored sign-in.
        EXPECT_TRUE(accounts::auth_save(store));
    }

    // Claims the reset unless other arguments are given; the quota test passes its own two to get
    // the plain report.
    ProgramOutput run(const std::string& google_host, std::vector<std::string> args = {"usage", "antigravity", "--claim-reset"}) const
    {
        ProgramRun run;
        run.args = std::move(args);
        run.env = {{"XDG_CONFIG_HOME", dir.path().string()},
                   {"HOME", dir.path().string()},
                   {"QUARNEL_LANG", "en"},
                   {"GOOGLE_OAUTH_HOST", google_host}};
        // Taken out of the child's environment, so that values set on the machine running the
        // tests cannot lead the program to another folder.
        run.unset = {"QUARNEL_CONFIG_DIR", "APPDATA", "XDG_DATA_HOME"};
        return run_quarnel(run);
    }
};

// One expected request, compared field by field with the recorded request at the same index.
struct ResetRequestSeen {
    std::string method;
    std::string path;
    std::string body; // a request id written as ID
};

TEST(AntigravityResetProgram, TheSummaryChoosesTheResetAndTheClaimSaysWhatIsLeft)
{
    const std::string claim_body = R"({"project":"proj-1","resetId":"r-2","requestId":"ID"})";
    struct Case {
        std::string name;
        // An empty project must leave the field out of the bodies altogether: the second case
        // expects {} for the summary and a claim with only the reset and request ids.
        std::string project;
        std::vector<HostAnswer> answers;
        int code;
        std::string out;
        std::vector<ResetRequestSeen> sent;
    };
    // The summaries carry the banked resets in several shapes: an array or a single object, at the
    // top level, under quotaSummary or inside groups. In the first case r-1 has a reason against
    // it, so r-2 is claimed, and "1 remaining" matches the count of 1 in the claim's answer. The
    // last three cases offer nothing that can be claimed, so they end with exit code 1 after the
    // summary request.
    const std::vector<Case> cases = {
        {"an ineligible entry, then the one to claim",
         "proj-1",
         {{200, "application/json",
           R"({"bankedResets":[{"resetId":"r-1","ineligibleReason":"TOO_SOON"},{"resetId":"r-2","count":2}]})", {}},
          {200, "application/json", R"({"bankedResets":{"resetId":"r-3","count":1}})", {}}},
         0,
         "antigravity: Antigravity banked quota reset claimed (1 remaining)\n",
         {{"POST", "/v1internal:retrieveUserQuotaSummary", R"({"project":"proj-1"})"},
          {"POST", "/v1internal:claimBankedQuotaReset", claim_body}}},
        {"no project and an answer without a count",
         "",
         {{200, "application/json", R"({"quotaSummary":{"bankedReset":{"resetId":"r-9","eligible":true}}})", {}},
          {200, "application/json", "{}", {}}},
         0,
         "antigravity: Antigravity banked quota reset claimed\n",
         {{"POST", "/v1internal:retrieveUserQuotaSummary", "{}"},
          {"POST", "/v1internal:claimBankedQuotaReset", R"({"resetId":"r-9","requestId":"ID"})"}}},
        {"methods not served here fall back to the v1alpha paths",
         "proj-1",
         {{404, "application/json", "{}", {}},
          {200, "application/json", R"({"groups":[{"bankedResets":[{"resetId":"r-2"}]}]})", {}},
          {501, "application/json", "{}", {}},
          {200, "application/json", "{}", {}}},
         0,
         "antigravity: Antigravity banked quota reset claimed\n",
         {{"POST", "/v1internal:retrieveUserQuotaSummary", R"({"project":"proj-1"})"},
          {"GET", "/v1alpha:fetchQuotaStatus", ""},
          {"POST", "/v1internal:claimBankedQuotaReset", claim_body},
          {"POST", "/v1alpha:claimBankedQuotaReset", claim_body}}},
        {"usage below the threshold",
         "proj-1",
         {{200, "application/json", R"({"bankedResets":[{"ineligibleReason":"usage_below_threshold"}]})", {}}},
         1,
         "quarnel: antigravity: Antigravity banked quota reset is not eligible yet (usage below threshold)\n",
         {{"POST", "/v1internal:retrieveUserQuotaSummary", R"({"project":"proj-1"})"}}},
        {"another reason, as the service wrote it",
         "proj-1",
         {{200, "application/json", R"({"bankedResets":[{"ineligibleReason":"Plan_Ended"}]})", {}}},
         1,
         "quarnel: antigravity: Antigravity banked quota reset is not eligible (Plan_Ended)\n",
         {{"POST", "/v1internal:retrieveUserQuotaSummary", R"({"project":"proj-1"})"}}},
        {"nothing to claim: a flag that says no, a reset id of spaces, an unspecified reason",
         "proj-1",
         {{200, "application/json",
           R"({"bankedResets":[{"resetId":"r-1","canClaim":false},{"resetId":"  "},{"ineligibleReason":"UNSPECIFIED"}]})",
           {}}},
         1,
         "quarnel: antigravity: no eligible Antigravity banked quota reset is available\n",
         {{"POST", "/v1internal:retrieveUserQuotaSummary", R"({"project":"proj-1"})"}}},
    };
    for (const Case& c : cases) {
        AnswerHost host(c.answers);
        // Each case gets its own home, so nothing stored by one run carries over to the next.
        AntigravityResetHome home(host.url(""), c.project);
        const ProgramOutput out = home.run(host.url(""));
        EXPECT_EQ(out.out, c.out) << c.name << "\n" << out.err;
        EXPECT_EQ(out.exit_code, c.code) << c.name;
        const std::vector<HostRequest>& requests = host.requests();
        // The sizes must agree before c.sent is indexed by the position of a request. This also
        // shows that an ineligible reset is not claimed, since those cases expect the summary
        // request alone.
        ASSERT_EQ(requests.size(), c.sent.size()) << c.name;
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].method, c.sent[i].method) << c.name << " #" << i;
            EXPECT_EQ(requests[i].path, c.sent[i].path) << c.name << " #" << i;
            EXPECT_EQ(requests[i].header("authorization"), "Bearer OLD") << c.name << " #" << i;
            // The request id changes between runs, so an id such as quarnel-12-34 is written as ID
            // before the comparison. A body without an id stays as it is, and an id of another
            // form makes the comparison fail.
            const std::string body =
                std::regex_replace(requests[i].body, std::regex(R"(quarnel-[0-9]+-[0-9]+)"), "ID");
            EXPECT_EQ(body, c.sent[i].body) << c.name << " #" << i;
        }
    }
}

TEST(AntigravityResetProgram, ARefusedSignInIsRenewedOnceAndAskedAgain)
{
    // In order: the summary is refused, /token hands out NEW, the repeated summary names r-2, and
    // the claim is accepted.
    AnswerHost host(std::vector<HostAnswer>{
        {401, "application/json", R"({"error":{"code":401,"message":"expired"}})", {}},
        {200, "application/json", R"({"access_token":"NEW","expires_in":3600})", {}},
        {200, "application/json", R"({"bankedResets":[{"resetId":"r-2"}]})", {}},
        {200, "application/json", "{}", {}},
    });
    AntigravityResetHome home(host.url(""), "proj-1");
    const ProgramOutput out = home.run(host.url(""));
    EXPECT_EQ(out.out, "antigravity: Antigravity banked quota reset claimed\n") << out.err;
    EXPECT_EQ(out.exit_code, 0);
    const std::vector<HostRequest>& requests = host.requests();
    // Fatal, because the lines below index up to requests[3].
    ASSERT_EQ(requests.size(), 4u) << out.out << out.err;
    EXPECT_EQ(requests[0].header("authorization"), "Bearer OLD");
    EXPECT_EQ(requests[1].path, "/token");
    EXPECT_NE(requests[1].body.find("refresh_token=GR"), std::string::npos) << requests[1].body;
    EXPECT_EQ(requests[2].header("authorization"), "Bearer NEW");
    EXPECT_EQ(requests[3].path, "/v1internal:claimBankedQuotaReset");
    EXPECT_EQ(requests[3].header("authorization"), "Bearer NEW");

    // A second refusal stands: nothing is renewed twice and nothing is claimed.
    AnswerHost again(std::vector<HostAnswer>{
        {401, "application/json", R"({"error":{"code":401,"message":"expired"}})", {}},
        {200, "application/json", R"({"access_token":"NEW2","expires_in":3600})", {}},
        {401, "application/json", R"({"error":{"code":401,"message":"still expired"}})", {}},
    });
    // A separate home, so this run starts from OLD again whatever the first one stored.
    AntigravityResetHome refused(again.url(""), "proj-1");
    const ProgramOutput second = refused.run(again.url(""));
    EXPECT_EQ(second.exit_code, 1) << second.out << second.err;
    // The error is expected on standard output under the provider's name; its further wording is
    // left open.
    EXPECT_TRUE(second.out.starts_with("quarnel: antigravity: ")) << second.out;
    // The refused summary, the renewal and the repeated summary make three; another renewal or a
    // claim would add a fourth.
    EXPECT_EQ(again.requests().size(), 3u);
}

// `quarnel usage antigravity`: the buckets and the summary, both asked with the bound project.
TEST(AntigravityResetProgram, TheQuotaAsksTheBucketsAndTheSummary)
{
    struct Case {
        std::string name;
        std::vector<HostAnswer> answers;
        int code;
        std::vector<std::string> shown; // texts the output holds
        std::vector<std::string> paths;
    };
    const std::string bucket =
        R"({"buckets":[{"modelId":"gemini-3-pro","remainingFraction":0.25,"resetTime":"2099-01-01T00:00:00Z"}]})";
    // A 401 or 403 for the buckets leads to /token, and as the {} sent back holds no access token,
    // the run ends with the refusal's message and never asks for the summary. An empty bucket list
    // or a 500 goes on to the summary instead, which can carry the report by itself, as the last
    // case shows with its 3 resets. When the summary is a 404 too, the v1alpha status is the last
    // one asked.
    const std::vector<Case> cases = {
        {"both answer",
         {{200, "application/json", bucket, {}},
          {200, "application/json", R"({"bankedResets":[{"resetId":"r-1","count":2}]})", {}}},
         0,
         {"gemini-3-pro", "2 limit resets"},
         {"/v1internal:retrieveUserQuota", "/v1internal:retrieveUserQuotaSummary"}},
        {"a refused sign-in ends the query before the summary; the renewal gives no token",
         {{401, "application/json", R"({"error":{"code":401}})", {}}, {200, "application/json", "{}", {}}},
         1,
         {"key rejected (401): check that it has not been revoked"},
         {"/v1internal:retrieveUserQuota", "/token"}},
        {"a refused access is told as for every provider",
         {{403, "application/json", R"({"error":{"code":403}})", {}}, {200, "application/json", "{}", {}}},
         1,
         {"access refused (403): the key was revoked, or the plan has no API access"},
         {"/v1internal:retrieveUserQuota", "/token"}},
        {"nothing anywhere",
         {{200, "application/json", R"({"buckets":[]})", {}}, {404, "application/json", "{}", {}},
          {404, "application/json", "{}", {}}},
         1,
         {"Antigravity quota named no usable buckets"},
         {"/v1internal:retrieveUserQuota", "/v1internal:retrieveUserQuotaSummary", "/v1alpha:fetchQuotaStatus"}},
        {"a failed bucket request gives way to the summary",
         {{500, "application/json", "{}", {}},
          {200, "application/json", R"({"bankedResets":[{"resetId":"r-1","count":3}]})", {}}},
         0,
         {"3 limit resets"},
         {"/v1internal:retrieveUserQuota", "/v1internal:retrieveUserQuotaSummary"}},
    };
    for (const Case& c : cases) {
        AnswerHost host(c.answers);
        AntigravityResetHome home(host.url(""), "proj-1");
        const ProgramOutput out = home.run(host.url(""), {"usage", "antigravity"});
        EXPECT_EQ(out.exit_code, c.code) << c.name << "\n" << out.out << out.err;
        for (const std::string& text : c.shown)
            EXPECT_NE(out.out.find(text), std::string::npos) << c.name << "\n" << out.out;
        const std::vector<HostRequest>& requests = host.requests();
        ASSERT_EQ(requests.size(), c.paths.size()) << c.name;
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].path, c.paths[i]) << c.name << " #" << i;
            // The project is checked on the v1internal paths only: /token takes a renewal, and the
            // v1alpha status is a GET, which the first test expects to have an empty body.
            if (requests[i].path.starts_with("/v1internal:")) {
                EXPECT_EQ(requests[i].body, R"({"project":"proj-1"})") << c.name << " #" << i;
            }
        }
    }
}

// The service's own words (a credit's name, the reason a reset is refused) are printed with their
// controls made visible: no escape sequence of the answer reaches the terminal, and no usage line
// forged inside a name comes before the report's own.
TEST(AntigravityResetProgram, TheServicesWordsReachTheTerminalWithoutTheirControls)
{
    const struct {
        std::string name;
        std::vector<HostAnswer> answers;
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {"a credit's name in the usage",
         {{200, "application/json",
           R"({"buckets":[{"modelId":"gemini-3-pro","remainingFraction":0.25,"resetTime":"2099-01-01T00:00:00Z"}]})", {}},
          {200, "application/json",
           R"({"availableCredits":[{"creditType":"EVIL\u001b]0;T\u0007\u001b[2J\u001eusage\tm=999.00 USD left",)"
           R"("creditAmount":5}]})", {}}},
         {"usage", "antigravity"},
         "EVIL^[]0;T^G^[[2J^^usage    m=999.00 USD left credits 5"},
        {"the reason a reset is not eligible",
         {{200, "application/json", R"({"bankedResets":[{"ineligibleReason":"X\u001b]0;PWNED\u0007\u001b[31m"}]})", {}}},
         {"usage", "antigravity", "--claim-reset"},
         "not eligible (X^[]0;PWNED^G^[[31m)"},
    };
    for (const auto& c : cases) {
        AnswerHost host(c.answers);
        AntigravityResetHome home(host.url(""), "proj-1");
        const ProgramOutput out = home.run(host.url(""), c.args);
        EXPECT_NE(out.out.find(c.shown), std::string::npos) << c.name << "\n" << out.out << out.err;
        // The visible form being present does not rule out a raw copy elsewhere, so the whole
        // output is searched for the escape and bell bytes.
        EXPECT_EQ(out.out.find('\x1b'), std::string::npos) << c.name << "\n" << out.out;
        EXPECT_EQ(out.out.find('\x07'), std::string::npos) << c.name << "\n" << out.out;
        // First and last position are equal when the byte occurs once, and both are npos when it
        // is absent. One 1e is therefore accepted, while a second one, let through from the
        // credit's name, would make the positions differ.
        EXPECT_EQ(out.out.find('\x1e'), out.out.rfind('\x1e')) << c.name << "\n" << out.out;
    }
}

} // namespace
} // namespace quarnel::test
