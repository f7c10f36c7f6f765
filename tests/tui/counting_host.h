// tests/tui/counting_host.h: a HostServices of the command-line side for the UI's tests: every
// job answers at once, and the jobs and sign-ins asked for are counted or kept in order.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "accounts/usage/pools.h"
#include "session/host_services.h"

namespace quarnel::tui {

// Stands in for the command-line side by recording what the UI asks and handing back canned
// answers. An override that records does so in its own body, before it builds the job, so a
// request counts even if its job is never run. Tests fill the plain fields and the optional hooks
// before the UI starts asking, and read the counters and lists afterwards. The counters are atomic
// and may be polled while another thread asks; the lists have no lock, so they are to be read once
// nothing is appending.
struct CountingHost : session::HostServices {
    std::atomic<int> usage_refresh{0};
    std::atomic<int> usage_update{0};
    std::atomic<int> release{0};
    std::atomic<int> pools{0};
    // Shared by the refresh and the update jobs, in call order: a refresh for `a` followed by an
    // update for `b` leaves {a, b} with both counters at 1. The list alone does not tell which
    // kind of job an entry came from.
    std::vector<std::string> accounts;
    std::vector<std::string> priced;       // "MODEL@ACCOUNT" of each list-price job
    std::vector<std::string> imports;      // "PROVIDER[/ALIAS]" of each import sign-in
    std::vector<std::string> saved_pools;  // the composites of each pools.toml write, named in order
    // The import sign-in's outcome for an account; signed in when none is set.
    std::function<session::AccountCommandOutcome(const std::string&, const session::SignInSink&)> import_run;

    // What the account look-ups answer, and each descriptions call's accounts in order.
    std::vector<accounts::CredentialSource> credentials;
    std::vector<session::SetupSourceRow> sources;
    // When unset, each account asked about gets a default-constructed description.
    std::function<accounts::AccountDescription(const std::string&)> describe;
    std::vector<std::vector<std::string>> described;

