// transcript/account_rows.cpp: account labels, the signed-out hint, the order of account rows.
#include "transcript/account_rows.h"

#include <algorithm>

#include "app/notices.h"
#include "state/lang/lang.h"
#include "state/sort.h"
#include "text/terminal_safe.h"
#include "app/models/models_state.h"

namespace quarnel::transcript {

namespace {

// Decides which account rows count as signed out and builds the texts shown for accounts: labels,
// a notice and the sign-in hint. The hint and its count are a snapshot in the models state, so
// they must be computed again after the rows or this run's sign-ins change.
bool signed_out(const app::AppState& state, const app::AccountRowEntry& row)
{
    if (row.signed_out)
        return true;
    if (!row.needs_sign_in)
        return false;
    // Reached only when the row itself is not marked signed out, so a name in this list does not
    // override that mark.
    const std::vector<std::string>& signed_in = state.models->signed_in_this_run;
    return row.needs_sign_in_unless_this_run ||
           std::find(signed_in.begin(), signed_in.end(), row.name) == signed_in.end();
}

} // namespace

std::string account_label(std::span<const app::AccountRowEntry> accounts, std::string_view name)
{
    for (const app::AccountRowEntry& row : accounts)
        if (row.name == name) {
            // The first row of that name decides, even if a later one has a note.
            if (!row.note)
                break;
            std::string label(name);
            label += " (";
            text::push_sanitized_text(*row.note, label);
            label += ")";
            return label;
        }
    return std::string(name);
}

void account_signed_in_again_notice(app::AppState& state, std::string_view name)
{
    const std::string label = account_label(state.models->account_rows, name);
    app::app_push_notice(state, state::translate_filled("\u21BB {} is signed in again: back to it, the cache starts cold", {label}),
                         app::NoticeStyle{}, 0);
}

void accounts_signed_out_hint(app::AppState& state)
{
    size_t count = 0;
    for (const app::AccountRowEntry& row : state.models->account_rows)
        if (signed_out(state, row))
            ++count;
    // Stored together so that count and text agree. With no such row the hint is still set, ending
    // in "(0)".
    state.models->signed_out_count = count;
    state.models->signed_out_hint = state::translate_filled("\u2192 Sign in the signed out ({})", {std::to_string(count)});
}

void account_rows_sort(std::vector<app::AccountRowEntry>& rows)
{
    // Sorts indices first and moves the rows afterwards, so the names being compared stay in
    // place. Byte order puts "Zed" before "alice".
    std::vector<size_t> order = state::sort_index_permutation_by(
        rows.size(), [&](size_t a, size_t b) { return std::string_view(rows[a].name) <=> std::string_view(rows[b].name); });
    state::sort_permute_in_place(rows, order);
}

} // namespace quarnel::transcript
