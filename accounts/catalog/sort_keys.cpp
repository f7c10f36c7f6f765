#include "accounts/catalog/sort_keys.h"

#include "accounts/claude/dotted_version.h"

namespace quarnel::accounts {

std::strong_ordering sort_text_order(std::string_view a, std::string_view b)
{
    // char_traits<char> compares as unsigned char, so this is byte order with a prefix first.
    return a <=> b;
}

std::strong_ordering antigravity_models_compare(std::span<const CatalogModelRow> rows, size_t i, size_t j)
{
    state::sort_index_check(rows.size(), i, j);
    return sort_text_order(rows[i].name, rows[j].name);
}

void antigravity_models_sort(std::vector<CatalogModelRow>& rows)
{
    sort_list_in_place(rows, &antigravity_models_compare);
}

std::strong_ordering agy_registry_keys_compare(std::span<const std::string> keys, size_t i, size_t j)
{
    state::sort_index_check(keys.size(), i, j);
    return sort_text_order(keys[i], keys[j]);
}

std::strong_ordering fetched_models_compare(std::span<const CatalogModelRow> rows, size_t i, size_t j)
{
    state::sort_index_check(rows.size(), i, j);
    return rows[j].added <=> rows[i].added;
}

std::strong_ordering claude_version_dirs_compare(std::span<const std::string> names, size_t i, size_t j)
{
    state::sort_index_check(names.size(), i, j);
    const std::optional<DottedVersion> a = version_parse_dotted(names[i]);
    const std::optional<DottedVersion> b = version_parse_dotted(names[j]);
    if (!a || !b)
        return bool(a) <=> bool(b);
    return *a <=> *b;
}

std::strong_ordering image_accounts_compare(std::span<const state::AccountAddress> accounts, size_t i, size_t j)
{
    state::sort_index_check(accounts.size(), i, j);
    return sort_text_order(state::account_address_text(accounts[i]), state::account_address_text(accounts[j]));
}

std::strong_ordering codex_profiles_compare(std::span<const uint32_t> numbers, size_t i, size_t j)
{
    state::sort_index_check(numbers.size(), i, j);
    return numbers[i] <=> numbers[j];
}

std::strong_ordering claude_slots_compare(std::span<const ClaudeSlot> slots, size_t i, size_t j)
{
    state::sort_index_check(slots.size(), i, j);
    return slots[i].number <=> slots[j].number;
}

void claude_slots_sort(std::vector<ClaudeSlot>& slots)
{
    sort_list_in_place(slots, &claude_slots_compare);
}

std::strong_ordering signed_query_params_compare(std::span<const SignedQueryParam> params, size_t i, size_t j)
{
    state::sort_index_check(params.size(), i, j);
    if (auto by_name = sort_text_order(params[i].first, params[j].first); by_name != 0)
        return by_name;
    return sort_text_order(params[i].second, params[j].second);
}

std::string signed_query_params_text(std::vector<SignedQueryParam> params)
{
    sort_list_in_place(params, &signed_query_params_compare);
    std::string text;
    for (const SignedQueryParam& param : params) {
        if (!text.empty())
            text += '&';
        text += param.first;
        text += '=';
        text += param.second;
    }
    return text;
}

std::strong_ordering launch_candidates_compare(std::span<const LaunchCandidateKey> keys, size_t i, size_t j)
{
    state::sort_index_check(keys.size(), i, j);
    if (auto by_rank = keys[j].rank <=> keys[i].rank; by_rank != 0)
        return by_rank;
    return keys[i].position <=> keys[j].position;
}

std::strong_ordering roadmap_issues_compare(std::span<const RoadmapIssueKey> keys, size_t i, size_t j)
{
    state::sort_index_check(keys.size(), i, j);
    const RoadmapIssueKey& a = keys[i];
    const RoadmapIssueKey& b = keys[j];
    if (auto order = sort_text_order(a.first.value_or(""), b.first.value_or("")); order != 0)
        return order;
    if (auto order = sort_text_order(a.second.value_or(""), b.second.value_or("")); order != 0)
        return order;
    if (auto order = a.has_third <=> b.has_third; order != 0)
        return order;
    return sort_text_order(a.lead, b.lead);
}

} // namespace quarnel::accounts
