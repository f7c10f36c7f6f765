// accounts/usage/quota_query.cpp: the balance and usage query of one account.
#include "accounts/usage/quota_query.h"

#include <array>

#include "accounts/usage/antigravity_quota_fetch.h"
#include "accounts/usage/usage_report.h"
#include "ai/amounts.h"
#include "ai/balance/quota_dispatch.h"
#include "ai/balance/quota_json.h"
#include "json/reader.h"
#include "platform/error.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/white_space.h"

namespace quarnel::accounts {

namespace {

constexpr std::string_view TEXT_UNREADABLE = "the answer could not be read";
constexpr std::string_view TEXT_NOT_GIVEN = "the balance was not given out";
constexpr std::string_view TEXT_NO_USAGE = "the provider publishes no usage";
constexpr std::string_view TEXT_API_KEY_USAGE = "an API key: its usage is on the provider's site, not asked here";
constexpr std::string_view TEXT_NO_ACCESS_KEY =
    "usage needs an Alibaba Cloud AccessKey: \u00abCloud AccessKey\u00bb in the account's panel of /accounts, "
    "quarnel login {} --access-key (or {} and {})";
constexpr std::string_view TEXT_NOTHING_BILLED = "nothing billed this month";

// Hosts of Alibaba Cloud's billing services and of its model service.
constexpr std::string_view BSS_MAINLAND_HOST = "business.aliyuncs.com";
constexpr std::string_view BSS_INTERNATIONAL_HOST = "business.ap-southeast-1.aliyuncs.com";
constexpr std::string_view MODEL_SERVICE_MAINLAND_HOST = "dashscope.aliyuncs.com";
constexpr std::string_view MODEL_SERVICE_US_PREFIX = "dashscope-us";
constexpr auto ALIBABA_REGIONS = text::pack_texts([] {
    return std::array<std::string_view, 5>{"ap-southeast-1", "cn-beijing", "cn-hongkong", "us-east-1", "eu-central-1"};
});

QuotaOutcome failure(std::string text, bool needs_sign_in = false)
{
    return QuotaOutcome{QuotaOutcome::Kind::Failure, std::move(text), std::nullopt, needs_sign_in};
}

QuotaOutcome plain_text(std::string text) { return QuotaOutcome{QuotaOutcome::Kind::Text, std::move(text), {}, false}; }

// Providers whose usage address answers only a sign-in's token.
bool sign_in_only(std::string_view provider)
{
    return provider == "anthropic" || provider == "codex" || provider == "openai";
}

std::optional<ai::Currency> currency_of(std::optional<std::string_view> text)
{
    if (!text || text->size() != 3)
        return std::nullopt;
    const std::string lower = text::ascii_lower(*text);
    if (lower == "usd")
        return ai::Currency::Usd;
    if (lower == "cny")
        return ai::Currency::Cny;
    return std::nullopt;
}

std::optional<int64_t> amount_of(std::optional<std::string_view> text)
{
    if (!text)
        return std::nullopt;
    return ai::money_parse_decimal(*text, 6);
}

// The raw text of every element of an array text, in order; a malformed array ends the list.
std::vector<std::string_view> array_elements(std::string_view array)
{
    std::vector<std::string_view> elements;
    json::JsonReader reader(array);
    (void)ai::json_elements_or_skip(reader, [&]() -> json::JsonResult<void> {
        json::JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
        if (!raw)
            return std::unexpected(raw.error());
        elements.push_back(*raw);
        return {};
    });
    return elements;
}

// The host of an endpoint address: after its first "://" up to a second one, cut at "/".
std::string_view endpoint_host(std::string_view endpoint)
{
    std::string_view rest = endpoint;
    if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest = rest.substr(scheme + 3);
        if (const size_t again = rest.find("://"); again != std::string_view::npos)
            rest = rest.substr(0, again);
    }
    return rest.substr(0, rest.find('/'));
}

} // namespace

std::string_view quota_decoder_name(std::string_view provider, std::string_view usage_address)
{
    if (usage_address.find("GetUserStatus") != std::string_view::npos)
        return "devin";
    return provider;
}

