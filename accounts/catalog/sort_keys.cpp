#include "accounts/catalog/sort_keys.h"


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

std::strong_ordering fetched_models_compare(std::span<const CatalogModelRow> rows, size_t i, size_t j)
{
    state::sort_index_check(rows.size(), i, j);
    return rows[j].added <=> rows[i].added;
}

} // namespace quarnel::accounts
