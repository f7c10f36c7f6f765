// The terminal UI's account lines read with the `login`/`logout` grammar.
#include "cli/host/account_commands.h"

#include <gtest/gtest.h>

#include "tests/support/agy_sign_in_standin.h"
#include "tests/support/temp_dir.h"

namespace quarnel::cli {
namespace {

// One terminal session with its own configuration directory. The real services are used except
// `general`, which is replaced by a recorder, so a test can see what a line was parsed into
// without running the command. The recorder captures `this`, so a LineWorld must stay where it was
// built.
struct LineWorld {
    quarnel::test::TempDir dir;
    // Reads the path of `dir`, so it must be declared after it.
    state::InjectedEnv env{state::InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}}};
    std::optional<session::Invocation> invocation;
    std::optional<state::AccountAddress> account;
    std::string model;
    session::AccountCommandServices services = cli_account_command_services();
    // Empty until the recorder is called, which is how the tests tell an accepted line from a
    // refused one.
    std::optional<session::AccountCommandArgs> seen;

    LineWorld() {
        services.general = [this](const session::AccountCommandOptions& options, const state::EnvSource&,
                                  session::OutputSink&, bool) -> Result<session::AccountCommandRan> {
            // Keeps a copy of the parsed arguments and reports success with exit code 0 and no
            // account.
            seen = options.args;
            return session::AccountCommandRan{0, std::nullopt};
        };
    }
    session::AccountCommandOutcome run(session::AccountVerb verb, std::string_view line) {
        session::AccountCommandHost host{invocation, env, account, model, services};
        return session::account_command_run(host, verb, 0, line, nullptr);
    }
};

TEST(HostAccountLines, AcceptedLinesFillTheOptions) {
    using session::AccountVerb;
    struct Case {
        AccountVerb verb;
        std::string_view line;
        std::function<void(const session::AccountCommandArgs&)> check;
    };
    // "--key=" gives an empty value, which is not the same as a missing one. A flag or an account
    // given twice takes the last value. A lone "-" and "a=b" are accounts, not flags, and Unicode
    // spaces such as U+00A0 and U+2003 separate words like plain ones.
    const Case cases[] = {
        {AccountVerb::Login, "openai --key=", [](const auto& a) { EXPECT_EQ(a.key, ""); }},
        {AccountVerb::Login, "openai --key sk-1 --key=sk-2", [](const auto& a) { EXPECT_EQ(a.key, "sk-2"); }},
        {AccountVerb::Logout, "openai --all=yes", [](const auto& a) { EXPECT_TRUE(a.all); }},
        {AccountVerb::Login, "openai --no-browser", [](const auto& a) { EXPECT_TRUE(a.paste); }},
        {AccountVerb::Login, "-", [](const auto& a) { EXPECT_EQ(a.account, "-"); }},
        {AccountVerb::Login, "a=b", [](const auto& a) { EXPECT_EQ(a.account, "a=b"); }},
        {AccountVerb::Login, "first second", [](const auto& a) { EXPECT_EQ(a.account, "second"); }},
        {AccountVerb::Login, "gemini-interactions --interactions-history cloud",
         [](const auto& a) { EXPECT_EQ(a.interactions_history, session::InteractionsHistory::Cloud); }},
        {AccountVerb::Login, "openai\u00a0--model\u2003gpt-5", [](const auto& a) { EXPECT_EQ(a.model, "gpt-5"); }},
    };
    for (const Case& c : cases) {
        // A fresh world for each line, so `seen` cannot hold the arguments of the line before.
        LineWorld world;
        const session::AccountCommandOutcome outcome = world.run(c.verb, c.line);
        EXPECT_FALSE(outcome.refused) << c.line << ": " << outcome.output;
        // Guards the dereference below.
        ASSERT_TRUE(world.seen) << c.line;
        c.check(*world.seen);
    }
}

