// app/models/model_label.cpp: the status line's model label.
#include "app/models/model_label.h"

#include "app/models/effort_rules.h"
#include "app/models/model_ref_rules.h"
#include "console/width.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "app/models/models_state.h"

namespace quarnel::app {

// Builds two texts side by side: the title ends at the model name, while the label goes on with
// the account. Only the cleaned label reaches the status line.
void app_model_label(AppState& state)
{
    const ModelRefTexts ref = model_ref_split(state.current_model);
    const std::string_view account = ref.account.empty() ? std::string_view(state.current_account) : ref.account;
    const std::string& display = state.models->account_display;
    ModelTitle& title = state.model_title;
    title.title.clear();
    title.label.clear();
    // A composite account in use names the session's rotation of models.
    const std::optional<std::string>& rotation = state.accounts_panel.selected_label;
    // The prefix is skipped without a model, so that the "no model" text stands alone and the
    // title stays empty.
    if (rotation && !ref.model.empty()) {
        title.title = "\u2756 " + *rotation + " \u00B7 ";
        title.label = title.title;
    }
    title.title += ref.model;
    if (ref.model.empty()) {
        title.label += state::translate_ui_text("no model \u2014 /accounts");
    } else {
        title.label += ref.model;
        if (!account.empty()) {
            title.label += "@";
            // A display name that merely repeats the provider would not tell two of its accounts
            // apart, so the account's own name is shown instead.
            title.label += !display.empty() && display != account_provider(account) ? std::string_view(display) : account;
        } else if (!display.empty()) {
            title.label += "@";
            title.label += display;
        }
    }
    // Model and account names come from files and providers: shown only terminal-safe.
    std::string& shown = state.status.model_label;
    // The cleaned text is appended, so the old label must go first. The width is measured on the
    // cleaned text because that is what gets drawn.
    shown.clear();
    text::push_sanitized_text(title.label, shown);
    title.label_width = console::styled_text_width(shown);
    state.status.model_label_width = title.label_width;
    app_apply_model_limits(state);
}

} // namespace quarnel::app
