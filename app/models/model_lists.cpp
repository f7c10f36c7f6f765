/*
 * Turns the accounts' model lists into one flat vector of records, derives the window's rows from
 * it and carries the selection over each change. Rows hold only a kind and an index into the
 * records, groups, composites or list states, so they go stale as soon as those vectors change.
 * Functions that change them therefore note the selected record's reference first, rebuild, and
 * look the reference up again. A new list enters through app_model_list_change, which ends in
 * app_picker_sync, where a label typed earlier may finally turn into a model switch.
 */
#include "app/models/model_lists.h"

#include "accounts/usage/pools.h"
#include "ai/effort.h"
#include "app/models/effort_rules.h"
#include "app/models/model_groups.h"
#include "app/models/model_ref_rules.h"
#include "app/models/model_switch.h"
#include "app/models/request_settings.h"
#include "app/models/settings_prefs.h"
#include "app/models/settings_window.h"
#include "app/notices.h"
#include "state/lang/lang.h"
#include "state/zone/zone.h"
#include "text/ascii.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "app/models/models_state.h"

#include <algorithm>
#include <numeric>

namespace quarnel::app {

namespace {

constexpr std::string_view NO_LIST_KNOWS = "no list knows a model «{}»: `/model {0}@ACCOUNT` takes it as typed";

std::string list_safe_text(std::string_view text)
{
    if (text::text_is_terminal_safe(text))
        return std::string(text);
    std::string out;
    text::push_sanitized_text(text, out);
    return out;
}

// Pads 7 to "07". Meant for calendar and clock fields, which are not negative here.
std::string two_digit_field(int64_t n)
{
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// Folds ASCII letters only; other characters must be equal as they stand.
bool label_iequals(std::string_view a, std::string_view b)
{
    return text::ascii_lower(a) == text::ascii_lower(b);
}

bool contains_ci(std::string_view text, std::string_view part)
{
    return text::ascii_lower(text).find(text::ascii_lower(part)) != std::string::npos;
}

// On antigravity a search may name the effort with the model ("flash-high"), and the account
// after an "@": the model matches without its suffix.
bool record_matches_search_effort(const AccountsModelRow& record, std::string_view search)
{
    if (account_provider(record.account) != "antigravity")
        return false;
    // With an "@", "flash-high@work" splits into "flash-high" and "work": the suffix must be an
    // effort, "work" must find the account and "flash" the model's id or display name.
    const std::string_view trimmed = text::trim_unicode_white_space(search);
    if (const size_t at = trimmed.find('@'); at != std::string_view::npos) {
        const ai::ModelEffortSplit split = ai::model_split_effort_suffix(trimmed.substr(0, at));
        return split.level && search_words_match(trimmed.substr(at + 1), record.account) &&
               (search_words_match(split.base, record.model) || search_words_match(split.base, record.display));
    }
    // Without an "@", each word loses its suffix by itself and must occur in the id or display
    // name. At least one word has to carry an effort, since a search without any is already judged
    // by the caller's plain match.
    bool suffixed = false;
    for (std::string_view word : text::split_unicode_words(search)) {
        const ai::ModelEffortSplit split = ai::model_split_effort_suffix(word);
        suffixed = suffixed || split.level.has_value();
        // A word that is nothing but a suffix has an empty base and rules no model out.
        if (!split.base.empty() && !contains_ci(record.model, split.base) && !contains_ci(record.display, split.base))
            return false;
    }
    return suffixed;
}

// Trims on both sides of the mark, so a label copied with its mark and spaces compares equal to
// the bare name.
std::string composite_bare(std::string_view label)
{
    std::string_view bare = text::trim_unicode_white_space(label);
    if (bare.starts_with(state::COMPOSITE_MARK))
        bare = text::trim_unicode_white_space(bare.substr(state::COMPOSITE_MARK.size()));
    return std::string(bare);
}

std::optional<std::string> composite_of_label(const AppState& state, std::string_view label)
{
    const std::string bare = composite_bare(label);
    // Returns the stored spelling, not the typed one, because later lookups and the switch work
    // with that name.
    for (const std::string& name : state.accounts_panel.composites)
        if (label_iequals(name, bare))
            return name;
    return std::nullopt;
}

// The model record the selected row stands on (a group's serving member), to select it again
// after a change.
std::optional<std::string> selected_reference(const ModelsState& m)
{
    // The reference is copied out, because callers go on to sort or erase the records that the
    // pointer leads into.
    const AccountsModelRow* record = accounts_selected_record(m);
    return record ? std::optional<std::string>(record->reference) : std::nullopt;
}

// The row of the record with the reference, else the group one of whose members has it.
std::optional<size_t> row_of_reference(const ModelsState& m, std::string_view reference,
                                       bool (*matches)(const AccountsModelRow&, std::string_view))
{
    // Model rows are tried in a pass of their own before any group. An unfolded group stands above
    // its members, so a single pass would stop at the group although the model's own row is there.
    for (size_t i = 0; i < m.rows.size(); ++i)
        if (m.rows[i].kind == AccountsRowKind::Model && m.rows[i].index < m.accounts_models.size() &&
            matches(m.accounts_models[m.rows[i].index], reference))
            return i;
    for (size_t i = 0; i < m.rows.size(); ++i) {
        if (m.rows[i].kind != AccountsRowKind::Group || m.rows[i].index >= m.model_groups.size())
            continue;
        const ModelGroup& group = m.model_groups[m.rows[i].index];
        // A group is a range of group_members, whose entries are in turn indices into the records;
        // both steps are checked against the vector sizes.
        for (size_t k = group.first; k < group.first + group.count && k < m.group_members.size(); ++k)
            if (m.group_members[k] < m.accounts_models.size() &&
                matches(m.accounts_models[m.group_members[k]], reference))
                return i;
    }
    return std::nullopt;
}

// Exact comparison, for references that were taken from a record. model_matches_reference is the
// looser one that also accepts an effort suffix.
bool reference_equals(const AccountsModelRow& record, std::string_view reference)
{
    return record.reference == reference;
}

// When the model is gone, the selection stays near its old place: old row 7 in a list that now has
// 5 rows becomes row 4. Without an old row, or without rows, nothing is selected.
void reselect(ModelsState& m, const std::optional<std::string>& reference, std::optional<size_t> old_row)
{
    if (reference)
        if (const std::optional<size_t> at = row_of_reference(m, *reference, reference_equals)) {
            m.selected_row = at;
            return;
        }
    if (old_row && !m.rows.empty())
        m.selected_row = std::min(*old_row, m.rows.size() - 1);
    else
        m.selected_row.reset();
}

// Rebuilds the rows keeping the selection on its model.
void picker_row_text(AppState& state)
{
    ModelsState& m = *state.models;
    const std::optional<std::string> reference = selected_reference(m);
    const std::optional<size_t> old_row = m.selected_row;
    accounts_rows_rebuild(state);
    reselect(m, reference, old_row);
}

} // namespace

ModelListResult model_list_sanitize(ModelListResult list)
{
    // An id becomes part of the reference, where a cleaned text would name another model, so an
    // unsafe id drops the whole entry. The source and the note may be altered instead.
    std::erase_if(list.models, [](const ModelListEntry& e) { return !text::text_is_terminal_safe(e.id); });
    for (ModelListEntry& e : list.models)
        e.source = list_safe_text(e.source);
    list.note = list_safe_text(list.note);
    return list;
}

void accounts_list_add_model(std::vector<AccountModelList>& lists, std::string_view model, std::string_view account,
                             std::string_view source)
{
    // The suffix goes before the duplicate check, so "flash-high" and "flash" end up as one entry
    // on such an account.
    if (account_is_antigravity(account))
        model = ai::model_split_effort_suffix(model).base;
    auto found = std::find_if(lists.begin(), lists.end(), [&](const AccountModelList& l) { return l.account == account; });
    if (found == lists.end()) {
        lists.push_back({std::string(account), {}});
        // The iterator is taken anew because push_back may have moved the vector's storage.
        found = lists.end() - 1;
    }
    std::vector<ModelListEntry>& models = found->list.models;
    if (std::any_of(models.begin(), models.end(), [&](const ModelListEntry& e) { return e.id == model; }))
        return;
    models.push_back({std::string(model), std::string(source), 0});
}

void model_list_state_text(std::vector<ModelListState>& states, size_t index, const ModelListResult& list)
{
    if (index >= states.size())
        return;
    ModelListState& s = states[index];
    s.note = list.note;
    s.subscription = list.subscription;
    // While loading, the list is not called empty, since its models are still to come; the flag is
    // set from the real list once loading ends.
    if (list.loading) {
        s.empty = false;
        s.loading = true;
        s.text = state::translate_ui_text("loading models…");
        return;
    }
    s.loading = false;
    s.empty = list.models.empty();
    // The first case that applies wins: a subscription hides the age, and an empty list reads "no
    // models yet" even when it was taken today.
    if (list.subscription)
        s.text = state::translate_ui_text("the subscription's own");
    else if (s.empty)
        s.text = state::translate_ui_text("no models yet");
    else if (!list.fetched_days)
        s.text = state::translate_ui_text("not asked yet");
    else if (*list.fetched_days == 0)
        s.text = state::translate_ui_text("taken today");
    else {
        const std::string_view templ = state::translate_ui_text("taken {days} d. ago");
        // The mark is searched for in the translated text, as its place depends on the language; 6
        // is the length of "{days}". A translation without the mark is shown unchanged.
        const size_t at = templ.find("{days}");
        s.text = at == std::string_view::npos ? std::string(templ)
                                              : std::string(templ.substr(0, at)) + std::to_string(*list.fetched_days) +
                                                    std::string(templ.substr(at + 6));
    }
}

std::string model_entry_display_name(std::string_view account, const ModelListEntry& entry)
{
    const std::string_view word = entry.source;
    if (account_provider(account) == "claude-code" && !word.empty() && word != "added" && word != "recent" &&
        word != "default" && word != "subscription")
        return entry.id + " · " + entry.source;
    return entry.id;
}

void accounts_question_cancel(AppState& state, std::string_view message)
{
    ModelsState& m = *state.models;
    std::string shown(message);
    // This question has a wording of its own, whatever the caller passed. The test must come
    // before the reset, which forgets which question was pending.
    if (m.pending_question == 1)
        shown = state::translate_ui_text("History mode unchanged");
    m.pending_question.reset();
    state.accounts_window.status_line = shown;
    state.accounts_window.status_kind = 0;
}

void accounts_status_fetched(AppState& state, std::string_view text, int64_t now_unix)
{
    // Floor division keeps the second of the day within 0 to 86399 for times before 1970 too: -1
    // gives day -1 and second 86399, hence 23:59. A time of 90061 gives day 1 and second 3661,
    // shown as 1970-01-02 01:01.
    const int64_t day = state::floor_div(now_unix, 86'400);
    const int64_t second = now_unix - day * 86'400;
    const state::CivilDate date = state::civil_from_days(day);
    std::string year = std::to_string(date.year);
    while (year.size() < 4)
        year.insert(year.begin(), '0');
    state.accounts_window.status_line = state::translate_filled(
        "{} (fetched {}-{}-{} {}:{} UTC)",
        {list_safe_text(text), year, two_digit_field(date.month), two_digit_field(date.day), two_digit_field(second / 3600), two_digit_field(second % 3600 / 60)});
}

void accounts_set_current_key(AppState& state, std::string_view model, std::string_view account)
{
    // Built in the same shape as the record references, so "flash-high" on an antigravity account
    // gives the key of the listed "flash".
    const std::string_view base = account_provider(account) == "antigravity" ? ai::model_split_effort_suffix(model).base : model;
    state.models->current_model_key = std::string(base) + "@" + std::string(account);
}

bool accounts_row_pickable(const AccountsRow& row)
{
    return row.kind == AccountsRowKind::Composite || row.kind == AccountsRowKind::Model ||
           row.kind == AccountsRowKind::Group;
}

// Works in two modes: the listing shows groups and returns early, the search shows accounts with
// the models found. The selection is not put back here, so callers in this file run reselect
// afterwards.
void accounts_rows_rebuild(AppState& state)
{
    ModelsState& m = *state.models;
    m.rows.clear();
    const std::string& filter = m.filter;
    const bool listing = models_listing_mode(state);
    for (size_t i = 0; i < state.accounts_panel.composites.size(); ++i) {
        // Listing, a composite of pools.toml without a source has nothing to run on.
        const accounts::CompositeAccount* found =
            accounts::account_find_by_label(m.composites, state.accounts_panel.composites[i]);
        // Only a composite whose definition is found and has no sources is hidden; a label without
        // a definition stays, and a search can still bring up the hidden one.
        if (listing && found && found->sources.empty())
            continue;
        if (filter.empty() || search_words_match(filter, state.accounts_panel.composites[i]))
            m.rows.push_back({AccountsRowKind::Composite, i});
    }
    if (listing) {
        // One row per model key, the unfolded one followed by its members; then the accounts
        // that list no model.
        model_groups_refresh(state);
        for (size_t g = 0; g < m.model_groups.size(); ++g) {
            m.rows.push_back({AccountsRowKind::Group, g});
            // An empty expanded_group differs from every index, so all groups stay folded. The
            // refresh above has to come first, because it renumbers the groups and finds the
            // unfolded one again.
            if (m.expanded_group != g)
                continue;
            const ModelGroup& group = m.model_groups[g];
            for (size_t k = group.first; k < group.first + group.count && k < m.group_members.size(); ++k)
                m.rows.push_back({AccountsRowKind::Model, m.group_members[k]});
        }
        for (size_t a = 0; a < m.list_states.size(); ++a)
            if (std::none_of(m.accounts_models.begin(), m.accounts_models.end(),
                             [&](const AccountsModelRow& r) { return r.account == m.list_states[a].account; }))
                m.rows.push_back({AccountsRowKind::Account, a});
        if (!state.models->credential_rows.empty() && filter.empty())
            m.rows.push_back({AccountsRowKind::AskUsage, 0});
        if (!signed_out_account_names(state).empty() && filter.empty())
            m.rows.push_back({AccountsRowKind::SignInSignedOut, 0});
        m.rows.push_back({AccountsRowKind::AddAccount, 0});
        if (!state.accounts_window.import_label.empty() && filter.empty())
            m.rows.push_back({AccountsRowKind::Import, 0});
        return;
    }
    // Each account with the models the search finds, its row first; an account whose name the
    // search finds stands alone when none of its models is found.
    bool found = std::any_of(m.rows.begin(), m.rows.end(),
                             [](const AccountsRow& row) { return row.kind == AccountsRowKind::Composite; });
    for (size_t a = 0; a < m.list_states.size(); ++a) {
        const std::string& account = m.list_states[a].account;
        // The account's row is inserted here only once something of it is known to match. With the
        // heading at 4, two models are pushed at 4 and 5 and then move to 5 and 6.
        const size_t heading = m.rows.size();
        bool listed = search_words_match(filter, account);
        for (size_t r = 0; r < m.accounts_models.size(); ++r) {
            const AccountsModelRow& record = m.accounts_models[r];
            if (record.account != account ||
                !(search_words_match(filter, record.model) || search_words_match(filter, record.display) ||
                  record_matches_search_effort(record, filter)))
                continue;
            m.rows.push_back({AccountsRowKind::Model, r});
            listed = true;
        }
        if (listed)
            m.rows.insert(m.rows.begin() + std::ptrdiff_t(heading), AccountsRow{AccountsRowKind::Account, a});
        found = found || listed;
    }
    // Composites found by the search count as well. A filter of white space alone has no words and
    // so does not report that nothing was found.
    if (!found && !text::split_unicode_words(filter).empty())
        m.rows.push_back({AccountsRowKind::NothingFound, 0});
    // The search taken as a model name, for every account that lists no model of that key.
    const std::string_view typed = text::trim_unicode_white_space(filter);
    // The row stores only the account's index; the name itself stays in the filter. The key is
    // compared exactly, so "flash-high" is not offered on an antigravity account that already
    // lists "flash". While a role is being given, no typed names are offered.
    if (!state.accounts_window.role_picker && model_text_usable(typed))
        for (size_t a = 0; a < m.list_states.size(); ++a) {
            const std::string& account = m.list_states[a].account;
            const std::string_view key = account_provider(account) == "antigravity"
                                             ? ai::model_split_effort_suffix(typed).base
                                             : typed;
            if (std::none_of(m.accounts_models.begin(), m.accounts_models.end(),
                             [&](const AccountsModelRow& r) { return r.account == account && r.model == key; }))
                m.rows.push_back({AccountsRowKind::Typed, a});
        }
    if (!filter.empty())
        m.rows.push_back({AccountsRowKind::AddAccount, 0});
}

void accounts_models_resort(AppState& state)
{
    ModelsState& m = *state.models;
    const std::optional<std::string> reference = selected_reference(m);
    const std::optional<size_t> old_row = m.selected_row;
    // Sorting moves the records under the row indices, so the rows must be rebuilt before the
    // reference is looked up.
    model_items_sort(state);
    accounts_rows_rebuild(state);
    reselect(m, reference, old_row);
}

void app_model_list_change(AppState& state, ModelListResult list, std::string_view account_view)
{
    // An own copy, so the name stays valid even if the caller passed a view into a record that is
    // erased below.
    const std::string account(account_view);
    ModelsState& m = *state.models;
    const std::optional<std::string> kept_model =
        account == state.current_account ? std::optional<std::string>(state.current_model) : std::nullopt;
    // Kept from before the change, for the effort refresh near the end.
    const ai::EffortSet previous_set = m.effort_ladder.set;
    list = model_list_sanitize(std::move(list));
    if (m.pending_question)
        accounts_question_cancel(state, "List changed; removal cancelled");
    // Taken before records are erased, while the row indices still fit them. The resort below
    // reads the selection through rows numbered for the old records and may land elsewhere, so the
    // later reselect with this reference decides.
    const std::optional<std::string> reference = selected_reference(m);
    const std::optional<size_t> old_row = m.selected_row;

    for (size_t i = 0; i < m.list_states.size(); ++i)
        if (m.list_states[i].account == account)
            model_list_state_text(m.list_states, i, list);
    // The account's records are replaced as a whole. The new ones are appended behind those of
    // other accounts, and the sort then puts them in their places.
    std::erase_if(m.accounts_models, [&](const AccountsModelRow& r) { return r.account == account; });
    std::erase_if(m.model_numbers, [&](const auto& entry) {
        const size_t at = entry.first.rfind('@');
        return at != std::string::npos && std::string_view(entry.first).substr(at + 1) == account;
    });
    for (const ModelListEntry& entry : list.models) {
        const std::string key = entry.id + "@" + account;
        // Zero means the entry has no number and is not stored. The account's old numbers were
        // removed above, so a repeated list does not pile up duplicate keys.
        if (entry.number != 0)
            m.model_numbers.emplace_back(key, entry.number);
        m.accounts_models.push_back({account, entry.id, 0, key, model_entry_display_name(account, entry), entry.source,
                                     entry.number});
    }
    accounts_models_resort(state);
    if (kept_model)
        accounts_set_current_key(state, *kept_model, account);
    accounts_rows_rebuild(state);
    reselect(m, reference, old_row);

    app_apply_model_limits(state);
    app_effort_levels_refresh(state, previous_set);
    app_refresh_request_settings_for_list(state, account);
    accounts_models_resort(state);
    // Comes last, because it may act on the new records and then empty the window, including the
    // records themselves.
    app_picker_sync(state);
}

bool model_record_matches_label(std::string_view label, const AccountsModelRow& record)
{
    // A bare id ignores the account, so one label can match records of several accounts;
    // app_picker_sync chooses between them.
    if (label_iequals(label, record.model) || model_matches_reference(record, label))
        return true;
    if (account_provider(record.account) != "antigravity")
        return false;
    const ai::ModelEffortSplit split = ai::model_split_effort_suffix(label);
    // "Flash-high" answers to the record "flash": the effort is cut off and the rest compared
    // without regard to case.
    return split.level && label_iequals(split.base, record.model);
}

// The selection moves only on a match; when this returns false it stays where it was.
bool accounts_window_select_key(AppState& state, std::string_view key)
{
    ModelsState& m = *state.models;
    if (key.starts_with('@')) {
        for (size_t i = 0; i < m.rows.size(); ++i)
            if (m.rows[i].kind == AccountsRowKind::Account && m.rows[i].index < m.list_states.size() &&
                key.substr(1) == m.list_states[m.rows[i].index].account) {
                m.selected_row = i;
                return true;
            }
        // An account listed through its models: its first model's row, or that model's group.
        for (const AccountsModelRow& record : m.accounts_models)
            if (record.account == key.substr(1))
                if (const std::optional<size_t> at = row_of_reference(m, record.reference, reference_equals)) {
                    m.selected_row = at;
                    return true;
                }
        return false;
    }
    if (const std::optional<size_t> at = row_of_reference(m, key, model_matches_reference)) {
        m.selected_row = at;
        return true;
    }
    return false;
}

// Empties the records as well as the rows, so a caller must hold its own copy of any text it still
// needs. A due selection sync, a pending label and the model numbers are left alone.
void picker_reset(AppState& state)
{
    ModelsState& m = *state.models;
    state.accounts_window.open = false;
    state.accounts_window.too_small = false;
    state.accounts_window.status_line.clear();
    state.accounts_window.pending_prompt.reset();
    m.rows.clear();
    m.selected_row.reset();
    m.filter.clear();
    m.pending_question.reset();
    m.list_states.clear();
    m.accounts_models.clear();
}

void app_picker_sync(AppState& state)
{
    ModelsState& m = *state.models;
    const bool loading = std::any_of(m.list_states.begin(), m.list_states.end(), [](const auto& s) { return s.loading; });
    // A model label waits, because a list still loading could add a second match or the only one.
    // A composite's name does not depend on the lists and goes ahead. The due flag stays set, so
    // the next list change tries again.
    if (m.pending_model_label && !composite_of_label(state, *m.pending_model_label) && loading)
        return;
    if (!m.picker_sync_due)
        return;
    // The flags and the label are consumed as they are read, so that a later list change does not
    // apply the same request twice.
    m.picker_sync_due = false;
    const bool with_model = std::exchange(m.picker_sync_with_model, false);
    accounts_window_select_key(state, with_model ? state.current_model + "@" + state.current_account
                                                 : "@" + state.current_account);

    if (!m.pending_model_label)
        return;
    const std::string label = std::exchange(m.pending_model_label, std::nullopt).value();
    // A composite wins over a model of the same name.
    std::optional<std::string> text = composite_of_label(state, label);
    if (!text) {
        std::vector<const AccountsModelRow*> hits;
        for (const AccountsModelRow& record : m.accounts_models)
            if (model_record_matches_label(label, record))
                hits.push_back(&record);
        // A single match is taken on whatever account it sits. Among several, only one on the
        // current account is taken: with "m" listed on accounts a and b, current account b gives m
        // on b, while current account c leaves the choice open.
        if (hits.size() == 1)
            text = hits[0]->reference;
        else
            for (const AccountsModelRow* hit : hits)
                if (hit->account == state.current_account) {
                    text = hit->reference;
                    break;
                }
    }
    if (!text) {
        // With no clear match, the label becomes the search, so the person sees what comes close.
        m.filter = label;
        picker_row_text(state);
        size_t candidates = 0;
        std::optional<size_t> first;
        for (size_t i = 0; i < m.rows.size(); ++i)
            if (accounts_row_pickable(m.rows[i])) {
                ++candidates;
                if (!first)
                    first = i;
            }
        // reselect has kept the selection inside the rows, so the index is valid. A selection on a
        // heading or an action row moves to the first row that can be picked.
        if (first && (!m.selected_row || !accounts_row_pickable(m.rows[*m.selected_row])))
            m.selected_row = first;
        // Nothing to pick means a notice, and the search stays in place. Several candidates are
        // left for the person to choose from; exactly one is taken as if picked.
        if (candidates == 0) {
            std::string notice = state::translate_filled(NO_LIST_KNOWS, {label});
            for (size_t at = notice.find("{0}"); at != std::string::npos; at = notice.find("{0}"))
                notice.replace(at, 3, label);
            app_push_notice(state, notice, NoticeStyle{}, 0);
            return;
        }
        if (candidates > 1)
            return;
        const AccountsRow& row = m.rows[*first];
        const std::optional<size_t> record = accounts_row_record(m, row);
        // A model or group row leads to a record. A composite row has none, and its index points
        // into the composite names.
        text = record ? m.accounts_models[*record].reference : state.accounts_panel.composites[row.index];
    }

    auto ref = state::model_ref_parse(*text);
    if (!ref)
        return;
    const bool antigravity = ref->account ? ref->account->provider == "antigravity"
                                          : account_is_antigravity(state.current_account);
    if (antigravity) {
        // The record's reference carries no effort, so the suffix is read from the label as typed:
        // "flash-high@work" is cut at the last "@", and "high" is set as the option of "flash"
        // before the switch.
        const std::string_view typed = std::string_view(label).substr(0, label.rfind('@'));
        const ai::ModelEffortSplit split = ai::model_split_effort_suffix(typed);
        if (split.level)
            app_set_model_option(state, split.base, *split.level);
    }
    // The label and the chosen text are copies of their own, so emptying the records does not
    // touch them.
    picker_reset(state);
    UiAction action = app_switch_model(state, std::move(*ref));
    // Only a real switch is queued; any other answer leaves the queued action as it was.
    if (action.is(UiActionKind::SwitchModel))
        m.queued_model_switch = std::move(action);
}

} // namespace quarnel::app