TEST(HostAccountLines, RefusedLinesRunNothingAndSayWhy) {
    using session::AccountVerb;
    struct Case {
        AccountVerb verb;
        std::string_view line;
        std::string_view message;
    };
    // "--key" at the end of the line is refused, while "--key=" above is accepted. "--model" is a
    // known flag but belongs to login, so logout refuses it with its own message instead of
    // calling it unknown.
    const Case cases[] = {
        {AccountVerb::Login, "openai --key", "flag `--key` needs a value"},
        {AccountVerb::Login, "openai --model", "flag `--model` needs a value"},
        {AccountVerb::Login, "openai -x", "unknown flag `-x`; the login/logout/auth commands have --key, --model"},
        {AccountVerb::Login, "openai --bogus=1", "unknown flag `--bogus=1`"},
        {AccountVerb::Logout, "openai --model gpt-5", "--model is a login flag"},
        {AccountVerb::Login, "openai --interactions-history remote", "--interactions-history expects local or cloud"},
    };
    for (const Case& c : cases) {
        LineWorld world;
        const session::AccountCommandOutcome outcome = world.run(c.verb, c.line);
        EXPECT_TRUE(outcome.refused) << c.line;
        // A refusal comes before the general command, so nothing has been done when the message
        // appears.
        EXPECT_FALSE(world.seen) << c.line;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.line << ": " << outcome.output;
        EXPECT_TRUE(outcome.output.ends_with("\n"));
        // The first newline is also the last character, so the message is a single line.
        EXPECT_EQ(outcome.output.find('\n'), outcome.output.size() - 1) << "one line: " << outcome.output;
    }
}

TEST(HostAccountLines, TheGeneralCommandReportsTheAccountTheLineNamed) {
    LineWorld world;
    // Puts the real general command back in place of the recorder.
    world.services = cli_account_command_services();
    // No auth.json and an unknown provider: the real command refuses, and says so.
    const session::AccountCommandOutcome outcome = world.run(session::AccountVerb::Logout, "nosuch/acct");
    EXPECT_EQ(outcome.target_account, "nosuch/acct");
    // `refused` is about the grammar of the line. This line is well formed, so the command ran,
    // and its failure shows in the output instead.
    EXPECT_FALSE(outcome.refused);
    EXPECT_FALSE(outcome.output.empty());
}

} // namespace
} // namespace quarnel::cli

namespace quarnel::cli {
namespace {

TEST(HostAccountLines, ARealLoginWithANewKeyChangesTheRunTarget) {
    LineWorld world;
    world.services = cli_account_command_services();
    world.model = "gpt-5";
    // The invocation, the account and the model all name the same target, openai/work, which is
    // also the account that the login line below gives a key. That match lets the login affect the
    // running session.
    session::Invocation invocation;
    invocation.provider = "openai/work";
    invocation.model = "gpt-5";
    world.invocation = invocation;
    world.account = state::AccountAddress{"openai", "work"};

    // No key exists yet in the fresh configuration directory, so the snapshot is empty. value()
    // unwraps the result, and the optional inside it is what is tested.
    EXPECT_FALSE(session::run_target_snapshot(invocation, world.env).value());
    const session::AccountCommandOutcome outcome =
        world.run(session::AccountVerb::Login, "openai/work --key sk-new-key --no-check");
    EXPECT_FALSE(outcome.refused) << outcome.output;
    EXPECT_EQ(outcome.target_account, "openai/work");
    // The invocation and the environment are the same as before the login, so a snapshot that now
    // exists must come from what the login saved.
    const auto after = session::run_target_snapshot(invocation, world.env).value();
    ASSERT_TRUE(after) << outcome.output;
    // The provider stands here without the alias "work".
    EXPECT_EQ(after->provider, "openai");
    // The session's run is made again with the new key: the session goes on with it.
    EXPECT_LT(outcome.change.kind, session::RUN_CONTEXT_UNAVAILABLE) << outcome.output;
    EXPECT_NE(outcome.output.find("openai/work: the session is already working with the new key"), std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("sk-new-key"), std::string::npos) << "the key is never echoed: " << outcome.output;
}

// A snapshot describes what a run would use, so comparing two of them tells whether a login or
// logout changed the run. It must therefore differ when the key differs and be equal when nothing
// changed.
TEST(HostAccountLines, SnapshotsFollowTheKeyAndVanishWithoutOne) {
    session::Invocation invocation;
    invocation.provider = "openai/env";
    const state::InjectedEnv one(state::InjectedEnv::Vars{{"OPENAI_API_KEY", "k1"}});
    const state::InjectedEnv two(state::InjectedEnv::Vars{{"OPENAI_API_KEY", "k2"}});
    // An injected environment with no variables: a key in the developer's own shell must not be
    // seen through it.
    const state::InjectedEnv none;
    const auto first = session::run_target_snapshot(invocation, one).value();
    const auto second = session::run_target_snapshot(invocation, two).value();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    // A second snapshot from the same input has to be equal, or an unchanged account would look
    // like a changed one.
    EXPECT_EQ(*first, *session::run_target_snapshot(invocation, one).value());
    EXPECT_FALSE(session::run_target_snapshot(invocation, none).value());
}

} // namespace
} // namespace quarnel::cli