QuotaOutcome quota_answer_outcome(std::string_view account, std::string_view provider, uint16_t status,
                                  std::string_view body, std::string_view model_filter)
{
    if (status != 200) {
        const bool sign_in = status == 401 || (status == 403 && body.find("unauthenticated") != std::string_view::npos);
        return failure(auth_status_message(status, TEXT_NOT_GIVEN), sign_in);
    }
    std::optional<ai::QuotaSnapshot> snapshot = ai::quota_decode_for_provider(provider, body);
    if (!snapshot)
        return failure(Error::not_available("the usage query of " + std::string(provider)).message());
    if (ai::quota_snapshot_is_empty(*snapshot))
        return failure(std::string(state::translate_ui_text(TEXT_UNREADABLE)));
    QuotaOutcome outcome{QuotaOutcome::Kind::Report, usage_report_render(account, *snapshot, model_filter),
                         std::move(snapshot), false};
    return outcome;
}

QuotaOutcome quota_query_dispatch(const ProviderSpec& row, std::string_view account,
                                  const CatalogCredential& credential, std::string_view usage_address,
                                  std::string_view model_filter)
{
    // The Antigravity service answers its quota methods to POSTs naming the bound project.
    if (row.name == "antigravity") {
        std::expected<ai::QuotaSnapshot, AntigravityFailure> report =
            antigravity_quota_fetch({credential.key, credential.base_url, credential.organization_id});
        if (!report) {
            // A refused sign-in is told as every other provider's refusal is, and asks for a new one.
            const std::optional<uint16_t> status = report.error().status;
            if (status == 401 || status == 403)
                return failure(auth_status_message(*status, TEXT_NOT_GIVEN), true);
            return failure(report.error().message);
        }
        return QuotaOutcome{QuotaOutcome::Kind::Report, usage_report_render(account, *report, model_filter),
                            std::move(*report), false};
    }
    if (usage_address.empty())
        return plain_text(std::string(state::translate_ui_text(TEXT_NO_USAGE)));
    if (sign_in_only(row.name) && !credential.sign_in)
        return plain_text(std::string(
            state::translate_ui_text(row.name == "codex" ? TEXT_NO_USAGE : TEXT_API_KEY_USAGE)));
    // Nothing is asked of a provider whose answer no reader here understands.
    const std::string_view decoder = quota_decoder_name(row.name, usage_address);
    if (!ai::quota_decoder_exists(decoder))
        return plain_text(std::string(state::translate_ui_text(TEXT_NO_USAGE)));
    const CatalogRequestResult answer = catalog_request(row, credential, usage_address, KEY_CHECK_ANSWER_LIMIT);
    if (!answer)
        return failure(answer.error());
    return quota_answer_outcome(account, quota_decoder_name(row.name, usage_address), answer->status, answer->body,
                                model_filter);
}

// ---- Alibaba Cloud ----

std::optional<ai::AcsAccessKey> alibaba_access_key_from_env(const state::EnvSource& env)
{
    const std::optional<std::string> id = env.var(ALIBABA_KEY_ID_VAR);
    if (!id || text::trim_unicode_white_space(*id).empty())
        return std::nullopt;
    const std::optional<std::string> secret = env.var(ALIBABA_KEY_SECRET_VAR);
    if (!secret || text::trim_unicode_white_space(*secret).empty())
        return std::nullopt;
    return ai::AcsAccessKey{std::string(text::trim_unicode_white_space(*id)),
                            std::string(text::trim_unicode_white_space(*secret))};
}

std::optional<ai::AcsAccessKey> alibaba_access_key_resolve(const state::AccountAddress& account,
                                                           std::optional<AuthStore>& auth,
                                                           const state::EnvSource& env)
{
    if (account.alias == "env")
        return alibaba_access_key_from_env(env);
    if (!auth)
        auth = auth_load_from_env(env);
    if (auth)
        if (const std::optional<AccessKeyPair> pair = auth_find_access_key(*auth, account))
            return ai::AcsAccessKey{pair->id, pair->secret};
    return alibaba_access_key_from_env(env);
}

std::string alibaba_region_of(std::string_view endpoint)
{
    const std::string_view host = endpoint_host(endpoint);
    for (const std::string_view region : ALIBABA_REGIONS)
        if (host.find(region) != std::string_view::npos)
            return std::string(region);
    if (host.size() >= 12 && host.starts_with(MODEL_SERVICE_US_PREFIX))
        return "us-east-1";
    if (host == MODEL_SERVICE_MAINLAND_HOST)
        return "cn-beijing";
    return "ap-southeast-1";
}

ai::MoneyAmount alibaba_balance_read(std::string_view body)
{
    const std::optional<std::string_view> data = ai::json_data_object(body, "Data");
    if (!data)
        return {};
    constexpr std::array<std::string_view, 2> KEYS = {"AvailableAmount", "Currency"};
    const auto fields = ai::json_pick_fields(*data, KEYS);
    const std::optional<ai::Currency> currency = currency_of(fields[1]);
    const std::optional<int64_t> amount = amount_of(fields[0]);
    if (!currency || !amount)
        return {};
    return ai::MoneyAmount{*amount, *currency};
}

