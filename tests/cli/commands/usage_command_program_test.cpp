// `quarnel usage` through the built program: its words, limit-reset claims refused before any
// connection, and a Codex claim answered by a local stand-in for the reset address.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;

// Exit code 1 stands for a claim that is refused, 2 for a command line that cannot be read, and 0
// for the help text.
TEST(UsageProgram, WordsAndRefusedClaims)
{
    const quarnel::test::TempDir root;
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    // Arguments are judged from left to right: `--help` before two surplus words still prints the
    // help, but `-x` before `--help` is reported first. The claim flag may stand on either side of
    // the account.
    const Case cases[] = {
        {{"usage", "deepseek", "--claim-reset"}, 1,
         "quarnel: deepseek: deepseek has no limit resets: only a ChatGPT or Antigravity plan gives them\n"},
        {{"usage", "--claim-reset", "mistral/work"}, 1,
         "quarnel: mistral/work: mistral/work has no limit resets: only a ChatGPT or Antigravity plan gives them\n"},
        {{"usage", "--help", "a", "b"}, 0, "usage: quarnel usage [ACCOUNT] [--claim-reset]\n"},
        {{"usage", "a", "b"}, 2, "quarnel: unexpected `usage` argument `b`\n"},
        {{"usage", "-x", "--help"}, 2, "quarnel: unknown `usage` flag `-x`; expected `--claim-reset`\n"},
    };
    for (const Case& c : cases) {
        ProgramRun run;
        run.args = c.args;
        run.env["HOME"] = (root / "home").string();
        run.env["XDG_CONFIG_HOME"] = (root / "xdg").string();
        // The language variables are removed because the expected texts are English and no
        // QUARNEL_LANG is set; QUARNEL_CONFIG_DIR would lead the run away from the temporary home.
        run.unset = {"QUARNEL_CONFIG_DIR", "QUARNEL_LANG", "LANG", "LC_ALL", "LC_MESSAGES", "APPDATA"};
        const ProgramOutput result = quarnel::test::run_quarnel(run);
        EXPECT_EQ(result.exit_code, c.code) << c.args[1];
        EXPECT_EQ(result.out, c.out);
    }
}

// Without a configuration directory there are no accounts to read; an account an outside program
// signs in is still asked of it.
TEST(UsageProgram, WithoutAConfigurationDirectoryTheAccountsCannotBeRead)
{
    struct Case {
        const char* lang;
        std::string out;
    };
    // The key in DEEPSEEK_API_KEY does not help: the missing directory is reported before the
    // environment account could be used. The same exit code 1 is expected in both languages.
    const Case cases[] = {
        {"en", "the accounts cannot be read: set HOME or XDG_CONFIG_HOME\n"},
        {"ru", "аккаунты не прочитать: задайте HOME или XDG_CONFIG_HOME\n"},
    };
    for (const Case& c : cases) {
        ProgramRun run;
        run.args = {"usage", "deepseek"};
        run.env = {{"DEEPSEEK_API_KEY", "sk-env"}, {"QUARNEL_LANG", c.lang}};
        // Each variable that could supply a home or configuration directory has to go, since one
        // left over from the test's own environment would make the accounts readable.
        run.unset = {"HOME", "XDG_CONFIG_HOME", "QUARNEL_CONFIG_DIR", "APPDATA", "USERPROFILE", "LANG", "LC_ALL",
                     "LC_MESSAGES"};
        const ProgramOutput result = quarnel::test::run_quarnel(run);
        EXPECT_EQ(result.exit_code, 1) << c.lang;
        EXPECT_EQ(result.out, c.out) << result.err;
    }
    // The run for the account of an outside program. PATH leads nowhere and QUARNEL_AGY is unset,
    // so an installed `agy` is not picked up from there, and the outcome does not depend on the
    // machine.
    ProgramRun agy;
    agy.args = {"usage", "agy-cli"};
    agy.env = {{"QUARNEL_LANG", "en"}, {"PATH", "/nonexistent"}};
    agy.unset = {"HOME", "XDG_CONFIG_HOME", "QUARNEL_CONFIG_DIR", "APPDATA", "USERPROFILE", "QUARNEL_AGY"};
    const ProgramOutput result = quarnel::test::run_quarnel(agy);
    // Only the absence of the directory message is checked, because what is said instead depends
    // on the outside program. QUARNEL_LANG must be `en` here, or the search for English words
    // would pass on a translated message.
    EXPECT_EQ(result.out.find("the accounts cannot be read"), std::string::npos) << result.out;
}

