// app/models/model_groups.h: the order of the Models list's records (the session's model, the
// default, the ring by place, other role holders, recent models, the rest), their grouping by
// model key with the member that serves each group, and the rows that lead to a model. UI
// thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/fwd.h"
#include "app/models/models_state.h"

namespace quarnel::app {

// The record's rank in the list: 0 the session's model (by id, when there is one), 1 the default
// role, 2 the ring, 3 another role, 4 a model from recent use, 5 the rest.
uint8_t model_item_rank(const AccountsModelRow& record, std::string_view current_model);
// Whether `a` comes before `b`: a lower rank, or within the ring a lower place.
bool model_item_before(const AccountsModelRow& a, const AccountsModelRow& b, std::string_view current_model);
// Sorts the records stably in that order (the rows are not rebuilt here).
void model_items_sort(AppState& state);

// Whether a choice of the record's account can run now: not waiting for a sign-in, not signed
// out, no limit of the limit registry in force at `now` (Unix seconds).
bool model_account_usable(const AppState& state, std::string_view account, uint64_t now);

struct ModelGroupsFound {
    bool found = false;
    size_t group = 0;
};
// Rebuilds the groups from the records (reusing the vectors) and finds the unfolded group again
// by its first member's model key; not found when it had none or its key is gone.
ModelGroupsFound model_groups_rebuild(AppState& state, uint64_t now);
// The same at the time now, storing the answer as the unfolded group.
void model_groups_refresh(AppState& state);

// The reference matches the record: its model id ("MODEL@ACCOUNT"), or on an antigravity account
// "KEY[-effort]@ACCOUNT" with the record's key and account.
bool model_matches_reference(const AccountsModelRow& record, std::string_view reference);

// Whether the Models section lists groups (no search and no role being given), or accounts with
// the models the search finds.
bool models_listing_mode(const AppState& state);

// Whether a search text can stand as a model name: no leading "-", no white space, no control
// character and none of @ " \ , = [ ] #.
bool model_text_usable(std::string_view text);

// The record a row leads to: a model row's own, a group's serving member; none for other rows
// and indices out of range.
std::optional<size_t> accounts_row_record(const ModelsState& m, const AccountsRow& row);
// The record of the selected row of the Models section.
const AccountsModelRow* accounts_selected_record(const ModelsState& m);

// Right on a group row: the group unfolds and its serving member's row is selected. False when
// the selected row is no group.
bool model_group_expand(AppState& state);
// Left with a group unfolded (listing mode only): it folds and its row is selected. False when
// nothing was unfolded.
bool model_group_collapse(AppState& state);

} // namespace quarnel::app
