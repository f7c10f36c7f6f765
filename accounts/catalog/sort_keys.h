// accounts/catalog/sort_keys.h: the program's named list orders, one comparator per order, and
// the sorting routines built on them; pure functions over the caller's list, any thread.
//
// Every comparator has one contract: it gets the list and two indices, checks both against the
// list's length (an index outside it is fatal), and answers less when item i belongs before
// item j, greater when after, and equal when their order does not matter; the stable index sort
// (state/sort.h) then keeps equal items in their earlier order. Texts compare as bytes, a prefix
// before the longer text; numbers as unsigned numbers.
//
// Lists whose records belong to a subsystem that owns them elsewhere are ordered through the
// key each record contributes (a text, a number, or a small key record below): the owner builds
// the key list, takes sort_list_permutation over it and applies the permutation to its records
// with sort_permute_in_place.
#pragma once

#include "state/models/account_address.h"
#include "accounts/catalog/models_toml.h"
#include "accounts/claude/home.h"
#include "state/sort.h"

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::accounts {

// A comparator of the contract above over a list of T.
template <class T>
using ListCompare = std::strong_ordering (*)(std::span<const T> items, size_t i, size_t j);

// The stable permutation that orders the list (position k names the item that belongs there).
// Fewer than two items give the identity without a call to the comparator.
template <class T>
std::vector<size_t> sort_list_permutation(std::span<const T> items, ListCompare<T> compare)
{
    return state::sort_index_permutation_by(items.size(), [&](size_t i, size_t j) { return compare(items, i, j); });
}

// Orders the list in place by the comparator; nothing happens below two items.
template <class T>
void sort_list_in_place(std::vector<T>& items, ListCompare<T> compare)
{
    if (items.size() < 2)
        return;
    std::vector<size_t> permutation = sort_list_permutation(std::span<const T>(items), compare);
    state::sort_permute_in_place(items, permutation);
}

// Two texts as bytes, a prefix first.
std::strong_ordering sort_text_order(std::string_view a, std::string_view b);

// --- The orders ----------------------------------------------------------------------------

// Antigravity catalog model rows: model name ascending.
std::strong_ordering antigravity_models_compare(std::span<const CatalogModelRow> rows, size_t i, size_t j);
void antigravity_models_sort(std::vector<CatalogModelRow>& rows);


// A provider's fetched model list: date (`added`) descending, an undated row (0) last. The
// list is sorted only when a row is dated: catalog_rows_newest_first (accounts/catalog/lookups.h).
std::strong_ordering fetched_models_compare(std::span<const CatalogModelRow> rows, size_t i, size_t j);

// Paths in component-wise order: path_components_compare (agent/repo_probe.h). The skill orders:
// root_skills_compare and merged_skills_compare (agent/skills.h).

} // namespace quarnel::accounts