    void set_event_sender(std::optional<session::AppEventSender>) override {}
    std::vector<accounts::CredentialSource> credential_sources() override { return credentials; }
    // The models every account's overview lists, and the accounts whose balance was asked.
    std::vector<std::string> overview_models;
    // Filled by usage_report_job alone; balance_card_job answers without leaving a trace here.
    std::vector<std::string> balances_asked;
    accounts::AccountOverview account_overview(std::string_view) override
    {
        accounts::AccountOverview overview;
        overview.models = overview_models;
        return overview;
    }
    std::vector<std::pair<std::string, accounts::AccountDescription>> describe_accounts(
        const std::vector<std::string>& asked) override
    {
        // Kept before anything is answered, so a call with an empty list still adds an entry. The
        // answer follows the order of the request, and an account named twice is described twice.
        described.push_back(asked);
        std::vector<std::pair<std::string, accounts::AccountDescription>> out;
        for (const std::string& account : asked)
            out.emplace_back(account, describe ? describe(account) : accounts::AccountDescription{});
        return out;
    }
    std::vector<session::SetupSourceRow> setup_sources() override { return sources; }
    session::HostJob<Result<std::string>> add_key_account_job(std::string, std::string,
                                                              accounts::KeySignInForm) override
    {
        return text();
    }
    session::HostJob<Result<std::string>> set_history_mode_job(std::string, uint8_t) override { return text(); }
    session::HostJob<Result<std::string>> save_access_key_job(std::string, std::string, std::string) override
    {
        return text();
    }
    // Each logout line in order, and what a logout does (nothing when none is set).
    std::vector<std::string> logouts;
    std::function<session::AccountCommandOutcome(const std::string&)> logout_run;
    session::AccountCommandOutcome logout_line(std::string_view line, const session::SignInSink&) override
    {
        logouts.emplace_back(line);
        // The hook takes a std::string, so it is given the copy just stored; that reference holds
        // only until the next logout line is appended.
        return logout_run ? logout_run(logouts.back()) : session::AccountCommandOutcome{};
    }
    session::AccountCommandOutcome sign_in(std::string_view, std::optional<std::string_view>,
                                           const session::SignInSink&) override
    {
        return {};
    }
    session::AccountCommandOutcome sign_in_marked(std::string_view, std::optional<std::string_view>,
                                                  const session::SignInSink&) override
    {
        return {};
    }
    session::AccountCommandOutcome sign_in_import(std::string_view provider, std::optional<std::string_view> alias,
                                                  const session::SignInSink& sink) override
    {
        // The test is whether an alias is present, not whether it has text: `openai` with alias
        // `work` becomes `openai/work`, and without one stays `openai`.
        const std::string account = alias ? std::string(provider) + "/" + std::string(*alias) : std::string(provider);
        // Recorded ahead of the hook, so a sign-in that the hook turns into a failure is listed
        // too.
        imports.push_back(account);
        if (import_run)
            return import_run(account, sink);
        session::AccountCommandOutcome outcome;
        outcome.output = "signed in";
        return outcome;
    }
    session::HostJob<accounts::ModelsRefreshOutcome> refresh_models_job(std::string) override
    {
        return session::HostJob<accounts::ModelsRefreshOutcome>([] { return accounts::ModelsRefreshOutcome{true, ""}; });
    }
    session::HostJob<accounts::UsageOutcome> usage_report_job(std::string account) override
    {
        balances_asked.push_back(std::move(account));
        return usage();
    }
    session::HostJob<accounts::UsageOutcome> usage_refresh_job(std::string account, uint64_t, uint8_t) override
    {
        ++usage_refresh;
        accounts.push_back(account);
        return usage();
    }
    session::HostJob<accounts::UsageOutcome> usage_update_job(std::string account, uint64_t, std::string, uint8_t,
                                                              uint64_t) override
    {
        ++usage_update;
        accounts.push_back(account);
        return usage();
    }
    session::HostJob<accounts::UsageOutcome> balance_card_job(std::string, std::string) override { return usage(); }
    session::HostJob<Result<std::string>> limit_reset_job(std::string) override { return text(); }
    session::HostJob<Result<std::string>> remove_model_job(std::string, std::string) override { return text(); }
    session::HostJob<session::ModelPriceLine> describe_model_job(std::string account, std::string model) override
    {
        // The model comes first although the account is the first parameter: account `openai` and
        // model `test-model` are kept as `test-model@openai`.
        priced.push_back(model + "@" + account);
        // The lambda holds its own copy of the model, since the parameter is gone by the time a
        // returned job might run.
        return session::HostJob<session::ModelPriceLine>(
            [model] { return session::ModelPriceLine{true, model + "\tno list price"}; });
    }
    session::HostJob<Result<std::string>> pools_text_job() override
    {
        ++pools;
        return text();
    }
    session::HostJob<Result<std::string>> save_pools_job(accounts::PoolsFile pools_to_save) override
    {
        std::string names;
        // The names are joined with no separator, so composites `a` and `b` give `ab`. A write
        // without composites adds an empty string, which keeps the list's size equal to the number
        // of writes.
        for (const accounts::CompositeAccount& composite : pools_to_save.composites)
            names += composite.name;
        saved_pools.push_back(std::move(names));
        return text();
    }
    session::HostJob<Result<agent::UpdateOutcome>> release_check_job(agent::ReleaseCheckFlags) override
    {
        ++release;
        return session::HostJob<Result<agent::UpdateOutcome>>([] { return Result<agent::UpdateOutcome>(); });
    }
    session::HostJob<Result<std::string>> image_job(std::string) override { return text(); }
    std::string import_source_label() override { return "WSL"; }
    session::HostJob<Result<std::string>> import_auth_job() override { return text(); }
    void set_account(std::string_view, std::string_view) override {}

    // Static and without captures, so the job it returns does not depend on the host staying
    // alive.
    static session::HostJob<Result<std::string>> text()
    {
        return session::HostJob<Result<std::string>>([] { return Result<std::string>(std::string("done")); });
    }
    static session::HostJob<accounts::UsageOutcome> usage()
    {
        // A report that ends with its usage line, as the account commands write it.
        return session::HostJob<accounts::UsageOutcome>([] { return accounts::UsageOutcome{0, "usage\x1Eusage\tw=10,0,5h"}; });
    }
};

} // namespace quarnel::tui
