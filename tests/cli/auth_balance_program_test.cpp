// `quarnel auth balance ACCOUNT` driven through the built program against a local stand-in for
// the provider's usage address: the answer is decoded by the provider's decoder and rendered as
// one line; refused keys and unreadable answers are failures.
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "accounts/usage/usage_cache.h"
#include "cli/commands/account_services.h"
#include "state/env_source.h"
#include "tests/cli/oauth_host.h"
#include "tests/support/model_list_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace quarnel::test {
namespace {

// A home whose auth.json holds a deepseek key whose base is the stand-in.
struct BalanceHome {
    // Open to the tests, so that one which calls the usage report in its own process can point an
    // injected environment at the same home.
    TempDir dir;

    // Writes quarnel/auth.json under the temporary directory, which is where the program looks
    // once run() sets XDG_CONFIG_HOME to that directory. The secret `sk-local` is what the tests
    // later look for in the Bearer header.
    explicit BalanceHome(const std::string& base, const std::string& provider = "deepseek")
    {
        const std::filesystem::path config = dir / "quarnel";
        std::filesystem::create_directories(config);
        accounts::AuthStore store;
        store.path = (config / "auth.json").string();
        accounts::auth_put_credential(store, provider, accounts::ApiKeyCredential{"sk-local"});
        accounts::auth_set_base(store, state::AccountAddress{provider, std::nullopt}, base);
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // save is recorded and the test goes on to its other checks.
        EXPECT_TRUE(accounts::auth_save(store));
    }

