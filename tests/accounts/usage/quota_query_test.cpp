// The usage query's outcomes by answer status and decoder, and Alibaba Cloud's balance query
// against a stand-in for its two signed billing requests.
#include "accounts/usage/quota_query.h"
#include "state/lang/lang.h"

#include <gtest/gtest.h>

#include <map>

namespace quarnel::accounts {
namespace {

using QuotaKind = QuotaOutcome::Kind;

TEST(QuotaAnswerOutcome, StatusAndDecoderDecide)
{
    // The language is shared by the whole process and the expected texts are English, so each test
    // that compares texts sets it first and does not rely on the order of the tests.
    state::set_ui_language(state::UiLanguage::English);
    struct Case {
        std::string provider;
        uint16_t status;
        std::string body;
        QuotaKind kind;
        std::string text;
        bool needs_sign_in = false;
    };
    // The status is judged first, and the decoder matters only for a 200. A body that it cannot
    // read is a failure, not an empty report. A 401 asks for a new sign-in; the two 403 rows share
    // one text, but only the one whose body says "unauthenticated" asks for it. The share used is
    // rounded to whole percent, 37.46 to 37.
    const Case cases[] = {
        {"deepseek", 200, R"({"balance_infos":[{"currency":"USD","total_balance":"2"}]})", QuotaKind::Report,
         "2.00 USD left"},
        {"deepseek", 200, "{}", QuotaKind::Failure, "the answer could not be read"},
        {"moonshot-cn", 200, R"({"code":0,"data":{"available_balance":1.5}})", QuotaKind::Report, "1.50 CNY left"},
        {"deepseek", 401, "", QuotaKind::Failure, "key rejected (401): check that it has not been revoked", true},
        {"devin", 403, R"({"code":"unauthenticated"})", QuotaKind::Failure,
         "access refused (403): the key was revoked, or the plan has no API access", true},
        {"deepseek", 403, "forbidden", QuotaKind::Failure,
         "access refused (403): the key was revoked, or the plan has no API access", false},
        {"deepseek", 429, "", QuotaKind::Failure, "answer 429: the balance was not given out"},
        {"muse", 200, "{}", QuotaKind::Failure, "the answer could not be read"},
        {"muse", 200, R"({"is_subs_active":true,"subs_usage":{"window":{"percent":37.46}}})", QuotaKind::Report,
         "plan Muse Code \u00b7 5h 37% used"},
    };
    for (const Case& c : cases) {
        const QuotaOutcome outcome = quota_answer_outcome(c.provider, c.provider, c.status, c.body, "");
        EXPECT_EQ(outcome.kind, c.kind) << c.provider << " " << c.status;
        EXPECT_EQ(outcome.text, c.text) << c.provider << " " << c.status;
        EXPECT_EQ(outcome.needs_sign_in, c.needs_sign_in) << c.provider << " " << c.status;
        // A snapshot comes with a report and with nothing else, so a failed answer hands no
        // figures to its caller.
        EXPECT_EQ(outcome.snapshot.has_value(), c.kind == QuotaKind::Report);
    }
    // The address can decide over the provider's name: a custom provider that asks this service is
    // read by the devin decoder. An address without such a mark leaves the name as it is.
    EXPECT_EQ(quota_decoder_name("custom", "https://x/exa.seat_management_pb.SeatManagementService/GetUserStatus"),
              "devin");
    EXPECT_EQ(quota_decoder_name("kimi", "https://api.kimi.com/coding/v1/usages"), "kimi");
}

// Accounts whose usage is not asked get a note before any request (the address is closed).
TEST(QuotaQueryDispatch, AccountsWhoseUsageIsNotAskedGetANote)
{
    state::set_ui_language(state::UiLanguage::English);
    struct Case {
        std::string provider;
        std::string address;
        std::string note;
    };
    // The expected outcome is a note and not a failure. Nothing listens on port 1 as a rule, so a
    // request sent by mistake would end in a connection error and its text would not match.
    const Case cases[] = {
        {"anthropic", "https://127.0.0.1:1/usage", "an API key: its usage is on the provider's site, not asked here"},
        {"openai", "https://127.0.0.1:1/usage", "an API key: its usage is on the provider's site, not asked here"},
        {"codex", "https://127.0.0.1:1/usage", "the provider publishes no usage"},
        {"xai", "https://127.0.0.1:1/usage", "the provider publishes no usage"},
        {"mistral", "", "the provider publishes no usage"},
    };
    for (const Case& c : cases) {
        const ProviderSpec* row = provider_find(c.provider);
        // The row is dereferenced below, so a provider missing from the table has to end the test
        // here.
        ASSERT_NE(row, nullptr) << c.provider;
        CatalogCredential key;
        key.key = "sk-key";
        const QuotaOutcome outcome = quota_query_dispatch(*row, c.provider, key, c.address, "");
        EXPECT_EQ(outcome.kind, QuotaKind::Text) << c.provider;
        EXPECT_EQ(outcome.text, c.note) << c.provider;
    }
}

TEST(AlibabaRegion, FromTheEndpointsHost)
{
    // Only the host counts: "cn-beijing" in the path of the second row has no effect. A region
    // name inside the host is taken as it is, the intl, us and plain hosts have fixed regions, and
    // the scheme may be missing. The plain host must match to its end, so the longer name in the
    // fifth row falls back to ap-southeast-1, as an empty endpoint does.
    const std::pair<std::string, std::string> cases[] = {
        {"https://dashscope.cn-hongkong.aliyuncs.com/compatible-mode/v1", "cn-hongkong"},
        {"dashscope-intl.aliyuncs.com/cn-beijing/x", "ap-southeast-1"},
        {"https://dashscope-us.aliyuncs.com/v1", "us-east-1"},
        {"https://dashscope.aliyuncs.com/compatible-mode/v1", "cn-beijing"},
        {"https://dashscope.aliyuncs.com.evil/v1", "ap-southeast-1"},
        {"https://eu-central-1.example/v1", "eu-central-1"},
        {"", "ap-southeast-1"},
    };
    for (const auto& [endpoint, region] : cases)
        EXPECT_EQ(alibaba_region_of(endpoint), region) << endpoint;
}

// Answers each action with a fixed result and records the hosts and queries asked.
struct BillingStandIn {
    // Keyed by the request's action. A value is the body of a successful answer, an unexpected one
    // the error text of a request that failed.
    std::map<std::string, std::expected<std::string, std::string>> answers;
    std::vector<std::string> asked;

