/*
 * Sorts in two ways. The index sort orders positions through a comparator: it insertion-sorts
 * short runs, then merges them in passes of doubling width between two buffers. The sequence sort
 * works in place through `less` and `swap` alone, by insertion when short and otherwise by a heap
 * whose largest element is moved to the end again and again. The directory listing collects
 * matching paths, then runs the sequence sort over them with a reversed order test.
 */
#include "state/sort.h"

#include <algorithm>
#include <string_view>

#include "platform/file.h"

namespace quarnel::state {

// sort_permute_in_place goes on to index with the value it has just rejected, so this call must
// not return.
void sort_permutation_broken() { fatal("sort_permute_in_place was given something that is not a permutation"); }

void sort_index_out_of_range(size_t count, size_t index)
{
    fatal("core/sort: comparator index " + std::to_string(index) + " is outside a list of " + std::to_string(count)
          + " items");
}

void sort_insertion_run(std::span<size_t> run, const void* context, SortCompare compare) {
    for (size_t i = 1; i < run.size(); ++i) {
        size_t x = run[i];
        size_t j = i;
        // Only a strictly smaller element passes another: equal ones keep their order.
        while (j > 0 && compare(context, x, run[j - 1]) < 0) {
            run[j] = run[j - 1];
            --j;
        }
        run[j] = x;
    }
}

// `destination` must not overlap either run, because it is written while entries of both are still
// unread.
void sort_merge_runs(std::span<const size_t> left, std::span<const size_t> right, std::span<size_t> destination,
                     const void* context, SortCompare compare) {
    size_t l = 0, r = 0, d = 0;
    while (l < left.size() && r < right.size()) {
        if (compare(context, right[r], left[l]) < 0) destination[d++] = right[r++];
        else destination[d++] = left[l++];
    }
    while (l < left.size()) destination[d++] = left[l++];
    while (r < right.size()) destination[d++] = right[r++];
}

std::vector<size_t> sort_index_permutation(size_t n, const void* context, SortCompare compare) {
    std::vector<size_t> idx(n);
    for (size_t i = 0; i < n; ++i) idx[i] = i;
    if (n == 0) return idx;
    for (size_t b = 0; b < n; b += SORT_RUN_LENGTH)
        sort_insertion_run(std::span<size_t>(idx).subspan(b, std::min(SORT_RUN_LENGTH, n - b)), context, compare);
    if (n <= SORT_RUN_LENGTH) return idx;

    std::vector<size_t> scratch(n);
    std::span<size_t> source = idx;
    std::span<size_t> destination = scratch;
    bool in_scratch = false;
    // With 40 positions the runs are 16, 16 and 8 long. Width 16 merges the first two and copies
    // the third; width 32 merges 32 with 8, and 32 > 20 ends the loop.
    for (size_t width = SORT_RUN_LENGTH; width < n; width *= 2) {
        for (size_t first = 0; first < n; first += 2 * width) {
            size_t middle = std::min(first + width, n);
            size_t end = std::min(first + 2 * width, n);
            // A last lone run is copied by the merge with an empty right run.
            sort_merge_runs(source.subspan(first, middle - first), source.subspan(middle, end - middle),
                            destination.subspan(first, end - first), context, compare);
        }
        std::swap(source, destination);
        in_scratch = !in_scratch;
        // Doubling past the largest size_t is not reachable: width < n <= SIZE_MAX / 2 here.
        if (width > n / 2) break;
    }
    // An odd number of passes leaves the result in `scratch`: 20 positions need one pass, 40 need
    // two.
    if (in_scratch) idx = std::move(scratch);
    return idx;
}

// Both subtrees below `node` must already be heaps, which is why the walk can stop as soon as the
// larger child is not greater.
void sort_dyn_sift_down(SortableSeq& sequence, size_t node, size_t end) {
    size_t child = 2 * node + 1;
    while (child < end) {
        if (child + 1 < end && sequence.less(child, child + 1)) ++child;
        if (!sequence.less(node, child)) return;
        sequence.swap(node, child);
        node = child;
        child = 2 * node + 1;
    }
}

void sort_dyn_sequence(SortableSeq& sequence) {
    size_t n = sequence.len();
    if (n < 2) return;
    if (n <= SORT_RUN_LENGTH) {
        // Moves by neighbour swaps, since a SortableSeq offers no way to hold an element aside.
        for (size_t j = 1; j < n; ++j)
            for (size_t k = j; k > 0 && sequence.less(k, k - 1); --k) sequence.swap(k, k - 1);
        return;
    }
    // Positions from n / 2 on have no children, so building starts at the last parent: 9 for 20
    // elements.
    for (size_t start = n / 2; start-- > 0;) sort_dyn_sift_down(sequence, start, n);
    for (size_t end = n - 1; end >= 1; --end) {
        sequence.swap(0, end);
        sort_dyn_sift_down(sequence, 0, end);
    }
}

namespace {

// "jsonl" after the last dot; a name whose only dot is its first character has none.
bool has_jsonl_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "jsonl";
}

class PathsByNameDescending final : public SortableSeq {
public:
    explicit PathsByNameDescending(std::vector<std::filesystem::path>& paths) : m_paths(paths) {}
    size_t len() const override { return m_paths.size(); }
    bool less(size_t i, size_t j) const override {
        // The operands are reversed to turn the ascending sort into a descending one. Names
        // compare character by character, so s9.jsonl comes before s10.jsonl.
        return m_paths[j].filename().native() < m_paths[i].filename().native();
    }
    void swap(size_t i, size_t j) override { std::swap(m_paths[i], m_paths[j]); }

private:
    std::vector<std::filesystem::path>& m_paths;
};

} // namespace

std::vector<std::filesystem::path> read_dir_sorted(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> paths;
    auto listed = platform::list_directory(directory, READ_DIR_SORTED_MAX_ENTRIES, [&](const platform::DirEntry& entry) {
        if (has_jsonl_extension(entry.name)) paths.push_back(directory / entry.name);
        return true;
    });
    // A listing that fails partway also drops the paths already collected.
    if (!listed) return {};
    PathsByNameDescending sequence(paths);
    sort_dyn_sequence(sequence);
    return paths;
}

} // namespace quarnel::state