    // Runs the program with its configuration and home directories both inside `dir`, so the
    // auth.json of the person running the tests is not read. The object must outlive the call,
    // since the program reads the file while it runs.
    ProgramOutput run(std::vector<std::string> args, std::string lang = "en",
                      std::vector<std::pair<std::string, std::string>> more_env = {}) const
    {
        ProgramRun run;
        run.args = std::move(args);
        run.env = {{"XDG_CONFIG_HOME", dir.path().string()}, {"HOME", dir.path().string()}, {"QUARNEL_LANG", lang}};
        // insert leaves a name that is already there as it is: more_env can add a variable but
        // cannot replace HOME, XDG_CONFIG_HOME or QUARNEL_LANG. The language has its own parameter
        // for that reason.
        for (auto& pair : more_env)
            run.env.insert(std::move(pair));
        // These would change the result if they came in from the caller's environment. The Alibaba
        // pair, for one, would supply the AccessKey whose absence a test below relies on.
        run.unset = {"QUARNEL_CONFIG_DIR", "APPDATA", "ALIBABA_CLOUD_ACCESS_KEY_ID", "ALIBABA_CLOUD_ACCESS_KEY_SECRET"};
        // The names come from the program's own provider table, so a provider added there is
        // covered here without an edit. A key left in the environment could add an account, and
        // with it a line the tests do not expect. Empty entries in key_vars name no variable and
        // are skipped.
        for (const accounts::ProviderSpec& row : accounts::PROVIDER_TABLE)
            for (std::string_view name : row.key_vars)
                if (!name.empty())
                    run.unset.emplace_back(name);
        return run_quarnel(run);
    }
};

TEST(AuthBalanceProgram, DecodesTheProvidersAnswerIntoOneLine)
{
    struct Case {
        int status;
        std::string body;
        std::string lang;
        std::string line;
        int exit_code;
    };
    // The expected line starts with the account name padded to 21 columns, so `deepseek` is
    // followed by 13 spaces. An answer without is_available still reads as money left, and the
    // grant is mentioned only where granted_balance came. An account that cannot be spent from
    // exits 0, because the question was answered; an unreadable body exits 1 even with status 200.
    const std::vector<Case> cases = {
        {200,
         R"({"is_available":true,"balance_infos":[{"currency":"USD","total_balance":"3.50","granted_balance":"1.25"}]})",
         "en", "deepseek             3.50 USD left · 1.25 USD of that a grant\n", 0},
        {200, R"({"is_available":false,"balance_infos":[]})", "en", "deepseek             cannot be spent from\n", 0},
        {200, R"({"balance_infos":[{"currency":"USD","total_balance":"3.50"}]})", "ru",
         "deepseek             \u043e\u0441\u0442\u0430\u043b\u043e\u0441\u044c 3.50 USD\n", 0},
        {200, "<html>not json</html>", "en", "deepseek             the answer could not be read\n", 1},
        {401, R"({"error":"bad key"})", "en",
         "deepseek             key rejected (401): check that it has not been revoked\n", 1},
        {500, "oops", "en", "deepseek             answer 500: the balance was not given out\n", 1},
        {500, "oops", "ru",
         "deepseek             \u043e\u0442\u0432\u0435\u0442 500: \u0431\u0430\u043b\u0430\u043d\u0441 \u043d\u0435 "
         "\u0432\u044b\u0434\u0430\u043d\n",
         1},
    };
    for (const Case& c : cases) {
        // A new host for each row, because requests() gathers what a host has seen and the check
        // below expects one entry.
        ModelListHost host(c.status, c.body);
        BalanceHome home(host.base());
        const ProgramOutput out = home.run({"auth", "balance", "deepseek"}, c.lang);
        EXPECT_EQ(out.out, c.line) << c.body << "\n" << out.err;
        EXPECT_EQ(out.exit_code, c.exit_code) << c.body;
        // Comparing the whole list pins three things: the path added to the stored base, the
        // stored key as the Bearer token, and a single request. A second try after the 500 would
        // fail here.
        EXPECT_EQ(host.requests(), std::vector<std::string>{"/user/balance Bearer sk-local"}) << c.body;
    }
}

TEST(AuthBalanceProgram, AnAccountWithoutAKeyAsksNothing)
{
    // The host would answer 200, so a lookup that fell back from `deepseek/other` to the stored
    // bare `deepseek` account would show up as a request.
    ModelListHost host(200, "{}");
    BalanceHome home(host.base());
    const ProgramOutput out = home.run({"auth", "balance", "deepseek/other"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_NE(out.out.find("deepseek/other       there is no account \"deepseek/other\" in auth.json"),
              std::string::npos)
        << out.out;
    EXPECT_TRUE(host.requests().empty());
}

} // namespace
} // namespace quarnel::test

namespace quarnel::test {
namespace {

// An account whose usage is not asked here gets a note, not a failure, and no request is sent:
// a provider with no usage reader, and an OpenAI or Anthropic API key.
TEST(AuthBalanceProgram, AnAccountWhoseUsageIsNotAskedGetsANote)
{
    struct Case {
        std::string provider;
        std::string lang;
        std::string note;
    };
    // Every row exits 0 with a note. The two kinds of note differ in cause: for the first the
    // provider has no usage to read, for the second the account is an API key.
    const std::vector<Case> cases = {
        {"xai", "en", "the provider publishes no usage"},
        {"mistral", "en", "the provider publishes no usage"},
        {"xai", "ru", "провайдер не сообщает "
                      "расход"},
        {"openai", "en", "an API key: its usage is on the provider's site, not asked here"},
        {"anthropic", "en", "an API key: its usage is on the provider's site, not asked here"},
    };
    for (const Case& c : cases) {
        ModelListHost host(200, "{}");
        BalanceHome home(host.base(), c.provider);
        // Rebuilds the 21-column name field: `xai` gets 18 spaces and `anthropic` gets 12. The
        // subtraction is unsigned, so a provider name added to the rows must not be longer than 21
        // characters.
        std::string line = c.provider;
        line.append(21 - line.size(), ' ');
        // The home holds one account, so naming it, naming none and `usage` must all print the
        // same line. The first list spells out its type because the element type is deduced from
        // it; the two bare lists then convert to it.
        for (const std::vector<std::string>& args : {std::vector<std::string>{"auth", "balance", c.provider},
                                                     {"auth", "balance"}, {"usage"}}) {
            const ProgramOutput out = home.run(args, c.lang);
            EXPECT_EQ(out.out, line + c.note + "\n") << c.provider << " " << args.size() << "\n" << out.err;
            EXPECT_EQ(out.exit_code, 0) << c.provider << " " << args.size();
        }
        // Checked after the three runs, so one request from whichever spelling fails the row.
        EXPECT_TRUE(host.requests().empty()) << c.provider;
    }
}

// `quarnel usage` and `quarnel auth balance` without an account ask every account with a key,
// each its own stand-in, and print one line each in table order.
TEST(AuthBalanceProgram, EveryAccountWithAKey)
{
    // Two hosts let each account give a different answer and let the test see which key went
    // where: the bare account gets a balance, the `work` alias a refused key.
    ModelListHost first(200, R"({"balance_infos":[{"currency":"USD","total_balance":"3.50"}]})");
    ModelListHost second(401, R"({"error":"bad key"})");
    TempDir dir;
    const std::filesystem::path config = dir / "quarnel";
    std::filesystem::create_directories(config);
    accounts::AuthStore store;
    store.path = (config / "auth.json").string();
    accounts::auth_put_credential(store, "deepseek", accounts::ApiKeyCredential{"sk-one"});
    accounts::auth_set_base(store, state::AccountAddress{"deepseek", std::nullopt}, first.base());
    accounts::auth_put_credential(store, "deepseek/work", accounts::ApiKeyCredential{"sk-two"});
    accounts::auth_set_base(store, state::AccountAddress{"deepseek", std::string("work")}, second.base());
    ASSERT_TRUE(accounts::auth_save(store));
    // BalanceHome stores a single account, so this test fills a store by hand and needs its own
    // runner. It holds `dir` by reference and starts the program anew at each call, so the removal
    // of auth.json further down is seen by the next run.
    const auto run = [&](std::vector<std::string> args) {
        ProgramRun program;
        program.args = std::move(args);
        program.env = {{"XDG_CONFIG_HOME", dir.path().string()}, {"HOME", dir.path().string()}, {"QUARNEL_LANG", "en"}};
        program.unset = {"QUARNEL_CONFIG_DIR", "APPDATA"};
        for (const accounts::ProviderSpec& row : accounts::PROVIDER_TABLE)
            for (std::string_view name : row.key_vars)
                if (!name.empty())
                    program.unset.emplace_back(name);
        return run_quarnel(program);
    };
    // The bare account comes before its alias, and the refused key of the second does not hide the
    // answer of the first. One failed account is enough for exit code 1.
    const std::string lines = "deepseek             3.50 USD left\n"
                              "deepseek/work        key rejected (401): check that it has not been revoked\n";
    // A bare provider name asks each account of that provider, as `auth check` checks them.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"usage"}, {"auth", "balance"}, {"auth", "balance", "deepseek"}}) {
        const ProgramOutput out = run(args);
        EXPECT_EQ(out.out, lines) << args.back() << "\n" << out.err;
        EXPECT_EQ(out.exit_code, 1) << args.back();
    }
    // Three runs make three requests to each host: a run does not answer from what an earlier one
    // learned, and a refused key is not asked about twice within a run.
    const std::vector<std::string> three(3, "/user/balance Bearer sk-one");
    EXPECT_EQ(first.requests(), three);
    EXPECT_EQ(second.requests(), std::vector<std::string>(3, "/user/balance Bearer sk-two"));