// The account is read as the person may write it: "clef" is the cloudflare account, and a
// provider that is not in the table is told with the names that are.
TEST(UsageProgram, TheAccountIsLookedUpInTheProviderTable)
{
    const quarnel::test::TempDir root;
    const struct {
        std::string account;
        std::string lang;
        int code;
        std::string out; // the whole output, or its start when it ends in "…"
    } cases[] = {
        {"clef", "en", 0, "the provider publishes no usage\n"},
        {"clef/env", "en", 0, "the provider publishes no usage\n"},
        {"nosuch", "en", 1, "unknown provider `nosuch`; the known ones: deepseek, perplexity, anthropic, …"},
        {"nosuch/work", "en", 1, "unknown provider `nosuch`; the known ones: deepseek, …"},
        {"nosuch", "ru", 1, "неизвестный провайдер `nosuch`; известные: deepseek, …"},
    };
    for (const auto& c : cases) {
        ProgramRun run;
        run.args = {"usage", c.account};
        run.env["HOME"] = (root / "home").string();
        run.env["XDG_CONFIG_HOME"] = (root / "xdg").string();
        run.env["QUARNEL_LANG"] = c.lang;
        // The test writes no auth.json, so the cloudflare account has its key from this variable.
        run.env["CLOUDFLARE_API_TOKEN"] = "cf-env";
        run.unset = {"QUARNEL_CONFIG_DIR", "LANG", "LC_ALL", "LC_MESSAGES", "APPDATA"};
        const ProgramOutput result = quarnel::test::run_quarnel(run);
        EXPECT_EQ(result.exit_code, c.code) << c.account << "\n" << result.out << result.err;
        const std::string ellipsis = "…";
        // The ellipsis takes three bytes in UTF-8, so its length is taken from the string and not
        // assumed to be one.
        if (c.out.ends_with(ellipsis)) {
            const std::string head = c.out.substr(0, c.out.size() - ellipsis.size());
            EXPECT_EQ(result.out.substr(0, head.size()), head) << c.account;
            // With the head checked above, this fixes both ends of the list. A provider added in
            // the middle leaves the test passing; one added after `custom` breaks it.
            EXPECT_TRUE(result.out.ends_with(", ultramarine, custom\n")) << result.out;
        } else {
            EXPECT_EQ(result.out, c.out) << c.account << "\n" << result.err;
        }
    }
}

// The same three outcomes as in English, with the same exit codes. The command name and the flag
// stay untranslated inside the Russian sentences, since they are what has to be typed.
TEST(UsageProgram, WordsInRussian)
{
    const quarnel::test::TempDir root;
    const struct {
        std::vector<std::string> args;
        int code;
        std::string out;
    } cases[] = {
        {{"usage", "-h"}, 0, "использование: quarnel usage [АККАУНТ] [--claim-reset]\n"},
        {{"usage", "a", "b"}, 2, "quarnel: неожиданный аргумент `usage` `b`\n"},
        {{"usage", "--x"}, 2, "quarnel: неизвестный флаг `usage` `--x`; ожидался `--claim-reset`\n"},
    };
    for (const auto& c : cases) {
        ProgramRun run;
        run.args = c.args;
        run.env["HOME"] = (root / "home").string();
        run.env["XDG_CONFIG_HOME"] = (root / "xdg").string();
        run.env["QUARNEL_LANG"] = "ru";
        run.unset = {"QUARNEL_CONFIG_DIR", "LANG", "LC_ALL", "LC_MESSAGES", "APPDATA"};
        const ProgramOutput result = quarnel::test::run_quarnel(run);
        EXPECT_EQ(result.exit_code, c.code) << c.args.back();
        EXPECT_EQ(result.out, c.out);
    }
}

} // namespace

#include "accounts/credentials/auth_store.h"
#include "tests/support/answer_host.h"

namespace {

// A home whose auth.json holds a codex sign-in (account id "acct-7") and an openai API key, both
// based at the stand-in.
struct ResetHome {
    // Serves as both HOME and XDG_CONFIG_HOME of the runs, so it must live as long as they do.
    quarnel::test::TempDir dir;

