// The key check after a login, against a scripted sign-in service on loopback: which request each
// provider's check sends, what each answer means, the trouble class it leaves, and the
// cursor-agent identity check.
#include <gtest/gtest.h>

#include "cli/login/post_login_key_check.h"
#include "state/lang/lang.h"
#include "tests/cli/oauth_host.h"

namespace {

using namespace quarnel;
using namespace quarnel::cli;
using quarnel::test::OAuthHost;

class KeyCheckSink final : public session::OutputSink {
public:
    void write_all(std::string_view bytes) override { text.append(bytes); }
    void flush() override {}
    std::string text;
};

const accounts::ProviderSpec& key_check_row(std::string_view name)
{
    const accounts::ProviderSpec* found = accounts::provider_find(name);
    if (!found)
        ADD_FAILURE() << name;
    return *found;
}

TEST(RunsetKeyCheck, ModelListAnswersBecomeVerdictsAndTroubleClasses)
{
    struct Case {
        int status;
        KeyCheckVerdict verdict;
        TroubleClass trouble;
    };
    const Case cases[] = {
        {200, {KeyCheckKind::Passed, "key accepted"}, TroubleClass::None},
        {401, {KeyCheckKind::Attention, "key rejected (401): check that it has not been revoked"}, TroubleClass::Key},
        {403, {KeyCheckKind::Attention, "access refused (403): the key was revoked, or the plan has no API access"},
         TroubleClass::Access},
        // Only 200 passes.
        {204, {KeyCheckKind::Attention, "answer 204: the check did not go through"}, TroubleClass::None},
        {201, {KeyCheckKind::Attention, "answer 201: the check did not go through"}, TroubleClass::None},
    };
    const state::InjectedEnv env;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        OAuthHost host({{c.status, R"({"data":[]})"}});
        trouble_class_set(TroubleClass::Network);
        const AccountCredential key{"sk-1", host.url("/v1/"), "", "openai", false};
        EXPECT_EQ(key_check_probe(key_check_row("custom"), key, env), c.verdict);
        EXPECT_EQ(trouble_class(), c.trouble);
        const std::vector<std::string> seen = host.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], R"(["/v1/models", "", "", "Bearer sk-1"])");
    }
}

TEST(RunsetKeyCheck, ChecksThatSendNothing)
{
    const state::InjectedEnv env;
    struct Case {
        std::string provider;
        AccountCredential credential;
        KeyCheckVerdict verdict;
    };
    const Case cases[] = {
        {"perplexity", {"pplx", "", "", "", false},
         {KeyCheckKind::Passed,
          "key written down; there is nothing to check it with — the service has no cheap address"}},
        {"gemini-interactions", {"g", "", "", "", false},
         {KeyCheckKind::Passed, "the Gemini Interactions key is checked on the first turn"}},
        {"custom", {"k", "http://127.0.0.1:9/v1", "", "", false},
         {KeyCheckKind::Attention, "custom requires an API type: openai or anthropic"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        EXPECT_EQ(key_check_probe(key_check_row(c.provider), c.credential, env), c.verdict);
    }
    // The perplexity message is one line of 88 bytes.
    EXPECT_EQ(key_check_probe(key_check_row("perplexity"), {}, env).message.size(), 88u);
}

TEST(RunsetKeyCheck, KeysStayOffPlainHttpAndFailuresAreNetworkTrouble)
{
    const state::InjectedEnv env;
    // A key never goes over plain http to a public host: refused before any request.
    const KeyCheckVerdict public_http =
        key_check_probe(key_check_row("custom"), {"k", "http://example.com/v1", "", "openai", false}, env);
    EXPECT_EQ(public_http.kind, KeyCheckKind::Attention);
    EXPECT_NE(public_http.message.find("credentials go over https only"), std::string::npos) << public_http.message;
    EXPECT_EQ(trouble_class(), TroubleClass::Network);

    // Nobody listens on port 1.
    trouble_class_set(TroubleClass::None);
    const KeyCheckVerdict refused =
        key_check_probe(key_check_row("custom"), {"k", "http://127.0.0.1:1/v1", "", "openai", false}, env);
    EXPECT_EQ(refused.kind, KeyCheckKind::Attention);
    EXPECT_FALSE(refused.message.empty());
    EXPECT_EQ(trouble_class(), TroubleClass::Network);
}

TEST(RunsetKeyCheck, DevinAsksItsSeatStatusOnTheAccountsServer)
{
    OAuthHost host({{200, ""}});
    const state::InjectedEnv env;
    const KeyCheckVerdict verdict =
        key_check_probe(key_check_row("devin"), {"devin-session-token$a.b.c", host.url("/api"), "org-1", "", true}, env);
    EXPECT_EQ(verdict, (KeyCheckVerdict{KeyCheckKind::Passed, "key accepted"}));
    const std::vector<std::string> seen = host.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].starts_with(R"(["/exa.seat_management_pb.SeatManagementService/GetUserStatus", )"
                                    R"("application/proto", )"))
        << seen[0];
}

TEST(RunsetKeyCheck, ImportedCursorTokenMustBelongToTheRecordedUser)
{
    struct Case {
        std::string answer;
        std::string recorded;
        bool refused;
        std::string printed;
    };
    const Case cases[] = {
        {R"({"authId":"auth0|user_1"})", "auth0|user_1", false, "key accepted\n"},
        // Compared after the last "|" when the two differ in their prefix.
        {R"({"auth_id":"google-oauth2|user_1"})", "user_1", false, "key accepted\n"},
        {R"({"authId":"auth0|user_2"})", "auth0|user_1", true,
         "quarnel: cursor-agent's token belongs to another user than the service reports; nothing was written\n"},
        {R"({"authId":"auth0|user_1"})", "", true,
         "quarnel: cursor-agent's token belongs to another user than the service reports; nothing was written\n"},
        {R"({"name":"someone"})", "auth0|user_1", false, "attention: the service did not say whose the token is\n"},
    };
    const state::InjectedEnv env;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        OAuthHost host({{200, c.answer}});
        KeyCheckSink out;
        const AccountCredential token{"cursor-token", host.url(""), c.recorded, "", true};
        EXPECT_EQ(key_check_run(key_check_row("cursor"), token, true, out, env), c.refused);
        EXPECT_EQ(out.text, c.printed);
        const std::vector<std::string> seen = host.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], R"(["/aiserver.v1.DashboardService/GetMe", "application/json", "{}", "Bearer cursor-token"])");
    }
}

TEST(RunsetKeyCheck, RunPrintsOneLinePerVerdictKind)
{
    const state::InjectedEnv env;
    OAuthHost host({{401, "{}"}});
    KeyCheckSink out;
    EXPECT_FALSE(key_check_run(key_check_row("custom"), {"k", host.url("/v1"), "", "openai", false}, false, out, env));
    EXPECT_EQ(out.text, "attention: key rejected (401): check that it has not been revoked\n");

    KeyCheckSink passed;
    EXPECT_FALSE(key_check_run(key_check_row("gemini-interactions"), {"g", "", "", "", false}, false, passed, env));
    EXPECT_EQ(passed.text, "the Gemini Interactions key is checked on the first turn\n");
}

} // namespace
