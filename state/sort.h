// state/sort.h: the program's two sorting schemes (a stable index sort and an in-place sort of
// an abstract sequence) and the sorted listing of a directory's JSON Lines files; any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace quarnel::state {

// The insertion-sort run of the index sort and the longest sequence sort_dyn_sequence
// sorts by insertion.
inline constexpr size_t SORT_RUN_LENGTH = 16;

// Compares the elements at two positions of the caller's list; only "less" is tested.
using SortCompare = std::strong_ordering (*)(const void* context, size_t a, size_t b);

// The positions 0..n-1 in stable sorted order: entry k is the old position of the element
// that belongs at k. Only the comparator sees the elements; none is moved.
std::vector<size_t> sort_index_permutation(size_t n, const void* context, SortCompare compare);

// The same with any callable `compare(a, b) -> std::strong_ordering`.
template <class Compare>
std::vector<size_t> sort_index_permutation_by(size_t n, const Compare& compare) {
    return sort_index_permutation(n, &compare, [](const void* context, size_t a, size_t b) {
        return (*static_cast<const Compare*>(context))(a, b);
    });
}

// Stable insertion sort of a run of at most SORT_RUN_LENGTH positions.
void sort_insertion_run(std::span<size_t> run, const void* context, SortCompare compare);

// Merges two sorted runs into `destination` (as long as both together), the left run's
// element first among equals.
void sort_merge_runs(std::span<const size_t> left, std::span<const size_t> right, std::span<size_t> destination,
                     const void* context, SortCompare compare);

// Checks that `permutation` is a whole permutation of its length as sort_permute_in_place
// walks it; anything else is a broken internal invariant.
void sort_permutation_broken();

// Reorders the elements so that new element k is old element permutation[k]. The
// permutation is consumed: it is the identity afterwards. Elements move by swaps only.
template <class T>
void sort_permute_in_place(std::vector<T>& elements, std::vector<size_t>& permutation) {
    const size_t n = elements.size();
    if (permutation.size() != n) sort_permutation_broken();
    // A true permutation needs fewer than n steps in all; more means a repeated position.
    size_t steps = 0;
    for (size_t i = 0; i < n; ++i) {
        size_t a = i;
        while (permutation[a] != i) {
            size_t v = permutation[a];
            if (v >= n || ++steps > n) sort_permutation_broken();
            using std::swap;
            swap(elements[a], elements[v]);
            permutation[a] = a;
            a = v;
        }
        permutation[a] = a;
    }
}

// A comparator was handed an index outside its list: a broken internal invariant, fatal.
[[noreturn]] void sort_index_out_of_range(size_t count, size_t index);

// The first thing every list comparator does: both indices must name items of the list.
inline void sort_index_check(size_t count, size_t i, size_t j)
{
    if (i >= count) sort_index_out_of_range(count, i);
    if (j >= count) sort_index_out_of_range(count, j);
}

// A list that can be sorted in place knowing only its length, an order test and a swap.
class SortableSeq {
public:
    virtual ~SortableSeq() = default;
    virtual size_t len() const = 0;
    // True when element i must come before element j.
    virtual bool less(size_t i, size_t j) const = 0;
    virtual void swap(size_t i, size_t j) = 0;
};

// Ascending by `less`, in place, with no allocation: insertion sort (stable) up to
// SORT_RUN_LENGTH elements, heapsort (not stable) above.
void sort_dyn_sequence(SortableSeq& sequence);

// The heap step: moves the element at `node` down the heap of the first `end` elements.
void sort_dyn_sift_down(SortableSeq& sequence, size_t node, size_t end);

// The most directory entries read_dir_sorted looks at.
inline constexpr size_t READ_DIR_SORTED_MAX_ENTRIES = size_t(1) << 22;

// The full paths of the directory's files whose extension is exactly "jsonl", in
// descending order of file name; empty when the directory cannot be listed.
std::vector<std::filesystem::path> read_dir_sorted(const std::filesystem::path& directory);

} // namespace quarnel::state