    // An unknown provider is a refused account text: no line of its own, nothing asked.
    const ProgramOutput unknown = run({"auth", "balance", "nosuch"});
    EXPECT_EQ(unknown.exit_code, 2);
    // This refusal is read from stdout, unlike a bad flag, which is reported on stderr with stdout
    // left empty. Both exit with 2.
    EXPECT_TRUE(unknown.out.starts_with("quarnel: ")) << unknown.out;
    // The trailing space matters: an account line would show the name followed by padding, while a
    // message may quote the name with another character after it.
    EXPECT_EQ(unknown.out.find("nosuch "), std::string::npos) << unknown.out;
    EXPECT_EQ(first.requests(), three);

    // With the file gone and the key variables unset no account is left. Having nothing to ask
    // about is not a failure, so the exit code is 0 and the text says how to sign in.
    std::filesystem::remove(config / "auth.json");
    const ProgramOutput none = run({"usage"});
    EXPECT_EQ(none.out, "nothing to ask about: there are no keys either in the environment or in auth.json\n"
                        "sign in: quarnel login [provider[/alias]]\n");
    EXPECT_EQ(none.exit_code, 0);
}

} // namespace
} // namespace quarnel::test

namespace quarnel::test {
namespace {

// A Muse Code account's answer names its subscription and its windows.
TEST(AuthBalanceProgram, AMuseAccountShowsItsSubscription)
{
    // The two windows name their share differently, `percent` and `pct_used`, and both must be
    // read. `window` is printed as 5h and `weekly` as 7d; 37.46 is shown as 37, without its
    // fraction.
    ModelListHost host(200, R"({"key":"k","user_id":7,"is_subs_active":true,)"
                            R"("subs_usage":{"window":{"percent":37.46},"weekly":{"pct_used":80}}})");
    BalanceHome home(host.base(), "muse");
    const ProgramOutput out = home.run({"auth", "balance", "muse"});
    EXPECT_EQ(out.out, "muse                 plan Muse Code \u00b7 5h 37% used \u00b7 7d 80% used\n") << out.err;
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(host.requests(), std::vector<std::string>{"/muse-code/key Bearer sk-local"});
}

// QUARNEL_MUSE_API_HOST moves the Muse usage request off the account's stored address; a blank
// value leaves it there.
TEST(AuthBalanceProgram, TheMuseHostVariableMovesTheUsageRequest)
{
    const std::string body = R"({"key":"k","user_id":7,"is_subs_active":true,)"
                             R"("subs_usage":{"window":{"percent":37.46},"weekly":{"pct_used":80}}})";
    // Both hosts give the same body, so the printed line cannot tell which of them answered. The
    // request lists at the end do.
    ModelListHost stored(200, body);
    ModelListHost moved(200, body);
    BalanceHome home(stored.base(), "muse");
    const ProgramOutput out = home.run({"auth", "balance", "muse"}, "en", {{"QUARNEL_MUSE_API_HOST", moved.base()}});
    EXPECT_EQ(out.out, "muse                 plan Muse Code \u00b7 5h 37% used \u00b7 7d 80% used\n") << out.err;
    // The second run sets the variable to two spaces. That must count as not set, and the request
    // must go to the address stored in auth.json.
    const ProgramOutput blank = home.run({"auth", "balance", "muse"}, "en", {{"QUARNEL_MUSE_API_HOST", "  "}});
    EXPECT_EQ(blank.exit_code, 0) << blank.out << blank.err;
    // One request on each host, from two runs: the first went to the moved address alone and the
    // second to the stored one alone. A run that tried both would leave an extra entry.
    EXPECT_EQ(moved.requests(), std::vector<std::string>{"/muse-code/key Bearer sk-local"});
    EXPECT_EQ(stored.requests(), std::vector<std::string>{"/muse-code/key Bearer sk-local"});
}

// Signed in through the Muse tool alone, the account's usage is asked with the tool's token, at
// the tool's own address; its key stands in for a token only when the tool keeps none.
TEST(AuthBalanceProgram, AMuseToolSignInIsAskedWithItsToken)
{
    const std::string body = R"({"key":"k","user_id":7,"is_subs_active":true,)"
                             R"("subs_usage":{"window":{"percent":37.46},"weekly":{"pct_used":80}}})";
    struct Case {
        const char* what;
        std::string fields;
        std::string request;
    };
    // The first row holds both fields, which shows that the token wins over the key; the second
    // drops the token, and the key is then sent in the same Bearer header.
    const Case cases[] = {
        {"a token", R"("access_token":"tok-muse","api_key":"key-muse")", "/muse-code/key Bearer tok-muse"},
        {"only a key", R"("api_key":"key-muse")", "/muse-code/key Bearer key-muse"},
    };
    for (const Case& c : cases) {
        ModelListHost host(200, body);
        TempDir dir;
        std::filesystem::create_directories(dir / "muse");
        // No quarnel/auth.json is written, so the account can come only from this file in the
        // tool's own directory. The stream is a temporary and closes at the end of the statement,
        // which puts the text on disk before the program starts. api_base_url is what leads the
        // request to the host.
        std::ofstream(dir / "muse" / "auth.json")
            << "{" << c.fields << R"(,"api_base_url":")" << host.base() << R"(","user_email":"m@example.com"})";
        ProgramRun run;
        run.args = {"auth", "balance", "muse"};
        run.env = {{"XDG_CONFIG_HOME", dir.path().string()}, {"HOME", dir.path().string()}, {"QUARNEL_LANG", "en"}};
        // QUARNEL_MUSE_API_HOST has to go, since it would move the usage request away from the
        // address in the tool's file.
        run.unset = {"QUARNEL_CONFIG_DIR", "APPDATA", "XDG_DATA_HOME", "QUARNEL_MUSE_API_HOST"};
        const ProgramOutput out = run_quarnel(run);
        EXPECT_EQ(out.out, "muse                 plan Muse Code \u00b7 5h 37% used \u00b7 7d 80% used\n") << c.what << out.err;
        EXPECT_EQ(out.exit_code, 0) << c.what;
        EXPECT_EQ(host.requests(), std::vector<std::string>{c.request}) << c.what;
    }
}

// The usage report's machine line names the address the account is signed in under, and a key
// names none.
TEST(AuthBalanceProgram, TheUsageLineNamesTheSignedInAddress)
{
    const std::string body = R"({"key":"k","user_id":7,"is_subs_active":true,)"
                             R"("subs_usage":{"window":{"percent":37.46},"weekly":{"pct_used":80}}})";
    ModelListHost host(200, body);
    TempDir dir;
    std::filesystem::create_directories(dir / "quarnel");
    accounts::AuthStore store;
    store.path = (dir / "quarnel" / "auth.json").string();
    // Here the address to ask is part of the credential itself, not set through auth_set_base as
    // for an API key. `account` is the address the machine line must repeat.
    accounts::OAuthCredential signed_in;
    signed_in.access = "tok-muse";
    signed_in.account = "m@example.com";
    signed_in.base = host.base();
    accounts::auth_put_credential(store, "muse", signed_in);
    ASSERT_TRUE(accounts::auth_save(store));
    ProgramRun run;
    run.args = {"usage", "muse"};
    run.env = {{"XDG_CONFIG_HOME", dir.path().string()}, {"HOME", dir.path().string()}, {"QUARNEL_LANG", "en"}};
    run.unset = {"QUARNEL_CONFIG_DIR", "APPDATA", "XDG_DATA_HOME", "QUARNEL_MUSE_API_HOST"};
    const ProgramOutput out = run_quarnel(run);
    EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
    // The machine line starts with the byte 0x1E on a line of its own, after the readable one, and
    // its fields are set off by tabs. The escape ends before `usage` because `u` is not a hex
    // digit.
    EXPECT_NE(out.out.find("\n\x1Eusage\te=m@example.com"), std::string::npos) << out.out;

    ModelListHost keyed(200, R"({"balance_infos":[{"currency":"USD","total_balance":"3.50"}]})");
    BalanceHome home(keyed.base());
    const ProgramOutput key = home.run({"usage", "deepseek"});
    EXPECT_EQ(key.exit_code, 0) << key.out << key.err;
    // The machine line must be there for a key too; without this check a missing line would pass
    // the next one.
    EXPECT_NE(key.out.find("\n\x1Eusage"), std::string::npos) << key.out;
    // This searches the whole output, so the readable line must not contain `e=` either; a balance
    // line such as `3.50 USD left` does not.
    EXPECT_EQ(key.out.find("e="), std::string::npos) << key.out;
}

// An Alibaba Cloud account without an AccessKey is told where to give one, in the person's language.
TEST(AuthBalanceProgram, AnAlibabaAccountWithoutAnAccessKeyIsToldWhereToGiveOne)
{
    ModelListHost host(200, "{}");
    BalanceHome home(host.base(), "alibaba");
    const std::string line = "alibaba              ";
    // The stored API key is not enough for this provider's usage. The test relies on run()
    // unsetting both ALIBABA_CLOUD variables, as either run would otherwise find an AccessKey in
    // the caller's environment.
    const ProgramOutput en = home.run({"auth", "balance", "alibaba"}, "en");
    EXPECT_EQ(en.out, line + "usage needs an Alibaba Cloud AccessKey: \u00abCloud AccessKey\u00bb in the account's "
                             "panel of /accounts, quarnel login alibaba --access-key (or ALIBABA_CLOUD_ACCESS_KEY_ID "
                             "and ALIBABA_CLOUD_ACCESS_KEY_SECRET)\n")
        << en.err;
    const ProgramOutput ru = home.run({"auth", "balance", "alibaba"}, "ru");
    EXPECT_EQ(ru.out, line + "\u0434\u043b\u044f \u0440\u0430\u0441\u0445\u043e\u0434\u0430 "
                             "\u043d\u0443\u0436\u0435\u043d AccessKey Alibaba Cloud: "
                             "\u00ab\u041e\u0431\u043b\u0430\u0447\u043d\u044b\u0439 AccessKey\u00bb \u0432 "
                             "\u043f\u0430\u043d\u0435\u043b\u0438 \u0430\u043a\u043a\u0430\u0443\u043d\u0442\u0430 "
                             "\u0432 /accounts, quarnel login alibaba --access-key (\u0438\u043b\u0438 "
                             "ALIBABA_CLOUD_ACCESS_KEY_ID \u0438 ALIBABA_CLOUD_ACCESS_KEY_SECRET)\n")
        << ru.err;
    // Covers both languages: the hint is given before anything is sent, though a key and a
    // reachable base are stored.
    EXPECT_TRUE(host.requests().empty());
}

} // namespace
} // namespace quarnel::test