    explicit ResetHome(const std::string& base)
    {
        // The program looks in `quarnel` under XDG_CONFIG_HOME, and run() sets that variable to
        // the directory above this one. The two have to agree, or the accounts would not be found.
        const std::filesystem::path config = dir / "quarnel";
        std::filesystem::create_directories(config);
        quarnel::accounts::AuthStore store;
        store.path = (config / "auth.json").string();
        quarnel::accounts::OAuthCredential tokens;
        tokens.access = "tok-1";
        tokens.refresh = "ref-1";
        tokens.base = base;
        tokens.id = "acct-7";
        quarnel::accounts::auth_put_credential(store, "codex", tokens);
        quarnel::accounts::auth_put_credential(store, "openai", quarnel::accounts::ApiKeyCredential{"sk-plain"});
        // The API key is stored without an address, so the base is set on the account separately;
        // nullopt means the plain `openai` account without an alias.
        quarnel::accounts::auth_set_base(store, quarnel::state::AccountAddress{"openai", std::nullopt}, base);
        // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
        // constructor. After a failed save the test goes on and the later checks fail as well.
        EXPECT_TRUE(quarnel::accounts::auth_save(store));
    }

    // Runs the built program on this home. It is const and changes nothing in the object, so one
    // home can serve several runs, as in ResetsThatNeedNoRequest.
    ProgramOutput run(std::vector<std::string> args, std::string lang = "en") const
    {
        ProgramRun run;
        run.args = std::move(args);
        run.env = {{"XDG_CONFIG_HOME", dir.path().string()}, {"HOME", dir.path().string()}, {"QUARNEL_LANG", lang}};
        // An OPENAI_API_KEY of the test's own environment would otherwise reach the child beside
        // the key stored in auth.json.
        run.unset = {"QUARNEL_CONFIG_DIR", "OPENAI_API_KEY", "APPDATA"};
        return quarnel::test::run_quarnel(run);
    }
};

// The plan's answer decides the line; one POST per claim, to the reset address beside the usage
// address, with the sign-in's token, its ChatGPT account and a fresh version-4 identifier.
TEST(UsageProgram, ClaimsACodexResetAndReadsTheAnswer)
{
    struct Case {
        int status;
        std::string body;
        std::string lang;
        int code;
        std::string out;
    };
    const Case cases[] = {
        {200, R"({"code":"reset","windows_reset":2})", "en", 0, "codex: the limit is reset: 2 windows turned over\n"},
        {200, R"( {"windows_reset":"1","code":"reset"})", "en", 0, "codex: the limit is reset: 1 window turned over\n"},
        {200, R"({"code":"reset","windows_reset":0})", "en", 0, "codex: the limit is reset: 0 windows turned over\n"},
        {200, R"({"code":"reset","windows_reset":-4})", "en", 0, "codex: the limit is reset: 0 windows turned over\n"},
        {200, R"({"code":"already_redeemed"})", "en", 0, "codex: the limit is reset\n"},
        {200, R"({"code":"reset","windows_reset":1})", "ru", 0,
         "codex: \u043b\u0438\u043c\u0438\u0442 \u0441\u0431\u0440\u043e\u0448\u0435\u043d: "
         "\u043e\u0431\u043d\u043e\u0432\u0438\u043b\u043e\u0441\u044c 1 \u043e\u043a\u043d\u043e\n"},
        {200, R"({"code":"nothing_to_reset"})", "en", 1,
         "quarnel: codex: the usage does not need a reset right now\n"},
        {200, R"({"code":"no_credit"})", "en", 1, "quarnel: codex: no limit resets are left on this plan\n"},
        {200, "{\"code\":\"odd\\u001b[2J\"}", "en", 1, "quarnel: codex: the server answered `odd\\u001b[2J`\n"},
        {200, R"({"windows_reset":3})", "en", 1, "quarnel: codex: answer 200: the reset was not used\n"},
        {200, "not json", "en", 1, "quarnel: codex: answer 200: the reset was not used\n"},
        {401, R"({"code":"reset"})", "en", 1, "quarnel: codex: key rejected (401): check that it has not been revoked\n"},
        {500, "oops", "en", 1, "quarnel: codex: answer 500: the reset was not used\n"},
    };
    // Collects the identifier of each claim across the cases; a repeated one would leave the set
    // smaller than the table.
    std::set<std::string> ids;
    for (const Case& c : cases) {
        // A new host for each case, so its list of requests holds those of this run alone. It has
        // to be created before the home, which stores its address.
        quarnel::test::AnswerHost host(std::vector<quarnel::test::HostAnswer>{{c.status, "application/json", c.body, {}}});
        ResetHome home(host.url(""));
        const ProgramOutput out = home.run({"usage", "codex", "--claim-reset"}, c.lang);
        EXPECT_EQ(out.out, c.out) << c.body << "\n" << out.err;
        EXPECT_EQ(out.exit_code, c.code) << c.body;
        const std::vector<quarnel::test::HostRequest>& requests = host.requests();
        // Exactly one request also in the 401 and 500 rows: a failed claim is not sent again.
        // ASSERT stops here because requests[0] would not exist if nothing had arrived.
        ASSERT_EQ(requests.size(), 1u) << c.body;
        const quarnel::test::HostRequest& sent = requests[0];
        EXPECT_EQ(sent.method, "POST");
        // The base stored in auth.json is the bare address of the host, so this whole path is
        // added by the program.
        EXPECT_EQ(sent.path, "/backend-api/wham/rate-limit-reset-credits/consume");
        EXPECT_EQ(sent.header("authorization"), "Bearer tok-1");
        EXPECT_EQ(sent.header("chatgpt-account-id"), "acct-7");
        EXPECT_EQ(sent.header("content-type"), "application/json");
        // The whole body must match, so no other member may be sent. The `4` that opens the third
        // group is the version and `[89ab]` in the fourth is the variant. The `re` delimiter is
        // needed because the pattern itself contains `)"`, which would end a plain raw string.
        const std::regex body(R"re(\{"redeem_request_id":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})"\})re");
        std::smatch match;
        // Without a match there is no identifier to collect, so the test stops before the insert.
        ASSERT_TRUE(std::regex_match(sent.body, match, body)) << sent.body;
        ids.insert(match[1]);
    }
    EXPECT_EQ(ids.size(), std::size(cases)); // every claim has its own identifier
}

