// The settings window's sign-out carried out: the host's logout gets the account (a bare name as
// its primary account, so that the logout never asks on the console), what it says is shown, the
// accounts are read again with the selection kept in the list, and the worker resolves its
// credentials again; a logout that left the account standing says so as an error and tells the
// worker nothing.
#include "tui/effects/account_sign_out.h"
#include "session/app_event.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/errand_state.h"
#include "app/models/models_state.h"
#include "app/models/settings_card.h"
#include "app/models/settings_window.h"
#include "tests/tui/counting_host.h"

namespace quarnel::tui {
namespace account_sign_out_run_cases {

TEST(AccountSignOutRun, ABareNameIsThePrimaryAccount)
{
    EXPECT_EQ(sign_out_line("openai"), "openai --primary");
    EXPECT_EQ(sign_out_line("openai/work"), "openai/work");
}

accounts::CredentialSource source_of(std::string address)
{
    accounts::CredentialSource source;
    source.address = std::move(address);
    source.label = "key \u00B7 auth.json";
    return source;
}

bool notice_shown(const app::AppState& state, std::string_view text)
{
    return std::any_of(state.transcript.begin(), state.transcript.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(AccountSignOutRun, TheAccountLeavesTheListAndTheWorkerLooksAgain)
{
    struct Case {
        const char* what;
        bool forgets;
        std::string said;
    };
    const Case cases[] = {
        {"signed out", true, "forgotten: openai/b\n"},
        {"the logout refused", false, "openai/b: auth.json is locked\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app::AppCtx ctx;
        app::AppState& state = *ctx.state;
        CountingHost host;
        host.credentials = {source_of("openai/a"), source_of("openai/b")};
        state.models->credential_rows = host.credentials;
        state.errands->signed_out = {"openai/b"};
        app::settings_window_open(state, app::SETTINGS_ACCOUNTS);
        // openai/b, the last account, is the one signed out.
        const std::vector<app::SettingsRow> rows = app::settings_rows(state);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].kind == app::SettingsRowKind::AccountEntry && rows[i].sub == 1)
                app::settings_select(state, i);
        ASSERT_EQ(app::settings_selected_account_entry(state)->address, "openai/b");
        host.logout_run = [&](const std::string&) {
            if (c.forgets)
                host.credentials.pop_back();
            session::AccountCommandOutcome outcome;
            outcome.output = c.said;
            return outcome;
        };
        std::vector<WorkerMessage> sent;
        const WorkerSend send = [&](WorkerMessage message) {
            sent.push_back(std::move(message));
            return true;
        };
        SwitchView view;
        account_sign_out_run(ctx, view, host, "openai/b", send);
        EXPECT_EQ(host.logouts, std::vector<std::string>{"openai/b"});
        EXPECT_TRUE(notice_shown(state, c.said.substr(0, c.said.size() - 1)));
        EXPECT_EQ(state.models->credential_rows.size(), c.forgets ? 1u : 2u);
        ASSERT_NE(app::settings_selected_account_entry(state), nullptr) << "the selection stays in the list";
        EXPECT_EQ(app::settings_selected_account_entry(state)->address, c.forgets ? "openai/a" : "openai/b");
        EXPECT_EQ(sent.size(), c.forgets ? 1u : 0u);
        if (!sent.empty()) {
            EXPECT_TRUE(std::holds_alternative<WorkerRunContext>(sent[0]));
        }
        EXPECT_EQ(state.errands->signed_out.empty(), c.forgets) << "a gone account keeps no sign-out mark";
    }
}

} // namespace account_sign_out_run_cases
} // namespace quarnel::tui
