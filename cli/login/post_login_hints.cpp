// cli/login/post_login_hints.cpp: how to start from a newly signed-in account.
#include "cli/login/post_login_hints.h"

#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::cli {

void login_start_hints(const accounts::ProviderSpec& row, const state::AccountAddress& account,
                       const std::optional<std::string>& model, const state::EnvSource& env, session::OutputSink& out)
{
    const std::string address = state::account_address_text(account);
    auto line = [&out](const std::string& text) { out.write_all(text + "\n"); };
    for (const std::string_view variable : row.key_vars) {
        if (variable.empty())
            continue;
        const std::optional<std::string> value = env.var(variable);
        if (!value || text::trim_unicode_white_space(*value).empty())
            continue;
        line(state::translate_filled("note: {} is set — a run without flags starts from it ({}); this account is "
                                    "`--provider {}`, `/model @{}`, or crown it in /accounts (Ctrl+O)",
                                    {variable, std::string(row.name) + "/env", address, address}));
        break;
    }
    if (model)
        // The model is the person's word, not checked against any list.
        line(state::translate_filled("to run: quarnel --model {}@{}", {text::display_safe_text(*model), address}));
    else if (!row.default_model.empty())
        line(state::translate_filled("to run: quarnel --provider {} ({})", {address, row.default_model}));
    else
        line(state::translate_filled("to run: quarnel --model NAME@{}", {address}));
    if (account.alias)
        line(state::translate_filled("to start from it without flags: quarnel auth use {}", {address}));
    out.flush();
}

} // namespace quarnel::cli
