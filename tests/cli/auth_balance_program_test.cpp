// `quarnel auth balance ACCOUNT` driven through the built program against a local stand-in for
// the provider's usage address: the answer is decoded by the provider's decoder and rendered as
// one line; refused keys and unreadable answers are failures.
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "tests/support/model_list_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::test {
namespace {

// A home whose auth.json holds a deepseek key whose base is the stand-in.
struct BalanceHome {
    TempDir dir;

    explicit BalanceHome(const std::string& base, const std::string& provider = "deepseek")
    {
        const std::filesystem::path config = dir / "quarnel";
        std::filesystem::create_directories(config);
        accounts::AuthStore store;
        store.path = (config / "auth.json").string();
        accounts::auth_put_credential(store, provider, accounts::ApiKeyCredential{"sk-local"});
        accounts::auth_set_base(store, state::AccountAddress{provider, std::nullopt}, base);
        EXPECT_TRUE(accounts::auth_save(store));
    }

    ProgramOutput run(std::vector<std::string> args, std::string lang = "en") const
    {
        ProgramRun run;
        run.args = std::move(args);
        run.env = {{"XDG_CONFIG_HOME", dir.path().string()}, {"HOME", dir.path().string()}, {"QUARNEL_LANG", lang}};
        run.unset = {"QUARNEL_CONFIG_DIR", "APPDATA", "ALIBABA_CLOUD_ACCESS_KEY_ID", "ALIBABA_CLOUD_ACCESS_KEY_SECRET"};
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
        ModelListHost host(c.status, c.body);
        BalanceHome home(host.base());
        const ProgramOutput out = home.run({"auth", "balance", "deepseek"}, c.lang);
        EXPECT_EQ(out.out, c.line) << c.body << "\n" << out.err;
        EXPECT_EQ(out.exit_code, c.exit_code) << c.body;
        EXPECT_EQ(host.requests(), std::vector<std::string>{"/user/balance Bearer sk-local"}) << c.body;
    }
}

TEST(AuthBalanceProgram, AnAccountWithoutAKeyAsksNothing)
{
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
        std::string line = c.provider;
        line.append(21 - line.size(), ' ');
        for (const std::vector<std::string>& args : {std::vector<std::string>{"auth", "balance", c.provider},
                                                     {"auth", "balance"}, {"usage"}}) {
            const ProgramOutput out = home.run(args, c.lang);
            EXPECT_EQ(out.out, line + c.note + "\n") << c.provider << " " << args.size() << "\n" << out.err;
            EXPECT_EQ(out.exit_code, 0) << c.provider << " " << args.size();
        }
        EXPECT_TRUE(host.requests().empty()) << c.provider;
    }
}

// `quarnel usage` and `quarnel auth balance` without an account ask every account with a key,
// each its own stand-in, and print one line each in table order.
TEST(AuthBalanceProgram, EveryAccountWithAKey)
{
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
    const std::string lines = "deepseek             3.50 USD left\n"
                              "deepseek/work        key rejected (401): check that it has not been revoked\n";
    // A bare provider name asks each account of that provider, as `auth check` checks them.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"usage"}, {"auth", "balance"}, {"auth", "balance", "deepseek"}}) {
        const ProgramOutput out = run(args);
        EXPECT_EQ(out.out, lines) << args.back() << "\n" << out.err;
        EXPECT_EQ(out.exit_code, 1) << args.back();
    }
    const std::vector<std::string> three(3, "/user/balance Bearer sk-one");
    EXPECT_EQ(first.requests(), three);
    EXPECT_EQ(second.requests(), std::vector<std::string>(3, "/user/balance Bearer sk-two"));

    // An unknown provider is a refused account text: no line of its own, nothing asked.
    const ProgramOutput unknown = run({"auth", "balance", "nosuch"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_TRUE(unknown.out.starts_with("quarnel: ")) << unknown.out;
    EXPECT_EQ(unknown.out.find("nosuch "), std::string::npos) << unknown.out;
    EXPECT_EQ(first.requests(), three);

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
    ModelListHost host(200, R"({"key":"k","user_id":7,"is_subs_active":true,)"
                            R"("subs_usage":{"window":{"percent":37.46},"weekly":{"pct_used":80}}})");
    BalanceHome home(host.base(), "muse");
    const ProgramOutput out = home.run({"auth", "balance", "muse"});
    EXPECT_EQ(out.out, "muse                 plan Muse Code \u00b7 5h 37% used \u00b7 7d 80% used\n") << out.err;
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(host.requests(), std::vector<std::string>{"/muse-code/key Bearer sk-local"});
}

// An Alibaba Cloud account without an AccessKey is told where to give one, in the person's language.
TEST(AuthBalanceProgram, AnAlibabaAccountWithoutAnAccessKeyIsToldWhereToGiveOne)
{
    ModelListHost host(200, "{}");
    BalanceHome home(host.base(), "alibaba");
    const std::string line = "alibaba              ";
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
    EXPECT_TRUE(host.requests().empty());
}

} // namespace
} // namespace quarnel::test
