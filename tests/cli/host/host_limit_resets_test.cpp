// The UI's usage jobs for its own Codex account and for the others look at the plan's banked limit resets: a notice
// the first time one is banked while a window is used up, or, with automatic resets, the reset
// used and the drop confirmed by a fresh reading; nothing once the UI has gone. The usage and
// reset addresses are a local stand-in.
#include "cli/host/cli_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "accounts/credentials/auth_store.h"
#include "cli/commands/account_services.h"
#include "session/app_event.h"
#include "tests/support/answer_host.h"
#include "tests/support/temp_dir.h"

namespace quarnel::cli {
namespace {

std::string codex_usage(int percent, std::string_view plan = "plus")
{
    return R"({"plan_type":")" + std::string(plan) + R"(","rate_limit":{"primary_window":{"used_percent":)" + std::to_string(percent) +
           R"(,"limit_window_seconds":18000,"reset_at":4102444800}},"rate_limit_reset_credits":{"available_count":1}})";
}

test::HostAnswer json(std::string body) { return {200, "application/json", std::move(body), {}}; }

// A home whose auth.json holds a codex sign-in (ChatGPT account "acct-7") based at the stand-in.
struct CodexHome {
    test::TempDir dir;
    state::InjectedEnv env;

    // `provider`: the sign-in's provider; `oauth_host`: where its tokens are renewed (none: nowhere).
    explicit CodexHome(const std::string& base, std::vector<std::string> models = {},
                       const std::string& provider = "codex", const std::string& oauth_host = "")
        : env(state::InjectedEnv::Vars{{"HOME", dir.path().string()},
                                       {"XDG_CONFIG_HOME", dir.path().string()},
                                       {"XDG_DATA_HOME", (dir / "data").string()},
                                       {"OPENAI_OAUTH_HOST", oauth_host.empty() ? "http://127.0.0.1:1" : oauth_host}})
    {
        std::filesystem::create_directories(dir / "quarnel");
        accounts::AuthStore store;
        store.path = (dir / "quarnel" / "auth.json").string();
        accounts::OAuthCredential tokens;
        tokens.access = "tok-1";
        tokens.refresh = "ref-1";
        tokens.base = base;
        tokens.id = "acct-7";
        accounts::auth_put_credential(store, provider, tokens);
        store.entries.back().models = std::move(models);
        EXPECT_TRUE(accounts::auth_save(store));
    }
};

std::vector<std::string> notices(session::AppEventChannel& channel)
{
    std::vector<std::string> texts;
    while (std::optional<session::AppEvent> event = channel.try_pop())
        if (const auto* notice = std::get_if<session::AppEventNotice>(&*event))
            texts.push_back(notice->text);
    return texts;
}

TEST(HostLimitResets, ABankedResetIsToldOnceOrUsedAndConfirmed)
{
    const std::string told = "codex: a banked Codex limit reset is available. To review and use it, run /usage reset.";
    const std::string unconfirmed = "codex: Codex accepted the reset request, but fresh usage has not confirmed the "
                                    "drop. No repeat request was sent.";
    struct Case {
        std::string name;
        uint8_t flags; // bit 0: automatic resets
        std::vector<test::HostAnswer> answers;
        std::vector<std::string> paths; // what the stand-in was asked, in order
        std::vector<std::string> said;
        std::string report; // a part of the report the job gives back
    };
    const std::string usage = "/backend-api/wham/usage";
    const std::string consume = "/backend-api/wham/rate-limit-reset-credits/consume";
    const Case cases[] = {
        {"told", 0, {json(codex_usage(100))}, {usage}, {told}, "100%"},
        {"used and confirmed", 1,
         {json(codex_usage(100)), json(R"({"code":"reset","windows_reset":1})"), json(codex_usage(10))},
         {usage, consume, usage},
         {"codex: Codex accepted a banked reset; fresh usage confirms the high windows fell below 95%."},
         "10%"},
        {"used, a window still at 95%", 1,
         {json(codex_usage(100)), json(R"({"code":"reset","windows_reset":1})"), json(codex_usage(95))},
         {usage, consume, usage}, {unconfirmed}, "95%"},
        {"refused, read again", 1,
         {json(codex_usage(100)), json(R"({"code":"no_credit"})"), json(codex_usage(100))},
         {usage, consume, usage},
         {"codex: Codex did not confirm redemption. Check /usage; no repeat request was sent."}, "100%"},
        {"below the line", 1, {json(codex_usage(80))}, {usage}, {}, "80%"},
        // A Pro plan banks resets for its weekly window only.
        {"a window the plan holds no reset for", 1, {json(codex_usage(100, "pro"))}, {usage}, {}, "100%"},
    };
    for (const Case& c : cases) {
        test::AnswerHost host(c.answers);
        CodexHome home(host.url(""));
        CliHost cli(home.env, std::nullopt, "", std::nullopt);
        auto [channel, sender] = session::app_event_channel();
        cli.set_event_sender(sender);
        const accounts::UsageOutcome outcome = cli.usage_update_job("codex", 0, "gpt-5.5", c.flags, 0).run();
        EXPECT_NE(outcome.text.find(c.report), std::string::npos) << c.name << ": " << outcome.text;
        EXPECT_EQ(notices(*channel), c.said) << c.name;
        if (c.name == "told") {
            // The same exhaustion is told once; a reset is never used without the setting.
            (void)cli.usage_update_job("codex", 0, "gpt-5.5", c.flags, 0).run();
            EXPECT_EQ(notices(*channel), std::vector<std::string>{}) << c.name;
        }
        std::vector<std::string> paths;
        for (const test::HostRequest& request : host.requests())
            paths.push_back(request.path);
        if (c.name == "told")
            paths.resize(1);
        EXPECT_EQ(paths, c.paths) << c.name;
    }
}

// The fresh reading after a reset is asked once, with the sign-in that redeemed it: refused, the
// drop stays unconfirmed, with no renewal and no second reading behind it.
TEST(HostLimitResets, TheFreshReadingAfterAResetIsAskedOnceWithTheRedeemingSignIn)
{
    const std::vector<test::HostAnswer> answers = {
        json(codex_usage(100)), json(R"({"code":"reset","windows_reset":1})"), {401, "application/json", "{}", {}},
        json(R"({"access_token":"tok-2","refresh_token":"ref-2","expires_in":3600})"), json(codex_usage(10))};
    test::AnswerHost host(answers);
    CodexHome home(host.url(""), {}, "openai", host.url(""));
    CliHost cli(home.env, std::nullopt, "", std::nullopt);
    auto [channel, sender] = session::app_event_channel();
    cli.set_event_sender(sender);
    (void)cli.usage_update_job("openai", 0, "gpt-5.5", 1, 0).run();
    EXPECT_EQ(notices(*channel), std::vector<std::string>{"openai: Codex accepted the reset request, but fresh usage "
                                                          "has not confirmed the drop. No repeat request was sent."});
    std::vector<std::string> paths;
    for (const test::HostRequest& request : host.requests())
        paths.push_back(request.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/backend-api/wham/usage", "/backend-api/wham/rate-limit-reset-credits/consume",
                                               "/backend-api/wham/usage"}));
}