namespace quarnel::cli {
namespace {

// The terminal UI's sign-in of an agy-cli account runs the command line's own: agy signs in
// in a fresh slot home and the slot is bound to the alias the line named.
TEST(HostAccountLines, AnAgyCliSignInRunsTheCommandLinesOwn) {
    struct Case {
        std::string_view line;
        std::string_view mode;
        int exit_code;
        std::optional<std::string> target;
        std::string_view said;
    };
    const Case cases[] = {
        {"agy-cli/work", "", 0, "agy-cli/work", "signed in: agy-cli/work \u2192 ann@example.com"},
        // No alias named: the slot takes its name from the e-mail address.
        {"agy-cli", "", 0, "agy-cli/ann", "signed in: agy-cli/ann \u2192 ann@example.com"},
        {"agy-cli/work", "fail", 1, "agy-cli/work", ""},
    };
    for (const Case& c : cases) {
        // Directory, agy program and log are new for each case, so the log checked at the end
        // holds this case's calls alone.
        quarnel::test::TempDir dir;
        const quarnel::test::AgySignInStandin agy(dir / "bin");
        agy.set_email("ann@example.com");
        agy.set_mode(std::string(c.mode));
        // Home, configuration and data all lie in the temporary directory, and QUARNEL_AGY points
        // to the test's own agy program, so no real account is touched. The language is fixed
        // because the messages are compared in English.
        state::InjectedEnv env{state::InjectedEnv::Vars{{"HOME", dir.path().string()},
                                                        {"QUARNEL_CONFIG_DIR", (dir / "config").string()},
                                                        {"XDG_DATA_HOME", (dir / "data").string()},
                                                        {"QUARNEL_AGY", agy.path().string()},
                                                        {"QUARNEL_LANG", "en"}}};
        std::optional<session::Invocation> invocation;
        std::optional<state::AccountAddress> account;
        std::string model;
        // Nothing is replaced here, unlike in LineWorld: the services are the command line's own.
        session::AccountCommandServices services = cli_account_command_services();
        session::AccountCommandHost host{invocation, env, account, model, services};
        const session::AccountCommandOutcome outcome =
            session::account_command_run(host, session::AccountVerb::Login, 1, c.line, nullptr);
        EXPECT_EQ(outcome.output.find("not available yet"), std::string::npos) << c.line << ": " << outcome.output;
        EXPECT_EQ(outcome.exit_code, c.exit_code) << c.line << ": " << outcome.output;
        EXPECT_EQ(outcome.target_account, c.target) << c.line << ": " << outcome.output;
        // An empty string would be found in any output, so the failing case has no text to check.
        if (!c.said.empty()) {
            EXPECT_NE(outcome.output.find(c.said), std::string::npos) << c.line << ": " << outcome.output;
        }
        // The log holds the arguments, a "|" and then the home that agy was given. The match ends
        // at the data directory because the slot's own name below it is not fixed. The failing
        // case must have got this far too.
        EXPECT_NE(agy.log().find("acp --login|" + (dir / "data").string()), std::string::npos)
            << "agy signed in in a slot home: " << agy.log();
    }
}

} // namespace
} // namespace quarnel::cli