// Accounts without a reset to spend are refused before any connection.
TEST(UsageProgram, ResetsThatNeedNoRequest)
{
    // An answer is ready although none should be asked for: a request sent by mistake gets a reply
    // at once and shows up in the list checked at the end.
    quarnel::test::AnswerHost host(std::vector<quarnel::test::HostAnswer>{{200, "application/json", "{}", {}}});
    ResetHome home(host.url(""));
    // Three different reasons for a refusal: an account that is an API key, an alias missing from
    // auth.json, and a provider whose resets can be used only on its own site.
    const struct {
        std::string account;
        std::string out;
    } cases[] = {
        {"openai", "quarnel: openai: limit resets belong to a ChatGPT plan: an API key has none\n"},
        {"codex/other", "quarnel: codex/other: there is no account \"codex/other\" in auth.json"},
        {"anthropic",
         "quarnel: anthropic: Claude's limit resets are used at claude.ai \u2192 Settings \u2192 Usage \u2192 "
         "\u00abReset for free\u00bb: Anthropic does not give them to other programs\n"},
    };
    for (const auto& c : cases) {
        const ProgramOutput out = home.run({"usage", c.account, "--claim-reset"});
        // Only the beginning is compared, so the message about the missing account may go on after
        // the text given in its row.
        EXPECT_EQ(out.out.substr(0, c.out.size()), c.out) << out.err;
        EXPECT_EQ(out.exit_code, 1) << c.account;
    }
    // The openai account is based at this host, so a claim sent for it would be recorded here.
    // Checked once after the loop, for all the rows together.
    EXPECT_TRUE(host.requests().empty());
}

} // namespace

#include <fstream>

