// app/models/model_lists.h: an account's model list applied to the accounts window, the window's
// rows and selection kept on the current model, and a model label typed while the lists were
// loading applied once they allow it; UI thread only.
#pragma once

#include "app/fwd.h"
#include "app/models/models_state.h"

#include <optional>
#include <string>
#include <vector>

namespace quarnel::app {

struct ModelListEntry {
    std::string id;
    std::string source; // added, recent, default, subscription or the provider's word
    uint64_t number = 0;
};
struct ModelListResult {
    std::vector<ModelListEntry> models;
    std::string note;
    std::optional<uint64_t> fetched_days; // none: never asked for
    bool loading = false;
    bool subscription = false;
};

// One account's model list on its way to the window (the start-up fill and the pools editor
// gather them before applying each).
struct AccountModelList {
    std::string account;
    ModelListResult list;
};
// Records the model (on antigravity its base name) with its source word in the account's list,
// once: the list is found by its exact account name or appended empty; a model already listed
// is left as it is.
void accounts_list_add_model(std::vector<AccountModelList>& lists, std::string_view model, std::string_view account,
                             std::string_view source);

// Entries whose id is not terminal-safe are dropped; the other texts are made safe.
ModelListResult model_list_sanitize(ModelListResult list);
// The account's list state: "loading models…", "the subscription's own", "taken today",
// "taken N d. ago", "not asked yet" or "no models yet".
void model_list_state_text(std::vector<ModelListState>& states, size_t index, const ModelListResult& list);
// A claude-code model with a source word of its own shows "id · word".
std::string model_entry_display_name(std::string_view account, const ModelListEntry& entry);
// Drops the window's pending question with a message in its status line.
void accounts_question_cancel(AppState& state, std::string_view message);
// "{text} (fetched YYYY-MM-DD HH:MM UTC)".
void accounts_status_fetched(AppState& state, std::string_view text, int64_t now_unix);
// "{model}@{account}" (antigravity: the base name) as the current-model key.
void accounts_set_current_key(AppState& state, std::string_view model, std::string_view account);
// The current model's record first, the rest in their order; the selection stays on its model.
void accounts_models_resort(AppState& state);
// Rebuilds the rows: without a filter (and no role being given) the composites, one row per
// model group (the unfolded one followed by its members), the accounts that list no model and the
// action rows; with one the composites and each account with the models the filter finds.
void accounts_rows_rebuild(AppState& state);
// A row a pick can land on: a composite, a model or a group.
bool accounts_row_pickable(const AccountsRow& row);

// Replaces the account's model records with the list and recomputes the figures.
void app_model_list_change(AppState& state, ModelListResult list, std::string_view account);

// Selects the row of a key ("MODEL@ACCOUNT" or "@ACCOUNT"); false when none matched.
bool accounts_window_select_key(AppState& state, std::string_view key);
// The record answers to a label the person typed.
bool model_record_matches_label(std::string_view label, const AccountsModelRow& record);
// Closes and empties the window.
void picker_reset(AppState& state);
// Moves the selection to the current model and applies a pending typed label.
void app_picker_sync(AppState& state);

} // namespace quarnel::app