    AcsGet get()
    {
        return [this](const ai::AcsRequest& request, const ai::AcsAccessKey& key, int64_t) {
            // The key's id is recorded to show which key was used; its secret is left out.
            std::string line = request.action + " " + request.host + request.path + " " + key.key_id;
            for (const auto& [name, value] : request.query)
                line += " " + name + "=" + value;
            // Recorded before the lookup, because at() throws for an action without an answer. A
            // test that sets no answers therefore also fails on a request it did not expect.
            asked.push_back(line);
            return answers.at(request.action);
        };
    }
};

// Seconds since the epoch, well inside the month, so the billing month sent with the request is
// the same in any time zone and on any day the tests run.
constexpr int64_t JUNE_2026 = 1781000000; // 2026-06-09

QuotaOutcome alibaba_ask(BillingStandIn& stand_in, const state::InjectedEnv& env, std::optional<std::string> alias = {},
                 std::optional<ai::AcsAccessKey> key = ai::AcsAccessKey{"id", "secret"})
{
    // The store is present but empty, so no access key can come from it. What remains is the key
    // passed in and the given environment.
    std::optional<AuthStore> auth = AuthStore{};
    AlibabaQuery query{state::AccountAddress{"alibaba", std::move(alias)}, provider_find("alibaba"), std::move(key), ""};
    return alibaba_balance_query(query, auth, env, stand_in.get(), JUNE_2026);
}

TEST(AlibabaBalanceQuery, BalanceAndMonthBillingInOneReport)
{
    state::set_ui_language(state::UiLanguage::English);
    BillingStandIn stand_in;
    // The two answers differ in form: this one spells Success and Data with capitals, the billing
    // answer in lower case.
    stand_in.answers["QueryAccountBalance"] =
        R"({"Success":true,"Data":{"AvailableAmount":"12.5","Currency":"USD"}})";
    // Each group tests one rule. The name "-" is shown as "other (no model)", and a group without
    // a name is shown by its key. One with an empty name and no key is skipped, as is one whose
    // amount is not a number. The currency "usd" is shown in capitals.
    stand_in.answers["GetBillingOverview"] =
        R"({"success":true,"data":{"currency":"usd","totalAmount":"4.2","groups":[{"name":"-","amount":"1.2"},)"
        R"({"key":"qwen-max","amount":"3"},{"name":"","amount":"2"},{"name":"bad","amount":"x"}]}})";
    const QuotaOutcome outcome = alibaba_ask(stand_in, state::InjectedEnv{});
    EXPECT_EQ(outcome.kind, QuotaKind::Report);
    EXPECT_EQ(outcome.text, "12.50 USD left \u00b7 this month 4.20 USD: other (no model) 1.20 USD, qwen-max 3.00 USD");
    // The order is fixed, balance first and billing second, and each goes to its own host. The
    // query values are recorded as they are handed over, before any encoding for an address.
    EXPECT_EQ(stand_in.asked,
              (std::vector<std::string>{
                  "QueryAccountBalance business.ap-southeast-1.aliyuncs.com/ id",
                  "GetBillingOverview modelstudio.ap-southeast-1.aliyuncs.com/modelstudio/billing/overview id "
                  "billMonth=2026-06 groupBy=[{\"code\":\"BASE_MODEL\"}] topNum=5"}));
}

TEST(AlibabaBalanceQuery, EachRequestFailsOnItsOwn)
{
    state::set_ui_language(state::UiLanguage::English);
    const std::string balance_403 = "QueryAccountBalance answered 403";
    const std::string billing_500 = "GetBillingOverview answered 500";
    const std::string billed = R"({"success":true,"data":{"currency":"CNY","totalAmount":"3"}})";
    struct Case {
        std::expected<std::string, std::string> balance;
        std::expected<std::string, std::string> billing;
        QuotaKind kind;
        std::string text;
    };
    // One failed request does not hide the other: the month's total is still reported, with the
    // balance's error behind it. When both fail, their errors are joined. The balance in EUR does
    // not show up in the third row, and a billing answer without success counts as nothing billed.
    // In the last row the balance answer holds no amount and adds no text, so the billing error
    // stands alone.
    const Case cases[] = {
        {std::unexpected(balance_403), billed, QuotaKind::Report, "3.00 CNY spent \u00b7 " + balance_403},
        {std::unexpected("QueryAccountBalance answered 500"), std::unexpected(billing_500), QuotaKind::Failure,
         "QueryAccountBalance answered 500; GetBillingOverview answered 500"},
        {R"({"Success":true,"Data":{"AvailableAmount":"9","Currency":"EUR"}})", R"({"success":false,"data":{}})",
         QuotaKind::Text, "nothing billed this month"},
        {R"({"Success":true,"Data":{}})", std::unexpected(billing_500), QuotaKind::Failure, billing_500},
    };
    for (const Case& c : cases) {
        BillingStandIn stand_in;
        stand_in.answers["QueryAccountBalance"] = c.balance;
        stand_in.answers["GetBillingOverview"] = c.billing;
        const QuotaOutcome outcome = alibaba_ask(stand_in, state::InjectedEnv{});
        EXPECT_EQ(outcome.kind, c.kind) << c.text;
        EXPECT_EQ(outcome.text, c.text);
    }
}

TEST(AlibabaBalanceQuery, AccessKeyFromTheCallerTheStoreOrTheEnvironment)
{
    state::set_ui_language(state::UiLanguage::English);
    const state::InjectedEnv keys({{"ALIBABA_CLOUD_ACCESS_KEY_ID", " env-id "}, {"ALIBABA_CLOUD_ACCESS_KEY_SECRET", "s"}});
    const state::InjectedEnv blank({{"ALIBABA_CLOUD_ACCESS_KEY_ID", "  "}, {"ALIBABA_CLOUD_ACCESS_KEY_SECRET", "s"}});
    // Blanks around the id are trimmed. An id of blanks only counts as missing, and a secret on
    // its own makes no key.
    EXPECT_EQ(alibaba_access_key_from_env(keys)->key_id, "env-id");
    EXPECT_FALSE(alibaba_access_key_from_env(blank));

    std::optional<AuthStore> auth = AuthStore{};
    auth->entries.push_back(AuthEntry{});
    // Entries are found by provider and alias joined with a slash, so this one serves the account
    // alibaba/work and no other alias.
    auth->entries.back().key = "alibaba/work";
    auth->entries.back().access_key = AccessKeyPair{"stored-id", "stored-secret"};
    // The stored key wins over the environment, which is set in this call too. An alias without an
    // entry falls back to the environment, and with a blank environment there is no key at all.
    EXPECT_EQ(alibaba_access_key_resolve({"alibaba", "work"}, auth, keys)->key_id, "stored-id");
    EXPECT_EQ(alibaba_access_key_resolve({"alibaba", "other"}, auth, keys)->key_id, "env-id");
    EXPECT_EQ(alibaba_access_key_resolve({"alibaba", "env"}, auth, keys)->key_id, "env-id");
    EXPECT_FALSE(alibaba_access_key_resolve({"alibaba", "other"}, auth, blank));

    BillingStandIn stand_in;
    // No key from the caller, the store or the environment: the result is advice on how to add
    // one, with the account's own address filled into the command, and no request is made.
    const QuotaOutcome advice = alibaba_ask(stand_in, blank, "x", std::nullopt);
    EXPECT_EQ(advice.kind, QuotaKind::Text);
    EXPECT_EQ(advice.text, "usage needs an Alibaba Cloud AccessKey: \u00abCloud AccessKey\u00bb in the account's panel "
                           "of /accounts, quarnel login alibaba/x --access-key (or ALIBABA_CLOUD_ACCESS_KEY_ID and "
                           "ALIBABA_CLOUD_ACCESS_KEY_SECRET)");
    EXPECT_TRUE(stand_in.asked.empty());
}

// The advice and the empty month are the person's texts: in a Russian UI they are Russian.
TEST(AlibabaBalanceQuery, TheNotesSpeakThePersonsLanguage)
{
    state::set_ui_language(state::UiLanguage::Russian);
    const state::InjectedEnv blank({{"ALIBABA_CLOUD_ACCESS_KEY_ID", "  "}, {"ALIBABA_CLOUD_ACCESS_KEY_SECRET", "s"}});
    BillingStandIn none;
    // The command, its option and the variable names stay as they are in any language, since the
    // person has to type them exactly.
    EXPECT_EQ(alibaba_ask(none, blank, "x", std::nullopt).text,
              "\u0434\u043b\u044f \u0440\u0430\u0441\u0445\u043e\u0434\u0430 \u043d\u0443\u0436\u0435\u043d "
              "AccessKey Alibaba Cloud: \u00ab\u041e\u0431\u043b\u0430\u0447\u043d\u044b\u0439 AccessKey\u00bb "
              "\u0432 \u043f\u0430\u043d\u0435\u043b\u0438 \u0430\u043a\u043a\u0430\u0443\u043d\u0442\u0430 "
              "\u0432 /accounts, quarnel login alibaba/x --access-key (\u0438\u043b\u0438 ALIBABA_CLOUD_ACCESS_KEY_ID "
              "\u0438 ALIBABA_CLOUD_ACCESS_KEY_SECRET)");
    BillingStandIn empty;
    // Both answers succeed but hold no figures, which is an outcome with a note and not a failure.
    empty.answers["QueryAccountBalance"] = R"({"Success":true,"Data":{}})";
    empty.answers["GetBillingOverview"] = R"({"success":true,"data":{}})";
    const QuotaOutcome outcome = alibaba_ask(empty, state::InjectedEnv{});
    EXPECT_EQ(outcome.kind, QuotaKind::Text);
    EXPECT_EQ(outcome.text, "\u0437\u0430 \u044d\u0442\u043e\u0442 \u043c\u0435\u0441\u044f\u0446 "
                            "\u043d\u0438\u0447\u0435\u0433\u043e \u043d\u0435 "
                            "\u043d\u0430\u0447\u0438\u0441\u043b\u0435\u043d\u043e");
    // Put back because the setting outlives the test: a later test that compares texts without
    // setting the language would otherwise see Russian.
    state::set_ui_language(state::UiLanguage::English);
}

} // namespace
} // namespace quarnel::accounts