namespace {

// `quarnel usage claude-code` asks a stand-in claude of the person's home for the plan's windows:
// a report line ending with the usage line, or a sign-in failure that names the command to sign in
// with (the signed-out mark is for the program's own readers; the person reads the text).
TEST(UsageProgram, AClaudeCodeAccountIsAskedThroughClaude)
{
    const quarnel::test::TempDir root;
    struct Case {
        std::string name;
        std::string script;
        int code;
        std::string first_line;
    };
    const Case cases[] = {
        {"windows", R"({"usage":{"rate_limits_available":true,"subscription_type":"max",
                                  "rate_limits":{"five_hour":{"utilization":12}}}})",
         0, "claude-code"},
        {"signed out", R"({"usage_error":"Not logged in · Please run /login"})", 1,
         "the provider answered 401: the account needs a sign-in \u2014 claude: Not logged in · Please run /login: "
         "`quarnel login claude-code`"},
        {"no plan", R"({"usage":{"rate_limits_available":false,"subscription_type":null}})", 1,
         "this sign-in has no plan: an API key pays by the token"},
    };
    for (const Case& c : cases) {
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before the program starts. It is overwritten for each case.
        std::ofstream(root / "script.json") << c.script;
        ProgramRun run;
        run.args = {"usage", "claude-code"};
        run.env["HOME"] = (root / "home").string();
        run.env["XDG_CONFIG_HOME"] = (root / "xdg").string();
        run.env["XDG_DATA_HOME"] = (root / "data").string();
        run.env["QUARNEL_CLAUDE"] = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/fake_claude.py";
        run.env["FAKE_CLAUDE_SCRIPT"] = (root / "script.json").string();
        // A Claude directory, token or key from the test's own environment would give the run an
        // account other than the one under test.
        run.unset = {"QUARNEL_CONFIG_DIR", "QUARNEL_LANG", "LANG", "LC_ALL", "LC_MESSAGES", "APPDATA",
                     "CLAUDE_CONFIG_DIR", "CLAUDE_CODE_OAUTH_TOKEN", "ANTHROPIC_API_KEY"};
        const ProgramOutput result = quarnel::test::run_quarnel(run);
        EXPECT_EQ(result.exit_code, c.code) << c.name << "\n" << result.out << result.err;
        // If there is no line end, find returns npos and substr gives the whole output, so a
        // report of one unfinished line is still compared.
        const std::string first = result.out.substr(0, result.out.find('\n'));
        if (c.name == "windows") {
            EXPECT_NE(first.find("5h 12% used"), std::string::npos) << first;
            // The usage line has to start a line of its own: the byte 0x1e follows a line end
            // directly. In the literal the hex escape stops after `1e`, because `u` is not a hex
            // digit.
            EXPECT_NE(result.out.find("\n\x1eusage"), std::string::npos) << result.out;
        } else {
            EXPECT_EQ(first, c.first_line) << c.name << "\n" << result.err;
        }
    }
    // An account with no slot is refused before any claude starts.
    std::filesystem::remove(root / "script.json");
    ProgramRun run;
    run.args = {"usage", "claude-code/nope"};
    run.env["HOME"] = (root / "home").string();
    run.env["XDG_CONFIG_HOME"] = (root / "xdg").string();
    run.env["XDG_DATA_HOME"] = (root / "data").string();
    // Names a file that does not exist, and the reply script is gone too, so an attempt to start
    // claude could not produce the message expected below.
    run.env["QUARNEL_CLAUDE"] = (root / "no-claude-here").string();
    run.unset = {"QUARNEL_CONFIG_DIR", "QUARNEL_LANG", "LANG", "LC_ALL", "LC_MESSAGES", "APPDATA", "CLAUDE_CONFIG_DIR"};
    const ProgramOutput refused = quarnel::test::run_quarnel(run);
    EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("there is no slot claude-code/nope: `quarnel login claude-code/nope`"), std::string::npos)
        << refused.out << refused.err;
}