// A signed-in Antigravity account whose usage request the service refuses: the sign-in is renewed
// once and the usage asked again; only a renewal the token service turns away, or a second
// refusal, reads as signed out.
namespace quarnel::test {
namespace {

constexpr uint64_t RENEWAL_FAR_EXPIRY_MS = 4102444800000; // 2100: the token only fails because the service says so
constexpr std::string_view REFUSED = R"({"error":{"code":401,"message":"expired"}})";
// Kept without the account name and the newline, so it can be searched for in the program's output
// and also compared whole with what the usage report returns.
constexpr std::string_view SIGNED_OUT =
    "signed out: the service turns the sign-in away, renewed or not \u2014 `quarnel login antigravity`";

// Stores one antigravity sign-in in a new home and asks for its balance. token_host serves twice,
// as the credential's own base and as GOOGLE_OAUTH_HOST, so usage requests and renewals reach the
// same host and their order can be read from one list.
ProgramOutput auth_balance(const std::string& token_host, uint64_t expires_ms = RENEWAL_FAR_EXPIRY_MS,
                           const std::string& lang = "en")
{
    TempDir dir;
    const std::filesystem::path config = dir / "quarnel";
    std::filesystem::create_directories(config);
    {
        // The lock is let go before the program runs: its renewal takes it.
        auto locked = accounts::auth_load_locked(config.string(), 1);
        EXPECT_TRUE(locked);
        // The function returns a value, so ASSERT cannot be used; this return keeps the lines
        // below from dereferencing an empty result.
        if (!locked)
            return {};
        // The fields are given by position, so this depends on their order in OAuthCredential.
        // `OLD` is the access token that the first usage request is expected to carry.
        EXPECT_TRUE(accounts::auth_set_credential(locked->store, state::AccountAddress{"antigravity", std::nullopt},
                                                  accounts::OAuthCredential{"OLD", "GR", expires_ms, "project-1",
                                                                            token_host, ""}));
        EXPECT_TRUE(accounts::auth_save(locked->store));
    }
    ProgramRun run;
    run.args = {"auth", "balance", "antigravity"};
    run.env = {{"XDG_CONFIG_HOME", dir.path().string()},
               {"HOME", dir.path().string()},
               {"QUARNEL_LANG", lang},
               {"GOOGLE_OAUTH_HOST", token_host}};
    run.unset = {"QUARNEL_CONFIG_DIR", "APPDATA", "XDG_DATA_HOME"};
    return run_quarnel(run);
}

TEST(AuthBalanceRenewalProgram, ARefusedSignInIsRenewedOnceBeforeItReadsAsSignedOut)
{
    // An answer is a status and a body. The rows below list answers in the order the exchange
    // needs them: usage, renewal, usage again.
    const std::pair<int, std::string> refused{401, std::string(REFUSED)};
    const std::pair<int, std::string> renewed{200, R"({"access_token":"NEW","expires_in":3600})"};
    const std::pair<int, std::string> broken{500, R"({"error":{"code":500,"message":"down"}})"};
    struct Case {
        std::string name;
        std::vector<std::pair<int, std::string>> answers;
        bool signed_out;
        std::vector<std::string> first_bearers; // the usage requests' tokens, from the first
    };
    // What separates the rows is who refuses. A refused renewal or a second refused usage request
    // means signed out; a 500 from either side does not. The third row has spare 500 answers,
    // because the usage request may be repeated after a failure of that kind.
    const std::vector<Case> cases = {
        {"renewed, then refused again", {refused, renewed, refused}, true, {"OLD", "NEW"}},
        {"the token service turns the renewal away", {refused, {400, R"({"error":"invalid_grant"})"}}, true, {"OLD"}},
        {"renewed, then a failure of another kind", {refused, renewed, broken, broken, broken, broken}, false,
         {"OLD", "NEW"}},
        {"the token service is down", {refused, broken}, false, {"OLD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OAuthHost host(c.answers);
        const ProgramOutput out = auth_balance(host.url(""));
        EXPECT_EQ(out.out.find(SIGNED_OUT) != std::string::npos, c.signed_out) << out.out << out.err;
        EXPECT_EQ(out.exit_code, 1) << out.out << out.err;
        const std::vector<std::string> requests = host.requests();
        std::vector<std::string> bearers;
        size_t renewals = 0;
        // A request is recorded as the text of a JSON array that starts with its path. `"Bearer `
        // with its opening quote is 8 characters, so in `"Bearer OLD"` found at 0 the token starts
        // at 8, the closing quote is at 11 and the length is 3.
        for (const std::string& seen : requests) {
            renewals += seen.starts_with(R"(["/token")") ? 1 : 0;
            if (const size_t at = seen.find("\"Bearer "); at != std::string::npos)
                bearers.push_back(seen.substr(at + 8, seen.find('"', at + 8) - at - 8));
        }
        EXPECT_EQ(renewals, 1u) << "renewed once, never twice\n" << testing::PrintToString(requests);
        // Must stop the test here: the next line steps that many places into the list, and the one
        // after it starts from the second entry.
        ASSERT_GE(bearers.size(), c.first_bearers.size()) << testing::PrintToString(requests);
        EXPECT_EQ(std::vector(bearers.begin(), bearers.begin() + ptrdiff_t(c.first_bearers.size())), c.first_bearers);
        // After the first request the old token must not be used again, however many repeats there
        // are. Where the list has one entry the range is empty and the check passes.
        EXPECT_TRUE(std::all_of(bearers.begin() + 1, bearers.end(), [](const std::string& b) { return b == "NEW"; }))
            << testing::PrintToString(requests);
    }
}

// The person reads that the account is signed out in the UI language.
TEST(AuthBalanceRenewalProgram, ASignedOutAccountIsToldInRussian)
{
    // The usage request is refused, then the renewal is turned away. Stdout is compared whole
    // here, so the message must be the only line.
    OAuthHost host({{401, std::string(REFUSED)}, {400, R"({"error":"invalid_grant"})"}});
    const ProgramOutput out = auth_balance(host.url(""), RENEWAL_FAR_EXPIRY_MS, "ru");
    EXPECT_EQ(out.out, "antigravity          вход не выполнен: сервис отклоняет вход, обновлённый или нет — "
                       "`quarnel login antigravity`\n")
        << out.err;
    EXPECT_EQ(out.exit_code, 1);
}

// A sign-in that lapses within ten minutes is renewed before its usage is asked; one that
// lapses later is used as stored.
TEST(AuthBalanceRenewalProgram, ASignInAboutToLapseIsRenewedFirst)
{
    // Milliseconds since the epoch, the same unit as the stored expiry.
    const uint64_t now_ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    struct Case {
        std::string name;
        uint64_t expires_ms;
        std::vector<std::string> first_paths;
    };
    // 300000 ms is five minutes and 3600000 ms an hour, well to either side of the ten-minute
    // limit, so the time the run itself takes cannot move a row across it.
    const std::vector<Case> cases = {
        {"lapses in five minutes", now_ms + 300000, {"/token", "/v1internal:retrieveUserQuota"}},
        {"lapsed an hour ago", now_ms - 3600000, {"/token", "/v1internal:retrieveUserQuota"}},
        {"lapses in an hour", now_ms + 3600000, {"/v1internal:retrieveUserQuota"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The usage answers are failures on purpose of no interest here: the rows look at the
        // order of the requests and the token they carry, not at the output or the exit code.
        OAuthHost host({{200, R"({"access_token":"NEW","expires_in":3600})"},
                        {500, "{}"}, {500, "{}"}, {500, "{}"}, {500, "{}"}});
        const ProgramOutput out = auth_balance(host.url(""), c.expires_ms);
        const std::vector<std::string> requests = host.requests();
        ASSERT_GE(requests.size(), c.first_paths.size()) << out.out << out.err;
        for (size_t i = 0; i < c.first_paths.size(); ++i) {
            EXPECT_TRUE(requests[i].starts_with("[\"" + c.first_paths[i] + "\"")) << requests[i];
        }
        // Two expected paths mean a renewal came first; the usage request after it must then carry
        // the new token within the same run.
        if (c.first_paths.size() == 2) {
            EXPECT_NE(requests[1].find("\"Bearer NEW\""), std::string::npos) << requests[1];
        }
    }
}

} // namespace
} // namespace quarnel::test

namespace quarnel::test {
namespace {

// The usage probe behind the accounts window marks a failure as signed out only when a sign-in
// stays refused after its renewal; a refused API key is a plain failure.
TEST(AccountUsageProbe, OnlyASignInRefusedAfterItsRenewalIsMarkedSignedOut)
{
    {
        // The report is called in this process, with its environment passed as an argument. For an
        // API key the text comes back without the account name, a newline or the marker.
        ModelListHost host(401, R"({"error":"bad key"})");
        BalanceHome home(host.base());
        const state::InjectedEnv env({{"XDG_CONFIG_HOME", home.dir.path().string()},
                                      {"HOME", home.dir.path().string()}});
        std::string out;
        EXPECT_EQ(cli::account_usage_report("deepseek", std::nullopt, env, out), 1);
        EXPECT_EQ(out, "key rejected (401): check that it has not been revoked");
    }
    {
        OAuthHost host({{401, std::string(REFUSED)}, {400, R"({"error":"invalid_grant"})"}});
        TempDir dir;
        const std::filesystem::path config = dir / "quarnel";
        std::filesystem::create_directories(config);
        accounts::AuthStore store;
        store.path = (config / "auth.json").string();
        ASSERT_TRUE(accounts::auth_set_credential(store, state::AccountAddress{"antigravity", std::nullopt},
                                                  accounts::OAuthCredential{"OLD", "GR", RENEWAL_FAR_EXPIRY_MS,
                                                                            "project-1", host.url(""), ""}));
        ASSERT_TRUE(accounts::auth_save(store));
        const state::InjectedEnv env({{"XDG_CONFIG_HOME", dir.path().string()},
                                      {"HOME", dir.path().string()},
                                      {"GOOGLE_OAUTH_HOST", host.url("")}});
        std::string out;
        EXPECT_EQ(cli::account_usage_report("antigravity", std::nullopt, env, out), 1);
        // Both blocks return 1, so the marker in front of the text is the one thing that tells a
        // signed-out account from another failure.
        EXPECT_EQ(out, std::string(accounts::SIGNED_OUT_MARKER) + std::string(SIGNED_OUT));
    }
}

} // namespace
} // namespace quarnel::test
