// accounts/usage/quota_query.h: one account's balance and usage query: the provider's usage
// address fetched with the account's credential and its answer decoded by provider name
// (quota_decode_for_provider), or Alibaba Cloud's two signed billing requests; the outcome is a
// rendered report, a text or a failure. Blocking; any thread, one query per call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/catalog/fetch/catalog_request.h"
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "ai/balance/acs3_request.h"
#include "ai/balance/balance_report.h"
#include "state/env_source.h"
#include "state/models/account_address.h"

namespace quarnel::accounts {

// What one account's query gives.
struct QuotaOutcome {
    enum class Kind : uint8_t { Report, Text, Failure };
    Kind kind = Kind::Failure;
    std::string text;                         // the rendered report, the text, or the failure message
    std::optional<ai::QuotaSnapshot> snapshot; // Report only
    bool needs_sign_in = false;               // Failure only: 401, or 403 saying "unauthenticated"
    bool operator==(const QuotaOutcome&) const = default;
};

// The provider name whose decoder reads the answer: "devin" for any address that names
// GetUserStatus, else the provider's own.
std::string_view quota_decoder_name(std::string_view provider, std::string_view usage_address);

// The outcome of an answer to the usage address: a 200 decoded into a report (an empty snapshot
// is "the answer could not be read"); any other status a failure that names it.
QuotaOutcome quota_answer_outcome(std::string_view account, std::string_view provider, uint16_t status,
                                  std::string_view body, std::string_view model_filter);

// Fetches the usage address with the credential and decodes the answer. `account` is the
// account's text (PROVIDER or PROVIDER/ALIAS), `model_filter` the model whose windows are shown.
QuotaOutcome quota_query_dispatch(const ProviderSpec& row, std::string_view account,
                                  const CatalogCredential& credential, std::string_view usage_address,
                                  std::string_view model_filter);

// ---- Alibaba Cloud ----

inline constexpr std::string_view ALIBABA_KEY_ID_VAR = "ALIBABA_CLOUD_ACCESS_KEY_ID";
inline constexpr std::string_view ALIBABA_KEY_SECRET_VAR = "ALIBABA_CLOUD_ACCESS_KEY_SECRET";

// Both variables set and not blank: their trimmed values.
std::optional<ai::AcsAccessKey> alibaba_access_key_from_env(const state::EnvSource& env);
// The alias "env": the variables only; else the first matching auth.json entry's pair, else the
// variables. `auth` is loaded through the environment on first need and kept for later calls.
std::optional<ai::AcsAccessKey> alibaba_access_key_resolve(const state::AccountAddress& account,
                                                           std::optional<AuthStore>& auth,
                                                           const state::EnvSource& env);

// The region whose billing endpoints serve an endpoint address.
std::string alibaba_region_of(std::string_view endpoint);

// The signed GET the query sends; tests put a stand-in in its place.
using AcsGet = std::function<std::expected<std::string, std::string>(const ai::AcsRequest&, const ai::AcsAccessKey&,
                                                                     int64_t now_s)>;

struct AlibabaQuery {
    state::AccountAddress account;
    const ProviderSpec* row = nullptr;           // the provider's name and endpoint
    std::optional<ai::AcsAccessKey> access_key; // the caller's pair, else resolved
    std::string model_filter;
};
// The balance (QueryAccountBalance) and this month's bill (GetBillingOverview) of an `alibaba` or
// `alibaba-plan` account; without an AccessKey a Text that says how to add one.
QuotaOutcome alibaba_balance_query(const AlibabaQuery& query, std::optional<AuthStore>& auth,
                                   const state::EnvSource& env, const AcsGet& get, int64_t now_s);

// The balance answer's amount (Data.AvailableAmount in Data.Currency, CNY or USD).
ai::MoneyAmount alibaba_balance_read(std::string_view body);
// The billing overview's total and spend items into the snapshot.
void alibaba_billing_read(std::string_view body, ai::QuotaSnapshot& snapshot);

} // namespace quarnel::accounts