// claude answers only the plan-wide windows; the windows the account's last stored reading
// named beside them are kept in the report until they run out.
TEST(UsageProgram, AClaudeCodeReportKeepsTheStoredWindowsItDoesNotName)
{
    const quarnel::test::TempDir root;
    // Follows from XDG_DATA_HOME, which the runs set to `data`: the stored readings lie in
    // `quarnel/usage` below it, one file named after the account.
    const std::filesystem::path usage_dir = root / "data" / "quarnel" / "usage";
    std::filesystem::create_directories(usage_dir);
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    // Three days and one hour ahead. The extra hour absorbs the time the run takes, so the report
    // still says `resets in 3 d`; with exactly three days, less than that would be left by then.
    const std::string ahead = std::to_string(now + 3 * 86400 + 3600);
    // `record_age` is in seconds and sets how old the stored reading claims to be; `line` is the
    // expected usage line without its line end.
    struct Case {
        std::string name;
        std::string rate_limits;
        uint64_t record_age;
        std::string line;
    };
    // In the expected lines claude's own window is a `w` field, in tenths of a percent, so 12
    // becomes 120, and the kept ones are `k` fields. In the second row the record is 172800
    // seconds old, so `7d sonnet` is dropped, while `7d opus` stays because its reset is still
    // ahead. An empty `model_scoped` is enough to mark the answer as whole.
    const Case cases[] = {
        // 5H is the 5h claude named; "gone" has reset; 7d sonnet has no reset and its record is fresh.
        {"top-level only", R"({"five_hour":{"utilization":12}})", 100,
         "\x1eusage\tp=1\tw=120,0,5h\tk=0," + ahead + ",7d opus\tk=0,0,7d sonnet"},
        // Without a reset time a window is believed for a day after its reading.
        {"record two days old", R"({"five_hour":{"utilization":12}})", 2 * 86400,
         "\x1eusage\tp=1\tw=120,0,5h\tk=0," + ahead + ",7d opus"},
        // An answer that lists every window the plan has needs none kept.
        {"whole answer", R"({"five_hour":{"utilization":12},"model_scoped":[]})", 100, "\x1eusage\tw=120,0,5h"},
    };
    for (const Case& c : cases) {
        // Written again in each round, so a case does not depend on what the run before it left in
        // the file. The window `gone` has a reset time five seconds in the past and must not
        // appear in any of the reports.
        std::ofstream(usage_dir / "claude-code.usage")
            << "\x1eusage\tt=" << now - c.record_age << "\tp=1\tw=300,0,5H\tw=400," << ahead
            << ",7d opus\tw=500,0,7d sonnet\tk=100," << now - 5 << ",gone\n";
        // Puts the limits of the case into the reply; the closing `}}` ends the `usage` object and
        // the one around it.
        std::ofstream(root / "script.json")
            << R"({"usage":{"rate_limits_available":true,"subscription_type":"max","rate_limits":)" << c.rate_limits
            << "}}";
        ProgramRun run;
        run.args = {"usage", "claude-code"};
        run.env["HOME"] = (root / "home").string();
        run.env["XDG_CONFIG_HOME"] = (root / "xdg").string();
        run.env["XDG_DATA_HOME"] = (root / "data").string();
        run.env["QUARNEL_CLAUDE"] = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/fake_claude.py";
        run.env["FAKE_CLAUDE_SCRIPT"] = (root / "script.json").string();
        run.unset = {"QUARNEL_CONFIG_DIR", "QUARNEL_LANG", "LANG", "LC_ALL", "LC_MESSAGES", "APPDATA",
                     "CLAUDE_CONFIG_DIR", "CLAUDE_CODE_OAUTH_TOKEN", "ANTHROPIC_API_KEY"};
        const ProgramOutput result = quarnel::test::run_quarnel(run);
        // ASSERT leaves the test on the first failed run, since the output of such a run has no
        // report to take apart.
        ASSERT_EQ(result.exit_code, 0) << c.name << "\n" << result.out << result.err;
        const size_t marker = result.out.find('\x1e');
        ASSERT_NE(marker, std::string::npos) << c.name << "\n" << result.out;
        // Compares everything from the marker to the end, so the usage line must also be the last
        // thing printed.
        EXPECT_EQ(result.out.substr(marker), c.line + "\n") << c.name;
        const std::string shown = result.out.substr(0, marker);
        // Compares two truth values: the kept window has to be shown in the first two cases and
        // has to be missing in `whole answer`.
        EXPECT_EQ(shown.find("7d opus ~0% used, resets in 3 d") != std::string::npos, c.name != "whole answer")
            << c.name << "\n" << shown;
    }
}

} // namespace

