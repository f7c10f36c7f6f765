// tui/effects/account_sign_out.h: the settings window's sign-out of an account carried out: the
// host's one logout (the command line's `logout ACCOUNT`, which writes auth.json, pools.toml and
// models.toml), then the window and the session worker brought up to date. UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "app/app_ctx.h"
#include "session/host_services.h"
#include "tui/ui_switching.h"

namespace quarnel::tui {

// The logout line for an account: a provider's bare name is its primary account, named so, or
// the logout would ask which of its accounts goes.
std::string sign_out_line(std::string_view account);

// Signs the account out and shows what the logout said (an error when the account still stands);
// the accounts are read again, pools.toml with them, the selection stays in the list, and the
// outcome is applied as an account command's (the worker resolves its credentials again).
void account_sign_out_run(app::AppCtx& ctx, SwitchView& view, session::HostServices& host, const std::string& account,
                          const WorkerSend& send);

} // namespace quarnel::tui
