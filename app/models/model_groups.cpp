#include "app/models/model_groups.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "accounts/usage/limit_registry.h"
#include "ai/effort.h"
#include "app/models/model_lists.h"
#include "app/models/model_ref_rules.h"
#include "app/models/settings_usage.h"
#include "app/models/settings_window.h"
#include "console/width.h"
#include "state/sort.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::app {

namespace {

constexpr uint16_t ROLE_BIT_DEFAULT = 1;
constexpr uint16_t ROLE_BIT_RING = 2;

// The account row of a model list's account: its own name, or the environment's key of a
// provider whose list goes by the provider's name.
const accounts::CredentialSource* mg_account_entry(const AppState& state, std::string_view account)
{
    const accounts::CredentialSource* env = nullptr;
    for (const accounts::CredentialSource& row : state.models->credential_rows) {
        if (row.address == account)
            return &row;
        if (!env && row.address.size() == account.size() + 4 && row.address.starts_with(account) &&
            row.address.ends_with("/env"))
            env = &row;
    }
    return env;
}

// The groups reordered in place by their first member's place in the model list.
class GroupsByFirstMember final : public state::SortableSeq {
public:
    GroupsByFirstMember(std::vector<ModelGroup>& groups, const std::vector<size_t>& ordered)
        : m_groups(groups), m_ordered(ordered) {}
    size_t len() const override { return m_groups.size(); }
    bool less(size_t i, size_t j) const override
    {
        return m_ordered[m_groups[i].first] < m_ordered[m_groups[j].first];
    }
    void swap(size_t i, size_t j) override { std::swap(m_groups[i], m_groups[j]); }

private:
    std::vector<ModelGroup>& m_groups;
    const std::vector<size_t>& m_ordered;
};

uint64_t mg_now_seconds()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
}

} // namespace

uint8_t model_item_rank(const AccountsModelRow& record, std::string_view current_model)
{
    const uint16_t roles = record.marks & ~RECORD_MARK_UNSAVED;
    if (!current_model.empty() && record.model == current_model)
        return 0;
    if ((roles & ROLE_BIT_DEFAULT) != 0)
        return 1;
    if ((roles & ROLE_BIT_RING) != 0)
        return 2;
    if (roles != 0)
        return 3;
    if (record.source == "recent")
        return 4;
    return 5;
}

bool model_item_before(const AccountsModelRow& a, const AccountsModelRow& b, std::string_view current_model)
{
    const uint8_t rank_a = model_item_rank(a, current_model);
    const uint8_t rank_b = model_item_rank(b, current_model);
    if (rank_a != rank_b)
        return rank_a < rank_b;
    return rank_a == 2 && a.rotation_position < b.rotation_position;
}

void model_items_sort(AppState& state)
{
    std::vector<AccountsModelRow>& records = state.models->accounts_models;
    if (records.size() < 2)
        return;
    const std::string& current = state.current_model;
    std::vector<size_t> order = state::sort_index_permutation_by(records.size(), [&](size_t a, size_t b) {
        if (model_item_before(records[a], records[b], current))
            return std::strong_ordering::less;
        if (model_item_before(records[b], records[a], current))
            return std::strong_ordering::greater;
        return std::strong_ordering::equal;
    });
    state::sort_permute_in_place(records, order);
}

bool model_account_usable(const AppState& state, std::string_view account, uint64_t now)
{
    if (const accounts::CredentialSource* entry = mg_account_entry(state, account))
        if (account_sign_in_state(state, *entry) != AccountSignIn::Usable)
            return false;
    return !accounts::limit_registry_model_limited(account, "", now);
}