namespace {

// An account the parent process handed down as signed out, or a slot whose home holds no
// sign-in, is answered without starting claude, in `quarnel usage` and `quarnel auth balance`.
TEST(UsageProgram, ASignedOutClaudeCodeAccountIsAnsweredWithoutClaude)
{
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string signed_out; // QUARNEL_CLAUDE_SIGNED_OUT, unset when empty
        std::string lang;
        std::string out; // empty: the account is asked of claude
    };
    // QUARNEL_CLAUDE_SIGNED_OUT holds one account per line, and `\r\n` line ends are accepted. A
    // name must match as a whole: `claude-code/work` in the list does not sign out `claude-code`.
    // `auth balance` puts the account's name before the same sentence.
    const Case cases[] = {
        // The same homes with nothing handed down: the signed-in slot and the person's own are asked.
        {"signed in slot", {"usage", "claude-code/work"}, "claude-code/bare", "en", ""},
        {"signed in", {"usage", "claude-code"}, "claude-code/work ", "en", ""},
        {"handed down", {"usage", "claude-code"}, "claude-code/work\r\nclaude-code\r\n", "en",
         "claude-code is signed out: `quarnel login claude-code`\n"},
        {"handed down, ru", {"usage", "claude-code"}, "claude-code", "ru",
         "вход в claude-code не выполнен: `quarnel login claude-code`\n"},
        {"slot handed down", {"usage", "claude-code/work"}, "claude-code/work", "en",
         "claude-code/work is signed out: `quarnel login claude-code/work`\n"},
        {"slot without credentials", {"usage", "claude-code/bare"}, "", "en",
         "claude-code/bare is signed out: `quarnel login claude-code/bare`\n"},
        {"balance", {"auth", "balance", "claude-code/bare"}, "", "en",
         "claude-code/bare     claude-code/bare is signed out: `quarnel login claude-code/bare`\n"},
    };
    for (const Case& c : cases) {
        // New directories for each case, so an entry in the log can only come from this case's
        // run.
        const quarnel::test::TempDir root;
        const std::filesystem::path slots = root / "data" / "quarnel" / "claude-slots";
        const std::filesystem::path log = root / "claude-log";
        // Must exist before the check at the end: is_empty throws for a path that is not there.
        std::filesystem::create_directories(log);
        // Both slots name an account in .claude.json, but only `work` gets a credentials file
        // below. So `bare` shows that a known address alone does not count as a sign-in.
        for (const std::string slot : {"work", "bare"}) {
            std::filesystem::create_directories(slots / slot);
            std::ofstream(slots / slot / ".claude.json") << R"({"oauthAccount":{"emailAddress":")" << slot
                                                          << R"(@example.org"}})";
        }
        std::ofstream(slots / "work" / ".credentials.json") << R"({"claudeAiOauth":{"accessToken":"a"}})";
        // The sign-in of the plain `claude-code` account, which lies in the person's home and not
        // in a slot. It is present in the `handed down` cases too, where the variable outweighs
        // it.
        std::filesystem::create_directories(root / "home" / ".claude");
        std::ofstream(root / "home" / ".claude" / ".credentials.json") << R"({"claudeAiOauth":{"accessToken":"a"}})";
        std::ofstream(root / "script.json")
            << R"({"usage":{"rate_limits_available":true,"subscription_type":"max",
                            "rate_limits":{"five_hour":{"utilization":12}}}})";
        ProgramRun run;
        run.args = c.args;
        run.env["HOME"] = (root / "home").string();
        run.env["XDG_CONFIG_HOME"] = (root / "xdg").string();
        run.env["XDG_DATA_HOME"] = (root / "data").string();
        run.env["QUARNEL_LANG"] = c.lang;
        run.env["QUARNEL_CLAUDE"] = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/fake_claude.py";
        run.env["FAKE_CLAUDE_SCRIPT"] = (root / "script.json").string();
        run.env["FAKE_CLAUDE_LOG"] = log.string();
        run.unset = {"QUARNEL_CONFIG_DIR", "LANG", "LC_ALL", "LC_MESSAGES", "APPDATA", "CLAUDE_CONFIG_DIR",
                     "CLAUDE_CODE_OAUTH_TOKEN", "ANTHROPIC_API_KEY"};
        // Removed and not set to an empty value, because the test's own environment may carry the
        // variable and pass it on.
        if (c.signed_out.empty())
            run.unset.push_back("QUARNEL_CLAUDE_SIGNED_OUT");
        else
            run.env["QUARNEL_CLAUDE_SIGNED_OUT"] = c.signed_out;
        const ProgramOutput result = quarnel::test::run_quarnel(run);
        if (c.out.empty()) {
            EXPECT_EQ(result.exit_code, 0) << c.name << "\n" << result.out << result.err;
            EXPECT_NE(result.out.find("5h 12% used"), std::string::npos) << c.name << "\n" << result.out;
            continue;
        }
        EXPECT_EQ(result.exit_code, 1) << c.name << "\n" << result.out << result.err;
        EXPECT_EQ(result.out, c.out) << c.name << "\n" << result.err;
        EXPECT_TRUE(std::filesystem::is_empty(log)) << c.name << ": claude was started";
    }
}

} // namespace
