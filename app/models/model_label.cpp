// app/models/model_label.cpp: the status line's model label.
#include "app/models/model_label.h"

#include "app/models/model_ref_rules.h"
#include "console/width.h"
#include "text/terminal_safe.h"

namespace quarnel::app {

void app_model_label(AppState& state)
{
    std::string label;
    const ModelRefTexts ref = model_ref_split(state.current_model);
    if (ref.model.empty()) {
        label = "no model \u2014 /accounts";
    } else {
        label = ref.model;
        const std::string_view account = ref.account.empty() ? std::string_view(state.current_account) : ref.account;
        // The selected composite account's label stands for the account it runs on.
        const std::optional<std::string>& name = state.accounts_panel.selected_label;
        if (!account.empty()) {
            label += "@";
            label += name && *name != account_provider(account) ? *name : account;
        } else if (name) {
            label += "@";
            label += *name;
        }
    }
    // Model and account names come from files and providers: shown only terminal-safe.
    std::string& shown = state.status.model_label;
    shown.clear();
    text::push_sanitized_text(label, shown);
    state.status.model_label_width = console::styled_text_width(shown);
}

} // namespace quarnel::app