ModelGroupsFound model_groups_rebuild(AppState& state, uint64_t now)
{
    ModelsState& m = *state.models;
    const std::vector<AccountsModelRow>& records = m.accounts_models;
    std::optional<std::string> remembered;
    if (m.expanded_group && !m.expanded_key.empty()) {
        remembered = m.expanded_key;
    } else if (m.expanded_group && *m.expanded_group < m.model_groups.size()) {
        const size_t first = m.model_groups[*m.expanded_group].first;
        if (first < m.group_members.size() && m.group_members[first] < records.size())
            remembered = records[m.group_members[first]].model;
    }
    std::vector<ModelGroup> groups = std::exchange(m.model_groups, {});
    std::vector<size_t> members = std::exchange(m.group_members, {});
    std::vector<size_t> ordered = std::exchange(m.group_scratch, {});
    groups.clear();
    members.clear();
    ordered = state::sort_index_permutation_by(
        records.size(), [&](size_t a, size_t b) { return records[a].model <=> records[b].model; });

    for (size_t i = 0; i < ordered.size();) {
        size_t end = i + 1;
        while (end < ordered.size() && records[ordered[end]].model == records[ordered[i]].model)
            ++end;
        ModelGroup group{i, end - i, ordered[i], ordered[i]};
        for (size_t k = i; k < end; ++k) {
            group.shown = ordered[k];
            if (!settings_model_figure(state, records[ordered[k]]).empty())
                break;
        }
        for (size_t k = i; k < end; ++k)
            if (model_account_usable(state, records[ordered[k]].account, now)) {
                group.serving = ordered[k];
                break;
            }
        groups.push_back(group);
        i = end;
    }
    GroupsByFirstMember sequence(groups, ordered);
    state::sort_dyn_sequence(sequence);
    for (ModelGroup& group : groups) {
        const size_t from = group.first;
        group.first = members.size();
        members.insert(members.end(), ordered.begin() + std::ptrdiff_t(from),
                       ordered.begin() + std::ptrdiff_t(from + group.count));
    }
    m.model_groups = std::move(groups);
    m.group_members = std::move(members);
    m.group_scratch = std::move(ordered);
    m.expanded_key.clear();
    if (!remembered)
        return {};
    for (size_t g = 0; g < m.model_groups.size(); ++g)
        if (records[m.group_members[m.model_groups[g].first]].model == *remembered) {
            m.expanded_key = *remembered;
            return {true, g};
        }
    return {};
}

void model_groups_refresh(AppState& state)
{
    const ModelGroupsFound found = model_groups_rebuild(state, mg_now_seconds());
    state.models->expanded_group = found.found ? std::optional<size_t>(found.group) : std::nullopt;
}

bool model_matches_reference(const AccountsModelRow& record, std::string_view reference)
{
    if (reference == record.reference)
        return true;
    const size_t at = reference.find('@');
    if (at == std::string_view::npos)
        return false;
    return reference.substr(at + 1) == record.account && account_provider(record.account) == "antigravity" &&
           ai::model_split_effort_suffix(reference.substr(0, at)).base == record.model;
}

bool model_text_usable(std::string_view text)
{
    if (text.empty() || text.starts_with('-'))
        return false;
    for (size_t at = 0; at < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        const char32_t c = step.code_point;
        if (c < 32 || (c >= 127 && c <= 159) || text::is_unicode_white_space(c) ||
            console::text_contains_char(c, "@\"\\,=[]#"))
            return false;
        at += step.length;
    }
    return true;
}

bool models_listing_mode(const AppState& state)
{
    return state.models->filter.empty() && !state.accounts_window.role_picker;
}

std::optional<size_t> accounts_row_record(const ModelsState& m, const AccountsRow& row)
{
    if (row.kind == AccountsRowKind::Model)
        return row.index < m.accounts_models.size() ? std::optional<size_t>(row.index) : std::nullopt;
    if (row.kind != AccountsRowKind::Group || row.index >= m.model_groups.size())
        return std::nullopt;
    const size_t serving = m.model_groups[row.index].serving;
    return serving < m.accounts_models.size() ? std::optional<size_t>(serving) : std::nullopt;
}

const AccountsModelRow* accounts_selected_record(const ModelsState& m)
{
    if (!m.selected_row || *m.selected_row >= m.rows.size())
        return nullptr;
    const std::optional<size_t> record = accounts_row_record(m, m.rows[*m.selected_row]);
    return record ? &m.accounts_models[*record] : nullptr;
}

bool model_group_expand(AppState& state)
{
    ModelsState& m = *state.models;
    if (!m.selected_row || *m.selected_row >= m.rows.size() || state.accounts_window.role_picker)
        return false;
    const AccountsRow row = m.rows[*m.selected_row];
    if (row.kind != AccountsRowKind::Group || row.index >= m.model_groups.size())
        return false;
    const size_t serving = m.model_groups[row.index].serving;
    m.expanded_group = row.index;
    m.expanded_key = m.accounts_models[serving].model;
    accounts_rows_rebuild(state);
    for (size_t i = 0; i < m.rows.size(); ++i)
        if (m.rows[i] == AccountsRow{AccountsRowKind::Model, serving})
            m.selected_row = i;
    return true;
}

bool model_group_collapse(AppState& state)
{
    ModelsState& m = *state.models;
    if (!m.expanded_group || !models_listing_mode(state))
        return false;
    const size_t group = *m.expanded_group;
    m.expanded_group.reset();
    m.expanded_key.clear();
    accounts_rows_rebuild(state);
    for (size_t i = 0; i < m.rows.size(); ++i)
        if (m.rows[i] == AccountsRow{AccountsRowKind::Group, group})
            m.selected_row = i;
    return true;
}

} // namespace quarnel::app
