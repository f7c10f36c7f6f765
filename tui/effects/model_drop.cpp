// tui/effects/model_drop.cpp: a model dropped from its account's list through the host.
#include "tui/effects/model_drop.h"

#include "accounts/catalog/models_toml.h"
#include "app/models/models_state.h"
#include "app/notices.h"
#include "state/env_source.h"
#include "state/fs/dirs.h"
#include "tui/ui_switching.h"

namespace quarnel::tui {

void model_drop_run(app::AppState& state, session::HostServices& host, const std::string& account,
                    const std::string& model)
{
    Result<std::string> done = host.remove_model_job(account, model).run();
    if (!done) {
        app::app_push_error_notice(state, done.error().message());
        return;
    }
    app::app_push_notice_plain(state, *done);
    // The figures and the built-in default's mark read models.toml as it now stands.
    state.models->catalog_accounts = accounts::models_catalog_read_or_empty(state::config_dir_from_env(state::ProcessEnv{}));
    accounts_view_refresh(state, host);
}

} // namespace quarnel::tui