// The probes of the accounts the UI is not on (a role's account, one a notice named) look at the
// banked resets too, for the model last used on the account as auth.json keeps it: told once,
// used and confirmed with automatic resets, nothing once the UI has gone.
TEST(HostLimitResets, AnotherAccountsProbeLooksAtItsBankedResetForItsLastModel)
{
    const std::string usage = "/backend-api/wham/usage";
    const std::string consume = "/backend-api/wham/rate-limit-reset-credits/consume";
    struct Case {
        std::string name;
        std::vector<std::string> models; // kept with the auth.json entry
        uint8_t flags;
        bool ui_open;
        std::vector<test::HostAnswer> answers;
        std::vector<std::string> paths;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"told", {"gpt-5.5", "gpt-5.4"}, 0, true, {json(codex_usage(100))}, {usage},
         {"codex: a banked Codex limit reset is available. To review and use it, run /usage reset."}},
        {"told without a model kept", {}, 0, true, {json(codex_usage(100))}, {usage},
         {"codex: a banked Codex limit reset is available. To review and use it, run /usage reset."}},
        {"used and confirmed", {"gpt-5.5"}, 1, true,
         {json(codex_usage(100)), json(R"({"code":"reset","windows_reset":1})"), json(codex_usage(10))},
         {usage, consume, usage},
         {"codex: Codex accepted a banked reset; fresh usage confirms the high windows fell below 95%."}},
        {"the UI has gone", {"gpt-5.5"}, 1, false, {json(codex_usage(100))}, {usage}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::AnswerHost host(c.answers);
        CodexHome home(host.url(""), c.models);
        EXPECT_EQ(account_model_label("codex", home.env), c.models.empty() ? "\u2014" : c.models.front());
        CliHost cli(home.env, std::nullopt, "", std::nullopt);
        auto [channel, sender] = session::app_event_channel();
        cli.set_event_sender(sender);
        session::HostJob<accounts::UsageOutcome> job = cli.usage_refresh_job("codex", 0, c.flags);
        if (!c.ui_open)
            cli.set_event_sender(std::nullopt);
        const accounts::UsageOutcome outcome = std::move(job).run();
        EXPECT_EQ(outcome.status, 0) << outcome.text;
        EXPECT_EQ(notices(*channel), c.said);
        std::vector<std::string> paths;
        for (const test::HostRequest& request : host.requests())
            paths.push_back(request.path);
        EXPECT_EQ(paths, c.paths);
    }
    // Without an event channel (no UI) a probe is only a probe.
    test::AnswerHost host(std::vector<test::HostAnswer>{json(codex_usage(100))});
    CodexHome home(host.url(""), {"gpt-5.5"});
    CliHost cli(home.env, std::nullopt, "", std::nullopt);
    const accounts::UsageOutcome outcome = cli.usage_refresh_job("codex", 0, 1).run();
    EXPECT_NE(outcome.text.find("100%"), std::string::npos) << outcome.text;
    EXPECT_EQ(host.requests().size(), 1u);
}

