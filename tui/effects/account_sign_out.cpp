// tui/effects/account_sign_out.cpp: the settings window's sign-out through the host's logout.
#include "tui/effects/account_sign_out.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "app/errand_state.h"
#include "app/models/models_state.h"
#include "app/models/settings_window.h"
#include "app/notices.h"
#include "text/white_space.h"
#include "tui/effects/errand_results.h"

namespace quarnel::tui {

namespace {

bool account_stands(session::HostServices& host, const std::string& account)
{
    const std::vector<accounts::CredentialSource> sources = host.credential_sources();
    return std::any_of(sources.begin(), sources.end(),
                       [&](const accounts::CredentialSource& source) { return source.address == account; });
}

// The rows shrank: the selection stays at its place when a row that can be selected stands there
// (the next account), else it goes to the nearest one before it (the list's end took its place),
// else after it.
void selection_keep(app::AppState& state)
{
    app::SettingsWindow& window = state.accounts_window;
    if (!window.open || window.section == app::SETTINGS_MODELS)
        return;
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    if (rows.empty())
        return;
    const size_t from = std::min(window.selected, rows.size() - 1);
    for (size_t at = from + 1; at > 0; --at)
        if (app::settings_row_selectable(rows[at - 1])) {
            if (at - 1 != window.selected || !app::settings_selected(state))
                app::settings_select(state, at - 1);
            return;
        }
    for (size_t at = from + 1; at < rows.size(); ++at)
        if (app::settings_row_selectable(rows[at])) {
            app::settings_select(state, at);
            return;
        }
}

} // namespace

std::string sign_out_line(std::string_view account)
{
    std::string line(account);
    if (line.find('/') == std::string::npos)
        line += " --primary";
    return line;
}

void account_sign_out_run(app::AppCtx& ctx, SwitchView& view, session::HostServices& host, const std::string& account,
                          const WorkerSend& send)
{
    app::AppState& state = *ctx.state;
    // The logout's lines come back whole in its outcome; nothing goes to the console meanwhile.
    const session::SignInSink quiet = [](std::string_view) {};
    session::AccountCommandOutcome outcome = host.logout_line(sign_out_line(account), quiet);
    const bool stands = account_stands(host, account);
    const std::string said(text::trim_unicode_white_space(outcome.output));
    if (stands)
        app::app_push_error_notice(state, said.empty() ? account : said);
    else if (!said.empty())
        app::app_push_notice_plain(state, said);
    accounts_rebuild_from_host(state, &host);
    state.errands->pools.reload_request = true;
    if (!stands)
        std::erase(state.errands->signed_out, account);
    selection_keep(state);
    // The worker may hold the account's key: it resolves its credentials again, unless the
    // outcome's own change of context tells it so already.
    const bool told = outcome.switch_ || outcome.change.kind != session::RUN_CONTEXT_NO_CHANGE;
    account_outcome_apply(ctx, view, std::move(outcome), std::nullopt, send);
    if (!stands && !told && send)
        (void)send(WorkerRunContext{});
}

} // namespace quarnel::tui
