// accounts/credentials/account_overview.h: the overview of one account for the accounts views; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accounts/agy/accounts.h"
#include "accounts/credentials/account_views.h"
#include "accounts/credentials/describe_account.h"
#include "state/env_source.h"

namespace quarnel::accounts {

// What the accounts window shows of one account. Holds no secret.
struct AccountOverview {
    std::vector<CredentialSource> sources; // the account's own sources
    AccountDescription description;
    std::vector<std::string> models;
    std::string note;
    bool pending = false; // the model list is still being fetched: ask again later

    bool operator==(const AccountOverview&) const = default;
};

// The account's model list: its catalog section, else the recent models saved with it.
std::vector<std::string> account_models_list(const state::EnvSource& env, std::string_view account);

// The overview of an account from the environment, auth.json and models.toml.
AccountOverview accounts_overview_load(const state::EnvSource& env, std::string_view account);

// The overview built from a filled agy-cli model-list report.
AccountOverview agy_overview_from_report(const AgyModelsReport& report);

// The overview shown while an agy-cli account's model list is being fetched.
AccountOverview agy_pending_overview();

} // namespace quarnel::accounts