// With the UI gone nothing is posted and no reset is used, even with automatic resets.
TEST(HostLimitResets, NothingIsUsedOnceTheUiHasGone)
{
    test::AnswerHost host(std::vector<test::HostAnswer>{json(codex_usage(100))});
    CodexHome home(host.url(""));
    CliHost cli(home.env, std::nullopt, "", std::nullopt);
    auto [channel, sender] = session::app_event_channel();
    cli.set_event_sender(sender);
    session::HostJob<accounts::UsageOutcome> job = cli.usage_update_job("codex", 0, "gpt-5.5", 1, 0);
    cli.set_event_sender(std::nullopt);
    (void)std::move(job).run();
    EXPECT_EQ(notices(*channel), std::vector<std::string>{});
    std::vector<std::string> paths;
    for (const test::HostRequest& request : host.requests())
        paths.push_back(request.path);
    EXPECT_EQ(paths, std::vector<std::string>{"/backend-api/wham/usage"});
}

// A Claude account's free reset is offered on Claude's web site only: a used-up window tells the
// person once where to look; nothing is asked of any service for it.
TEST(HostLimitResets, AClaudeAccountIsToldOnceWhereItsFreeResetIsOffered)
{
    const std::string told = "claude-code: Check https://claude.ai/settings/usage for a free reset offer. "
                             "Availability and covered windows depend on your plan.";
    for (const int percent : {100, 50}) {
        test::TempDir dir;
        // The stand-in claude with its script, as the person's claude would be found.
        const std::filesystem::path claude = dir / "claude";
        std::ofstream(dir / "script.json")
            << R"({"usage":{"rate_limits_available":true,"subscription_type":"max","rate_limits":{"five_hour":)"
            << R"({"utilization":)" << percent << R"(,"resets_at":"2100-01-01T00:00:00Z"}}}})";
        std::ofstream(claude) << "#!/bin/sh\nFAKE_CLAUDE_SCRIPT='" << (dir / "script.json").string() << "' exec '"
                              << QUARNEL_SOURCE_DIR "/tests/cli/oneshot/fake_claude.py' \"$@\"\n";
        std::filesystem::permissions(claude, std::filesystem::perms::owner_all);
        state::InjectedEnv env(state::InjectedEnv::Vars{{"HOME", dir.path().string()},
                                                        {"XDG_CONFIG_HOME", dir.path().string()},
                                                        {"XDG_DATA_HOME", (dir / "data").string()},
                                                        {"QUARNEL_CLAUDE", claude.string()}});
        CliHost cli(env, std::nullopt, "", std::nullopt);
        auto [channel, sender] = session::app_event_channel();
        cli.set_event_sender(sender);
        const accounts::UsageOutcome first = cli.usage_update_job("claude-code", 0, "claude-sonnet-5", 0, 0).run();
        EXPECT_NE(first.text.find("5h"), std::string::npos) << first.text;
        EXPECT_EQ(notices(*channel), percent == 100 ? std::vector<std::string>{told} : std::vector<std::string>{});
        std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // a later reading
        (void)cli.usage_update_job("claude-code", 0, "claude-sonnet-5", 0, 0).run();
        EXPECT_EQ(notices(*channel), std::vector<std::string>{}) << percent;
    }
}