void alibaba_billing_read(std::string_view body, ai::QuotaSnapshot& snapshot)
{
    const std::optional<std::string_view> data = ai::json_data_object(body, "data");
    if (!data)
        return;
    constexpr std::array<std::string_view, 3> KEYS = {"currency", "totalAmount", "groups"};
    const auto fields = ai::json_pick_fields(*data, KEYS);
    const std::optional<ai::Currency> currency = currency_of(fields[0]);
    if (!currency)
        return;
    if (const std::optional<int64_t> total = amount_of(fields[1]))
        snapshot.spent_month = ai::MoneyAmount{*total, *currency};
    if (!fields[2])
        return;
    constexpr std::array<std::string_view, 3> ITEM_KEYS = {"name", "key", "amount"};
    for (const std::string_view element : array_elements(*fields[2])) {
        const auto item = ai::json_pick_fields(element, ITEM_KEYS);
        const std::optional<std::string_view> label = item[0] ? item[0] : item[1];
        const std::optional<int64_t> amount = amount_of(item[2]);
        if (!label || label->empty() || !amount)
            continue;
        std::string name(text::trim_unicode_white_space(*label));
        if (name == "-")
            name = "other (no model)";
        snapshot.spend_items.push_back(ai::SpendItem{std::move(name), ai::MoneyAmount{*amount, *currency}});
    }
}

QuotaOutcome alibaba_balance_query(const AlibabaQuery& query, std::optional<AuthStore>& auth,
                                   const state::EnvSource& env, const AcsGet& get, int64_t now_s)
{
    const std::string account_text = state::account_address_text(query.account);
    std::optional<ai::AcsAccessKey> key = query.access_key;
    if (!key)
        key = alibaba_access_key_resolve(query.account, auth, env);
    if (!key)
        return plain_text(
            state::translate_filled(TEXT_NO_ACCESS_KEY, {account_text, ALIBABA_KEY_ID_VAR, ALIBABA_KEY_SECRET_VAR}));

    std::string endpoint;
    if (query.account.alias != "env") {
        if (!auth)
            auth = auth_load_from_env(env);
        if (auth)
            endpoint = auth_base_of(*auth, query.account);
    }
    if (endpoint.empty() && query.row)
        endpoint = std::string(query.row->endpoint);
    const std::string region = alibaba_region_of(endpoint);
    const std::string month = ai::acs3_timestamps(now_s < 0 ? 0 : now_s).month;

    ai::QuotaSnapshot snapshot;
    std::optional<std::string> balance_error;
    std::optional<std::string> billing_error;

    ai::AcsRequest balance;
    balance.host = std::string(region == "cn-beijing" ? BSS_MAINLAND_HOST : BSS_INTERNATIONAL_HOST);
    balance.action = "QueryAccountBalance";
    balance.version = "2017-12-14";
    if (auto body = get(balance, *key, now_s))
        snapshot.balance = alibaba_balance_read(*body);
    else
        balance_error = body.error();

    ai::AcsRequest billing;
    billing.host = "modelstudio." + region + ".aliyuncs.com";
    billing.path = "/modelstudio/billing/overview";
    billing.query = {{"billMonth", month}, {"groupBy", R"([{"code":"BASE_MODEL"}])"}, {"topNum", "5"}};
    billing.action = "GetBillingOverview";
    billing.version = "2026-02-10";
    if (auto body = get(billing, *key, now_s))
        alibaba_billing_read(*body, snapshot);
    else
        billing_error = body.error();

    if (balance_error && billing_error)
        return failure(*balance_error + "; " + *billing_error);
    const bool known = snapshot.balance.present() || snapshot.spent_month.present() || !snapshot.spend_items.empty();
    const std::optional<std::string>& one_error = balance_error ? balance_error : billing_error;
    if (!known) {
        if (one_error)
            return failure(*one_error);
        return plain_text(std::string(state::translate_ui_text(TEXT_NOTHING_BILLED)));
    }
    std::string text = usage_report_render(account_text, snapshot, query.model_filter);
    if (one_error)
        text += " \u00b7 " + *one_error;
    return QuotaOutcome{QuotaOutcome::Kind::Report, std::move(text), std::move(snapshot), false};
}

} // namespace quarnel::accounts