// The free-reset offer is the person's: accounts signed in under one e-mail (in any case) are
// told once between them; the accounts of two people, or of unknown people, each once.
TEST(HostLimitResets, AClaudePersonSignedInTwiceIsToldOnce)
{
    const std::string told = ": Check https://claude.ai/settings/usage for a free reset offer. Availability and "
                             "covered windows depend on your plan.";
    struct Case {
        std::string name;
        std::string first_email; // of the sign-in "anthropic"; "" for none
        std::string second_email; // of "anthropic/b"
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"one person", "Me@Example.org", "me@example.org", {"anthropic" + told}},
        {"two people", "a@example.org", "b@example.org", {"anthropic" + told, "anthropic/b" + told}},
        {"no e-mail", "", "", {"anthropic" + told, "anthropic/b" + told}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::AnswerHost host(
            std::vector<test::HostAnswer>{json(R"({"five_hour":{"utilization":100,"resets_at":"2100-01-01T00:00:00Z"}})")});
        test::TempDir dir;
        std::filesystem::create_directories(dir / "quarnel");
        accounts::AuthStore store;
        store.path = (dir / "quarnel" / "auth.json").string();
        for (const auto& [account, email] : {std::pair{"anthropic", c.first_email}, std::pair{"anthropic/b", c.second_email}}) {
            accounts::OAuthCredential tokens;
            tokens.access = "tok";
            tokens.refresh = "ref";
            tokens.base = host.url("");
            tokens.account = email;
            accounts::auth_put_credential(store, account, tokens);
        }
        ASSERT_TRUE(accounts::auth_save(store));
        state::InjectedEnv env(state::InjectedEnv::Vars{{"HOME", dir.path().string()},
                                                        {"XDG_CONFIG_HOME", dir.path().string()},
                                                        {"XDG_DATA_HOME", (dir / "data").string()}});
        CliHost cli(env, std::nullopt, "", std::nullopt);
        auto [channel, sender] = session::app_event_channel();
        cli.set_event_sender(sender);
        for (const std::string account : {"anthropic", "anthropic/b"}) {
            const accounts::UsageOutcome outcome = cli.usage_update_job(account, 0, "claude-sonnet-5", 0, 0).run();
            EXPECT_NE(outcome.text.find("5h 100% used"), std::string::npos) << account << ": " << outcome.text;
        }
        EXPECT_EQ(notices(*channel), c.said);
    }
}

} // namespace
} // namespace quarnel::cli
